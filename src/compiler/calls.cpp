// Call code generation: the dollar call `$(callee)$(args)` and the modern call
// `callee(args)`. OP_CALL finds the callee on top of the data stack and the first argument
// directly under it, so arguments are pushed last argument first.
#include "compiler/compiler.h"
#include "compiler/internal.h"

#include <string>

namespace K4Compiler {

namespace internal {

// <code of the last argument> ... <code of the first argument> <code of the callee>
// OP_CALL TAG_INT <count>
// The callee is an expression in parentheses after the "$"; the argument list, which may be
// left out, is a second "$(...)".
void funccall(codelist& out, std::string_view& target) {
    constexpr std::string_view construct = "dollar call";
    target.remove_prefix(1); // the "$"
    if (target.empty() || target.front() != '(') {
        fail(construct, "a dollar call is written $(callee)$(arguments)", shownexpression(target));
    }
    lent<codelist> callee;
    enclosed(*callee, target, ')', construct, "the callee is missing: $(f)$(x) calls f");
    std::int32_t argnum = 0;
    if (!target.empty() && target.front() == '$') {
        if (target.size() < 2 || target[1] != '(') {
            fail(construct, "the argument list must begin with \"$(\"", shownexpression(target));
        }
        target.remove_prefix(2);
        argnum = itemsreversed(out, target, ')', '(', "argument list");
    }
    append(out, *callee);
    emit(out, K4VM::OP_CALL, K4VM::TAG_INT);
    emitint(out, argnum);
}

void callstatement(codelist& out, std::string_view target) {
    const readingexpression reading(target);
    expression(out, target);
    skipblanks(target);
    // The surplus ")" of `$(print)$("something"))` has always been accepted.
    if (target == ")") {
        return;
    }
    expectend(target, "call statement");
}

// The callee is already on the data stack; it waits on the memory stack while the arguments
// are evaluated:
//   OP_MEMPUSH <code of the last argument> ... <code of the first> OP_MEMPOP
//   OP_CALL TAG_INT <count>
void modernfunccall(codelist& out, std::string_view& target) {
    if (target.empty() || target.front() != '(') {
        return;
    }
    target.remove_prefix(1);
    emit(out, K4VM::OP_MEMPUSH);
    const std::int32_t argnum = itemsreversed(out, target, ')', '(', "argument list");
    emit(out, K4VM::OP_MEMPOP);
    emit(out, K4VM::OP_CALL, K4VM::TAG_INT);
    emitint(out, argnum);
}

} // namespace internal

bytelist handlefunccall(std::string target) {
    return internal::generated(internal::callstatement, target);
}

// The argument list that follows the callee; what follows its ")" is not compiled.
bytelist handlemodernfunccall(std::string target) {
    return internal::generated(
        [](internal::codelist& out, std::string_view rest) { internal::modernfunccall(out, rest); },
        target);
}

} // namespace K4Compiler
