// The expression compiler: terms joined by operators, read strictly from left to right
// without precedence. An operator is one of "+ - * / !" or a word "!!name!". A term is a
// name, a literal, a parenthesised group, a call or a copy, with its keys and argument lists.
#include "compiler/compiler.h"
#include "compiler/internal.h"
#include "vm/limits.h"

#include <array>
#include <string>
#include <vector>

namespace K4Compiler {

namespace internal {

namespace {

// The operator words of the table, for reports: "!!and!, !!not!, ... and !!<=!".
const std::string& operatorwords() {
    static const std::string words = [] {
        std::vector<std::string> found;
        for (const std::string& entry : operators) {
            if (entry.size() > 1) {
                found.push_back(entry);
            }
        }
        std::string out;
        for (std::size_t i = 0; i < found.size(); ++i) {
            out += (i == 0 ? "" : i + 1 == found.size() ? " and " : ", ") + found[i];
        }
        return out;
    }();
    return words;
}

// Takes one operator off the front of `target`, which begins with an operator character: a
// single character, or "!!", a name and the closing "!".
std::string readoperator(std::string_view& target) {
    const char first = target.front();
    target.remove_prefix(1);
    if (first != '!' || target.empty() || target.front() != '!') {
        return std::string(1, first);
    }
    target.remove_prefix(1);
    const std::size_t close = target.find('!');
    const std::string name(target.substr(0, close));
    if (close == std::string_view::npos || name.find_first_of(" \t\n\r()[]{}\",") != name.npos) {
        fail("expression",
             "the operator word \"!!" + name.substr(0, name.find_first_of(" \t\n\r()[]{}\",")) +
                 "\" lacks its closing \"!\"",
             shownexpression(target));
    }
    target.remove_prefix(close + 1);
    return "!!" + name + "!";
}

// The entry of `opcodes` for an operator text; null when it has none. The one-character
// operators are found in a table made from it.
const bytelist* operatorentry(const std::string& op) {
    static const auto single = [] {
        std::array<const bytelist*, 256> out{};
        for (const auto& [text, bytes] : opcodes) {
            if (text.size() == 1) {
                out[static_cast<unsigned char>(text[0])] = &bytes;
            }
        }
        return out;
    }();
    if (op.size() == 1) {
        return single[static_cast<unsigned char>(op[0])];
    }
    const auto entry = opcodes.find(op);
    return entry == opcodes.end() ? nullptr : &entry->second;
}

// The instruction bytes of an operator; none for a text without an entry (such as ")").
void operatorbytes(codelist& out, const std::string& op) {
    if (const bytelist* entry = operatorentry(op)) {
        append(out, *entry);
    }
}

// The instruction of an operator read from source, which must be one the language knows.
const bytelist& knownoperator(const std::string& op) {
    const bytelist* entry = operatorentry(op);
    if (entry == nullptr) {
        fail("expression",
             "unknown operator \"" + op + "\"; the operator words are " + operatorwords(),
             shownexpression(op));
    }
    return *entry;
}

// <code of arg2> <code of arg1> <operator>: the left operand ends on top.
void eval(codelist& out, std::string_view arg1, const std::string& op, std::string_view arg2) {
    term(out, arg2);
    term(out, arg1);
    operatorbytes(out, op);
}

// <code of arg1> <operator>: the value so far is the left operand, under arg1's value.
void singleeval(codelist& out, std::string_view arg1, const std::string& op) {
    term(out, arg1);
    operatorbytes(out, op);
}

// What to say when a term is missing where `target` begins.
[[noreturn]] void missingterm(std::string_view target, const std::string& after) {
    if (!after.empty()) {
        fail("expression",
             "the operator \"" + after + "\" lacks its right side; write both sides, as in (a" +
                 after + "b)",
             shownexpression(target));
    }
    if (target.empty()) {
        fail("expression", "a term is missing", shownexpression(target));
    }
    const char c = target.front();
    if (c == ',') {
        fail("expression", "an empty item before a comma", shownexpression(target));
    }
    if (c == ')' || c == ']' || c == '}') {
        fail("expression", std::string("a ") + c + " with nothing open before it",
             shownexpression(target));
    }
    if (c == ':') {
        fail("expression", "a colon outside a dict literal, or a dict entry without its key",
             shownexpression(target));
    }
    if (c == '[') {
        fail("expression", "a key [...] must follow a value, as in x[\"k\"]",
             shownexpression(target));
    }
    fail("expression",
         std::string("the operator \"") + c + "\" lacks its left side; write both sides, as in (a" +
             c + "b)",
         shownexpression(target));
}

} // namespace

// For terms t1 ... tn and operators o1 ... on-1:
//   tn ... t2 t1 o1 o2 ... on-1
// t1 ends on top, so o1 takes t1 as its left side and t2 as its right; each further operator
// takes the result so far as its left side and the next term, which lies under it, as its
// right: the terms combine strictly from left to right.
void expression(codelist& out, std::string_view& target) {
    const readingexpression reading(target);
    // Each term's code goes to the end of `out` as it is read; where the terms begin is
    // noted, so that their order can be turned round once all are read.
    lent<std::vector<std::size_t>> starts;
    starts->push_back(out.size());
    lent<codelist> operators;
    skipblanks(target);
    readterm(out, target);
    for (;;) {
        const std::size_t before = target.size();
        skipblanks(target);
        if (target.empty() || endsexpression(target.front())) {
            break;
        }
        if (!isoperatorchar(target.front())) {
            const bool glued = before == target.size();
            fail("expression",
                 glued ? "text after a term that is not an operator; write an operator between, "
                         "as in f(x)+y"
                       : "two terms without an operator between them; join them with one, as in "
                         "(a+b)",
                 shownexpression(target));
        }
        const std::string op = readoperator(target);
        append(*operators, knownoperator(op));
        skipblanks(target);
        if (target.empty() || endsexpression(target.front()) ||
            (isoperatorchar(target.front()) && target.front() != '-' && target.front() != '!')) {
            missingterm(target, op);
        }
        starts->push_back(out.size());
        readterm(out, target);
    }
    if (starts->size() > 1) {
        reverseblocks(out, *starts);
        append(out, *operators);
    }
    checkexpressionsize(out, "expression", target);
}

void wholeexpression(codelist& out, std::string_view target, std::string_view construct) {
    const readingexpression reading(target);
    expression(out, target);
    expectend(target, construct);
}

void expectend(std::string_view target, std::string_view construct) {
    skipblanks(target);
    if (target.empty()) {
        return;
    }
    const char c = target.front();
    if (c == ')' || c == ']' || c == '}') {
        fail(construct, std::string("a ") + c + " with nothing open before it",
             shownexpression(target));
    }
    fail(construct,
         c == ',' ? "a comma outside a list, dict or argument list"
                  : "a colon outside a dict literal",
         shownexpression(target));
}

// A term that begins with "!" (or the word "!!not!") is the negation of the term after it:
//   <code of the term> OP_NOT
void readterm(codelist& out, std::string_view& target) {
    // The terms being compiled, one inside the other: the outermost is not nested, and a
    // term may stand maxtermdepth levels inside it.
    const K4VM::nesting<struct termlevel, maxtermdepth + 1> level;
    if (!level.entered()) {
        fail("term", "nested more than " + std::to_string(maxtermdepth) + " levels deep",
             shownexpression(target));
    }
    if (target.empty() ||
        !(isnamechar(target.front()) || target.front() == '(' || target.front() == '{' ||
          target.front() == '"' || target.front() == '$' || target.front() == '-' ||
          target.front() == '!')) {
        missingterm(target, "");
    }
    if (target.front() == '!') {
        const std::string op = readoperator(target);
        if (op != "!" && op != "!!not!") {
            fail("expression",
                 "the operator \"" + op + "\" lacks its left side; write both sides, as in (a" +
                     op + "b)",
                 shownexpression(target));
        }
        skipblanks(target);
        if (target.empty() || endsexpression(target.front())) {
            missingterm(target, op);
        }
        readterm(out, target);
        emit(out, K4VM::OP_NOT);
        return;
    }
    const char first = target.front();
    if (first == '(') {
        // A group: the expression inside, at any depth.
        enclosed(out, target, ')', "expression", "an empty group (); a group holds an expression");
    } else if (first == '"') {
        // OP_PUSHCONST TAG_STRING <text>
        emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_STRING);
        emitstring(out, textliteral(target));
    } else if (first == '{') {
        // {L...} a list literal, {D...} a dict literal.
        target.remove_prefix(1);
        const char marker = target.empty() ? '\0' : target.front();
        if (marker != 'L' && marker != 'D') {
            error("only L or D accepted.");
        }
        target.remove_prefix(1);
        if (marker == 'L') {
            list(out, target, '}');
        } else {
            dict(out, target, '}');
        }
    } else if (first == '$') {
        funccall(out, target);
    } else if (first == '%') {
        // A copy in place of the original:
        //   <code of the term> OP_DUP OP_MEMPUSH OP_POP OP_MEMPOP
        target.remove_prefix(1);
        readterm(out, target);
        emit(out, K4VM::OP_DUP);
        emit(out, K4VM::OP_MEMPUSH);
        emit(out, K4VM::OP_POP);
        emit(out, K4VM::OP_MEMPOP);
        return;
    } else {
        nameterm(out, target);
    }
    postfix(out, target);
    checkexpressionsize(out, "term", target);
}

void enclosed(codelist& out, std::string_view& target, char closer, std::string_view construct,
              std::string_view empty) {
    const char opener = target.front();
    target.remove_prefix(1);
    skipblanks(target);
    if (!target.empty() && target.front() == closer) {
        fail(construct, empty, shownexpression(target));
    }
    expression(out, target);
    skipblanks(target);
    expect(target, closer, opener, construct);
}

void term(codelist& out, std::string_view target) {
    if (target.empty()) {
        return;
    }
    const readingexpression reading(target);
    readterm(out, target);
    if (!target.empty()) {
        fail("term", "text after the term", shownexpression(target));
    }
}

void postfix(codelist& out, std::string_view& target) {
    while (!target.empty()) {
        if (target.front() == '[') {
            attributechain(out, target);
        } else if (target.front() == '(') {
            modernfunccall(out, target);
        } else {
            return;
        }
    }
}

} // namespace internal

bytelist compileexpression(std::string& target, bool /*single*/) {
    return internal::consumed(
        [](internal::codelist& out, std::string_view& rest) {
            if (!rest.empty()) {
                internal::expression(out, rest);
            }
        },
        target);
}

bytelist handleeval(std::string arg1, std::string op, std::string arg2) {
    return internal::generated(internal::eval, arg1, op, arg2);
}

bytelist handlesingleeval(std::string arg1, std::string op) {
    return internal::generated(internal::singleeval, arg1, op);
}

} // namespace K4Compiler
