// The disassembler. It walks operands (operandreader.h) over a plain byte vector without
// touching the machine, so it can list any program, also one that would fail when run.
#include "disasm.h"

#include "operandreader.h"
#include "variable.h"

#include <cstdio>

namespace K4VM {

namespace {

// The code being listed, first byte first.
struct forward {
    const std::vector<byte>& bytes;
    std::size_t size() const { return bytes.size(); }
    byte operator[](std::size_t i) const { return bytes[i]; }
};

// A block's bytes from an offset on.
struct fromoffset {
    const std::vector<byte>& bytes;
    std::size_t first;
    std::size_t size() const { return first < bytes.size() ? bytes.size() - first : 0; }
    byte operator[](std::size_t i) const { return bytes[first + i]; }
};

// Reads a listed code as a byte source for the operand walk.
template <typename Code>
struct cursor {
    Code code;
    std::size_t pos = 0;
    bool empty() const { return pos >= code.size(); }
    std::size_t size() const { return code.size() - pos; }
    byte top() const { return code[pos]; }
    void pop() { ++pos; }
};

// Appends the text of an operand to one line; the parts of a list or dict go to the same
// line. Function bodies are kept for listing after the line. Any broken operand is shown as
// such, and the listing stops after it.
struct operandtext {
    using node = std::string*;
    bool broken = false;
    std::vector<std::vector<byte>> bodies;
    std::string pending;

    // An operand nested deeper than the machine would run is not walked any further, so a
    // listing of any bytes ends (the walk recurses once per level).
    bool enter(std::string* out, int depth) {
        if (depth >= maxoperanddepth) {
            broken = true;
            *out += "<nested too deep>";
            return false;
        }
        return true;
    }
    void integer(std::string* out, std::int32_t value) { *out += std::to_string(value); }
    void real(std::string* out, float value) { *out += floattext(value); }
    std::string& begintext(std::string*) {
        pending.clear();
        return pending;
    }
    void endtext(std::string* out) { *out += quotedtext(pending, true); }
    void object(std::string* out) { *out += "<class>"; }
    void begincollection(std::string* out, bool isdict) { *out += isdict ? "{D" : "{L"; }
    std::string* entry(std::string* out, bool first) {
        *out += first ? "" : ", ";
        return out;
    }
    void element(std::string*, std::string*) {}
    std::string* value(std::string* out) {
        *out += ": ";
        return out;
    }
    void pair(std::string*, std::string*, std::string*) {}
    void endcollection(std::string* out) { *out += "}"; }
    void beginbody(std::string*) { bodies.emplace_back(); }
    void bodybyte(std::string*, byte code) { bodies.back().push_back(code); }
    void endbody(std::string* out) {
        *out += "<function, " + std::to_string(bodies.back().size()) + " bytes>";
    }
    bool stacktop(std::string* out) {
        *out += "<stack top>";
        return true;
    }
    void truncated(std::string* out, truncation where) {
        broken = true;
        switch (where) {
        case truncation::operand:
            *out += "<truncated>";
            return;
        case truncation::entries:
            *out += " <truncated>";
            return;
        case truncation::body:
            bodies.pop_back();
            *out += "<truncated function>";
            return;
        }
    }
    void badtag(std::string* out, byte tag) {
        broken = true;
        char text[32];
        std::snprintf(text, sizeof text, "<bad tag 0x%02x>", tag);
        *out += text;
    }
};

template <typename Code>
class lister {
  public:
    explicit lister(Code listed) : code{listed} {}

    // Lists every instruction of `code` at the given indentation depth.
    void listing(std::string& out, int depth) {
        while (!code.empty() && !operands.broken) {
            listinstruction(out, depth);
        }
    }

    // The first instruction: its mnemonic, padded, and its operand; bodies are not listed.
    std::string firstinstruction() {
        if (code.empty()) {
            return std::string();
        }
        std::string text;
        instructiontext(text, 0);
        return text;
    }

  private:
    cursor<Code> code;
    // The state of the operand being listed, with the bodies met in it.
    operandtext operands;

    // Appends the mnemonic of the next instruction and its operand, which begins at `column`
    // of `line` at the latest.
    void instructiontext(std::string& line, std::size_t column) {
        byte instruction = code.top();
        code.pop();
        const instructioninfo* info = findinstruction(instruction);
        if (info == nullptr) {
            char unknown[32];
            std::snprintf(unknown, sizeof unknown, "<unknown 0x%02x>", instruction);
            line += unknown;
            return;
        }
        line += info->mnemonic;
        operands.bodies.clear();
        if (info->operand != operandkind::none) {
            column += 16;
            line.resize(line.size() < column ? column : line.size() + 1, ' ');
            readoperand(code, operands, &line);
        }
    }

    void listinstruction(std::string& out, int depth) {
        // Room for every hex digit of the widest offset, the two blanks and the end.
        char offset[sizeof(std::size_t) * 2 + 3];
        std::snprintf(offset, sizeof offset, "%04zx  ", code.pos);
        std::string line(static_cast<std::size_t>(depth) * 4, ' ');
        line += offset;
        instructiontext(line, line.size());
        out += line + "\n";
        std::vector<std::vector<byte>> found = std::move(operands.bodies);
        for (const std::vector<byte>& body : found) {
            lister<forward> inner(forward{body});
            inner.listing(out, depth + 1);
        }
    }
};

} // namespace

std::string disassemble(const std::vector<byte>& code) {
    std::string out;
    lister<forward>(forward{code}).listing(out, 0);
    return out;
}

std::string nextinstruction(const std::vector<byte>& code, std::size_t offset) {
    return lister<fromoffset>(fromoffset{code, offset}).firstinstruction();
}

} // namespace K4VM
