// Comparing compiled code with the expected code byte for byte, for CHECK and REQUIRE: a
// failure shows where the code first differs and both as listings, instead of two rows of
// numbers.
//
//     CHECK(samecode(compilecode(source, 0), expected));
#pragma once

#include "vm/disasm.h"

#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The outcome of a comparison: true when the bytes are the same.
struct codecomparison {
    std::vector<K4VM::byte> actual;
    std::vector<K4VM::byte> expected;
    // A packed body (flag and byte pairs) is listed as the operand of a function constant.
    bool packedbody = false;

    explicit operator bool() const { return actual == expected; }
};

inline codecomparison samecode(std::vector<K4VM::byte> actual, std::vector<K4VM::byte> expected) {
    return {std::move(actual), std::move(expected), false};
}

// For the packed body of a function or a block.
inline codecomparison samebody(std::vector<K4VM::byte> actual, std::vector<K4VM::byte> expected) {
    return {std::move(actual), std::move(expected), true};
}

namespace codelisting {

inline std::string hex(std::size_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*zx", digits, value);
    return text;
}

inline std::string listing(const std::vector<K4VM::byte>& code, bool packedbody) {
    if (code.empty()) {
        return "(no code)\n";
    }
    if (!packedbody) {
        return K4VM::disassemble(code);
    }
    std::vector<K4VM::byte> constant = {K4VM::OP_PUSHCONST, K4VM::TAG_FUNC};
    // Byte by byte: GCC 12 warns falsely about a range insert here.
    for (K4VM::byte b : code) {
        constant.push_back(b);
    }
    return K4VM::disassemble(constant);
}

inline std::string hexbytes(const std::vector<K4VM::byte>& code) {
    std::string out;
    for (K4VM::byte b : code) {
        out += (out.empty() ? "" : " ") + hex(b, 2);
    }
    return out + "\n";
}

} // namespace codelisting

// Where the two differ, then the listing of each. When the listings agree (the bytes differ
// only where a listing does not show them, as in the flags of a packed body), the bytes too.
inline std::string describe(const codecomparison& comparison) {
    using namespace codelisting;
    const std::vector<K4VM::byte>& actual = comparison.actual;
    const std::vector<K4VM::byte>& expected = comparison.expected;
    if (actual == expected) {
        return "the same code, " + std::to_string(actual.size()) + " bytes";
    }
    const auto first =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(first.first - actual.begin());
    std::string out = comparison.packedbody ? "packed body" : "code";
    out += " differs from byte 0x" + hex(at, 4) + " on (" + std::to_string(actual.size()) +
           " bytes, " + std::to_string(expected.size()) + " expected)";
    if (comparison.packedbody) {
        out += ", listed as a function constant";
    }
    out += "\n";
    const std::string actuallisting = listing(actual, comparison.packedbody);
    const std::string expectedlisting = listing(expected, comparison.packedbody);
    out += "--- expected\n" + expectedlisting + "--- got\n" + actuallisting;
    if (actuallisting == expectedlisting) {
        out += "--- the listings agree; the bytes expected\n" + hexbytes(expected) + "--- got\n" +
               hexbytes(actual);
    }
    return out;
}

} // namespace testsupport

namespace Catch {
template <>
struct StringMaker<testsupport::codecomparison> {
    static std::string convert(const testsupport::codecomparison& comparison) {
        return testsupport::describe(comparison);
    }
};
} // namespace Catch
