// The compiler's vocabulary: operator texts and their instruction bytes, the statement
// keywords, and the builtin extension modules that `also` pulls in without a file.
#include "compiler/compiler.h"

namespace K4Compiler {

using namespace K4VM;

// The stop list of the expression compiler's term scans. A scan compares single characters,
// so only the one-character entries stop it; the longer ones name the operator words that
// follow a "!!".
const std::vector<std::string> operators = {
    "+",      "-",      "*",     "/",    "!",    "!!and!", "!!not!", "!!or!",
    "!!xor!", "!!nor!", "!!==!", "!!<!", "!!>!", "!!>=!",  "!!<=!",  ")",
};

// The instruction each operator emits after its terms. ")" has no entry; "!" and "!!not!" are
// two spellings of the same instruction.
const std::map<std::string, bytelist> opcodes = {
    {"+", {OP_ADD}},      {"-", {OP_SUB}},      {"*", {OP_MUL}},      {"/", {OP_DIV}},
    {"!", {OP_NOT}},      {"!!and!", {OP_AND}}, {"!!not!", {OP_NOT}}, {"!!or!", {OP_OR}},
    {"!!xor!", {OP_XOR}}, {"!!nor!", {OP_NOR}}, {"!!==!", {OP_EQ}},   {"!!<!", {OP_LT}},
    {"!!>!", {OP_GT}},    {"!!>=!", {OP_GE}},   {"!!<=!", {OP_LE}},
};

// A line whose first token is one of these is a statement; "frame" compiles to nothing.
const std::vector<std::string> statements = {
    "$@", "return", "def", "if", "while", "for", "class", "frame", "raw", "also",
};

// The builtin modules, by the file name `also` looks for.
const std::map<std::string, std::string> builtinext = {
    // The source as a module file would hold it, from the line feed after the opening R"(.
    // The console's line functions are builtins of the console objects: bound here, they run
    // without storing anything under a name, so a call changes no name of the program.
    {"stdcon.KOBX", R"(
print = stdout["print"]
input = stdin["input"]
)"},
};

} // namespace K4Compiler
