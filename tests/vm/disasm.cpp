// The listing of byte programs.
#include <catch2/catch.hpp>

#include "vm/disasm.h"

using namespace K4VM;

TEST_CASE("the listing shows offsets, mnemonics, operands and indented bodies", "[disasm]") {
    // In a function operand each body byte follows a marker: 1 when another byte comes after it, 0
    // before the last. The six body bytes thus fill offsets 8 to 19, and OP_GOOUT stands at 20,
    // printed in hex as 0014. Offsets inside the body start again at 0.
    std::vector<byte> code = {
        OP_PUSHCONST, TAG_INT, 0,    0,    0,    1, OP_IF, TAG_FUNC, 1,      OP_PUSHCONST, 1,
        TAG_STRING,   1,       'h',  1,    '\n', 1, 0,     0,        OP_POP, OP_GOOUT,     OP_CALL,
        TAG_INT,      0xff,    0xff, 0xff, 0xff};
    REQUIRE(disassemble(code) == "0000  OP_PUSHCONST    1\n"
                                 "0006  OP_IF           <function, 6 bytes>\n"
                                 "    0000  OP_PUSHCONST    \"h\\n\"\n"
                                 "    0005  OP_POP\n"
                                 "0014  OP_GOOUT\n"
                                 "0015  OP_CALL         -1\n");
}

TEST_CASE("the listing decodes every operand kind and survives broken code", "[disasm]") {
    struct row {
        std::vector<byte> code;
        std::string listing;
    };
    // A float operand is a whole part and the digits after the point, so -2 and 5 give -2.5, not
    // -1.5. An unknown instruction is one byte long and the listing goes on after it; after a bad
    // tag the operand's length is unknown, so the OP_POP behind it is not listed.
    std::vector<row> rows = {
        {{OP_PUSHCONST, TAG_FLOAT, 0, 0, 0, 2, 0, 0, 0, 5}, "0000  OP_PUSHCONST    2.500000\n"},
        {{OP_PUSHCONST, TAG_FLOAT, 0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 5},
         "0000  OP_PUSHCONST    -2.500000\n"},
        {{OP_PUSHCONST, TAG_LIST, TAG_INT, 0, 0, 0, 1, TAG_STACKTOP, TAG_CLASS, OPERAND_END},
         "0000  OP_PUSHCONST    {L1, <stack top>, <class>}\n"},
        {{OP_PUSHCONST, TAG_DICT, TAG_STRING, 'k', 0, TAG_INT, 0, 0, 0, 2, OPERAND_END},
         "0000  OP_PUSHCONST    {D\"k\": 2}\n"},
        {{42, OP_NOP}, "0000  <unknown 0x2a>\n0001  OP_NOP\n"},
        {{OP_LOADLOCAL, 9, OP_POP}, "0000  OP_LOADLOCAL    <bad tag 0x09>\n"},
        {{OP_LOADLOCAL, TAG_STRING, 'a'}, "0000  OP_LOADLOCAL    <truncated>\n"},
        {{OP_CALL, TAG_INT, 0}, "0000  OP_CALL         <truncated>\n"},
        {{OP_PUSHCONST, TAG_LIST, TAG_INT, 0, 0, 0, 1}, "0000  OP_PUSHCONST    {L1 <truncated>\n"},
        {{OP_IF, TAG_FUNC, 1, OP_POP}, "0000  OP_IF           <truncated function>\n"},
    };
    // Nested far deeper than the machine runs: the listing stops where the machine would.
    std::vector<byte> deep(300000, TAG_LIST);
    deep.insert(deep.begin(), OP_PUSHCONST);
    std::string opened;
    // One "{L" is printed for each level entered, and the limit stops the listing at 1000 levels
    // of the 300000.
    for (int i = 0; i < 1000; ++i) {
        opened += "{L";
    }
    rows.push_back({deep, "0000  OP_PUSHCONST    " + opened + "<nested too deep>\n"});
    for (const row& r : rows) {
        REQUIRE(disassemble(r.code) == r.listing);
    }
}
