// The one walk over an operand's bytes, by the format written beside the tags in opcodes.h.
// The machine builds cells with it (operands.cpp) and the disassembler builds text
// (disasm.cpp), so the two cannot read a program differently.
#pragma once

#include "opcodes.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace K4VM {

// Deepest nesting of lists, dicts and their elements inside one operand.
constexpr int maxoperanddepth = 1000;

// A byte source is anything that holds the next byte on top: empty(), size(), top() and pop(),
// as a bytestack does. The readers below yield false where the code ends too soon.

template <typename Source>
bool takebyte(Source& bytes, byte& out) {
    if (bytes.empty()) {
        return false;
    }
    out = bytes.top();
    bytes.pop();
    return true;
}

// Four bytes, most significant first; nothing is taken when fewer are left.
template <typename Source>
bool takeword(Source& bytes, std::uint32_t& out) {
    if (bytes.size() < 4) {
        return false;
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        out = (out << 8) | bytes.top();
        bytes.pop();
    }
    return true;
}

// Appends the bytes before the next 0 to `out`, then takes the 0.
template <typename Source>
bool taketext(Source& bytes, std::string& out) {
    while (!bytes.empty() && bytes.top() != 0) {
        out.push_back(static_cast<char>(bytes.top()));
        bytes.pop();
    }
    byte end = 0;
    return takebyte(bytes, end);
}

// Where the code ended inside an operand.
enum class truncation {
    operand, // at the tag, or inside a number or a text
    entries, // where the next list element or dict key, or OPERAND_END, would begin
    body,    // inside the (flag, code byte) pairs of a function body
};

// Walks one operand and hands each part to a builder, which makes the result. The builder
// names a copyable `node` type (where one operand's result goes) and has these members:
//   bool enter(node, int depth)     before each operand; depth counts the lists and dicts
//                                   around it. False refuses it (the builder has reported).
//   void integer(node, std::int32_t), void real(node, float), void object(node)
//                                   TAG_INT, TAG_FLOAT, TAG_CLASS
//   std::string& begintext(node), void endtext(node)
//                                   TAG_STRING: where its bytes are appended, and the call
//                                   once they are all there
//   void begincollection(node, bool isdict), void endcollection(node)
//                                   TAG_LIST or TAG_DICT, and its OPERAND_END
//   node entry(node collection, bool first)
//                                   where the next list element or dict key goes
//   void element(node list, node element)
//                                   a list element, complete
//   node value(node dict), void pair(node dict, node key, node value)
//                                   where the value of the key just read goes, and the
//                                   complete entry
//   void beginbody(node), void bodybyte(node, byte), void endbody(node)
//                                   TAG_FUNC, each of its code bytes, and its last pair
//   bool stacktop(node)             TAG_STACKTOP; false refuses it (the builder has reported)
//   void truncated(node, truncation), void badtag(node, byte)
//                                   the code ended inside the operand; a byte that is no tag
//                                   stands where a tag belongs (it has been taken)
// The walk stops at the first refusal, truncation or bad tag and then yields false.
template <typename Source, typename Builder>
class operandreader {
  public:
    using node = typename Builder::node;

    operandreader(Source& source, Builder& target) : bytes(source), builder(target) {}

    bool operand(node out, int depth = 0) {
        if (!builder.enter(out, depth)) {
            return false;
        }
        byte tag = 0;
        if (!takebyte(bytes, tag)) {
            return cut(out, truncation::operand);
        }
        switch (static_cast<operandtag>(tag)) {
        case TAG_INT: {
            std::uint32_t word = 0;
            if (!takeword(bytes, word)) {
                return cut(out, truncation::operand);
            }
            builder.integer(out, static_cast<std::int32_t>(word));
            return true;
        }
        case TAG_FLOAT: {
            std::uint32_t whole = 0;
            std::uint32_t fraction = 0;
            if (!takeword(bytes, whole) || !takeword(bytes, fraction)) {
                return cut(out, truncation::operand);
            }
            builder.real(out, operandfloat(whole, fraction));
            return true;
        }
        case TAG_STRING:
            if (!taketext(bytes, builder.begintext(out))) {
                return cut(out, truncation::operand);
            }
            builder.endtext(out);
            return true;
        case TAG_CLASS:
            builder.object(out);
            return true;
        case TAG_LIST:
        case TAG_DICT:
            return collection(out, depth, tag == TAG_DICT);
        case TAG_FUNC:
            return body(out);
        case TAG_STACKTOP:
            return builder.stacktop(out);
        }
        builder.badtag(out, tag);
        return false;
    }

  private:
    Source& bytes;
    Builder& builder;

    bool cut(node out, truncation where) {
        builder.truncated(out, where);
        return false;
    }

    // A list's elements, or a dict's key and value pairs, up to OPERAND_END in the place where
    // the next element or key would begin.
    bool collection(node out, int depth, bool isdict) {
        builder.begincollection(out, isdict);
        for (bool first = true;; first = false) {
            if (bytes.empty()) {
                return cut(out, truncation::entries);
            }
            if (bytes.top() == OPERAND_END) {
                bytes.pop();
                builder.endcollection(out);
                return true;
            }
            node key = builder.entry(out, first);
            if (!operand(key, depth + 1)) {
                return false;
            }
            if (!isdict) {
                builder.element(out, key);
                continue;
            }
            node value = builder.value(out);
            if (!operand(value, depth + 1)) {
                return false;
            }
            builder.pair(out, key, value);
        }
    }

    // Pairs of (flag, code byte) up to the pair whose flag is 0.
    bool body(node out) {
        builder.beginbody(out);
        byte flag = 0;
        do {
            byte code = 0;
            if (!takebyte(bytes, flag) || !takebyte(bytes, code)) {
                return cut(out, truncation::body);
            }
            builder.bodybyte(out, code);
        } while (flag != 0);
        builder.endbody(out);
        return true;
    }
};

// Reads one operand off `bytes` into `out` through `builder`; false after a refusal, a
// truncation or a bad tag.
template <typename Source, typename Builder>
bool readoperand(Source& bytes, Builder& builder, typename Builder::node out) {
    return operandreader<Source, Builder>(bytes, builder).operand(out);
}

} // namespace K4VM
