// The heap of cells: blocks of equal slots, the free slots, the making and freeing of cells and
// the counts that tell when a collection is due. It knows the cell and nothing of the machine:
// which cells survive is the collector's decision (collector.h), which marks them and then has
// the heap free the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace K4VM {

class variable;

// Records `bytes` of text just given to a new cell, so that a program making long texts is
// collected by the memory it takes, not only by the number of cells it makes.
void adoptbytes(std::size_t bytes);

// Whether the safe point may have work to do (a collection due, stress mode or a memory bound),
// kept by the heap as cells are made and by the collector, so that the machine's check before
// each instruction costs one test.
namespace collectorstate {
extern bool pending;
}

// Whether the cells or the bytes of text made since the last collection call for the next one.
// The threshold grows with the cells that survived the last collection.
bool collectiondue();
// The collector's marks, kept in a bitmap of each block of cells beside the bitmap of the slots
// in use, so that sweeping reads the bitmaps and touches only the cells it frees. Marks are
// cleared when a collection begins (clearmarks). `markcell` marks a cell and yields whether it
// was unmarked.
void clearmarks();
bool markcell(const variable* cell);
bool ismarked(const variable* cell);
// Frees every cell that is not marked, then counts from zero towards the next collection.
void freeunmarked();
// While `cells` is not null, every cell made is also appended to it.
void recordnewcells(std::vector<variable*>* cells);

// The number of cells on the heap, and whether `cell` is one of them (a linear search, for
// tests and diagnostics).
std::size_t heapcells();
bool isheapcell(const variable* cell);

// How many cells ahead marking and sweeping ask for a cell's memory.
constexpr std::size_t prefetchdistance = 16;

} // namespace K4VM
