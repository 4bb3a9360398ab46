// Benchmarks: compile speed on large sources, and the interpreter on a counting loop and on
// list work. Prints one line per case with the time taken. Run with `make bench`.
#include "compiler/compiler.h"
#include "compiler/parser.h"
#include "vm/vm.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

using clock_type = std::chrono::steady_clock;

template <typename F>
double seconds(F&& work) {
    auto start = clock_type::now();
    work();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A source of `lines` assignments, calls and blocks, about 60 bytes a line.
std::string largesource(int lines) {
    std::string source;
    for (int i = 0; i < lines; ++i) {
        switch (i % 4) {
        case 0:
            source += "Gvalue" + std::to_string(i) + " = (Gx+" + std::to_string(i) + ")\n";
            break;
        case 1:
            source += "$(@stdout[\"write\"])$(\"line " + std::to_string(i) + "\\n\")\n";
            break;
        case 2:
            source += "items = {L1, \"two\", 3.5, {D\"k\": " + std::to_string(i) + "}}\n";
            break;
        default:
            source += "if ((Gx!!==!" + std::to_string(i) + ")) {\n    Gy = 1\n}\n";
            break;
        }
    }
    return source;
}

// Runs `program` to the end of its main byte stack with output discarded.
void run(const std::vector<K4VM::byte>& program) {
    K4VM::resetstacks();
    K4VM::loadprogram(program);
    K4VM::init();
    K4VM::silent = true;
    K4VM::noterminate = true;
    std::stringstream sink;
    K4VM::builtin::setstream(K4VM::progroot->attributes["stdout"], sink);
    while (!K4VM::codestack.empty() && !K4VM::codestack.top().empty()) {
        K4VM::execcycle();
    }
}

void report(const char* name, double time, double amount, const char* unit) {
    std::printf("%-32s %8.3f s  %12.0f %s/s\n", name, time, amount / time, unit);
}

} // namespace

int main() {
    std::string source = largesource(100000);
    double megabytes = static_cast<double>(source.size()) / 1e6;
    std::printf("source of %.1f MB\n", megabytes);
    report("tokenize", seconds([&] { K4Compiler::parse(source, 0); }), megabytes * 1e3, "KB");
    std::vector<K4VM::byte> code;
    report("compile", seconds([&] { code = K4Compiler::compilecode(source, 0); }), megabytes * 1e3,
           "KB");

    const int count = 200000;
    std::vector<K4VM::byte> loop = K4Compiler::compilecode(
        "Gi = 0\nwhile (Gi!!>!" + std::to_string(count) + ") {\n    Gi = (Gi+1)\n}\n", 0);
    report("while loop, globals", seconds([&] { run(loop); }), count, "passes");

    std::vector<K4VM::byte> lists =
        K4Compiler::compilecode("Gl = {L}\nGi = 0\nwhile (Gi!!>!20000) {\n    Gl[\"append\"](Gi)\n"
                                "    Gi = (Gi+1)\n}\nGn = Gl[\"find\"](19999)\n",
                                0);
    report("list append and find", seconds([&] { run(lists); }), 20000, "appends");
    return 0;
}
