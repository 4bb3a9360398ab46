// The collector: one heap of cells, marked from the roots without recursion and swept in one
// pass; host resources are released once no surviving cell holds them.
#include "collector.h"

#include "machine.h"
#include "stackview.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stack>
#include <unordered_map>
#include <unordered_set>

namespace K4VM {

namespace {

// Cells made before the first collection, and the least number made between two collections:
// small enough that garbage stays a few megabytes, large enough that marking a small live heap
// costs little per cell made.
constexpr std::size_t mincollectevery = 16384;
// The next collection comes once the cells made since the last one reach this fraction of the
// cells that survived it, so the heap stays within 4/3 of the live cells: a large live heap is
// marked after every third as many new cells, never after a fixed number.
constexpr std::size_t growthdivisor = 3;
// The same for the bytes of text given to new cells.
constexpr std::size_t mincollectbytes = std::size_t{8} << 20;

struct heapstate {
    std::vector<variable*> cells;
    std::size_t madesince = 0;
    std::size_t collectevery = mincollectevery;
    std::size_t bytessince = 0;
    std::size_t collectbytes = mincollectbytes;
    std::size_t survivors = 0;
    // The number of the last collection: 1 to 255, then 1 again (0 marks a cell never marked).
    std::uint8_t epoch = 0;
    bool enabled = true;
    bool stress = false;
    std::vector<variable*> pins;
    std::vector<const std::vector<variable*>*> pinnedlists;
    std::unordered_map<void*, resourcerelease> resources;
    // The memory bound (0: none), what the last collection found live, and the bytes owned
    // by the cells made since the bound was last checked (those of `cells` before `sized`
    // are counted).
    std::size_t bound = 0;
    boundpassed passed = nullptr;
    std::size_t live = 0;
    std::size_t bytesmade = 0;
    std::size_t sized = 0;

    heapstate() {
        const char* setting = std::getenv("KOLV_GC_STRESS");
        stress = setting != nullptr && std::strcmp(setting, "") != 0 && std::strcmp(setting, "0");
    }
};

// No cell is made while the process starts, so the heap needs no guard against being used
// before it is constructed.
heapstate theheap;

heapstate& heap() {
    return theheap;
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

std::size_t mapbytes(const std::map<std::string, variable*>& names) {
    std::size_t bytes = names.size() * nodebytes<std::map<std::string, variable*>>();
    for (const auto& entry : names) {
        bytes += textbytes(entry.first);
    }
    return bytes;
}

// What a cell takes with the texts, containers and code it owns, near enough to what the
// allocator hands out for them: the cell and its place on the heap's list, its text, and the
// block of its rarely used parts with its attributes, list elements, dict entries (each also in
// the dict's index of keys), code and host params.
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
    bytes += containerof(cell.funccode()).capacity();
    bytes += cell.moduleparams().size() * nodebytes<parammap>();
    return bytes;
}

class marker {
  public:
    // `measure`: also add up the bytes of what is marked, in `bytes`.
    marker(std::uint8_t current, bool measuring) : measure(measuring), epoch(current) {}

    void mark(variable* cell) {
        if (cell != nullptr && cell->serial.mark() != epoch) {
            cell->serial.setmark(epoch);
            // A cell that refers to nothing needs no second visit.
            if (cell->self == nullptr && !cell->hasparts()) {
                if (measure) {
                    bytes += cellbytes(*cell);
                }
                return;
            }
            gray.push_back(cell);
            if (measure) {
                bytes += cellbytes(*cell);
            }
        }
    }
    void mark(const std::map<std::string, variable*>& names) {
        for (const auto& entry : names) {
            mark(entry.second);
        }
    }
    void mark(const std::vector<variable*>& cells) {
        for (variable* cell : cells) {
            mark(cell);
        }
    }

    // Follows everything the marked cells reach.
    void trace() {
        while (!gray.empty()) {
            const variable* cell = gray.back();
            gray.pop_back();
            mark(cell->attributes());
            mark(cell->listval());
            for (const auto& entry : cell->dictval()) {
                mark(entry.first);
                mark(entry.second);
            }
            mark(cell->self);
            for (const auto& param : cell->moduleparams()) {
                heldresources.insert(param.second);
            }
        }
    }

    std::unordered_set<void*> heldresources;
    const bool measure;
    std::size_t bytes = 0;

  private:
    std::uint8_t epoch;
    std::vector<variable*> gray;
};

void markroots(marker& marks) {
    heapstate& state = heap();
    marks.mark(containerof(datastack));
    marks.mark(containerof(callstack));
    marks.mark(containerof(calltrace));
    marks.mark(containerof(memory));
    for (const localmap& locals : containerof(databasestack)) {
        marks.mark(locals);
    }
    marks.mark(globalvars);
    if (marks.measure) {
        for (const localmap& locals : containerof(databasestack)) {
            marks.bytes += mapbytes(locals);
        }
        marks.bytes += mapbytes(globalvars);
        for (const bytestack& code : containerof(codestack)) {
            marks.bytes += containerof(code).capacity();
        }
    }
    marks.mark(progroot);
    marks.mark(state.pins);
    for (const std::vector<variable*>* cells : state.pinnedlists) {
        marks.mark(*cells);
    }
}

// Releases the resources that no surviving cell holds.
void releaseresources(const std::unordered_set<void*>& held) {
    std::unordered_map<void*, resourcerelease>& resources = heap().resources;
    std::vector<std::pair<void*, resourcerelease>> released;
    for (auto entry = resources.begin(); entry != resources.end();) {
        if (held.count(entry->first) == 0) {
            released.push_back(*entry);
            entry = resources.erase(entry);
        } else {
            ++entry;
        }
    }
    for (const auto& resource : released) {
        resource.second(resource.first);
    }
}

} // namespace

void adoptcell(variable* cell) {
    heapstate& state = heap();
    state.cells.push_back(cell);
    ++state.madesince;
}

void adoptbytes(std::size_t bytes) {
    heap().bytessince += bytes;
}

void collect() {
    heapstate& state = heap();
    state.epoch = static_cast<std::uint8_t>(state.epoch % 255 + 1);
    marker marks(state.epoch, state.bound != 0);
    markroots(marks);
    marks.trace();
    state.live = marks.bytes;
    std::size_t kept = 0;
    for (variable* cell : state.cells) {
        if (cell->serial.mark() == state.epoch) {
            state.cells[kept++] = cell;
        } else {
            delete cell;
        }
    }
    state.cells.resize(kept);
    state.survivors = kept;
    state.madesince = 0;
    state.collectevery = std::max(mincollectevery, kept / growthdivisor);
    state.bytessince = 0;
    state.collectbytes = std::max(mincollectbytes, kept * sizeof(variable));
    state.sized = std::min(state.sized, kept);
    releaseresources(marks.heldresources);
}

void safepoint() {
    heapstate& state = heap();
    if (!state.enabled) {
        return;
    }
    // The bound is checked once the cells made since the last check own a quarter of it, and
    // only then: collecting more often (stress mode) changes nothing a program sees, and data
    // a session kept over the bound can still be dropped before the next check.
    bool check = false;
    if (state.bound != 0) {
        // Cells are sized at the first safe point after they were made, when the instruction
        // that made them has filled them.
        for (; state.sized < state.cells.size(); ++state.sized) {
            state.bytesmade += cellbytes(*state.cells[state.sized]);
        }
        check = state.bytesmade >= state.bound / 4;
    }
    if (check || state.stress || state.madesince >= state.collectevery ||
        state.bytessince >= state.collectbytes) {
        collect();
    }
    if (check) {
        state.bytesmade = 0;
        if (state.live > state.bound && state.passed != nullptr) {
            state.passed();
        }
    }
}

void setcollection(bool on) {
    heap().enabled = on;
}

bool collectionenabled() {
    return heap().enabled;
}

void setgcstress(bool on) {
    heap().stress = on;
}

void pincell(variable* cell) {
    heap().pins.push_back(cell);
}

void unpincell(variable* cell) {
    std::vector<variable*>& pins = heap().pins;
    auto found = std::find(pins.rbegin(), pins.rend(), cell);
    if (found != pins.rend()) {
        pins.erase(std::next(found).base());
    }
}

listpin::listpin(const std::vector<variable*>& cells) : pinned(&cells) {
    heap().pinnedlists.push_back(pinned);
}

listpin::~listpin() {
    std::vector<const std::vector<variable*>*>& lists = heap().pinnedlists;
    auto found = std::find(lists.rbegin(), lists.rend(), pinned);
    if (found != lists.rend()) {
        lists.erase(std::next(found).base());
    }
}

void ownresource(void* resource, resourcerelease release) {
    heap().resources[resource] = release;
}

std::size_t heapcells() {
    return heap().cells.size();
}

bool isheapcell(const variable* cell) {
    const std::vector<variable*>& cells = heap().cells;
    return std::find(cells.begin(), cells.end(), cell) != cells.end();
}

std::size_t livecells() {
    return heap().survivors;
}

std::size_t livebytes() {
    return heap().live;
}

void setmemorybound(std::size_t bytes, boundpassed passed) {
    heapstate& state = heap();
    state.bound = bytes;
    state.passed = passed;
    state.bytesmade = 0;
    state.sized = state.cells.size();
}

} // namespace K4VM
