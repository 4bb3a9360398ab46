// What the run loop must look at before an instruction, besides running it: a report that
// stopped the run, work for the safe point, a bound in force. Each flag is kept by its own
// module (report.h, heap.h and collector.h, limits.h); together they fill one word, so that a
// run with none of them set pays a single test per instruction.
#pragma once

#include <cstdint>
#include <cstring>

namespace K4VM {

struct attentionflags {
    // Set by an error report that returned; cleared when a host resets the machine or loads a
    // program. While it is set the running operation must stop at once.
    bool halted = false;
    // The safe point may have work to do: a collection due, stress mode or a memory bound.
    bool pending = false;
    // A step or memory bound is in force.
    bool bounded = false;
    // Fills the word; never set.
    bool unused = false;

    // Whether any flag is set.
    bool any() const {
        std::uint32_t word = 0;
        std::memcpy(&word, this, sizeof word);
        return word != 0;
    }
};
static_assert(sizeof(attentionflags) == sizeof(std::uint32_t), "the flags fill one word");

inline attentionflags attention;

} // namespace K4VM
