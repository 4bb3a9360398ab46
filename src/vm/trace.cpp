// The instruction trace.
#include "trace.h"

#include "disasm.h"
#include "interpreter.h"
#include "positions.h"

#include <iostream>

namespace K4VM {

namespace {

constexpr std::size_t shownstack = 3;
constexpr std::size_t showncell = 40;
// The instruction and its operand take at least this many characters, so the stacks line up.
constexpr std::size_t instructionwidth = 36;

// The text form, on one line: texts quoted as reports show them, control characters inside
// lists and dicts escaped the same way.
std::string celltext(variable* cell) {
    if (cell == nullptr) {
        return "?";
    }
    std::string text;
    if (cell->isstring()) {
        text = quotedtext(cell->stringval);
    } else {
        for (const char c : cell->getstring(true)) {
            const auto code = static_cast<unsigned char>(c);
            if (code < 0x20 || code == 0x7f) {
                const std::string escaped = quotedtext(std::string(1, c));
                text += escaped.substr(1, escaped.size() - 2);
            } else {
                text += c;
            }
        }
    }
    if (text.size() > showncell) {
        text.resize(showncell);
        text += "...";
    }
    return text;
}

} // namespace

void writetrace(std::ostream& out) {
    if (codestack.empty() || codestack.top().empty()) {
        return;
    }
    std::string line;
    if (!positions.bodies.empty()) {
        line = traceplace();
        line += "  ";
    }
    std::string instruction =
        nextinstruction(codestack.top().block()->bytes, codestack.top().offset());
    if (instruction.size() < instructionwidth) {
        instruction.resize(instructionwidth, ' ');
    }
    line += instruction;
    line += " [";
    const cellstack& cells = datastack;
    for (std::size_t i = 0; i < cells.size() && i < shownstack; ++i) {
        line += i == 0 ? "" : " | ";
        line += celltext(cells[cells.size() - 1 - i]);
    }
    if (cells.size() > shownstack) {
        line += " | ...";
    }
    line += "]\n";
    out << line;
}

void tracecycle() {
    writetrace(std::cerr);
}

} // namespace K4VM
