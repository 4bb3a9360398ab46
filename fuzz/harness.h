// Shared by the fuzz targets: runs a byte program on a fresh machine with every way out of the
// process replaced, the root's doors to the outside world (shell, files, file system) removed,
// and a bound on the number of cycles, so any input ends and touches nothing.
#pragma once

#include "compiler/compiler.h"
#include "vm/vm.h"

#include <iostream>
#include <sstream>

namespace fuzzharness {

// Thrown where the process would end: the input is done.
struct stop {};

constexpr long cyclebudget = 20000;
inline long cyclesleft = 0;

inline void budget() {
    if (--cyclesleft == 0) {
        K4VM::error("Cycle budget exhausted.", false);
    }
}

// Where the reports and messages of the machine and the compiler go instead of the console.
inline std::stringstream& console() {
    static std::stringstream sink;
    return sink;
}

// Frees every cell of the last input: with the machine reset nothing is reachable.
inline void freecells() {
    K4VM::resetstacks();
    K4VM::progroot = nullptr;
    K4VM::collect();
}

// Before each input: nothing ends the process and nothing reported is shown.
inline void prepare() {
    static bool done = false;
    if (!done) {
        done = true;
        K4VM::exithandler = [](int) { throw stop(); };
        K4Compiler::compileerrorhandler = [](const std::string&) { throw stop(); };
        K4VM::cyclehook = budget;
        std::cerr.rdbuf(console().rdbuf());
        std::cout.rdbuf(console().rdbuf());
    }
    console().str("");
    console().clear();
    freecells();
}

inline void run(const std::vector<K4VM::byte>& program) {
    K4VM::startprogram(program);
    K4VM::silent = true;
    K4VM::noterminate = true;
    for (const char* name : {"system", "open", "filesystem"}) {
        K4VM::progroot->attributes.erase(name);
    }
    std::stringstream out;
    std::stringstream in;
    K4VM::builtin::setstream(K4VM::progroot->attributes["stdout"], out);
    K4VM::builtin::setstream(K4VM::progroot->attributes["stdin"], in);
    cyclesleft = cyclebudget;
    try {
        while (!K4VM::codestack.empty()) {
            K4VM::execcycle();
        }
    } catch (const stop&) {
    }
    freecells();
}

} // namespace fuzzharness
