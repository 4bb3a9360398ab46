// The literal encoders: operand payloads of integers, floats and texts, the code of list and
// dict literals, packed bodies, and the byte-list utilities.
#include "compiler/compiler.h"
#include "compiler/internal.h"
#include "support/codebytes.h"
#include "support/samecode.h"

#include <catch2/catch.hpp>

#include <cstdlib>
#include <utility>

using namespace K4VM;
using namespace K4Compiler;
using namespace testsupport;

TEST_CASE("compileint writes four bytes, most significant first", "[literals]") {
    // For 300 the last two bytes are 0x01 and 0x2c, since 300 = 1 * 256 + 44. Negative values
    // appear in two's complement. The smallest value is written as a subtraction because
    // 2147483648 by itself does not fit a 32-bit int.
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

// The tenths are cut and not rounded, so 2.99 gives 2 and 9. The tenths digit carries no sign:
// -2.5 gives -2 and 5.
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
    // The payload is two four-byte integers, the whole part first. Further decimals are dropped,
    // as 12.75 shows with 12 and 7.
    CHECK(compilefloat(std::strtof(literal, nullptr)) == seq({i32(whole), i32(tenths)}));
}

TEST_CASE("compilestring writes the bytes and a terminating 0, unescaped", "[literals]") {
    CHECK(compilestring("") == bytelist{0});
    CHECK(compilestring("ab") == bytelist{'a', 'b', 0});
    // The C++ literal holds three characters: a, a backslash and n. All three come out as they
    // are, so turning the pair into a line feed is not this function's work.
    CHECK(compilestring("a\\n") == bytelist{'a', '\\', 'n', 0});
}

// Pushing in reverse leaves the first element on top of the stack, where the collecting
// instruction meets it first.
TEST_CASE("compilelist evaluates the elements last first and collects them", "[literals]") {
    // There is one TAG_STACKTOP for each element, and OPERAND_END closes the row. For "1, 2" the
    // code pushes 2, then 1, then collects two. A nested list is complete, its own OPERAND_END
    // included, before the outer list collects it as a single element.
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
    // Unlike list elements, the entries keep their written order, and within each one the key ends
    // up above its value. Every entry needs two TAG_STACKTOP, so two entries give four. The last
    // row shows that a colon or a comma inside a text does not split an entry.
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
    // Each body byte is preceded by a flag, 1 except on the last pair when autoend is true, where
    // it is 0. The end is thus marked by the flag and not by the byte, so a body may contain 0
    // itself, as the terminator in the third row does.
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

TEST_CASE("bytestooperand packs a long body pair by pair, whatever its bytes", "[literals]") {
    // Lengths about the sixteen bytes packed at once, with every byte value among them.
    const std::size_t length = GENERATE(15U, 16U, 17U, 31U, 32U, 33U, 300U);
    // Catch combines the two generators, so each of the seven lengths is run with both settings.
    const bool autoend = GENERATE(true, false);
    bytelist body;
    for (std::size_t i = 0; i < length; ++i) {
        // 37 is odd, so its multiples modulo 256 take every byte value once before repeating; the
        // length of 300 covers them all. The cast keeps the low eight bits: i = 7 gives 259,
        // stored as 3.
        body.push_back(static_cast<byte>(i * 37));
    }
    const bytelist packed = bytestooperand(body, autoend);
    INFO("length " << length << ", autoend " << autoend);
    REQUIRE(packed.size() == 2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        // Worked out one pair at a time, as a plain reference for the packed result: 0 for the
        // last pair under autoend, otherwise 1.
        const byte flag = i + 1 == length && autoend ? 0 : 1;
        REQUIRE(static_cast<int>(packed[2 * i]) == flag);
        REQUIRE(packed[2 * i + 1] == body[i]);
    }
}

TEST_CASE("a code list keeps its bytes as it grows and hands them over whole", "[literals]") {
    // The plain vector beside it receives the same bytes through its own operations and serves as
    // the reference. After 500 rounds both should hold 5750 bytes.
    internal::codelist code;
    bytelist expected;
    // Every way of appending, far past the first room and several growths.
    for (int round = 0; round < 500; ++round) {
        const auto b = static_cast<byte>(round);
        code.push_back(b);
        expected.push_back(b);
        const byte run[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, b};
        // Even rounds take the first three bytes and odd rounds all ten, so runs of different
        // length meet the end of the current room at different offsets.
        internal::put(code, run, round % 2 == 0 ? 3 : 10);
        expected.insert(expected.end(), run, run + (round % 2 == 0 ? 3 : 10));
        // Between zero and four copies; every fifth round appends nothing, which covers the empty
        // case.
        code.append(static_cast<std::size_t>(round % 5), b);
        expected.insert(expected.end(), static_cast<std::size_t>(round % 5), b);
        // The new room is filled through the pointer straight away, before another append could
        // move the storage.
        byte* filled = code.extend(2);
        filled[0] = 0xee;
        filled[1] = b;
        expected.push_back(0xee);
        expected.push_back(b);
    }
    REQUIRE(code.size() == expected.size());
    CHECK(bytelist(code.begin(), code.end()) == expected);

    // A list moved from is empty and takes appends again.
    internal::codelist moved = std::move(code);
    CHECK(code.empty());
    code.push_back(7);
    CHECK(bytelist(code.begin(), code.end()) == bytelist{7});

    // Besides handing over the bytes, release must leave the list empty and usable, which the next
    // lines check by filling it again.
    CHECK(moved.release() == expected);
    CHECK(moved.empty());
    moved.push_back(9);
    CHECK(moved.release() == bytelist{9});
}

TEST_CASE("compilefunc copies the arguments into the parameters, then the body", "[literals]") {
    // The body comes first and the parameter names second. Each parameter is loaded from "arg"
    // plus its position, counted from 0, and stored under its own name.
    CHECK(samebody(compilefunc("", "x"),
                   packed(seq({named(OP_LOADLOCAL, "arg0"), named(OP_STORELOCAL, "x")}))));
    // Packing doubles the size, so 22 means 11 bytes of code. "arg0" and "x" with their
    // terminating 0 take 5 and 2, and two bytes stand in front of each name.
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
    // With 0 as the last argument the first list itself is changed, and the result equals it.
    CHECK(addtolist(lhs, {0x03}, 0) == bytelist{0x01, 0x02, 0x03});
    CHECK(lhs == bytelist{0x01, 0x02, 0x03});

    bytelist front = {0x01, 0x02};
    // With 1 the joined bytes exist just in the result; the first list keeps its content, so a
    // caller that ignores the return value gains nothing.
    CHECK(addtolist(front, {0x03}, 1) == bytelist{0x03, 0x01, 0x02});
    CHECK(front == bytelist{0x01, 0x02});

    CHECK(getatindex(front, 0) == 0x01);
    CHECK(getatindex(front, 1) == 0x02);
}
