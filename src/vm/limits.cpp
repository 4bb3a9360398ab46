// The limits of a run: the sandbox's refusals, the step count and the memory bound, which the
// collector checks after each collection at a safe point.
#include "limits.h"

#include "collector.h"
#include "report.h"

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

} // namespace

namespace limitstate {

bool bounded = false;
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
    limitstate::bounded = limits.maxsteps != 0 || limits.maxmemory != 0;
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
