// Code as the machine runs it: the bytes of a block (the program, a function body, the body of
// an if, while or for) shared by every activation and every copy of the function value, and
// the same bytes decoded once into instructions with their operands already read.
//
// The bytes stay the program's format: a function's equality, the memory measure, the error
// dump and the positions all read them. Decoding is a cache beside them. It is made when the
// block first runs and covers the instructions up to the first one it cannot read ahead of
// time: a byte that is no instruction, a truncated or broken operand. That instruction and
// the rest of the block run from their bytes, exactly as the bytes say, so a malformed
// operand fails when it is reached and with the report it always had. An instruction whose
// operand is well formed but not one of the simple forms below (a name given as a number, a
// constant list) also runs from its bytes; decoding goes on after it.
#pragma once

#include "cellparts.h"
#include "namemap.h"
#include "opcodes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace K4VM {

struct codeblock;

// One instruction whose operand was read when the block was decoded.
// The stamp of the map a name was last searched in and the entry found there (null: none),
// which stay right while the map keeps that stamp (namemap.h).
struct namesearch {
    std::uint64_t stamp = 0;
    const namemap::value_type* entry = nullptr;
};

struct decodedinstruction {
    opcode code = OP_NOP;
    // Whether the operand has one of the forms the machine reads ahead: a text for a name, an
    // integer for a count, an integer, float or text for a constant, a body for a block. An
    // instruction that is not `ready` runs from its bytes.
    bool ready = false;
    // Where the instruction byte stands in the block, and where the next instruction begins.
    std::uint32_t start = 0;
    std::uint32_t next = 0;
    // The operand, by kind: TAG_INT (count or constant), TAG_FLOAT, TAG_STRING (name or
    // constant), TAG_FUNC (a block's body), TAG_STACKTOP (a name the instruction takes off the
    // data stack).
    operandtag tag = TAG_INT;
    // How many cells the data stack must hold for the instruction to run decoded: what it
    // takes, or `stacktop` when that depends on the name on the stack, or `never` when it is
    // not `ready`. Both are more than a data stack can hold.
    static constexpr std::size_t never = SIZE_MAX;
    static constexpr std::size_t stacktop = SIZE_MAX - 1;
    std::size_t needs = never;
    std::int32_t integer = 0;
    float real = 0;
    std::string text;
    // A text constant as a new cell holds it, shared by every cell the instruction makes: a
    // text is never changed in place once a cell holds it.
    lazytext constant;
    std::shared_ptr<codeblock> body;
    // Copies the machine can leave out, decided from the instructions around this one. `lend`:
    // a load whose value is taken by an instruction that only reads it, with nothing but
    // loads and constants in between, pushes the stored cell itself instead of a copy.
    // `fresh`: the value a store takes was just made by an instruction of this block and
    // nothing else holds it, so the store keeps that cell instead of a copy of it.
    bool lend = false;
    bool fresh = false;
    // For a name instruction: what the last searches for its name found in the first map the
    // lookup rule searches (the root's attributes, or the globals) and in the local map.
    mutable namesearch found;
    mutable namesearch foundlocal;
};

struct codeblock {
    std::vector<byte> bytes;

    // The decoded instructions in order, made by `decode` on first use.
    const std::vector<decodedinstruction>& instructions() {
        if (!decoded) {
            decode();
        }
        return program;
    }
    // The index of the decoded instruction that starts at byte `offset`, or -1 when none does
    // (the offset lies inside an instruction, or past the last one decoded).
    std::int32_t at(std::size_t offset) {
        if (!decoded) {
            decode();
        }
        return offset < starts.size() ? starts[offset] : -1;
    }
    // Forgets the decoded form, after the bytes changed.
    void forget() {
        decoded = false;
        program.clear();
        starts.clear();
    }

  private:
    bool decoded = false;
    std::vector<decodedinstruction> program;
    std::vector<std::int32_t> starts;
    void decode();
    void markcopies();
};

// The code a function cell holds: its bytes (first byte first) in a block that copies of the
// cell share until one of them changes. Reads like the byte stack it stands for, whose top is
// the last byte.
class funcbody {
  public:
    funcbody() = default;
    // A body running `code`, as a block instruction's body is read.
    explicit funcbody(std::shared_ptr<codeblock> code);
    // A body of its own holding `code`, first byte first.
    explicit funcbody(std::vector<byte> code);
    funcbody(const funcbody& other);
    funcbody& operator=(const funcbody& other);
    funcbody(funcbody&&) noexcept = default;
    funcbody& operator=(funcbody&&) noexcept = default;
    ~funcbody() = default;

    const std::vector<byte>& bytes() const;
    bool empty() const { return bytes().empty(); }
    std::size_t size() const { return bytes().size(); }
    byte top() const { return bytes().back(); }
    void push(byte code);
    void pop();
    // The block to run, made now when the body has none; shared with every copy.
    const std::shared_ptr<codeblock>& block();
    // The bytes the memory measure counts for this cell: what its own byte vector would hold
    // (a body built byte by byte holds what it grew to, a copy exactly its bytes).
    std::size_t counted() const { return measured; }

    friend bool operator==(const funcbody& a, const funcbody& b) {
        return a.shared == b.shared || a.bytes() == b.bytes();
    }

  private:
    std::shared_ptr<codeblock> shared;
    std::size_t measured = 0;
    // The block for changing: this body's own from now on.
    codeblock& own();
};

// The code of one activation: a block and how far it has run. As a byte source (operandreader.h)
// it holds the bytes not yet run, the next one on top.
class codecursor {
  public:
    codecursor() = default;
    explicit codecursor(std::shared_ptr<codeblock> code);
    // A block of its own holding `program`, first byte first.
    static codecursor of(std::vector<byte> program);

    bool empty() const { return pc >= length; }
    std::size_t size() const { return pc < length ? length - pc : 0; }
    byte top() const { return data[pc]; }
    void pop() { ++pc; }

    // The byte offset of the next byte in its block, and moving it.
    std::size_t offset() const { return pc; }
    void moveto(std::size_t offset) { pc = offset; }
    const std::shared_ptr<codeblock>& block() const { return code; }
    // The decoded instruction that starts at the next byte, or null when the next byte must
    // run from the bytes. Remembers where it found the last one, so running the instructions
    // in order costs no search.
    const decodedinstruction* current() {
        if (hint != decodedend && hint->start == pc) {
            return hint;
        }
        const std::vector<decodedinstruction>& program = code->instructions();
        const std::int32_t index = code->at(pc);
        if (index < 0) {
            return nullptr;
        }
        hint = program.data() + index;
        decodedend = program.data() + program.size();
        return hint;
    }
    // After `current` ran: the next instruction is the one after it.
    void advance(const decodedinstruction& done) {
        pc = done.next;
        ++hint;
    }

  private:
    std::shared_ptr<codeblock> code;
    const byte* data = nullptr;
    std::size_t length = 0;
    std::size_t pc = 0;
    // The decoded instruction after the last one found, and the end of the block's decoded
    // instructions. They stay where they are while the cursor holds the block: decoding is
    // done once, and a block is changed only by a body that holds it alone.
    const decodedinstruction* hint = nullptr;
    const decodedinstruction* decodedend = nullptr;
};

} // namespace K4VM
