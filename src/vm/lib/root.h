// The program root: the object at the bottom of the scope stack whose attributes are the
// console objects and the functions every program can call by name, and the root's own
// functions "varconv" and "sizeof".
#pragma once

#include "vm/moduleapi.h"

#include <string>
#include <vector>

namespace K4VM {

// Builds a bare root ("BUILTIN_FUNC" "PROGRAM_ROOT", also progroot and the global "progroot")
// and seeds the stacks for a run: one new local map, the root on callstack and calltrace. The
// root's funccode holds the bytes the top activation has left to run, the next one last
// (empty when there is none). It has no
// attributes. Resets nothing.
variable* makeroot();
// The program root: makeroot, with the attributes "stdout" and "stdin" (file objects on
// std::cout and std::cin, with the console's line functions "print" and "input" beside their
// file methods), "open", "sizeof", "varconv", "system" and "filesystem".
void init();
// The names of the root's attributes that init makes objects: "stdout", "stdin" and
// "filesystem" (its functions are rootfunctions(), methods.h).
const std::vector<std::string>& rootobjects();
// How every host starts a program: resets the machine, loads `program` and builds the
// program root (init).
void startprogram(const std::vector<byte>& program);
// A new "BUILTIN_MODULE" function value that runs `target`.
variable* getmodulevar(mfuncptr target);

namespace builtin {
// Converts the "arg1" object itself in place to the kind named by "arg0"; pushes nothing.
void varconv(variable* self, argmap args);
// Pushes the length of a string (bytes), a list or a dict in "arg0"; other kinds are reported.
void sizeoffunc(variable* self, argmap args);
} // namespace builtin

} // namespace K4VM
