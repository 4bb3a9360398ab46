// The expression compiler: terms joined by operators, read strictly from left to right
// without precedence. An operator is one of "+ - * / ! )" or a word "!!name!".
#include "compiler/compiler.h"
#include "compiler/internal.h"

#include <string>

namespace K4Compiler {

namespace internal {

std::string_view operatorstops() {
    static const std::string stops = [] {
        std::string out;
        for (const std::string& entry : operators) {
            if (entry.size() == 1) {
                out += entry;
            }
        }
        return out;
    }();
    return stops;
}

namespace {

// Takes one operator off the front of `target` (which is not empty): a single character, or
// "!!", a name and the closing "!".
std::string readoperator(std::string_view& target, std::string_view whole) {
    const char first = target.front();
    target.remove_prefix(1);
    if (first != '!' || target.empty() || target.front() != '!') {
        return std::string(1, first);
    }
    target.remove_prefix(1);
    const std::string name = scanuntil("!", target);
    if (target.empty()) {
        fail("expression", "the operator word \"!!" + name + "\" lacks its closing \"!\"", whole);
    }
    target.remove_prefix(1);
    return "!!" + name + "!";
}

// The instruction bytes of an operator; none for a text without an entry (such as ")").
void operatorbytes(bytelist& out, const std::string& op) {
    const auto entry = opcodes.find(op);
    if (entry != opcodes.end()) {
        append(out, entry->second);
    }
}

// <code of arg2> <code of arg1> <operator>: the left operand ends on top.
void eval(bytelist& out, std::string_view arg1, const std::string& op, std::string_view arg2) {
    term(out, arg2);
    term(out, arg1);
    operatorbytes(out, op);
}

// <code of arg1> <operator>: the value so far is the left operand, under arg1's value.
void singleeval(bytelist& out, std::string_view arg1, const std::string& op) {
    term(out, arg1);
    operatorbytes(out, op);
}

} // namespace

// For terms t1 ... tn and operators o1 ... on-1: t2 t1 o1, t3 o2, t4 o3, ... A group, which
// begins with "(", ends at a ")" that follows a term; the ")" stays in `target`.
void expression(bytelist& out, std::string_view& target, bool single) {
    const std::string_view whole = target;
    if (!target.empty() && target.front() == '(') {
        single = false;
    }
    if (!single && !target.empty()) {
        target.remove_prefix(1);
    }
    const std::string_view stops = operatorstops();
    const std::string prev = scanuntil(stops, target);
    if (target.empty()) {
        term(out, prev);
        return;
    }
    std::string op = readoperator(target, whole);
    const std::string arg2 = scanuntil(stops, target);
    eval(out, prev, op, arg2);
    while (!target.empty()) {
        op = readoperator(target, whole);
        const std::string arg1 = scanuntil(stops, target);
        singleeval(out, arg1, op);
        if (!single && !target.empty() && target.front() == ')') {
            break;
        }
        if (target.empty() || target == ")") {
            break;
        }
    }
}

} // namespace internal

bytelist compileexpression(std::string& target, bool single) {
    return internal::consumed(internal::expression, target, single);
}

bytelist handleeval(std::string arg1, std::string op, std::string arg2) {
    return internal::generated(internal::eval, arg1, op, arg2);
}

bytelist handlesingleeval(std::string arg1, std::string op) {
    return internal::generated(internal::singleeval, arg1, op);
}

} // namespace K4Compiler
