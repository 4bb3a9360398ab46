// The limits of a run: the sandbox's refusals, the step count and the memory bound, which the
// collector checks after each collection at a safe point, with the accounting of the memory
// the bound counts.
#include "limits.h"

#include "collector.h"
#include "measure.h"
#include "report.h"

#include <map>
#include <string>

namespace K4VM {

namespace {

runlimits current;
std::uint64_t stepsdone = 0;
// Set by the collector's check, read by the next count of a cycle.
bool memorypassed = false;

void reportmemory() {
    memorypassed = true;
}

// What the allocator adds to each block it hands out (its header and rounding), on average.
constexpr std::size_t blockoverhead = 16;

// The bytes of a text's characters outside the string object itself.
std::size_t textbytes(const std::string& text) {
    static const std::size_t inplace = std::string().capacity();
    return text.capacity() > inplace ? text.capacity() + 1 + blockoverhead : 0;
}

// A tree map's node: its links and colour, then the entry.
template <typename M>
constexpr std::size_t nodebytes() {
    return 4 * sizeof(void*) + sizeof(typename M::value_type) + blockoverhead;
}

} // namespace

std::size_t mapbytes(const namemap& names) {
    std::size_t bytes = names.size() * nodebytes<namemap>();
    names.eachentry(
        [&bytes](const namemap::value_type& entry) { bytes += textbytes(entry.first); });
    return bytes;
}

std::size_t cellbytes(const variable& cell) {
    std::size_t bytes = sizeof(variable) + 2 * sizeof(variable*);
    if (cell.stringval.allocated()) {
        bytes += sizeof(std::string) + blockoverhead + textbytes(cell.stringval);
    }
    if (!cell.hasparts()) {
        return bytes;
    }
    bytes += sizeof(cellparts) + blockoverhead + mapbytes(cell.attributes());
    bytes += cell.listval().capacity() * sizeof(variable*);
    bytes += cell.dictval().size() * 2 * nodebytes<std::map<variable*, variable*>>();
    bytes += cell.funccode().counted();
    bytes += cell.moduleparams().size() * nodebytes<parammap>();
    return bytes;
}

namespace limitstate {

std::size_t memorybytes = std::numeric_limits<std::size_t>::max();

bool countcycle() {
    if (memorypassed) {
        memorypassed = false;
        return outofmemory();
    }
    if (current.maxsteps != 0 && stepsdone >= current.maxsteps) {
        error("Step limit exceeded.", false);
        return false;
    }
    ++stepsdone;
    return true;
}

bool outofmemory() {
    error("Out of memory.", false);
    return false;
}

} // namespace limitstate

void setlimits(const runlimits& limits) {
    current = limits;
    attention.bounded = limits.maxsteps != 0 || limits.maxmemory != 0;
    limitstate::memorybytes =
        limits.maxmemory != 0 ? limits.maxmemory : std::numeric_limits<std::size_t>::max();
    setmemorybound(limits.maxmemory, reportmemory);
    restartsteps();
}

const runlimits& currentlimits() {
    return current;
}

void restartsteps() {
    stepsdone = 0;
    memorypassed = false;
}

bool sandboxed() {
    return current.sandbox;
}

bool doorallowed(const char* door) {
    if (current.sandbox) {
        error(std::string("Not available in the sandbox: ") + door, true);
        return false;
    }
    return true;
}

} // namespace K4VM
