// The heap of cells: blocks of equal slots, the free slots, the making and freeing of cells and
// the counts that tell when a collection is due. It knows the cell and nothing of the machine:
// which cells survive is the collector's decision (collector.h), which marks them and then has
// the heap free the others.
#pragma once

#include "attention.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace K4VM {

class variable;

// Records `bytes` of text just given to a new cell (or of a list or dict just copied), so that a
// program making long texts or copying large containers is collected by the memory it takes,
// not only by the number of cells it makes.
void adoptbytes(std::size_t bytes);

// Whether the safe point may have work to do (attention.pending) is kept by the heap as cells
// are made and by the collector.

// Whether the cells made or the bytes adopted (adoptbytes) since the last collection call for
// the next one. The threshold grows with the cells that survived the last collection.
bool collectiondue();
// The collector's marks, kept in a bitmap of each block of cells beside the bitmap of the slots
// in use, so that sweeping reads the bitmaps and touches only the cells it frees. A full
// collection clears every mark first (clearmarks); a young one keeps them, so every cell that
// survived a collection counts as marked and only the cells made since are marked or freed.
// `markcell` marks a cell and yields whether it was unmarked.
void clearmarks();
bool markcell(const variable* cell);
bool ismarked(const variable* cell);
// Frees every cell that is not marked, then counts from zero towards the next collection (and
// the next full one, after a `full` collection). Yields whether a freed cell held host
// resources (moduleparams).
bool freeunmarked(bool full);
// Whether the bytes adopted since the last full collection call for a full one. A text
// that survived a young collection is freed only by a full one, so a program that keeps
// replacing a long text is collected in full as often as its texts would call for any
// collection.
bool fullcollectiondue();

// The write barrier. Called for a cell whose references may change (its attributes, dict
// entries or list elements through their writable views, its `self`, or the whole cell
// assigned): a cell that survived a collection, and may now refer to cells made since, is
// remembered until the next collection, which follows its references again. A young
// collection reaches the cells made since the last one only through the roots and these.
// A writable view (or a reference into it) is therefore used before the next safe point only:
// code that runs bytecode, or returns to the machine, takes a new view for later writes.
void writtencell(const variable* cell);
// The barrier for a write that only adds: elements appended to the cell's list after its first
// `from`, or entries added to its dict under keys made since the last collection. A cell
// remembered only for such writes is followed no further than what they can have added, so a
// large old list or dict that keeps growing costs each young collection only its new part.
// Any other write to the same cell (writtencell) has it followed whole. Between two
// collections a list shrinks only through writtencell, so the `from` of a later append is never
// below that of the first.
void writtentail(const variable* cell, std::size_t from);
// Whether `cell` was made since the last collection (by its serial number).
bool madesincecollection(const variable* cell);
// The cells remembered since the last collection (`whole`, or only past `from` elements of the
// list and the entries under young keys), and forgetting them all. A cell may be listed twice,
// once for its tail and then whole.
struct rememberedcell {
    variable* cell;
    std::size_t from;
    bool whole;
};
const std::vector<rememberedcell>& rememberedcells();
void forgetremembered();
// While `cells` is not null, every cell made is also appended to it.
void recordnewcells(std::vector<variable*>* cells);

// The number of cells on the heap, and whether `cell` is one of them (a linear search, for
// tests and diagnostics).
std::size_t heapcells();
bool isheapcell(const variable* cell);

// How many cells ahead marking asks for a cell's memory.
constexpr std::size_t prefetchdistance = 16;

} // namespace K4VM
