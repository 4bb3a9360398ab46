// Decoding operands: the worked byte examples, values from the data stack, and the reports of
// broken operands.
#include <catch2/catch.hpp>

#include "support/assembler.h"
#include "support/capture.h"
#include "vm/operandreader.h"

using namespace K4VM;
using testsupport::bytes;
using testsupport::reportcapture;
using testsupport::vmreport;

namespace {

// Code holding `code` and after it one sentinel byte, so a test can see that the decoder took
// exactly the operand's bytes.
codecursor withsentinel(bytes code) {
    code.push_back(OP_NOP);
    return codecursor::of(std::move(code));
}

// The body of a function in running order.
bytes bodyof(const variable& function) {
    return function.funccode().bytes();
}

} // namespace

TEST_CASE("getop decodes the worked operand examples", "[operands]") {
    struct row {
        bytes code;
        const std::string& kind;
        std::string text; // getstring(true) of the value
    };
    const row rows[] = {
        {{TAG_INT, 0x00, 0x00, 0x00, 0x01}, BUILTIN_INT, "1"},
        {{TAG_INT, 0xFF, 0xFF, 0xFF, 0xFF}, BUILTIN_INT, "-1"},
        {{TAG_INT, 0x00, 0x00, 0x01, 0x2C}, BUILTIN_INT, "300"},
        {{TAG_INT, 0x80, 0x00, 0x00, 0x00}, BUILTIN_INT, "-2147483648"},
        {{TAG_FLOAT, 0, 0, 0, 0x02, 0, 0, 0, 0x05}, BUILTIN_FLOAT, "2.500000"},
        {{TAG_FLOAT, 0, 0, 0x01, 0x2C, 0, 0, 0, 0x05}, BUILTIN_FLOAT, "300.500000"},
        // D is ten times the digit count: 25 / 20.
        {{TAG_FLOAT, 0, 0, 0, 0x03, 0, 0, 0, 0x19}, BUILTIN_FLOAT, "4.250000"},
        {{TAG_FLOAT, 0, 0, 0, 0x07, 0, 0, 0, 0x00}, BUILTIN_FLOAT, "7.000000"},
        // A whole part with its top bit set is negative, and the fraction counts away from 0.
        {{TAG_FLOAT, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0x05}, BUILTIN_FLOAT, "-2.500000"},
        {{TAG_FLOAT, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x00}, BUILTIN_FLOAT, "-1.000000"},
        {{TAG_STRING, 'h', 'i', 0}, BUILTIN_STRING, "\"hi\""},
        {{TAG_STRING, 0}, BUILTIN_STRING, "\"\""},
        {{TAG_STRING, 'a', 0xFF, 'b', 0},
         BUILTIN_STRING,
         "\"a\xFF"
         "b\""},
        {{TAG_CLASS}, CUSTOM_CLASS, "None"},
        {{TAG_LIST, TAG_INT, 0, 0, 0, 0x01, TAG_STRING, 'a', 0, OPERAND_END},
         BUILTIN_LIST,
         "{L1, \"a\"}"},
        {{TAG_LIST, OPERAND_END}, BUILTIN_LIST, "{L}"},
        {{TAG_LIST, TAG_LIST, OPERAND_END, OPERAND_END}, BUILTIN_LIST, "{L{L}}"},
        // An FF inside an element's payload is data, not the end of the list.
        {{TAG_LIST, TAG_INT, 0xFF, 0xFF, 0xFF, 0xFF, OPERAND_END}, BUILTIN_LIST, "{L-1}"},
        {{TAG_DICT, TAG_STRING, 'k', 0, TAG_INT, 0, 0, 0, 0x01, OPERAND_END},
         BUILTIN_DICT,
         "{D\"k\": 1}"},
    };
    for (const row& r : rows) {
        CAPTURE(r.text);
        codecursor code = withsentinel(r.code);
        variable value = getop(code);
        REQUIRE(value.identifier == r.kind);
        REQUIRE(value.getstring(true) == r.text);
        REQUIRE(value.name() == "Unnamed Variable");
        REQUIRE(value.self == nullptr);
        REQUIRE(code.size() == 1);
    }
}

TEST_CASE("decoded lists and dicts carry their methods and new element cells", "[operands]") {
    bytes twoelements = {TAG_LIST, TAG_INT, 0, 0, 0, 1, TAG_INT, 0, 0, 0, 1, OPERAND_END};
    codecursor first = withsentinel(twoelements);
    codecursor second = withsentinel(twoelements);
    variable list = getop(first);
    variable again = getop(second);
    REQUIRE(list.attributes().count("get") == 1);
    REQUIRE(list.attributes().count("append") == 1);
    REQUIRE(list.listval().size() == 2);
    REQUIRE(list.listval()[0] != list.listval()[1]);
    // Two decodings of the same bytes hold different element cells, so they are not equal.
    REQUIRE_FALSE(list == again);

    codecursor dictcode = withsentinel({TAG_DICT, TAG_STRING, 'k', 0, TAG_CLASS, OPERAND_END});
    variable dict = getop(dictcode);
    REQUIRE(dict.attributes().count("keys") == 1);
    REQUIRE(dict.dictval().size() == 1);
    REQUIRE(dict.dictval().begin()->second->identifier == CUSTOM_CLASS);
}

TEST_CASE("function operands unpack their body from flag and byte pairs", "[operands]") {
    struct row {
        bytes code;
        bytes body;
    };
    const row rows[] = {
        {{TAG_FUNC, 1, OP_PUSHCONST, 1, OP_GOINTOATTR, 0, OP_RETURN},
         {OP_PUSHCONST, OP_GOINTOATTR, OP_RETURN}},
        {{TAG_FUNC, 0, OP_RETURN}, {OP_RETURN}},
        // Two sequences written back to back, the first ending with a flag of 1, are one body.
        {{TAG_FUNC, 1, 0xAA, 1, 0xBB, 1, 0xCC, 0, 0xDD}, {0xAA, 0xBB, 0xCC, 0xDD}},
    };
    for (const row& r : rows) {
        codecursor code = withsentinel(r.code);
        variable function = getop(code);
        REQUIRE(function.identifier == CUSTOM_FUNC);
        REQUIRE_FALSE(function.ismodule());
        REQUIRE(bodyof(function) == r.body);
        REQUIRE(code.size() == 1);
    }
}

TEST_CASE("TAG_STACKTOP takes the value off the data stack as it is decoded", "[operands]") {
    variable* below = makeint(1);
    variable* top = makestring("two");
    datastack.push(below);
    datastack.push(top);
    codecursor code = withsentinel({TAG_LIST, TAG_STACKTOP, TAG_STACKTOP, OPERAND_END});
    variable list = getop(code);
    REQUIRE(datastack.empty());
    REQUIRE(list.getstring(false) == "{L\"two\", 1}");
    // Values are copies: the element cells are new, the cells on the stack are left alone.
    REQUIRE(list.listval()[0] != top);
    REQUIRE(list.listval()[1] != below);

    // A reference kind is read as itself, so the copy shares its elements.
    variable* shared = getallocvar();
    shared->identifier = BUILTIN_LIST;
    shared->listval().push_back(below);
    datastack.push(shared);
    codecursor single = withsentinel({TAG_STACKTOP});
    variable copy = getop(single);
    REQUIRE(copy.identifier == BUILTIN_LIST);
    REQUIRE(copy.listval().at(0) == below);
}

TEST_CASE("broken operands are reported and decode to an empty cell", "[operands]") {
    struct row {
        bytes code;
        std::string message;
    };
    const std::string truncated = "Unexpected end of code.";
    const std::string badtag = "Bad type when getting operand!";
    std::vector<row> rows = {
        {{}, truncated},
        {{TAG_INT, 0, 0, 1}, truncated},
        {{TAG_FLOAT, 0, 0, 0, 2, 0, 0}, truncated},
        {{TAG_STRING, 'h', 'i'}, truncated},
        {{TAG_LIST, TAG_INT, 0, 0, 0, 1}, truncated},
        {{TAG_DICT, TAG_STRING, 'k', 0}, truncated},
        {{TAG_FUNC, 1, OP_ADD, 1}, truncated},
        {{TAG_FUNC, 1, OP_ADD, 1, OP_ADD}, truncated},
        {{TAG_STACKTOP}, "Data stack is empty."},
        {{TAG_STACKTOP + 1}, badtag},
        {{OPERAND_END}, badtag},
        // The end marker stands where a key begins; in place of a value it is a bad tag.
        {{TAG_DICT, TAG_STRING, 'k', 0, OPERAND_END}, badtag},
        {{TAG_LIST, TAG_INT, 0, 0, 0, 1, TAG_STACKTOP + 2, OPERAND_END}, badtag},
    };
    bytes deep(maxoperanddepth + 1, TAG_LIST);
    deep.insert(deep.end(), maxoperanddepth + 1, OPERAND_END);
    rows.push_back({deep, "Maximum nesting depth exceeded."});

    for (const row& r : rows) {
        CAPTURE(r.message);
        resetstacks();
        reportcapture reports;
        codecursor code = codecursor::of(r.code);
        variable value = getop(code);
        REQUIRE(reports.text() == vmreport(r.message));
        REQUIRE(value.identifier.empty());
        REQUIRE(stopped());
    }
}

TEST_CASE("a bad tag byte is consumed", "[operands]") {
    reportcapture reports;
    codecursor code = withsentinel({TAG_STACKTOP + 1});
    getop(code);
    REQUIRE(code.size() == 1);
}

TEST_CASE("lists nest as deep as the operand limit allows", "[operands]") {
    bytes deep(maxoperanddepth, TAG_LIST);
    deep.insert(deep.end(), maxoperanddepth, OPERAND_END);
    codecursor code = withsentinel(deep);
    variable outer = getop(code);
    REQUIRE(code.size() == 1);
    int depth = 1;
    for (variable* inner = &outer; !inner->listval().empty(); inner = inner->listval()[0]) {
        ++depth;
    }
    REQUIRE(depth == maxoperanddepth);
}
