// Fuzz target: any bytes listed by the disassembler and run as a program on the machine.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzharness::prepare();
    const std::vector<K4VM::byte> program(data, data + size);
    K4VM::disassemble(program);
    fuzzharness::run(program);
    return 0;
}
