// `kolv check` and the warnings of a compile.
#include "cli/check.h"

#include "compiler/compiler.h"
#include "vm/process.h"

#include <iostream>
#include <string>

namespace kolvcli {

namespace {

// Thrown by the ways out of the process that a compile error takes while a file is checked:
// that file is done, the others are still checked.
struct compilefailed {};

} // namespace

void warn(const std::vector<K4VM::byte>& program, const K4VM::positionmap& map,
          const K4VM::checkoptions& options) {
    const std::vector<K4VM::finding> found = K4VM::checkprogram(program, map, options);
    for (const K4VM::finding& f : found) {
        std::cerr << K4VM::findingtext(map, f);
    }
    std::cerr.flush();
}

int check(const std::vector<checkedfile>& files, bool quiet, bool json, int compilestatus) {
    const K4VM::exithandlert previousexit = K4VM::exithandler;
    K4VM::exithandler = [](int) { throw compilefailed(); };
    K4Compiler::compileerrorhandler = [](const std::string&) { throw compilefailed(); };
    std::size_t count = 0;
    bool failed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        K4VM::positionmap map;
        std::vector<K4VM::byte> program;
        try {
            program = K4Compiler::compileprogram(map, files[i].name, files[i].text);
        } catch (const compilefailed&) {
            failed = true;
            continue;
        }
        for (const K4VM::finding& f : K4VM::checkprogram(program, map)) {
            ++count;
            if (!quiet) {
                std::cout << (json ? K4VM::findingjson(map, f) + "\n" : K4VM::findingtext(map, f));
            }
        }
    }
    K4VM::exithandler = previousexit;
    K4Compiler::compileerrorhandler = nullptr;
    if (quiet) {
        std::cout << count << "\n";
    }
    std::cout.flush();
    if (failed) {
        return compilestatus;
    }
    return count == 0 ? 0 : 1;
}

} // namespace kolvcli
