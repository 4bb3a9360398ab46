// The heap of cells: blocks of equal slots, the free slots and the counts of what was made
// since the last collection.
#include "heap.h"

#include "sanitizer.h"
#include "variable.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <new>
#include <utility>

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
// The same for the bytes adopted: texts given to new cells, lists and dicts copied.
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
    while (cells * sizeof(variable) + 4 * bitmapwords(cells) * sizeof(std::uint64_t) > blockbytes) {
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
    // The slots that hold a cell, the cells marked (by the collection under way, or by an
    // earlier one that they survived), the cells remembered by the write barrier, and those of
    // them remembered only for writes that add (writtentail).
    std::uint64_t live[blockwords] = {};
    std::uint64_t marks[blockwords] = {};
    std::uint64_t remembered[blockwords] = {};
    std::uint64_t tailonly[blockwords] = {};
    alignas(variable) unsigned char slots[blockcells * sizeof(variable)];

    variable* slot(std::size_t index) {
        return reinterpret_cast<variable*>(slots + index * sizeof(variable));
    }
    std::size_t indexof(const variable* cell) const {
        return static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(cell) - slots) /
               sizeof(variable);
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
    // The cells made and bytes adopted since the last collection, and how many call for the
    // next one.
    std::size_t madesince = 0;
    std::size_t collectevery = mincollectevery;
    std::size_t bytessince = 0;
    std::size_t collectbytes = mincollectbytes;
    // The bytes adopted since the last full collection, and how many call for the next.
    std::size_t bytessincefull = 0;
    std::size_t fullbytes = mincollectbytes;
    // Where new cells are also listed (recordnewcells), or null.
    std::vector<variable*>* newcells = nullptr;
    // The cells the write barrier remembered since the last collection, and the serial number
    // of the first cell made since.
    std::vector<rememberedcell> remembered;
    std::uint64_t firstyoung = 0;
};

// No cell is made while the process starts, so the heap needs no guard against being used
// before it is constructed.
heapstate theheap;

heapstate& heap() {
    return theheap;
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

// Where a cell's bit lies in each bitmap of its block (live, marks, remembered, tailonly).
struct cellbit {
    cellblock* block;
    std::size_t word;
    std::uint64_t mask;

    bool in(const std::uint64_t (&bits)[blockwords]) const { return (bits[word] & mask) != 0; }
    void set(std::uint64_t (&bits)[blockwords]) const { bits[word] |= mask; }
    void clear(std::uint64_t (&bits)[blockwords]) const { bits[word] &= ~mask; }
};

cellbit bitof(const variable* cell) {
    cellblock* block = blockof(cell);
    const std::size_t index = block->indexof(cell);
    return {block, index / wordbits, bit(index)};
}

// Frees every cell that is not marked, from the highest slot down. Under AddressSanitizer the
// freed slots rest first, and the longest resting become free.
bool sweep(heapstate& state) {
    bool heldresources = false;
    for (auto block = state.blocks.rbegin(); block != state.blocks.rend(); ++block) {
        for (std::size_t word = blockwords; word-- > 0;) {
            std::uint64_t dead = (*block)->live[word] & ~(*block)->marks[word];
            (*block)->live[word] &= ~dead;
            while (dead != 0) {
                const std::size_t index =
                    word * wordbits + static_cast<std::size_t>(63 - __builtin_clzll(dead));
                dead &= ~bit(index);
                variable* cell = (*block)->slot(index);
                if (cell->hasparts() && !std::as_const(*cell).moduleparams().empty()) {
                    heldresources = true;
                }
                cell->~variable();
                poison(cell, sizeof(variable));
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
    return heldresources;
}

// Makes a new cell in `slot`, a free slot, and counts it.
[[gnu::always_inline]] inline variable* placecell(heapstate& state, variable* slot) {
    unpoison(slot, sizeof(variable));
    auto* cell = new (slot) variable();
    cell->serial.setonheap();
    const cellbit place = bitof(cell);
    place.set(place.block->live);
    ++state.cells;
    if (++state.madesince >= state.collectevery) {
        attention.pending = true;
    }
    return cell;
}

// A new cell in a slot never used, or one that is recorded: the rare cases, kept apart so that
// the common one runs without a call.
[[gnu::noinline]] variable* makecell(heapstate& state) {
    variable* slot = nullptr;
    if (state.freeslots.empty()) {
        slot = unusedslot(state);
    } else {
        slot = state.freeslots.back();
        state.freeslots.pop_back();
    }
    variable* cell = placecell(state, slot);
    if (state.newcells != nullptr) {
        state.newcells->push_back(cell);
    }
    return cell;
}

} // namespace

variable* getallocvar() {
    heapstate& state = heap();
    if (state.freeslots.empty() || state.newcells != nullptr) {
        return makecell(state);
    }
    variable* slot = state.freeslots.back();
    state.freeslots.pop_back();
    return placecell(state, slot);
}

void adoptbytes(std::size_t bytes) {
    heapstate& state = heap();
    state.bytessince += bytes;
    state.bytessincefull += bytes;
    if (state.bytessince >= state.collectbytes) {
        attention.pending = true;
    }
}

bool fullcollectiondue() {
    const heapstate& state = heap();
    return state.bytessincefull >= state.fullbytes;
}

bool collectiondue() {
    const heapstate& state = heap();
    return state.madesince >= state.collectevery || state.bytessince >= state.collectbytes;
}

void clearmarks() {
    for (cellblock* block : heap().blocks) {
        std::fill(std::begin(block->marks), std::end(block->marks), std::uint64_t{0});
    }
}

bool markcell(const variable* cell) {
#ifdef KOLV_ASAN
    // Only cells of the heap are ever reachable; a sanitized build stops at once if not.
    if (!cell->serial.onheap()) {
        __builtin_trap();
    }
#endif
    const cellbit place = bitof(cell);
    if (place.in(place.block->marks)) {
        return false;
    }
    place.set(place.block->marks);
    return true;
}

bool ismarked(const variable* cell) {
    const cellbit place = bitof(cell);
    return place.in(place.block->marks);
}

void writtencell(const variable* cell) {
    if (!cell->serial.onheap()) {
        return;
    }
    const cellbit place = bitof(cell);
    if (!place.in(place.block->marks)) {
        return;
    }
    if (!place.in(place.block->remembered)) {
        place.set(place.block->remembered);
    } else if (place.in(place.block->tailonly)) {
        place.clear(place.block->tailonly);
    } else {
        return;
    }
    heap().remembered.push_back({const_cast<variable*>(cell), 0, true});
}

void writtentail(const variable* cell, std::size_t from) {
    if (!cell->serial.onheap()) {
        return;
    }
    const cellbit place = bitof(cell);
    if (place.in(place.block->marks) && !place.in(place.block->remembered)) {
        place.set(place.block->remembered);
        place.set(place.block->tailonly);
        heap().remembered.push_back({const_cast<variable*>(cell), from, false});
    }
}

bool madesincecollection(const variable* cell) {
    return cell->serial.get() >= heap().firstyoung;
}

const std::vector<rememberedcell>& rememberedcells() {
    return heap().remembered;
}

void forgetremembered() {
    std::vector<rememberedcell>& cells = heap().remembered;
    for (const rememberedcell& entry : cells) {
        const cellbit place = bitof(entry.cell);
        place.clear(place.block->remembered);
        place.clear(place.block->tailonly);
    }
    cells.clear();
}

bool freeunmarked(bool full) {
    heapstate& state = heap();
    const bool heldresources = sweep(state);
    const std::size_t kept = state.cells;
    state.firstyoung = cellstamp::upcoming();
    state.madesince = 0;
    state.collectevery = std::max(mincollectevery, kept / growthdivisor);
    state.bytessince = 0;
    state.collectbytes = std::max(mincollectbytes, kept * sizeof(variable));
    if (full) {
        state.bytessincefull = 0;
        state.fullbytes = state.collectbytes;
    }
    return heldresources;
}

void recordnewcells(std::vector<variable*>* cells) {
    heap().newcells = cells;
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
    const cellbit slotbit = bitof(cell);
    return slotbit.in(block->live);
}

} // namespace K4VM
