// The machine's one error report, declared here, below everything that reports: the cell's
// conversions, the limits, the library and the interpreter all report through it. It is written
// in machine.cpp, above the positions it names, and ends the process through process.h.
#pragma once

#include <string>

namespace K4VM {

// The report: "KOLV 4 VM error[ within module]: <target>", the places of the running code and,
// unless the machine is silent, a dump of the code left and of the call trace. Returns only
// when the machine's `noterminate` is set, after emptying the code stack so that no further
// instruction runs.
void error(std::string target, bool ismodule);

// Set by an error report that returned; cleared when a host resets the machine or loads a
// program. While it is set the running operation must stop at once.
extern bool halted;
inline bool stopped() {
    return halted;
}

} // namespace K4VM
