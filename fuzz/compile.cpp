// Fuzz target: any text compiled as a program file. Recording source positions must not
// change the bytes (compileprogram against compilecode, which must fail on the same texts),
// and the disassembler and the static check must read what the compiler made.
#include "harness.h"
#include "vm/check.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzharness::prepare();
    const std::string source(data, data + size);
    std::vector<K4VM::byte> placed;
    const bool compiled = fuzzharness::compile(source, placed);
    std::vector<K4VM::byte> plain;
    bool plaincompiled = true;
    try {
        plain = K4Compiler::compilecode(source, 0);
    } catch (const fuzzharness::stop&) {
        plaincompiled = false;
    }
    if (compiled != plaincompiled || (compiled && placed != plain)) {
        std::abort();
    }
    if (compiled) {
        K4VM::disassemble(placed);
        K4VM::checkprogram(placed, K4VM::positions);
    }
    return 0;
}
