// The collector: every cell lives on one heap (heap.h), and the cells no program can reach any
// more are freed by a mark-and-sweep pass at a safe point.
//
// What counts as reachable: the machine globals (every stack, every map on databasestack,
// globalvars, progroot, memory), what C++ code pins while bytecode runs below it (a block body,
// the items a `for` walks), and what a host pins; from there every attribute, list element,
// dict key and value and `self`. Cells never move, so plain pointers stay valid while the cell
// is reachable. A collection runs only at a safe point (before an instruction), never inside a
// builtin, an operand decode or a copy, and only once the cells made since the last one pass
// a threshold that grows with the live heap.
//
// Most collections are young: a cell that survived a collection is taken as live without being
// followed again, unless the write barrier (heap.h) saw its references change, so a large old
// heap (a long list, a big dict) is not marked anew each time. A full collection, which marks
// everything and frees old garbage too, comes once the old cells have grown by half since the
// last one, or the texts and containers of the cells young collections kept, or the text made
// since, have grown as much as calls for a collection; whenever a memory bound is set (it
// measures all live data); and at once when a young collection freed a cell that held host
// resources. Setting KOLV_GC_STRESS=1 in the
// environment collects at every safe point (a full collection every eighth time), which turns a
// missed root or a missed barrier into an early, loud failure.
#pragma once

#include "heap.h"
#include "variable.h"

#include <cstddef>
#include <vector>

namespace K4VM {

// Frees every cell that is not reachable, now (even when collection is switched off).
void collect();
// A young collection, now: the cells that survived a collection keep their marks and are not
// followed again, except those the write barrier remembered (heap.h), so only the cells made
// since the last collection are marked, and only those unreachable are freed. When a freed
// cell held host resources, a full collection follows at once to release those no surviving
// cell holds.
void collectyoung();
// Collects when enough cells were made since the last collection (or always, in stress mode)
// and collection is on. Called by the machine at its safe points.
void safepointwork();
// Does the safe point's work only when attention.pending says there may be some.
inline void safepoint() {
    if (attention.pending) {
        safepointwork();
    }
}
// Switches collection at safe points off and on (on by default); `collect` still works.
void setcollection(bool on);
bool collectionenabled();
// Collects at every safe point when set; starts from KOLV_GC_STRESS in the environment.
void setgcstress(bool on);

// Keeps `cell` (and what it reaches) alive until the matching unpincell. Pins nest.
void pincell(variable* cell);
void unpincell(variable* cell);

// A pin for the lifetime of a scope.
class cellpin {
  public:
    explicit cellpin(variable* cell) : pinned(cell) { pincell(pinned); }
    ~cellpin() { unpincell(pinned); }
    cellpin(const cellpin&) = delete;
    cellpin& operator=(const cellpin&) = delete;

  private:
    variable* pinned;
};

// Keeps every cell of `cells` alive while the guard lives; the vector may change meanwhile,
// unless it is pinned as `fixed`: then the cells are looked at by the first collection only
// (and again by each full one), since once marked they stay marked until a full collection.
class listpin {
  public:
    explicit listpin(const std::vector<variable*>& cells, bool fixed = false);
    ~listpin();
    listpin(const listpin&) = delete;
    listpin& operator=(const listpin&) = delete;

  private:
    const std::vector<variable*>* pinned;
};

// A host resource held in some cell's moduleparams (an opened stream, a mode text) that the
// collector releases, by calling `release`, once no live cell holds it any more.
using resourcerelease = void (*)(void* resource);
void ownresource(void* resource, resourcerelease release);

// Cells that survived the last collection.
std::size_t livecells();

// Bytes of live data the last collection found (measured while a memory bound is set): the
// reachable cells with the texts, containers and code they own, and the machine's local maps
// and code stacks.
std::size_t livebytes();
// A bound on live bytes (0: none). With a bound, a safe point also collects once the cells
// made since the last collection own a quarter of it, so that the bound is checked in time,
// and calls `passed` after a collection that found more live bytes than the bound.
using boundpassed = void (*)();
void setmemorybound(std::size_t bytes, boundpassed passed);

} // namespace K4VM
