// Hand-assembled byte programs for tests: instructions by mnemonic (the enums of opcodes.h),
// operands by kind, all in program order (first byte first).
//
//     bytes program = assembler()
//                         .op(K4VM::OP_PUSHCONST, opint(2))
//                         .op(K4VM::OP_PUSHCONST, opstring("x"))
//                         .op(K4VM::OP_ADD)
//                         .code();
#pragma once

#include "vm/opcodes.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using bytes = std::vector<K4VM::byte>;

// Appends `more` to `out` (byte by byte: GCC 12 warns falsely about range inserts here).
inline void append(bytes& out, const bytes& more) {
    out.reserve(out.size() + more.size());
    for (K4VM::byte b : more) {
        out.push_back(b);
    }
}

// An operand: its tag byte followed by its payload.

inline bytes opint(std::int32_t value) {
    auto word = static_cast<std::uint32_t>(value);
    return {K4VM::TAG_INT, static_cast<K4VM::byte>(word >> 24), static_cast<K4VM::byte>(word >> 16),
            static_cast<K4VM::byte>(word >> 8), static_cast<K4VM::byte>(word)};
}

// The whole part W and the fraction field F as they stand in the code (W + F / D, see opcodes.h).
inline bytes opfloat(std::uint32_t whole, std::uint32_t fraction) {
    bytes out = opint(static_cast<std::int32_t>(whole));
    bytes low = opint(static_cast<std::int32_t>(fraction));
    out[0] = K4VM::TAG_FLOAT;
    out.push_back(low[1]);
    out.push_back(low[2]);
    out.push_back(low[3]);
    out.push_back(low[4]);
    return out;
}

inline bytes opstring(const std::string& text) {
    bytes out{K4VM::TAG_STRING};
    for (char c : text) {
        out.push_back(static_cast<K4VM::byte>(c));
    }
    out.push_back(0);
    return out;
}

inline bytes opclass() {
    return {K4VM::TAG_CLASS};
}

inline bytes opstacktop() {
    return {K4VM::TAG_STACKTOP};
}

inline bytes oplist(std::initializer_list<bytes> elements) {
    bytes out{K4VM::TAG_LIST};
    for (const bytes& element : elements) {
        append(out, element);
    }
    out.push_back(K4VM::OPERAND_END);
    return out;
}

inline bytes opdict(std::initializer_list<std::pair<bytes, bytes>> entries) {
    bytes out{K4VM::TAG_DICT};
    for (const auto& entry : entries) {
        append(out, entry.first);
        append(out, entry.second);
    }
    out.push_back(K4VM::OPERAND_END);
    return out;
}

// A function with `body` packed in (flag, byte) pairs. A body has at least one byte, so an
// empty one is packed as a single OP_NOP.
inline bytes opfunc(const bytes& body) {
    bytes out{K4VM::TAG_FUNC};
    if (body.empty()) {
        return {K4VM::TAG_FUNC, 0, K4VM::OP_NOP};
    }
    for (std::size_t i = 0; i < body.size(); ++i) {
        out.push_back(i + 1 < body.size() ? 1 : 0);
        out.push_back(body[i]);
    }
    return out;
}

// Collects instructions and operands into one program.
class assembler {
  public:
    assembler& op(K4VM::opcode code) {
        program.push_back(code);
        return *this;
    }
    assembler& op(K4VM::opcode code, const bytes& operand) {
        program.push_back(code);
        return raw(operand);
    }
    // Bytes as they are: for code that is meant to be broken.
    assembler& raw(const bytes& data) {
        append(program, data);
        return *this;
    }
    bytes code() const { return program; }

  private:
    bytes program;
};

inline bytes opfunc(const assembler& body) {
    return opfunc(body.code());
}

} // namespace testsupport
