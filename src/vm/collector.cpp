// The collector: one heap of cells, marked from the roots without recursion and swept in one
// pass; host resources are released once no surviving cell holds them.
#include "collector.h"

#include "machine.h"
#include "measure.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <unordered_map>
#include <unordered_set>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KOLV_ASAN 1
#endif
#ifdef KOLV_ASAN
#include <sanitizer/asan_interface.h>
#endif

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

// Cells live in blocks of equal slots. A block is aligned to its size, so a cell's block is
// found from its address, and it holds a bitmap of the slots that hold a cell. A sweep walks
// the blocks from the highest address down and lists the slots it frees in that order, and new
// cells take the last listed first, so cells made one after another lie side by side and
// marking and sweeping read memory in order. When no freed slot is left, cells take the slots
// of the newest block in order; blocks are reserved a run at a time, so that aligning them
// wastes little, but each is set up only when its first cell is made, so a small program
// touches little memory.
constexpr std::size_t blockbytes = std::size_t{1} << 16;
constexpr std::size_t wordbits = 64;
constexpr std::size_t bitmapwords(std::size_t cells) {
    return (cells + wordbits - 1) / wordbits;
}
constexpr std::size_t fittingcells() {
    std::size_t cells = blockbytes / sizeof(variable);
    while (cells * sizeof(variable) + bitmapwords(cells) * sizeof(std::uint64_t) > blockbytes) {
        --cells;
    }
    return cells;
}
constexpr std::size_t blockcells = fittingcells();
constexpr std::size_t blockwords = bitmapwords(blockcells);
constexpr std::size_t blocksperrun = 16;

constexpr std::uint64_t bit(std::size_t index) {
    return std::uint64_t{1} << (index % wordbits);
}

struct cellblock {
    std::uint64_t live[blockwords] = {};
    alignas(variable) unsigned char slots[blockcells * sizeof(variable)];

    variable* slot(std::size_t index) {
        return reinterpret_cast<variable*>(slots + index * sizeof(variable));
    }
    std::size_t indexof(const variable* cell) const {
        return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(cell) - slots) /
               sizeof(variable);
    }
    // Whether the slot at `index` holds a cell, and marking it so.
    bool holds(std::size_t index) const { return (live[index / wordbits] & bit(index)) != 0; }
    void setholds(std::size_t index, bool holding) {
        if (holding) {
            live[index / wordbits] |= bit(index);
        } else {
            live[index / wordbits] &= ~bit(index);
        }
    }
};
static_assert(sizeof(cellblock) <= blockbytes, "a block of cells fits its alignment");

// Under AddressSanitizer a free slot is poisoned, and a freed cell's slot rests in a queue of
// this many before it is used again, so a stale pointer to a freed cell is caught as it would be
// with an allocation of its own; elsewhere a slot is free again at once.
#ifdef KOLV_ASAN
constexpr std::size_t restingslots = std::size_t{1} << 16;
void poison(void* memory, std::size_t size) {
    ASAN_POISON_MEMORY_REGION(memory, size);
}
void unpoison(void* memory, std::size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(memory, size);
}
#else
constexpr std::size_t restingslots = 0;
void poison(void* /*memory*/, std::size_t /*size*/) {}
void unpoison(void* /*memory*/, std::size_t /*size*/) {}
#endif

struct heapstate {
    // The blocks in use in address order, the freed slots (the next to use last), the newest
    // block and its next slot never used, the reserved blocks not yet in use, the cells on the
    // heap, and the slots of freed cells that rest before reuse.
    std::vector<cellblock*> blocks;
    std::vector<variable*> freeslots;
    cellblock* newest = nullptr;
    std::size_t unused = blockcells;
    unsigned char* reserved = nullptr;
    unsigned char* reservedend = nullptr;
    std::size_t cells = 0;
    std::deque<variable*> resting;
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
    // The memory bound (0: none), what the last collection found live, the bytes owned by the
    // cells made since the bound was last checked, and the cells made since the last safe point
    // (kept only while there is a bound).
    std::size_t bound = 0;
    boundpassed passed = nullptr;
    std::size_t live = 0;
    std::size_t bytesmade = 0;
    std::vector<variable*> unsized;

    heapstate() {
        const char* setting = std::getenv("KOLV_GC_STRESS");
        stress = setting != nullptr && std::strcmp(setting, "") != 0 && std::strcmp(setting, "0");
        collectorstate::pending = stress;
    }
};

} // namespace

bool collectorstate::pending = false;

namespace {

// No cell is made while the process starts, so the heap needs no guard against being used
// before it is constructed.
heapstate theheap;

// Recomputes whether the next safe point has work.
void refreshpending() {
    const heapstate& state = theheap;
    collectorstate::pending = state.enabled && (state.stress || state.bound != 0 ||
                                                state.madesince >= state.collectevery ||
                                                state.bytessince >= state.collectbytes);
}

heapstate& heap() {
    return theheap;
}

// How many cells ahead marking and sweeping ask for a cell's memory.
constexpr std::size_t prefetchdistance = 16;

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
    void mark(const namemap& names) {
        for (const auto& entry : names) {
            mark(entry.second);
        }
    }
    void mark(const std::vector<variable*>& cells) { markall(cells); }
    void mark(const cellstack& cells) { markall(cells); }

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

    std::uint8_t epoch;
    std::vector<variable*> gray;
};

void markroots(marker& marks) {
    heapstate& state = heap();
    marks.mark(datastack);
    marks.mark(callstack);
    marks.mark(calltrace);
    marks.mark(memory);
    for (const localmap& locals : databasestack) {
        marks.mark(locals);
    }
    marks.mark(globalvars);
    if (marks.measure) {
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

// A slot never used: the next of the newest block, in a block set up now when that one is full.
// Blocks are kept for the life of the process.
variable* unusedslot(heapstate& state) {
    if (state.unused == blockcells) {
        if (state.reserved == state.reservedend) {
            void* memory = std::aligned_alloc(blockbytes, blockbytes * blocksperrun);
            if (memory == nullptr) {
                throw std::bad_alloc();
            }
            state.reserved = static_cast<unsigned char*>(memory);
            state.reservedend = state.reserved + blockbytes * blocksperrun;
        }
        auto* block = new (state.reserved) cellblock;
        state.reserved += blockbytes;
        poison(block->slots, sizeof block->slots);
        state.blocks.insert(std::upper_bound(state.blocks.begin(), state.blocks.end(), block,
                                             std::less<cellblock*>()),
                            block);
        state.newest = block;
        state.unused = 0;
    }
    return state.newest->slot(state.unused++);
}

cellblock* blockof(const variable* cell) {
    return reinterpret_cast<cellblock*>(reinterpret_cast<std::uintptr_t>(cell) &
                                        ~(std::uintptr_t{blockbytes} - 1));
}

// Frees every cell the last marking did not reach. Under AddressSanitizer the freed slots rest
// first, and the longest resting become free.
void sweep(heapstate& state) {
    for (auto block = state.blocks.rbegin(); block != state.blocks.rend(); ++block) {
        for (std::size_t word = blockwords; word-- > 0;) {
            for (std::uint64_t bits = (*block)->live[word]; bits != 0;) {
                const std::size_t index =
                    word * wordbits + static_cast<std::size_t>(63 - __builtin_clzll(bits));
                bits &= ~bit(index);
                variable* cell = (*block)->slot(index);
                if (index >= prefetchdistance) {
                    __builtin_prefetch((*block)->slot(index - prefetchdistance));
                }
                if (cell->serial.mark() == state.epoch) {
                    continue;
                }
                cell->~variable();
                poison(cell, sizeof(variable));
                (*block)->setholds(index, false);
                if (restingslots == 0) {
                    state.freeslots.push_back(cell);
                } else {
                    state.resting.push_back(cell);
                }
                --state.cells;
            }
        }
    }
    for (; state.resting.size() > restingslots; state.resting.pop_front()) {
        state.freeslots.push_back(state.resting.front());
    }
}

} // namespace

variable* getallocvar() {
    heapstate& state = heap();
    variable* slot = nullptr;
    if (state.freeslots.empty()) {
        slot = unusedslot(state);
    } else {
        slot = state.freeslots.back();
        state.freeslots.pop_back();
    }
    unpoison(slot, sizeof(variable));
    auto* cell = new (slot) variable();
    cellblock* block = blockof(cell);
    block->setholds(block->indexof(cell), true);
    ++state.cells;
    if (++state.madesince >= state.collectevery) {
        collectorstate::pending = true;
    }
    if (state.bound != 0) {
        state.unsized.push_back(cell);
    }
    return cell;
}

void adoptbytes(std::size_t bytes) {
    heapstate& state = heap();
    state.bytessince += bytes;
    if (state.bytessince >= state.collectbytes) {
        collectorstate::pending = true;
    }
}

void collect() {
    heapstate& state = heap();
    state.epoch = static_cast<std::uint8_t>(state.epoch % 255 + 1);
    marker marks(state.epoch, state.bound != 0);
    markroots(marks);
    marks.trace();
    state.live = marks.bytes;
    // Cells made since the last safe point that die now are never sized.
    state.unsized.erase(std::remove_if(state.unsized.begin(), state.unsized.end(),
                                       [&state](const variable* cell) {
                                           return cell->serial.mark() != state.epoch;
                                       }),
                        state.unsized.end());
    sweep(state);
    const std::size_t kept = state.cells;
    state.survivors = kept;
    state.madesince = 0;
    state.collectevery = std::max(mincollectevery, kept / growthdivisor);
    state.bytessince = 0;
    state.collectbytes = std::max(mincollectbytes, kept * sizeof(variable));
    refreshpending();
    releaseresources(marks.heldresources);
}

void safepointwork() {
    heapstate& state = heap();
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
    refreshpending();
}

bool collectionenabled() {
    return heap().enabled;
}

void setgcstress(bool on) {
    heap().stress = on;
    refreshpending();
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
    return heap().cells;
}

bool isheapcell(const variable* cell) {
    const std::vector<cellblock*>& blocks = heap().blocks;
    cellblock* block = blockof(cell);
    if (!std::binary_search(blocks.begin(), blocks.end(), block, std::less<cellblock*>())) {
        return false;
    }
    const auto* place = reinterpret_cast<const unsigned char*>(cell);
    if (place < block->slots || place >= block->slots + sizeof block->slots ||
        static_cast<std::size_t>(place - block->slots) % sizeof(variable) != 0) {
        return false;
    }
    return block->holds(block->indexof(cell));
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
    state.unsized.clear();
    refreshpending();
}

} // namespace K4VM
