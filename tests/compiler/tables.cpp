// The language tables: operator bytes come from the instruction table, the scan stops of the
// operator list, and the builtin stdcon module as the tokenizer sees it.
#include "compiler/compiler.h"
#include "compiler/parser.h"
#include "support/samecode.h"

#include <catch2/catch.hpp>

#include <algorithm>

using namespace K4VM;

// Pins the compiler's static tables, so a change to the language's operators, statement words or
// builtin module has to be made here too. The first case reruns for each generated row and
// compares the mapped byte list with one instruction byte; the others walk the tables directly.
TEST_CASE("opcodes maps each operator text to one instruction", "[tables]") {
    auto [text, code] = GENERATE(table<std::string, opcode>({
        {"+", OP_ADD},
        {"-", OP_SUB},
        {"*", OP_MUL},
        {"/", OP_DIV},
        {"!", OP_NOT},
        {"!!and!", OP_AND},
        {"!!not!", OP_NOT},
        {"!!or!", OP_OR},
        {"!!xor!", OP_XOR},
        {"!!nor!", OP_NOR},
        {"!!==!", OP_EQ},
        {"!!<!", OP_LT},
        {"!!>!", OP_GT},
        {"!!>=!", OP_GE},
        {"!!<=!", OP_LE},
    }));
    INFO("operator " << text);
    // REQUIRE ends the run when the key is missing, so the `at` below cannot throw.
    REQUIRE(K4Compiler::opcodes.count(text) == 1);
    CHECK(testsupport::samecode(K4Compiler::opcodes.at(text), K4Compiler::bytelist{code}));
}

TEST_CASE("operators stop term scans at one-character entries only", "[tables]") {
    std::string stops;
    for (const std::string& entry : K4Compiler::operators) {
        if (entry.size() == 1) {
            stops += entry;
        } else {
            // Every operator word has its instruction.
            CHECK(K4Compiler::opcodes.count(entry) == 1);
        }
    }
    // The stops are joined in list order, so moving an entry fails here as much as adding one.
    CHECK(stops == "+-*/!)");
    // ")" ends a term scan but has no instruction of its own.
    CHECK(K4Compiler::opcodes.count(")") == 0);
    for (const char* keyword :
         {"$@", "return", "def", "if", "while", "for", "class", "frame", "raw", "also"}) {
        // A count of 1 rejects a missing keyword and a duplicated one alike.
        CHECK(std::count(K4Compiler::statements.begin(), K4Compiler::statements.end(), keyword) ==
              1);
    }
}

TEST_CASE("builtinext holds the stdcon module", "[tables]") {
    REQUIRE(K4Compiler::builtinext.count("stdcon.KOBX") == 1);
    const std::string& source = K4Compiler::builtinext.at("stdcon.KOBX");
    const K4Compiler::parsed expected = {
        {""},
        {"print", "=", "stdout[\"print\"]"},
        {"input", "=", "stdin[\"input\"]"},
        {""},
    };
    CHECK(K4Compiler::parse(source, 0) == expected);
    // Adding a builtin module means raising this count.
    CHECK(K4Compiler::builtinext.size() == 1);
}
