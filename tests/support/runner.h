// Running hand-assembled programs on a bare machine: a plain root object instead of the
// program root with its library, for tests of the interpreter itself.
#pragma once

#include "support/assembler.h"
#include "vm/vm.h"

namespace testsupport {

// Resets the machine and makes a plain object named "PROGRAM_ROOT" the one scope: its map on
// databasestack, the object on callstack and calltrace, in `progroot` and the global
// "progroot".
inline K4VM::variable* bareroot() {
    K4VM::resetstacks();
    return K4VM::makeroot();
}

// Cycles until the activation at `mainlevel` (a count of byte stacks) has an empty byte
// stack, or a report stopped the machine. That activation is left in place, so at the main
// program exitprogram does not run.
inline void finishmain(std::size_t mainlevel = 1) {
    while (!K4VM::codestack.empty() &&
           !(K4VM::codestack.size() == mainlevel && K4VM::codestack.top().empty())) {
        K4VM::execcycle();
    }
}

// Runs `program` as a new main activation, as finishmain does.
inline void runmain(const bytes& program) {
    K4VM::loadprogram(program);
    finishmain(K4VM::codestack.size());
}

// The cell on top of the data stack, taken off.
inline K4VM::variable* poptop() {
    K4VM::variable* top = K4VM::datastack.top();
    K4VM::datastack.pop();
    return top;
}

} // namespace testsupport
