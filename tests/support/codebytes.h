// Readable builders for expected byte sequences of compiled code: instructions and tags by
// name, operand payloads by value.
#pragma once

#include "compiler/compiler.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace testsupport {

using K4Compiler::bytelist;

// One piece of a byte sequence: an instruction, a tag, a single byte or a run of bytes.
struct codepiece {
    bytelist bytes;
    codepiece(K4VM::opcode op) : bytes{op} {}
    codepiece(K4VM::operandtag tag) : bytes{tag} {}
    codepiece(K4VM::byte value) : bytes{value} {}
    codepiece(bytelist run) : bytes(std::move(run)) {}
};

// The pieces joined in order.
inline bytelist seq(std::initializer_list<codepiece> pieces) {
    bytelist out;
    for (const codepiece& piece : pieces) {
        out.insert(out.end(), piece.bytes.begin(), piece.bytes.end());
    }
    return out;
}

// A TAG_STRING payload: the text's bytes and a 0.
inline bytelist text(std::string_view value) {
    bytelist out(value.begin(), value.end());
    out.push_back(0);
    return out;
}

// A TAG_INT payload: four bytes, most significant first.
inline bytelist i32(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return {static_cast<K4VM::byte>(bits >> 24), static_cast<K4VM::byte>(bits >> 16),
            static_cast<K4VM::byte>(bits >> 8), static_cast<K4VM::byte>(bits)};
}

// An instruction with a name operand.
inline bytelist named(K4VM::opcode op, std::string_view name) {
    return seq({op, K4VM::TAG_STRING, text(name)});
}

inline bytelist pushint(std::int32_t value) {
    return seq({K4VM::OP_PUSHCONST, K4VM::TAG_INT, i32(value)});
}

inline bytelist pushtext(std::string_view value) {
    return seq({K4VM::OP_PUSHCONST, K4VM::TAG_STRING, text(value)});
}

// A float constant as the compiler writes it: the whole part and the tenths digit.
inline bytelist pushfloat(std::int32_t whole, std::int32_t tenths) {
    return seq({K4VM::OP_PUSHCONST, K4VM::TAG_FLOAT, i32(whole), i32(tenths)});
}

inline bytelist call(std::int32_t argnum) {
    return seq({K4VM::OP_CALL, K4VM::TAG_INT, i32(argnum)});
}

// `count` copies of one byte.
inline bytelist times(std::size_t count, K4VM::byte value) {
    return bytelist(count, value);
}

// A packed body: (1, byte) pairs, the last pair's flag 0 when `autoend` is set.
inline bytelist packed(const bytelist& body, bool autoend = true) {
    bytelist out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const bool last = i + 1 == body.size();
        out.push_back(last && autoend ? 0 : 1);
        out.push_back(body[i]);
    }
    return out;
}

} // namespace testsupport
