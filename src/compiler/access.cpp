// Variable access code generation: the code of one term (a name, a literal, a call or a
// group, with its bracket chain and argument list) and the stores of assignments. A name's
// first character says where it lives: "@" an attribute of the current object, "G" a global
// (the "G" is not part of the name), anything else a local.
#include "compiler/compiler.h"
#include "compiler/internal.h"
#include "vm/limits.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace K4Compiler {

namespace internal {

namespace {

// OP_PUSHCONST TAG_INT <value>, for a well-formed integer literal.
void integerliteral(bytelist& out, const std::string& text) {
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        fail("integer literal", "the value is outside the 32-bit range", text);
    }
    emitpushint(out, static_cast<std::int32_t>(value));
}

// OP_PUSHCONST TAG_FLOAT <whole part> <tenths digit>
// The payload carries the sign in the whole part only, so a value between -1 and 0 is
// compiled as 0 minus its magnitude:
//   OP_PUSHCONST TAG_FLOAT <magnitude> OP_PUSHCONST TAG_INT 0 OP_SUB
// for a well-formed float literal.
void floatliteral(bytelist& out, const std::string& text) {
    const float value = std::strtof(text.c_str(), nullptr);
    if (!wholepartfits(value)) {
        fail("float literal", "the whole part is outside the 32-bit range", text);
    }
    const bytelist payload = compilefloat(value);
    const bool lostsign = value < 0 && std::trunc(value) == 0 && payload.back() != 0;
    emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_FLOAT);
    if (!lostsign) {
        append(out, payload);
        return;
    }
    append(out, compilefloat(-value));
    emitpushint(out, 0);
    emit(out, K4VM::OP_SUB);
}

// The code of a number literal; false for a term that is written as no number.
bool numberliteral(bytelist& out, std::string_view target) {
    const numbershape shape = shapeofnumber(target);
    switch (shape.kind) {
    case numeral::none:
        return false;
    case numeral::integer:
        if (!shape.wellformed) {
            fail("integer literal", "not a number", target);
        }
        integerliteral(out, std::string(target));
        return true;
    case numeral::real:
        if (!shape.wellformed) {
            fail("float literal", "not a number", target);
        }
        floatliteral(out, std::string(target));
        return true;
    }
    return false;
}

// A load of a named variable followed by its bracket chain and argument list:
//   <load> "<name>" [<bracket chain>] [<call>]
void namedterm(bytelist& out, opcode load, std::string_view target) {
    const std::string name = scanuntil("[(", target);
    emitname(out, load, name);
    attributechain(out, target);
    modernfunccall(out, target);
}

// The code of a term that is not empty.
void termcode(bytelist& out, std::string_view target) {
    const char first = target.front();
    if (first == '@') {
        target.remove_prefix(1);
        namedterm(out, K4VM::OP_GETATTR, target);
        return;
    }
    if (first == 'G') {
        target.remove_prefix(1);
        namedterm(out, K4VM::OP_LOADGLOBAL, target);
        return;
    }
    if (first == '"') {
        // OP_PUSHCONST TAG_STRING <text>: the quotes are dropped.
        target.remove_prefix(1);
        if (!target.empty()) {
            target.remove_suffix(1);
        }
        emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_STRING);
        emitstring(out, target);
        return;
    }
    if (numberliteral(out, target)) {
        return;
    }
    if (first == '$') {
        funccall(out, target);
        return;
    }
    if (first == '{') {
        // {L...} a list literal, {D...} a dict literal; the closing "}" is dropped.
        target.remove_prefix(1);
        const char marker = target.empty() ? '\0' : target.front();
        if (marker != 'L' && marker != 'D') {
            error("only L or D accepted.");
        }
        target.remove_prefix(1);
        if (!target.empty()) {
            target.remove_suffix(1);
        }
        if (marker == 'L') {
            list(out, target);
        } else {
            dict(out, target);
        }
        return;
    }
    if (first == '(') {
        expression(out, target, true);
        modernfunccall(out, target);
        return;
    }
    if (first == '%') {
        // A copy in place of the original:
        //   <code of the rest> OP_DUP OP_MEMPUSH OP_POP OP_MEMPOP [<call>]
        target.remove_prefix(1);
        term(out, target);
        emit(out, K4VM::OP_DUP);
        emit(out, K4VM::OP_MEMPUSH);
        emit(out, K4VM::OP_POP);
        emit(out, K4VM::OP_MEMPOP);
        modernfunccall(out, target);
        return;
    }
    namedterm(out, K4VM::OP_LOADLOCAL, target);
}

} // namespace

void term(bytelist& out, std::string_view target) {
    if (target.empty()) {
        return;
    }
    // The terms being compiled, one inside the other.
    const K4VM::nesting<struct termlevel, maxtermdepth> level;
    if (!level.entered()) {
        fail("term", "nested more than " + std::to_string(maxtermdepth) + " levels deep", target);
    }
    termcode(out, target);
    checksize(out, "term", target);
}

// Reads the value loaded just before, then the attribute each key names in turn:
//   OP_GOINTOTOP
//   <key 1> OP_GOINTOATTR TAG_STACKTOP ... <key n-1> OP_GOINTOATTR TAG_STACKTOP
//   <key n> OP_GETATTR TAG_STACKTOP
//   OP_GOOUT x n
// The value left is the last key's attribute, bound to the object that holds it.
void attributechain(bytelist& out, std::string_view& target) {
    if (target.empty() || target.front() != '[') {
        return;
    }
    emit(out, K4VM::OP_GOINTOTOP);
    int wentin = 0;
    while (!target.empty() && target.front() == '[') {
        target.remove_prefix(1);
        const std::string key = scanuntil("](", target);
        if (!target.empty() && target.front() != '(') {
            target.remove_prefix(1);
        }
        std::string_view keyview = key;
        expression(out, keyview, true);
        if (!target.empty() && target.front() == '[') {
            emit(out, K4VM::OP_GOINTOATTR, K4VM::TAG_STACKTOP);
            ++wentin;
        } else {
            emit(out, K4VM::OP_GETATTR, K4VM::TAG_STACKTOP);
        }
    }
    out.insert(out.end(), static_cast<std::size_t>(wentin) + 1, K4VM::OP_GOOUT);
}

// Enters the attribute every key names: <key> OP_GOINTOATTR TAG_STACKTOP, once per key.
void gointo(bytelist& out, std::string_view& target, int& wentin) {
    while (!target.empty() && target.front() == '[') {
        target.remove_prefix(1);
        const std::string key = scanuntil("]", target);
        if (!target.empty()) {
            target.remove_prefix(1);
        }
        std::string_view keyview = key;
        expression(out, keyview, true);
        emit(out, K4VM::OP_GOINTOATTR, K4VM::TAG_STACKTOP);
        ++wentin;
    }
}

namespace {

// The keys of a bracket chain, each scanned up to its "]".
std::vector<std::string> chainkeys(std::string_view& target) {
    std::vector<std::string> keys;
    while (!target.empty() && target.front() == '[') {
        target.remove_prefix(1);
        keys.push_back(scanuntil("]", target));
        if (!target.empty()) {
            target.remove_prefix(1);
        }
    }
    return keys;
}

// The text of a key that must be a text literal, read as the expression compiler reads a
// term.
std::string literalkey(const std::string& key, std::string_view whole) {
    std::string_view keyview = key;
    const std::string text = scanuntil(operatorstops(), keyview);
    if (!keyview.empty() || text.size() < 2 || text.front() != '"' || text.back() != '"') {
        fail("assignment", "the last key of a bracket chain must be a text literal", whole);
    }
    return text.substr(1, text.size() - 2);
}

// A store into an attribute reached from a global or local variable, which itself stays:
//   <load> "<name>" OP_GOINTOTOP
//   <key 1> OP_GOINTOATTR TAG_STACKTOP ... <key n-1> OP_GOINTOATTR TAG_STACKTOP
//   OP_SETATTR "<text of key n>"
//   OP_GOOUT x n
void chainstore(bytelist& out, opcode load, const std::string& name, std::string_view chain,
                std::string_view whole) {
    const std::vector<std::string> keys = chainkeys(chain);
    if (!chain.empty()) {
        fail("assignment", "unexpected text after the bracket chain", whole);
    }
    const std::string last = literalkey(keys.back(), whole);
    emitname(out, load, name);
    emit(out, K4VM::OP_GOINTOTOP);
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        std::string_view keyview = keys[i];
        expression(out, keyview, true);
        emit(out, K4VM::OP_GOINTOATTR, K4VM::TAG_STACKTOP);
    }
    emitname(out, K4VM::OP_SETATTR, last);
    out.insert(out.end(), keys.size(), K4VM::OP_GOOUT);
}

} // namespace

// [<value's code>] then the store of the top:
//   "@a[k]..."  <keys entered> OP_SETATTR "a" OP_GOOUT x keys
//   "Ga"        OP_STOREGLOBAL "a"
//   "a"         OP_STORELOCAL "a"
// In a class body (type above 0) every target is an attribute of the current object.
void rawset(bytelist& out, std::string_view name, std::string_view val, bool setval, int type) {
    if (setval) {
        expression(out, val, true);
    }
    std::string attributename;
    if (type > 0) {
        attributename.reserve(name.size() + 1);
        attributename.append("@").append(name);
        name = attributename;
    }
    const std::string_view whole = name;
    if (!name.empty() && name.front() == '@') {
        name.remove_prefix(1);
        const std::string target = scanuntil("[", name);
        int wentin = 0;
        gointo(out, name, wentin);
        if (!name.empty()) {
            fail("assignment", "unexpected text after the bracket chain", whole);
        }
        emitname(out, K4VM::OP_SETATTR, target);
        out.insert(out.end(), static_cast<std::size_t>(wentin), K4VM::OP_GOOUT);
        return;
    }
    const bool global = !name.empty() && name.front() == 'G';
    if (global) {
        name.remove_prefix(1);
    }
    const std::string target = scanuntil("[", name);
    if (name.empty()) {
        emitname(out, global ? K4VM::OP_STOREGLOBAL : K4VM::OP_STORELOCAL, target);
        return;
    }
    chainstore(out, global ? K4VM::OP_LOADGLOBAL : K4VM::OP_LOADLOCAL, target, name, whole);
}

} // namespace internal

bytelist handlerawget(std::string target) {
    return internal::generated(internal::term, target);
}

bytelist handlegetattribute(std::string& target) {
    return internal::consumed(internal::attributechain, target);
}

bytelist handlerawset(std::string name, std::string val, bool setval, int type) {
    return internal::generated(internal::rawset, name, val, setval, type);
}

bytelist handlegointo(std::string& target, int& wentin) {
    return internal::consumed(internal::gointo, target, wentin);
}

} // namespace K4Compiler
