// The collector: the roots, marked without recursion, young and full collections, the heap's
// cells swept in one pass (heap.h), and the host resources released once no surviving cell
// holds them.
#include "collector.h"

#include "machine.h"
#include "measure.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace K4VM {

namespace {

struct collectordata {
    bool enabled = true;
    bool stress = false;
    // Cells that survived the last collection.
    std::size_t survivors = 0;
    // Young collections since the last full one, the number of cells on the heap after a young
    // collection that calls for a full one, and the bytes owned by the cells young collections
    // kept (their texts and containers, which a list copied again and again can make large in
    // few cells) and how many call for a full one.
    std::size_t young = 0;
    std::size_t fullfrom = 0;
    std::size_t promoted = 0;
    std::size_t promotedfrom = 0;
    std::vector<variable*> pins;
    struct pinnedlist {
        const std::vector<variable*>* cells;
        bool fixed;
        // A fixed list whose cells a collection has marked since it was pinned.
        bool marked;
    };
    std::vector<pinnedlist> pinnedlists;
    std::unordered_map<void*, resourcerelease> resources;
    // The memory bound (0: none), what the last collection found live, the bytes owned by the
    // cells made since the bound was last checked, and the cells made since the last safe point
    // (kept only while there is a bound).
    std::size_t bound = 0;
    boundpassed passed = nullptr;
    std::size_t live = 0;
    std::size_t bytesmade = 0;
    std::vector<variable*> unsized;

    collectordata() {
        const char* setting = std::getenv("KOLV_GC_STRESS");
        stress = setting != nullptr && std::strcmp(setting, "") != 0 && std::strcmp(setting, "0");
        attention.pending = stress;
    }
};

collectordata thecollector;

// Recomputes whether the next safe point has work.
void refreshpending() {
    const collectordata& state = thecollector;
    attention.pending = state.enabled && (state.stress || state.bound != 0 || collectiondue());
}

collectordata& collector() {
    return thecollector;
}

class marker {
  public:
    // `measure`: also add up the bytes of what is marked, in `bytes`.
    explicit marker(bool measuring) : measure(measuring) {}

    void mark(variable* cell) {
        if (cell != nullptr && markcell(cell)) {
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
    void mark(const namemap& names) {
        names.eachentry([this](const namemap::value_type& entry) { mark(entry.second); });
    }
    void mark(const std::vector<variable*>& cells) { markall(cells); }
    // Follows the references of a cell already marked, all of them or (a cell remembered for
    // writes that only add) the list elements past `from` and the entries under young keys.
    void follow(const rememberedcell& written) {
        if (written.whole) {
            gray.push_back(written.cell);
            return;
        }
        const variable& cell = *written.cell;
        const std::vector<variable*>& list = cell.listval();
        for (std::size_t index = written.from; index < list.size(); ++index) {
            mark(list[index]);
        }
        // Keys are in the order they were made, so the young ones come last.
        const dictmap& dict = cell.dictval();
        for (auto entry = dict.end(); entry != dict.begin();) {
            --entry;
            if (!madesincecollection(entry->first)) {
                break;
            }
            mark(entry->first);
            mark(entry->second);
        }
    }
    void mark(const cellstack& cells) { markall(cells); }
    void mark(const scopestack& cells) { markall(cells); }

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
    // Marks each cell of an indexed sequence of cells.
    template <typename Cells>
    void markall(const Cells& cells) {
        // A long list's cells are spread over the heap: asking for the cells a few places
        // ahead lets their reads overlap instead of waiting for each in turn.
        const std::size_t count = cells.size();
        for (std::size_t index = 0; index < count; ++index) {
            if (index + prefetchdistance < count) {
                __builtin_prefetch(cells[index + prefetchdistance], 1);
            }
            mark(cells[index]);
        }
    }

    std::vector<variable*> gray;
};

// `young`: marks left by earlier collections stand, and a measure counts only the cells marked
// now; a full collection's measure also counts the bytes of the machine's maps and code stacks.
void markroots(marker& marks, bool young) {
    collectordata& state = collector();
    marks.mark(datastack);
    marks.mark(callstack);
    marks.mark(calltrace);
    marks.mark(memory);
    for (const localmap& locals : databasestack) {
        marks.mark(locals);
    }
    marks.mark(globalvars);
    if (marks.measure && !young) {
        // A layer counts as the copy of the maps below it that it stands for.
        const auto& maps = databasestack;
        for (std::size_t index = 0; index < maps.size(); ++index) {
            marks.bytes +=
                maps[index].layered ? mapbytes(visiblelocals(maps, index)) : mapbytes(maps[index]);
        }
        marks.bytes += mapbytes(globalvars);
        for (const codecursor& code : codestack) {
            marks.bytes += code.block() ? code.block()->bytes.size() : 0;
        }
    }
    marks.mark(progroot);
    marks.mark(state.pins);
    for (collectordata::pinnedlist& pinned : state.pinnedlists) {
        if (!(young && pinned.marked)) {
            marks.mark(*pinned.cells);
            pinned.marked = pinned.fixed;
        }
    }
}

// Releases the resources that no surviving cell holds.
void releaseresources(const std::unordered_set<void*>& held) {
    std::unordered_map<void*, resourcerelease>& resources = collector().resources;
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

// The cells on the heap after a young collection that call for a full one: the old cells may
// grow by half of what the last full collection kept (and by at least this many) before the
// garbage among them is looked for again.
constexpr std::size_t minoldgrowth = 65536;
// The least bytes that cells kept by young collections may own before a full collection.
constexpr std::size_t minpromotedbytes = std::size_t{8} << 20;
// In stress mode, every this many collections one is full.
constexpr std::size_t stressyoung = 8;

} // namespace

void collect() {
    collectordata& state = collector();
    clearmarks();
    forgetremembered();
    marker marks(state.bound != 0);
    markroots(marks, false);
    marks.trace();
    state.live = marks.bytes;
    // Cells made since the last safe point that die now are never sized.
    state.unsized.erase(std::remove_if(state.unsized.begin(), state.unsized.end(),
                                       [](const variable* cell) { return !ismarked(cell); }),
                        state.unsized.end());
    freeunmarked(true);
    state.survivors = heapcells();
    state.young = 0;
    state.fullfrom = state.survivors + std::max(minoldgrowth, state.survivors / 2);
    state.promoted = 0;
    state.promotedfrom = std::max(minpromotedbytes, state.survivors * sizeof(variable));
    refreshpending();
    releaseresources(marks.heldresources);
}

void collectyoung() {
    collectordata& state = collector();
    // Measures what the cells that survive now for the first time own.
    marker marks(true);
    markroots(marks, true);
    for (const rememberedcell& written : rememberedcells()) {
        marks.follow(written);
    }
    forgetremembered();
    marks.trace();
    const bool heldresources = freeunmarked(false);
    state.survivors = heapcells();
    state.promoted += marks.bytes;
    ++state.young;
    // Which host resources no surviving cell holds any more only a full collection can tell.
    if (heldresources) {
        collect();
        return;
    }
    refreshpending();
}

void safepointwork() {
    collectordata& state = collector();
    if (!state.enabled) {
        refreshpending();
        return;
    }
    // The bound is checked once the cells made since the last check own a quarter of it, and
    // only then: collecting more often (stress mode) changes nothing a program sees, and data
    // a session kept over the bound can still be dropped before the next check.
    bool check = false;
    if (state.bound != 0) {
        // Cells are sized at the first safe point after they were made, when the instruction
        // that made them has filled them.
        for (const variable* cell : state.unsized) {
            state.bytesmade += cellbytes(*cell);
        }
        state.unsized.clear();
        check = state.bytesmade >= state.bound / 4;
    }
    if (check || state.stress || collectiondue()) {
        // With a memory bound every collection is full, so that it measures all live data.
        // What young collections since the last full one kept.
        const bool oldgrown = state.young > 0 && (state.survivors >= state.fullfrom ||
                                                  state.promoted >= state.promotedfrom);
        if (check || state.bound != 0 || oldgrown || fullcollectiondue() ||
            (state.stress && state.young + 1 >= stressyoung)) {
            collect();
        } else {
            collectyoung();
        }
    }
    if (check) {
        state.bytesmade = 0;
        if (state.live > state.bound && state.passed != nullptr) {
            state.passed();
        }
    }
}

void setcollection(bool on) {
    collector().enabled = on;
    refreshpending();
}

bool collectionenabled() {
    return collector().enabled;
}

void setgcstress(bool on) {
    collector().stress = on;
    refreshpending();
}

void pincell(variable* cell) {
    collector().pins.push_back(cell);
}

void unpincell(variable* cell) {
    std::vector<variable*>& pins = collector().pins;
    auto found = std::find(pins.rbegin(), pins.rend(), cell);
    if (found != pins.rend()) {
        pins.erase(std::next(found).base());
    }
}

listpin::listpin(const std::vector<variable*>& cells, bool fixed) : pinned(&cells) {
    collector().pinnedlists.push_back({pinned, fixed, false});
}

listpin::~listpin() {
    std::vector<collectordata::pinnedlist>& lists = collector().pinnedlists;
    auto found =
        std::find_if(lists.rbegin(), lists.rend(), [this](const collectordata::pinnedlist& entry) {
            return entry.cells == pinned;
        });
    if (found != lists.rend()) {
        lists.erase(std::next(found).base());
    }
}

void ownresource(void* resource, resourcerelease release) {
    collector().resources[resource] = release;
}

std::size_t livecells() {
    return collector().survivors;
}

std::size_t livebytes() {
    return collector().live;
}

void setmemorybound(std::size_t bytes, boundpassed passed) {
    collectordata& state = collector();
    state.bound = bytes;
    state.passed = passed;
    state.bytesmade = 0;
    state.unsized.clear();
    recordnewcells(bytes != 0 ? &state.unsized : nullptr);
    refreshpending();
}

} // namespace K4VM
