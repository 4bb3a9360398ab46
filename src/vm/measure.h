// The memory accounting behind the memory bound: what a cell, a map of names or a run's code
// takes, near enough to what the allocator hands out for them. The collector adds these up
// for what it finds reachable; the limits compare the sum with the bound.
#pragma once

#include "variable.h"

#include <cstddef>

namespace K4VM {

// What a cell takes with the texts, containers and code it owns: the cell and its share of the
// heap's bookkeeping, its text (a text that copies of a cell share is counted for each of
// them), and the block of its rarely used parts with its attributes, list elements, dict
// entries (each also in the dict's index of keys), code and host params.
std::size_t cellbytes(const variable& cell);
// What a map of names takes: its nodes and the texts of its names.
std::size_t mapbytes(const namemap& names);

} // namespace K4VM
