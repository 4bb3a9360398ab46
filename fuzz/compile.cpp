// Fuzz target: any text compiled as a program and, when it compiles, run.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzharness::prepare();
    std::vector<K4VM::byte> code;
    try {
        code = K4Compiler::compilecode(std::string(data, data + size), 0);
    } catch (const fuzzharness::stop&) {
        return 0;
    }
    fuzzharness::run(code);
    return 0;
}
