// The disassembler. It walks operands over a plain byte vector without touching the machine,
// so it can list any program, also one that would fail when run.
#include "disasm.h"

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

// A byte stack's bytes (the next byte last), read from the next byte on.
struct fromtop {
    const std::vector<byte>& bytes;
    std::size_t size() const { return bytes.size(); }
    byte operator[](std::size_t i) const { return bytes[bytes.size() - 1 - i]; }
};

template <typename Code>
class lister {
  public:
    explicit lister(Code listed) : code(listed) {}

    // Lists every instruction of `code` at the given indentation depth.
    void listing(std::string& out, int depth) {
        while (pos < code.size() && !broken) {
            listinstruction(out, depth);
        }
    }

    // The first instruction: its mnemonic, padded, and its operand; bodies are not listed.
    std::string firstinstruction() {
        if (code.size() == 0) {
            return std::string();
        }
        std::string text;
        instructiontext(text, 0);
        return text;
    }

  private:
    Code code;
    std::size_t pos = 0;
    bool broken = false;
    // Bodies met while decoding the current operand; listed after its line.
    std::vector<std::vector<byte>> bodies;

    bool take(byte& value) {
        if (pos >= code.size()) {
            broken = true;
            return false;
        }
        value = code[pos++];
        return true;
    }

    bool takeword(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            byte b = 0;
            if (!take(b)) {
                return false;
            }
            value = (value << 8) | b;
        }
        return true;
    }

    static std::string quoted(const std::string& text) {
        std::string out = "\"";
        for (char character : text) {
            const auto c = static_cast<unsigned char>(character);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else if (c == '\t') {
                out += "\\t";
            } else if (c < 0x20 || c >= 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    }

    // The text of one operand; a function body is remembered in `bodies` for listing.
    std::string operand() {
        byte tag = 0;
        if (!take(tag)) {
            return "<truncated>";
        }
        switch (tag) {
        case TAG_INT: {
            std::uint32_t word = 0;
            return takeword(word) ? std::to_string(static_cast<std::int32_t>(word)) : "<truncated>";
        }
        case TAG_FLOAT: {
            std::uint32_t whole = 0;
            std::uint32_t fraction = 0;
            if (!takeword(whole) || !takeword(fraction)) {
                return "<truncated>";
            }
            return floattext(operandfloat(whole, fraction));
        }
        case TAG_STRING: {
            std::string text;
            byte b = 0;
            while (take(b) && b != 0) {
                text += static_cast<char>(b);
            }
            return broken ? "<truncated>" : quoted(text);
        }
        case TAG_CLASS:
            return "<class>";
        case TAG_LIST:
        case TAG_DICT:
            return collection(tag == TAG_LIST);
        case TAG_FUNC:
            return function();
        case TAG_STACKTOP:
            return "<stack top>";
        default:
            broken = true;
            char text[32];
            std::snprintf(text, sizeof text, "<bad tag 0x%02x>", tag);
            return text;
        }
    }

    std::string collection(bool islist) {
        std::string out = islist ? "{L" : "{D";
        bool first = true;
        while (!broken) {
            if (pos >= code.size()) {
                broken = true;
                return out + " <truncated>";
            }
            if (code[pos] == OPERAND_END) {
                ++pos;
                return out + "}";
            }
            out += first ? "" : ", ";
            first = false;
            out += operand();
            if (!islist && !broken) {
                out += ": " + operand();
            }
        }
        return out;
    }

    std::string function() {
        std::vector<byte> body;
        byte flag = 1;
        while (flag != 0) {
            byte b = 0;
            if (!take(flag) || !take(b)) {
                return "<truncated function>";
            }
            body.push_back(b);
        }
        std::string text = "<function, " + std::to_string(body.size()) + " bytes>";
        bodies.push_back(std::move(body));
        return text;
    }

    // Appends the mnemonic of the instruction at `pos` and its operand, which begins at
    // `column` of `line` at the latest.
    void instructiontext(std::string& line, std::size_t column) {
        byte instruction = code[pos++];
        const instructioninfo* info = findinstruction(instruction);
        if (info == nullptr) {
            char unknown[32];
            std::snprintf(unknown, sizeof unknown, "<unknown 0x%02x>", instruction);
            line += unknown;
            return;
        }
        line += info->mnemonic;
        bodies.clear();
        if (info->operand != operandkind::none) {
            column += 16;
            line.resize(line.size() < column ? column : line.size() + 1, ' ');
            line += operand();
        }
    }

    void listinstruction(std::string& out, int depth) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "%04zx  ", pos);
        std::string line(static_cast<std::size_t>(depth) * 4, ' ');
        line += offset;
        instructiontext(line, line.size());
        out += line + "\n";
        std::vector<std::vector<byte>> found = std::move(bodies);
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

std::string nextinstruction(const std::vector<byte>& stackbytes) {
    return lister<fromtop>(fromtop{stackbytes}).firstinstruction();
}

} // namespace K4VM
