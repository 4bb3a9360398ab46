// The one definition of the instruction set and of the operand tags. The interpreter, the
// compiler, the disassembler and the test assembler all expand these tables; no other file
// spells an instruction byte or a tag as a number.
#pragma once

#include <cstddef>
#include <cstdint>

namespace K4VM {

using byte = std::uint8_t;

// Operand format. An operand is a tag byte followed by its payload, in program order:
//   TAG_INT       4 bytes, two's complement, most significant first
//   TAG_FLOAT     4 bytes whole part W, 4 bytes fraction field F (both most significant first);
//                 the value is W + F / (10 * digits(F)); a W with its top bit set is negative
//   TAG_STRING    the text's bytes, then 0
//   TAG_CLASS     nothing: an empty object
//   TAG_LIST      element operands, then OPERAND_END
//   TAG_DICT      key operand, value operand, ..., then OPERAND_END
//   TAG_FUNC      pairs (flag, code byte); a flag of 0 marks the last pair
//   TAG_STACKTOP  nothing: the value is taken off the data stack
#define K4VM_OPERAND_TAGS(X)                                                                       \
    X(0, TAG_INT)                                                                                  \
    X(1, TAG_FLOAT)                                                                                \
    X(2, TAG_STRING)                                                                               \
    X(3, TAG_CLASS)                                                                                \
    X(4, TAG_LIST)                                                                                 \
    X(5, TAG_DICT)                                                                                 \
    X(6, TAG_FUNC)                                                                                 \
    X(7, TAG_STACKTOP)

// Ends the element sequence of a list operand and the entry sequence of a dict operand.
constexpr byte OPERAND_END = 255;

// The value of a TAG_FLOAT payload, in single precision: W + F / D, where D is ten times the
// number of decimal digits of F (F = 0 has one digit). A whole part with its top bit set is a
// negative number; the fraction then counts away from zero too (fffffffe, 5 is -2.5).
inline float operandfloat(std::uint32_t whole, std::uint32_t fraction) {
    int digits = 1;
    for (std::uint32_t rest = fraction / 10; rest != 0; rest /= 10) {
        ++digits;
    }
    float part = static_cast<float>(fraction) / static_cast<float>(digits * 10);
    std::int32_t signedwhole = static_cast<std::int32_t>(whole);
    return signedwhole < 0 ? static_cast<float>(signedwhole) - part
                           : static_cast<float>(whole) + part;
}

// What follows an instruction byte in the code.
enum class operandkind {
    none,  // nothing
    name,  // any operand, used as text (getstring without quotes)
    value, // any operand, used as a constant
    count, // any operand, converted to an integer
    body,  // a TAG_FUNC operand
};

// byte, mnemonic, operand kind, takes, gives, meaning. a is the value taken off the data stack
// first, b the second. Bytes 28 to 31 and 37 do nothing.
//
// takes and gives are the instruction's own effect on the data stack: how many values it takes
// off, then how many it leaves. Three things come on top of them: an operand TAG_STACKTOP takes
// one more value; OP_CALL also takes its count of arguments, and the callee leaves what it
// leaves; a body (OP_IF, OP_WHILE, OP_FOR) leaves what its code leaves each time it runs, and
// OP_WHILE then takes the next condition.
#define K4VM_INSTRUCTIONS(X)                                                                       \
    X(0, OP_ADD, none, 2, 1, "push a + b; two strings: a followed by b")                           \
    X(1, OP_SUB, none, 2, 1, "push a - b")                                                         \
    X(2, OP_MUL, none, 2, 1, "push a * b")                                                         \
    X(3, OP_DIV, none, 2, 1, "push a / b")                                                         \
    X(4, OP_LOADLOCAL, name, 0, 1, "push a root attribute, else a local")                          \
    X(5, OP_STORELOCAL, name, 1, 0,                                                                \
      "store the top as a local (and a root attribute at root scope)")                             \
    X(6, OP_GOOUT, none, 0, 0, "leave the current object")                                         \
    X(7, OP_GOINTOATTR, name, 0, 0, "enter an attribute of the current object")                    \
    X(8, OP_GOOUTALL, none, 0, 0, "leave every object but the root")                               \
    X(9, OP_CALL, count, 1, 0, "call the top with that many arguments")                            \
    X(10, OP_GETATTR, name, 0, 1,                                                                  \
      "push an attribute (or kind method) of the current object, bound")                           \
    X(11, OP_SETATTR, name, 1, 0, "store the top as an attribute of the current object")           \
    X(12, OP_LOADGLOBAL, name, 0, 1, "push a global")                                              \
    X(13, OP_STOREGLOBAL, name, 1, 0, "store the top as a global")                                 \
    X(14, OP_PUSHCONST, value, 0, 1, "push a deep copy of the constant")                           \
    X(15, OP_DUP, none, 1, 2, "push a deep copy of the top")                                       \
    X(16, OP_RETURN, none, 0, 0, "end the running activation")                                     \
    X(17, OP_EQ, none, 2, 1, "push 1 if b equals a")                                               \
    X(18, OP_LT, none, 2, 1, "push 1 if a > b")                                                    \
    X(19, OP_GT, none, 2, 1, "push 1 if a < b")                                                    \
    X(20, OP_GE, none, 2, 1, "push 1 if a <= b")                                                   \
    X(21, OP_LE, none, 2, 1, "push 1 if a >= b")                                                   \
    X(22, OP_NOT, none, 1, 1, "push 1 if a is 0")                                                  \
    X(23, OP_AND, none, 2, 1, "push 1 if a and b are non-zero")                                    \
    X(24, OP_OR, none, 2, 1, "push 1 if a or b is non-zero")                                       \
    X(25, OP_XOR, none, 2, 1, "push a xor b")                                                      \
    X(26, OP_MEMPUSH, none, 1, 0, "move the top to the memory stack")                              \
    X(27, OP_MEMPOP, none, 0, 1, "move the memory top to the data stack")                          \
    X(28, OP_NOP, none, 0, 0, "nothing")                                                           \
    X(29, OP_NOP29, none, 0, 0, "nothing")                                                         \
    X(30, OP_NOP30, none, 0, 0, "nothing")                                                         \
    X(31, OP_NOP31, none, 0, 0, "nothing")                                                         \
    X(32, OP_NOR, none, 2, 1, "push 1 if a and b are both 0")                                      \
    X(33, OP_IF, body, 1, 0, "run the body once if a is non-zero")                                 \
    X(34, OP_POP, none, 1, 0, "drop the top")                                                      \
    X(35, OP_WHILE, body, 1, 0, "run the body while the value it leaves on top is non-zero")       \
    X(36, OP_FOR, body, 1, 0, "run the body for each element or key of a, bound to ELEMENT")       \
    X(37, OP_NOP37, none, 0, 0, "nothing")                                                         \
    X(38, OP_LOCALSDICT, none, 0, 1, "push a dict of the current locals")                          \
    X(39, OP_GLOBALSDICT, none, 0, 1, "push a dict of the globals")                                \
    X(40, OP_ATTRSDICT, none, 0, 1, "push a dict of the current object's attributes")              \
    X(41, OP_GOINTOTOP, none, 1, 0, "enter a")

enum opcode : byte {
#define K4VM_OPCODE_ENUM(b, name, kind, takes, gives, meaning) name = b,
    K4VM_INSTRUCTIONS(K4VM_OPCODE_ENUM)
#undef K4VM_OPCODE_ENUM
};

enum operandtag : byte {
#define K4VM_TAG_ENUM(b, name) name = b,
    K4VM_OPERAND_TAGS(K4VM_TAG_ENUM)
#undef K4VM_TAG_ENUM
};

struct instructioninfo {
    byte code;
    const char* mnemonic;
    operandkind operand;
    byte takes; // values taken off the data stack
    byte gives; // values left on it
    const char* meaning;
};

// Indexed by the instruction byte: instructiontable[b].code == b.
constexpr instructioninfo instructiontable[] = {
#define K4VM_OPCODE_ROW(b, name, kind, takes, gives, meaning)                                      \
    {b, #name, operandkind::kind, takes, gives, meaning},
    K4VM_INSTRUCTIONS(K4VM_OPCODE_ROW)
#undef K4VM_OPCODE_ROW
};

constexpr std::size_t instructioncount = sizeof(instructiontable) / sizeof(instructiontable[0]);
static_assert(instructioncount == 42, "the machine knows the bytes 0 to 41");

constexpr bool rowsinorder() {
    for (std::size_t i = 0; i < instructioncount; ++i) {
        if (instructiontable[i].code != i) {
            return false;
        }
    }
    return true;
}
static_assert(rowsinorder(), "instruction rows must be listed by byte, without gaps");

struct taginfo {
    byte code;
    const char* name;
};

constexpr taginfo tagtable[] = {
#define K4VM_TAG_ROW(b, name) {b, #name},
    K4VM_OPERAND_TAGS(K4VM_TAG_ROW)
#undef K4VM_TAG_ROW
};

constexpr std::size_t tagcount = sizeof(tagtable) / sizeof(tagtable[0]);
static_assert(tagcount == 8, "operand tags are 0 to 7");

// The row of an instruction byte, or null for a byte that is no instruction.
constexpr const instructioninfo* findinstruction(byte b) {
    return b < instructioncount ? &instructiontable[b] : nullptr;
}

} // namespace K4VM
