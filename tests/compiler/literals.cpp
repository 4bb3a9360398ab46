// The literal encoders: operand payloads of integers, floats and texts, the code of list and
// dict literals, packed bodies, and the byte-list utilities.
#include "compiler/compiler.h"
#include "support/codebytes.h"
#include "support/samecode.h"

#include <catch2/catch.hpp>

#include <cstdlib>

using namespace K4VM;
using namespace K4Compiler;
using namespace testsupport;

TEST_CASE("compileint writes four bytes, most significant first", "[literals]") {
    auto [value, expected] = GENERATE(table<std::int32_t, bytelist>({
        {0, {0x00, 0x00, 0x00, 0x00}},
        {1, {0x00, 0x00, 0x00, 0x01}},
        {300, {0x00, 0x00, 0x01, 0x2c}},
        {65536, {0x00, 0x01, 0x00, 0x00}},
        {-1, {0xff, 0xff, 0xff, 0xff}},
        {-2, {0xff, 0xff, 0xff, 0xfe}},
        {2147483647, {0x7f, 0xff, 0xff, 0xff}},
        {-2147483647 - 1, {0x80, 0x00, 0x00, 0x00}},
    }));
    INFO("value: " << value);
    CHECK(compileint(value) == expected);
}

TEST_CASE("compilefloat writes the whole part and the truncated tenths digit", "[literals]") {
    // The float is the one the standard conversion gives for the literal's text.
    auto [literal, whole, tenths] = GENERATE(table<const char*, std::int32_t, std::int32_t>({
        {"3.14", 3, 1},
        {"0.5", 0, 5},
        {"2.99", 2, 9},
        {"12.75", 12, 7},
        {"300.5", 300, 5},
        {"-2.5", -2, 5},
        {"-0.5", 0, 5},
        {"0.05", 0, 0},
        {"1.05", 1, 0}, // slightly below 1.05, but times 10 it is 10.5 in single precision
        {"0.3", 0, 3},
        {"0.7", 0, 7},
        {"7", 7, 0},
    }));
    INFO("literal: " << literal);
    CHECK(compilefloat(std::strtof(literal, nullptr)) == seq({i32(whole), i32(tenths)}));
}

TEST_CASE("compilestring writes the bytes and a terminating 0, unescaped", "[literals]") {
    CHECK(compilestring("") == bytelist{0});
    CHECK(compilestring("ab") == bytelist{'a', 'b', 0});
    CHECK(compilestring("a\\n") == bytelist{'a', '\\', 'n', 0});
}

TEST_CASE("compilelist evaluates the elements last first and collects them", "[literals]") {
    auto [source, expected] = GENERATE(table<std::string, bytelist>({
        {"", seq({OP_PUSHCONST, TAG_LIST, OPERAND_END})},
        {"1, 2", seq({pushint(2), pushint(1), OP_PUSHCONST, TAG_LIST, TAG_STACKTOP, TAG_STACKTOP,
                      OPERAND_END})},
        // Elements are expressions; a comma inside a string or a call does not split.
        {"\"a,b\", $(f)$(1, 2)",
         seq({pushint(2), pushint(1), named(OP_LOADLOCAL, "f"), call(2), pushtext("a,b"),
              OP_PUSHCONST, TAG_LIST, TAG_STACKTOP, TAG_STACKTOP, OPERAND_END})},
        {"{L}", seq({OP_PUSHCONST, TAG_LIST, OPERAND_END, OP_PUSHCONST, TAG_LIST, TAG_STACKTOP,
                     OPERAND_END})},
        // A tab or a line feed may stand for the blank after the comma.
        {"1,\t2,\n3", seq({pushint(3), pushint(2), pushint(1), OP_PUSHCONST, TAG_LIST,
                           times(3, TAG_STACKTOP), OPERAND_END})},
    }));
    INFO("list text: " << source);
    CHECK(samecode(compilelist(source), expected));
}

TEST_CASE("compiledict pushes each entry's value then its key", "[literals]") {
    auto [source, expected] = GENERATE(table<std::string, bytelist>({
        {"", seq({OP_PUSHCONST, TAG_DICT, OPERAND_END})},
        {"\"a\": 1, \"b\": 2", seq({pushint(1), pushtext("a"), pushint(2), pushtext("b"),
                                    OP_PUSHCONST, TAG_DICT, times(4, TAG_STACKTOP), OPERAND_END})},
        {"\"k:v\": \"x, y\"", seq({pushtext("x, y"), pushtext("k:v"), OP_PUSHCONST, TAG_DICT,
                                   times(2, TAG_STACKTOP), OPERAND_END})},
    }));
    INFO("dict text: " << source);
    CHECK(samecode(compiledict(source), expected));
}

TEST_CASE("bytestooperand packs flag and byte pairs", "[literals]") {
    auto [body, autoend, expected] = GENERATE(table<bytelist, bool, bytelist>({
        {{OP_RETURN}, true, {0x00, OP_RETURN}},
        {{OP_RETURN}, false, {0x01, OP_RETURN}},
        {{0x04, 0x02, 0x61, 0x00}, true, {0x01, 0x04, 0x01, 0x02, 0x01, 0x61, 0x00, 0x00}},
        // A body must hold a byte: an empty one runs a single no-op.
        {{}, true, {0x00, OP_NOP}},
        {{}, false, {0x01, OP_NOP}},
    }));
    CHECK(bytestooperand(body, autoend) == expected);
}

TEST_CASE("compilefunc copies the arguments into the parameters, then the body", "[literals]") {
    CHECK(samebody(compilefunc("", "x"),
                   packed(seq({named(OP_LOADLOCAL, "arg0"), named(OP_STORELOCAL, "x")}))));
    CHECK(compilefunc("", "x").size() == 22);
    CHECK(samebody(compilefunc("return b", "a, b"),
                   packed(seq({named(OP_LOADLOCAL, "arg0"), named(OP_STORELOCAL, "a"),
                               named(OP_LOADLOCAL, "arg1"), named(OP_STORELOCAL, "b"),
                               named(OP_LOADLOCAL, "b"), OP_PUSHCONST, TAG_STACKTOP, OP_RETURN}))));
    // No parameters and an empty body: a body that does nothing.
    CHECK(samebody(compilefunc("\n  \n", ""), packed({OP_NOP})));
}

TEST_CASE("addtolist appends in place or puts the new bytes in front", "[literals]") {
    bytelist lhs = {0x01, 0x02};
    CHECK(addtolist(lhs, {0x03}, 0) == bytelist{0x01, 0x02, 0x03});
    CHECK(lhs == bytelist{0x01, 0x02, 0x03});

    bytelist front = {0x01, 0x02};
    CHECK(addtolist(front, {0x03}, 1) == bytelist{0x03, 0x01, 0x02});
    CHECK(front == bytelist{0x01, 0x02});

    CHECK(getatindex(front, 0) == 0x01);
    CHECK(getatindex(front, 1) == 0x02);
}
