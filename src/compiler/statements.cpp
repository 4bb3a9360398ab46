// The statement compiler: one statement per line, a block is one brace token compiled by a
// recursive call on its inner text. A line of three tokens with "=" in the middle is an
// assignment; a line that starts with a keyword has that keyword's form; a line that starts
// with "$" is a dollar call; any other line is an expression statement.
#include "compiler/compiler.h"
#include "compiler/internal.h"
#include "vm/limits.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace K4Compiler {

namespace internal {

namespace {

using tokenlist = std::vector<std::string_view>;

// The module files being compiled by `also`, innermost last: a module that pulls itself in
// is reported instead of recursing without end.
std::vector<std::string> openmodules;

// Holds a module's name on `openmodules` while it compiles, also when a compile error ends
// the compilation early and a host goes on.
class openmodule {
  public:
    explicit openmodule(const std::string& filename) { openmodules.push_back(filename); }
    ~openmodule() { openmodules.pop_back(); }
    openmodule(const openmodule&) = delete;
    openmodule& operator=(const openmodule&) = delete;
};

std::string linetext(const tokenlist& tokens) {
    std::string out;
    for (const std::string_view token : tokens) {
        if (!out.empty()) {
            out += ' ';
        }
        out.append(token);
    }
    return out;
}

// Every token from `count` on is left over: report the first.
void expectnomore(const tokenlist& tokens, std::size_t count, std::string_view construct) {
    if (tokens.size() > count) {
        fail(construct, "unexpected token \"" + std::string(tokens[count]) + "\" in the line",
             linetext(tokens));
    }
}

// A statement form takes `count` tokens: fewer is an error, and so is any token after them.
void expecttokens(const tokenlist& tokens, std::size_t count, std::string_view construct,
                  std::string_view missing) {
    if (tokens.size() < count) {
        fail(construct, std::string("lacks ") + std::string(missing), linetext(tokens));
    }
    expectnomore(tokens, count, construct);
}

// The text between a block token's braces.
std::string_view blocktext(std::string_view token, std::string_view construct) {
    if (token.size() < 2) {
        fail(construct, "a block needs its enclosing braces", token);
    }
    return token.substr(1, token.size() - 2);
}

// The code of a block, packed as the body of a TAG_FUNC operand.
void packedblock(codelist& out, std::string_view token, std::string_view construct) {
    record::body place(out, K4VM::bodykind::block, "");
    lent<codelist> body;
    place.begin(*body, false);
    code(*body, blocktext(token, construct), 0);
    pack(out, *body, true);
    place.close(out);
}

// $@ <term> {block}
//   <code of the term> OP_GOINTOTOP <code of the block> OP_GOOUT
void enterstatement(codelist& out, const tokenlist& tokens) {
    expecttokens(tokens, 3, "$@ statement", "an object and a block");
    term(out, tokens[1]);
    emit(out, K4VM::OP_GOINTOTOP);
    code(out, blocktext(tokens[2], "$@ statement"), 0);
    emit(out, K4VM::OP_GOOUT);
}

// return [expression]
//   <code of the expression> OP_PUSHCONST TAG_STACKTOP OP_RETURN
//   OP_PUSHCONST TAG_INT 0 OP_RETURN                     (without an expression)
void returnstatement(codelist& out, const tokenlist& tokens) {
    expectnomore(tokens, 2, "return statement");
    if (tokens.size() < 2) {
        emitpushint(out, 0);
    } else {
        wholeexpression(out, tokens[1], "return statement");
        emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_STACKTOP);
    }
    emit(out, K4VM::OP_RETURN);
}

// def name(parameters) {block}
//   OP_PUSHCONST TAG_FUNC <packed body> <store into name>
void defstatement(codelist& out, const tokenlist& tokens, int type) {
    constexpr std::string_view construct = "def statement";
    if (tokens.size() < 3) {
        fail(construct, "lacks a name with its parameter list and a block", linetext(tokens));
    }
    std::string_view head = tokens[1];
    const std::string funcname = scanuntil("(", head);
    if (head.empty()) {
        fail(construct, "the name and the parameter list must be one token, as in f(x)",
             linetext(tokens));
    }
    if (funcname.empty()) {
        fail(construct, "lacks the function's name", linetext(tokens));
    }
    std::string args = scanuntil(")", head);
    if (head.empty()) {
        fail(construct, "the parameter list lacks its closing \")\"", linetext(tokens));
    }
    if (head.size() > 1) {
        fail(construct, "unexpected text after the parameter list", linetext(tokens));
    }
    expectnomore(tokens, 3, construct);
    args.erase(0, 1); // the "("
    emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_FUNC);
    func(out, blocktext(tokens[2], construct), args, record::functionname(funcname, type));
    rawset(out, funcname, "", false, type);
}

// if (condition) {block}
//   <code of the condition> OP_IF TAG_FUNC <packed block>
// for (collection) {block}
//   <code of the collection> OP_FOR TAG_FUNC <packed block>
void blockstatement(codelist& out, const tokenlist& tokens, opcode op, std::string_view construct) {
    expecttokens(tokens, 3, construct, "a condition and a block");
    wholeexpression(out, tokens[1], construct);
    emit(out, op, K4VM::TAG_FUNC);
    packedblock(out, tokens[2], construct);
}

// while (condition) {block}
//   OP_PUSHCONST TAG_INT 1 OP_WHILE TAG_FUNC <packed condition, left open> <packed block>
// The body operand holds the condition's code followed by the block's: each pass leaves the
// value that decides the next one.
void whilestatement(codelist& out, const tokenlist& tokens) {
    constexpr std::string_view construct = "while statement";
    expecttokens(tokens, 3, construct, "a condition and a block");
    emitpushint(out, 1);
    emit(out, K4VM::OP_WHILE, K4VM::TAG_FUNC);
    // The body runs the condition first: its code belongs to the while statement.
    record::body place(out, K4VM::bodykind::block, "");
    lent<codelist> condition;
    place.begin(*condition, true);
    wholeexpression(*condition, tokens[1], construct);
    pack(out, *condition, false);
    lent<codelist> body;
    place.begin(*body, false);
    code(*body, blocktext(tokens[2], construct), 0);
    pack(out, *body, true);
    place.close(out);
}

// class name {block}
//   OP_PUSHCONST TAG_CLASS <store into name> <load of name> OP_GOINTOTOP
//   <code of the block as a class body> OP_GOOUT
void classstatement(codelist& out, const tokenlist& tokens) {
    constexpr std::string_view construct = "class statement";
    expecttokens(tokens, 3, construct, "a name and a block");
    emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_CLASS);
    rawset(out, tokens[1], "", false, 0);
    term(out, tokens[1]);
    emit(out, K4VM::OP_GOINTOTOP);
    {
        const record::classbody methods(tokens[1]);
        code(out, blocktext(tokens[2], construct), 1);
    }
    emit(out, K4VM::OP_GOOUT);
}

// The value of a pair of characters read the way strtol reads base 16: leading white space,
// an optional sign, then hexadecimal digits. False when no digit follows.
bool hexpair(std::string_view pair, long& value) {
    std::size_t i = 0;
    while (i < pair.size() && (pair[i] == ' ' || (pair[i] >= '\t' && pair[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < pair.size() && (pair[i] == '+' || pair[i] == '-')) {
        negative = pair[i] == '-';
        ++i;
    }
    bool anydigit = false;
    value = 0;
    for (; i < pair.size(); ++i) {
        const char c = pair[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            break;
        }
        value = value * 16 + digit;
        anydigit = true;
    }
    if (negative) {
        value = -value;
    }
    return anydigit;
}

// raw (0e,02,68,00): the bytes themselves, two hexadecimal digits each, with one separator
// character (whatever it is) after every pair.
void rawstatement(codelist& out, const tokenlist& tokens) {
    constexpr std::string_view construct = "raw statement";
    expecttokens(tokens, 2, construct, "a payload");
    std::string_view payload = tokens[1];
    if (payload.size() < 2) {
        fail(construct, "the payload needs its enclosing brackets", payload);
    }
    payload = payload.substr(1, payload.size() - 2);
    while (!payload.empty()) {
        if (payload.size() < 2) {
            fail(construct, "the last byte has a single digit", tokens[1]);
        }
        const std::string_view pair = payload.substr(0, 2);
        payload.remove_prefix(2);
        long value = 0;
        if (!hexpair(pair, value)) {
            fail(construct, "the byte \"" + std::string(pair) + "\" holds no hexadecimal digit",
                 tokens[1]);
        }
        out.push_back(static_cast<byte>(static_cast<unsigned long>(value) & 0xffU));
        if (!payload.empty()) {
            payload.remove_prefix(1);
        }
    }
}

// also module: the statements of the builtin module, or of the file "<module>.KOBX" in the
// working directory, compiled in place of the line. The sandbox reads no files.
void alsostatement(codelist& out, const tokenlist& tokens) {
    constexpr std::string_view construct = "also statement";
    expecttokens(tokens, 2, construct, "a module name");
    const std::string module(tokens[1]);
    const std::string filename = module + ".KOBX";
    std::string completed;
    // Reports name a builtin module by its name, a module file by the file's.
    std::string placename = filename;
    const auto builtin = builtinext.find(filename);
    if (builtin != builtinext.end()) {
        completed = builtin->second;
        placename = module;
    } else if (K4VM::sandboxed()) {
        fail(construct, "no builtin module, and the sandbox reads no module files, for", module);
    } else {
        std::error_code ignored;
        std::ifstream file;
        if (!std::filesystem::is_directory(filename, ignored)) {
            file.open(filename);
        }
        if (!file.is_open()) {
            fail(construct, "no builtin module and no readable file \"" + filename + "\" for",
                 module);
        }
        std::string line;
        while (std::getline(file, line)) {
            completed.append(line).append("\n");
        }
        if (file.bad()) {
            fail(construct, "the file \"" + filename + "\" cannot be read for", module);
        }
    }
    if (std::find(openmodules.begin(), openmodules.end(), filename) != openmodules.end()) {
        fail(construct, "the module pulls itself in", module);
    }
    const openmodule open(filename);
    const record::module source(placename, completed);
    code(out, source.text(), 0);
}

bool iskeyword(std::string_view token) {
    return std::find(statements.begin(), statements.end(), token) != statements.end();
}

void statement(codelist& out, const tokenlist& tokens, int type) {
    const std::string_view first = tokens[0];
    // Such a line would otherwise read a local named after the bracket when it runs.
    if (first.front() == '}' || first.front() == ')') {
        fail("statement", "a closing bracket with nothing open before it", first);
    }
    if (tokens.size() == 3 && tokens[1] == "=") {
        rawset(out, first, tokens[2], true, type);
    } else if (iskeyword(first)) {
        if (first == "$@") {
            enterstatement(out, tokens);
        } else if (first == "return") {
            returnstatement(out, tokens);
        } else if (first == "def") {
            defstatement(out, tokens, type);
        } else if (first == "if") {
            blockstatement(out, tokens, K4VM::OP_IF, "if statement");
        } else if (first == "while") {
            whilestatement(out, tokens);
        } else if (first == "for") {
            blockstatement(out, tokens, K4VM::OP_FOR, "for statement");
        } else if (first == "class") {
            classstatement(out, tokens);
        } else if (first == "raw") {
            rawstatement(out, tokens);
        } else if (first == "also") {
            alsostatement(out, tokens);
        }
        // "frame" lines are comments: they emit nothing.
    } else if (first.front() == '$') {
        expectnomore(tokens, 1, "call statement");
        callstatement(out, first);
    } else {
        expectnomore(tokens, 1, "expression statement");
        wholeexpression(out, first, "expression statement");
    }
}

} // namespace

// The tokens are views into `target` (see cutlines), so a block's text keeps its place in the
// text it came from, which is how source positions are found.
void code(codelist& out, std::string_view target, int type) {
    // The blocks being compiled, one inside the other.
    const K4VM::nesting<struct blocklevel, maxblockdepth> level;
    if (!level.entered()) {
        fail("block", "nested more than " + std::to_string(maxblockdepth) + " levels deep", target);
    }
    lent<tokenviews> lines;
    {
        const record::parsing cutting(target);
        cutlines(target, 0, *lines);
    }
    record::expectstatements(out, lines->lineends.size());
    lent<tokenlist> tokens;
    std::size_t first = 0;
    for (const std::size_t lineend : lines->lineends) {
        tokens->clear();
        for (std::size_t t = first; t < lineend; ++t) {
            const std::string_view token = lines->tokens[t];
            if (!token.empty() && token != " " && token != "\t") {
                tokens->push_back(token);
            }
        }
        first = lineend;
        if (!tokens->empty()) {
            const record::statement place(out, tokens->front(), tokens->back());
            statement(out, *tokens, type);
            checksize(out, "statement", tokens->front());
        }
    }
}

} // namespace internal

bytelist compilecode(std::string target, int type) {
    return internal::generated(internal::code, target, type);
}

} // namespace K4Compiler
