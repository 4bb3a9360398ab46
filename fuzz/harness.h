// Shared by the fuzz targets: runs a byte program on a fresh machine with every way out of the
// process replaced and under the limits of a program nobody vetted (the sandbox, a step bound
// and a memory bound, set through the same code as kolv's options), so any input ends,
// touches nothing outside the process and keeps its data small. A report is no finding; a
// crash, a sanitizer's report, a run past the fuzzer's time or memory limit is.
#pragma once

#include "compiler/compiler.h"
#include "vm/disasm.h"
#include "vm/vm.h"

#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fuzzharness {

// Thrown where the process would end: the input is done.
struct stop {};

// The limits every input runs under: as `kolv run --sandbox --max-steps 1000 --max-memory 2`.
// A thousand steps reach every instruction and report (a text doubled in a loop passes the
// memory bound within a hundred). Each step may copy all the live data once, so larger bounds
// would mostly make the slowest inputs slower.
inline K4VM::runlimits limits() {
    K4VM::runlimits bounds;
    bounds.sandbox = true;
    bounds.maxsteps = 1000;
    bounds.maxmemory = std::size_t{2} << 20;
    return bounds;
}

// The code a source may compile to. Each nested copy of a group compiles the group twice, so
// a few hundred bytes of "%(" can double their code twenty-five times before the default bound
// of 32 MiB reports them: a second of compiling, and more than the fuzzer's time limit under
// the sanitizers. A smaller bound reports such sources the same way, sooner.
constexpr std::size_t codebytes = std::size_t{1} << 18;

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

// Before each input: nothing ends the process, nothing reported is shown, no positions or
// cells are left from the last input.
inline void prepare() {
    static bool done = false;
    if (!done) {
        done = true;
        K4VM::exithandler = [](int) { throw stop(); };
        K4Compiler::compileerrorhandler = [](const std::string&) { throw stop(); };
        K4VM::setlimits(limits());
        K4Compiler::setcodebound(codebytes);
        std::cerr.rdbuf(console().rdbuf());
        std::cout.rdbuf(console().rdbuf());
    }
    console().str("");
    console().clear();
    K4VM::positions.clear();
    freecells();
}

// Compiles `source` as a program file would be, with its source positions; false after a
// compile error.
inline bool compile(const std::string& source, std::vector<K4VM::byte>& code) {
    try {
        code = K4Compiler::compileprogram(K4VM::positions, "fuzz.kolv", source);
    } catch (const stop&) {
        return false;
    }
    return true;
}

// Runs `program` as `kolv exec` would, to its end or to a report, on the console streams
// bound to string streams.
inline void run(const std::vector<K4VM::byte>& program) {
    K4VM::startprogram(program);
    K4VM::silent = true;
    K4VM::noterminate = true;
    std::stringstream out;
    std::stringstream in;
    K4VM::builtin::setstream(K4VM::progroot->attributes()["stdout"], out);
    K4VM::builtin::setstream(K4VM::progroot->attributes()["stdin"], in);
    K4VM::restartsteps();
    try {
        while (!K4VM::codestack.empty()) {
            K4VM::execcycle();
        }
    } catch (const stop&) {
    }
    freecells();
}

} // namespace fuzzharness
