// Fuzz target: any bytes run as a program on the machine.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzharness::prepare();
    fuzzharness::run(std::vector<K4VM::byte>(data, data + size));
    return 0;
}
