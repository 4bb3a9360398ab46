// Internal forms of the compiler's code generators. They consume their texts through
// std::string_view (constant time per character read) and append their bytes to the caller's
// list, so compiling stays linear in the size of the source; the functions of compiler.h are
// thin wrappers around them.
#pragma once

#include "compiler/compiler.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace K4Compiler::internal {

using K4VM::opcode;
using K4VM::operandtag;

// Appends `piece` to the end of `out`.
inline void append(bytelist& out, const bytelist& piece) {
    out.insert(out.end(), piece.begin(), piece.end());
}
// Appends an instruction byte.
inline void emit(bytelist& out, opcode op) {
    out.push_back(op);
}
// Appends an instruction byte followed by an operand tag.
inline void emit(bytelist& out, opcode op, operandtag tag) {
    out.push_back(op);
    out.push_back(tag);
}
// Appends the payload of a TAG_INT operand: four bytes, most significant first.
void emitint(bytelist& out, std::int32_t value);
// Appends the payload of a TAG_STRING operand: the text's bytes, then 0.
void emitstring(bytelist& out, std::string_view text);
// Appends `op` with a TAG_STRING operand holding `name`.
void emitname(bytelist& out, opcode op, std::string_view name);
// Appends OP_PUSHCONST with a TAG_INT operand.
void emitpushint(bytelist& out, std::int32_t value);

// Reports a compile error: "<construct>: <problem>: "<text>"", the text cut after its first
// 120 characters (then followed by "..."). Does not return.
[[noreturn]] void fail(std::string_view construct, std::string_view problem, std::string_view text);

// Removes a separator (a comma, or the colon of a dict entry) and the character after it from
// the front of `target`; that character must be a blank, a tab or a line feed, since the
// language drops it unread. `whole` is the text shown in the error report.
void dropseparator(std::string_view& target, std::string_view construct, std::string_view whole);

// Splits `target` at its commas (each followed by one blank) and appends the code of every
// item's expression, last item first, so the first item's value ends on top. Yields the number
// of items. `construct` names the list or call in error reports.
std::int32_t itemsreversed(bytelist& out, std::string_view target, std::string_view construct);

// The stop characters of an expression's term scans: the one-character entries of `operators`.
std::string_view operatorstops();

// How deeply terms may nest inside terms (groups, literals, calls, keys): deeper source is
// reported instead of exhausting the compiler's own stack.
constexpr int maxtermdepth = 256;
// How deeply blocks may nest inside blocks (statement blocks, function bodies, modules pulled
// in by `also`): deeper source is reported instead of exhausting the compiler's own stack.
constexpr int maxblockdepth = 256;
// How many bytes a program may compile to. Code can grow much faster than its source: a
// packed body takes two bytes for every byte of code, so each nested block doubles the code
// inside it, and a copy ("%") of a group compiles the group twice. Growth beyond this is
// reported instead of exhausting memory.
constexpr std::size_t maxcodesize = std::size_t{1} << 25;
// Reports `out` once it holds more than `maxcodesize` bytes; `construct` and `text` name
// what was being compiled.
void checksize(const bytelist& out, std::string_view construct, std::string_view text);

// compileexpression: consumes one expression from the front of `target`.
void expression(bytelist& out, std::string_view& target, bool single);
// handlerawget: the code that pushes the value of one term.
void term(bytelist& out, std::string_view target);
// handlegetattribute: consumes a bracket chain from the front of `target`.
void attributechain(bytelist& out, std::string_view& target);
// handlegointo: consumes a bracket chain, entering every key.
void gointo(bytelist& out, std::string_view& target, int& wentin);
// handlerawset: the store of an assignment.
void rawset(bytelist& out, std::string_view name, std::string_view val, bool setval, int type);
// handlefunccall: a dollar call.
void funccall(bytelist& out, std::string_view target);
// handlemodernfunccall: the argument list and call after a callee already pushed.
void modernfunccall(bytelist& out, std::string_view target);
// compilelist and compiledict: the text between the braces, after the marker.
void list(bytelist& out, std::string_view target);
void dict(bytelist& out, std::string_view target);
// bytestooperand: the packed body of `body`; an empty body packs one OP_NOP.
void pack(bytelist& out, const bytelist& body, bool autoend);
// compilefunc: the packed body of a function with the parameter text `args`.
void func(bytelist& out, std::string_view code, std::string_view args);
// compilecode: the statements of a program or block text.
void code(bytelist& out, std::string_view target, int type);

} // namespace K4Compiler::internal
