// Call code generation: the dollar call `$(callee)$(args)` and the modern call
// `callee(args)`. OP_CALL finds the callee on top of the data stack and the first argument
// directly under it, so arguments are pushed last argument first.
#include "compiler/compiler.h"
#include "compiler/internal.h"

#include <string>
#include <vector>

namespace K4Compiler {

namespace internal {

namespace {

// The arguments' code, last argument first; yields their number.
std::int32_t arguments(bytelist& out, std::string_view target) {
    return itemsreversed(out, target, "argument list");
}

// True when the parentheses of `text` (outside double quotes) are not all closed.
bool unclosed(std::string_view text) {
    int depth = 0;
    bool insidestring = false;
    for (const char c : text) {
        if (c == '"') {
            insidestring = !insidestring;
        } else if (!insidestring && c == '(') {
            ++depth;
        } else if (!insidestring && c == ')') {
            --depth;
        }
    }
    return depth > 0;
}

} // namespace

// <code of the last argument> ... <code of the first argument> <code of the callee>
// OP_CALL TAG_INT <count>
void funccall(bytelist& out, std::string_view target) {
    if (target.empty()) {
        return;
    }
    const std::string_view whole = target;
    target.remove_prefix(1); // the "$"
    const std::string name = scanuntil("$", target);
    // The callee's scan ends at the first "$": one inside the callee would cut it short.
    if (!target.empty() && unclosed(name)) {
        fail("dollar call", "the callee must not contain \"$\"", whole);
    }
    std::int32_t argnum = 0;
    if (!target.empty()) {
        if (target.size() < 2 || target[1] != '(') {
            fail("dollar call", "the argument list must begin with \"$(\"", whole);
        }
        target.remove_prefix(2);
        // What follows the argument list's closing ")" is not compiled.
        const std::string args = scanuntil(")", target);
        argnum = arguments(out, args);
    }
    std::string_view callee = name;
    expression(out, callee, true);
    emit(out, K4VM::OP_CALL, K4VM::TAG_INT);
    emitint(out, argnum);
}

// The callee is already on the data stack; it waits on the memory stack while the arguments
// are evaluated:
//   OP_MEMPUSH <code of the last argument> ... <code of the first> OP_MEMPOP
//   OP_CALL TAG_INT <count>
void modernfunccall(bytelist& out, std::string_view target) {
    if (target.empty() || target.front() != '(') {
        return;
    }
    target.remove_prefix(1);
    // What follows the argument list's closing ")" is not compiled.
    const std::string args = scanuntil(")", target);
    emit(out, K4VM::OP_MEMPUSH);
    const std::int32_t argnum = arguments(out, args);
    emit(out, K4VM::OP_MEMPOP);
    emit(out, K4VM::OP_CALL, K4VM::TAG_INT);
    emitint(out, argnum);
}

} // namespace internal

bytelist handlefunccall(std::string target) {
    return internal::generated(internal::funccall, target);
}

bytelist handlemodernfunccall(std::string target) {
    return internal::generated(internal::modernfunccall, target);
}

} // namespace K4Compiler
