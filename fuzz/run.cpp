// Fuzz target: any text compiled as a program file and, when it compiles, run, so its reports
// name the places of its statements.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzharness::prepare();
    std::vector<K4VM::byte> program;
    if (fuzzharness::compile(std::string(data, data + size), program)) {
        fuzzharness::run(program);
    }
    return 0;
}
