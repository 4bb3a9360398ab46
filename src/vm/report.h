// The machine's one error report, declared here, below everything that reports: the cell's
// conversions, the limits, the library and the interpreter all report through it. It is written
// in machine.cpp, above the positions it names, and ends the process through process.h.
#pragma once

#include "attention.h"

#include <string>

namespace K4VM {

// The report: "KOLV 4 VM error[ within module]: <target>", the places of the running code and,
// unless the machine is silent, a dump of the code left and of the call trace. Returns only
// when the machine's `noterminate` is set, after emptying the code stack so that no further
// instruction runs.
void error(std::string target, bool ismodule);

// Whether an error report returned (attention.halted): the running operation must stop at once.
inline bool stopped() {
    return attention.halted;
}

} // namespace K4VM
