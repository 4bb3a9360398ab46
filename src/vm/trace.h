// A trace of the running program: one line per executed instruction, for debugging. It is
// written by a cycle observer, so a run without it pays nothing.
#pragma once

#include <ostream>

namespace K4VM {

// Writes the line of the instruction that runs next on `out`: where it came from (when the
// code has source positions), the instruction as the disassembler lists it, and the top of the
// data stack as the instruction finds it (at most three cells, topmost first, each in its text
// form and cut short). Writes nothing when no instruction is next (an activation ends).
void writetrace(std::ostream& out);

// A cycle observer (cyclehook) that writes the trace on standard error.
void tracecycle();

} // namespace K4VM
