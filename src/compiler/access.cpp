// Variable access code generation: the code of one term (a name, a literal, a call or a
// group, with its bracket chain and argument list) and the stores of assignments. A name's
// first character says where it lives: "@" an attribute of the current object, "G" a global
// (the "G" is not part of the name), anything else a local.
#include "compiler/compiler.h"
#include "compiler/internal.h"
#include "vm/limits.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace K4Compiler {

namespace internal {

namespace {

// OP_PUSHCONST TAG_INT <value>, for a well-formed integer literal: "-" at most in front, then
// decimal digits.
void integerliteral(codelist& out, std::string_view text) {
    const bool negative = text.front() == '-';
    // The magnitude, up to the first that no 32-bit integer has.
    constexpr std::int64_t beyond = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (const char c : text.substr(negative ? 1 : 0)) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > beyond) {
            break;
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        fail("integer literal", "the value is outside the 32-bit range", text);
    }
    emitpushint(out, static_cast<std::int32_t>(value));
}

// A TAG_FLOAT operand holds a whole part and one digit (more digits do not give their
// decimal value), so a literal is written as the operand where the operand holds its value
// exactly, and otherwise as code that computes it in single precision:
//   OP_PUSHCONST TAG_FLOAT <whole part> <tenths digit>                 the operand holds it
//   OP_PUSHCONST TAG_FLOAT <magnitude> OP_PUSHCONST TAG_INT 0 OP_SUB   a negative value whose
//                                                    whole part 0 cannot carry the sign
//   OP_PUSHCONST TAG_INT 10^k OP_PUSHCONST TAG_FLOAT <digits> OP_DIV    <digits> / 10^k
//   OP_PUSHCONST TAG_INT 2^c ... OP_PUSHCONST TAG_FLOAT <m> OP_MUL ...  m * 2^e in steps (or
//                                                    OP_DIV for a negative e), every step exact
// The division of two exact operands rounds once, as the reading of the text does, so the
// value computed is the value of the text in single precision.

// The operand that holds `value` exactly, if one does.
bool floatoperand(float value, floatwords& payload) {
    if (!wholepartfits(value)) {
        return false;
    }
    payload = floatpayload(value);
    const float held = K4VM::operandfloat(static_cast<std::uint32_t>(payload.whole),
                                          static_cast<std::uint32_t>(payload.digit));
    return std::memcmp(&held, &value, sizeof value) == 0;
}

// OP_PUSHCONST TAG_FLOAT <payload>
void pushfloat(codelist& out, const floatwords& payload) {
    emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_FLOAT);
    emitint(out, payload.whole);
    emitint(out, payload.digit);
}

// OP_PUSHCONST TAG_FLOAT holding the integer `whole`, exactly (|whole| below 2^24).
void pushwholefloat(codelist& out, std::int32_t whole) {
    pushfloat(out, {whole, 0});
}

constexpr std::int32_t exactfloatlimit = 1 << 24;

// <digits> / 10^k, for a text of at most 7 fraction digits whose digits form an integer that
// single precision holds exactly.
bool decimalquotient(codelist& out, std::string_view text, float value) {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    std::string_view fraction = point == text.npos ? std::string_view() : text.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.remove_suffix(1);
    }
    if (fraction.size() > 7) {
        return false;
    }
    std::int64_t digits = 0;
    for (const char c : text.substr(0, point)) {
        digits = digits * 10 + (c - '0');
        if (digits >= exactfloatlimit) {
            return false;
        }
    }
    std::int32_t divisor = 1;
    for (const char c : fraction) {
        digits = digits * 10 + (c - '0');
        divisor *= 10;
        if (digits >= exactfloatlimit) {
            return false;
        }
    }
    const auto numerator = static_cast<std::int32_t>(negative ? -digits : digits);
    const float quotient = static_cast<float>(numerator) / static_cast<float>(divisor);
    if (std::memcmp(&quotient, &value, sizeof value) != 0) {
        return false;
    }
    emitpushint(out, divisor);
    pushwholefloat(out, numerator);
    emit(out, K4VM::OP_DIV);
    return true;
}

// m * 2^e, with m an integer of at most 24 bits: the steps multiply (or divide) by powers of
// two of at most 2^30, each exact.
void binaryproduct(codelist& out, float value) {
    int exponent = 0;
    const float fraction = std::frexp(value, &exponent);
    auto mantissa = static_cast<std::int32_t>(std::ldexp(fraction, 24));
    exponent -= 24;
    while (mantissa != 0 && mantissa % 2 == 0) {
        mantissa /= 2;
        ++exponent;
    }
    std::vector<int> steps;
    for (int rest = exponent < 0 ? -exponent : exponent; rest > 0; rest -= 30) {
        steps.push_back(rest < 30 ? rest : 30);
    }
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        emitpushint(out, std::int32_t{1} << *step);
    }
    pushwholefloat(out, mantissa);
    out.append(steps.size(), exponent < 0 ? K4VM::OP_DIV : K4VM::OP_MUL);
}

// The value of a well-formed float literal in single precision, as strtof reads it. A text of
// few digits is N / 10^k with both exact in single precision, and the quotient of two exact
// operands is rounded once, to the float nearest the text's value: what strtof yields too.
float floatvalue(const std::string& text) {
    constexpr float mostdivisor = 1e10f; // 10^10 = 2^10 * 5^10: exact, 10^11 is not
    const bool negative = text.front() == '-';
    std::int32_t digits = 0;
    float divisor = 1;
    bool fraction = false;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
        if (text[i] == '.') {
            fraction = true;
            continue;
        }
        digits = digits * 10 + (text[i] - '0');
        if (fraction) {
            divisor *= 10;
        }
        if (digits >= exactfloatlimit || divisor > mostdivisor) {
            return std::strtof(text.c_str(), nullptr);
        }
    }
    const float value = static_cast<float>(digits) / divisor;
    return negative ? -value : value;
}

// The code of a float literal with a well-formed text.
void floatliteral(codelist& out, const std::string& text) {
    const float value = floatvalue(text);
    if (!std::isfinite(value)) {
        fail("float literal", "the value is outside the range of single precision", text);
    }
    floatwords payload{};
    if (floatoperand(value, payload)) {
        pushfloat(out, payload);
        return;
    }
    if (value < 0 && floatoperand(-value, payload)) {
        pushfloat(out, payload);
        emitpushint(out, 0);
        emit(out, K4VM::OP_SUB);
        return;
    }
    if (value == 0) {
        // Minus zero: zero times -1.
        emitpushint(out, -1);
        pushwholefloat(out, 0);
        emit(out, K4VM::OP_MUL);
        return;
    }
    if (!decimalquotient(out, text, value)) {
        binaryproduct(out, value);
    }
}

// The code of a number literal; false for a term that is written as no number.
bool numberliteral(codelist& out, std::string_view target) {
    const numbershape shape = shapeofnumber(target);
    switch (shape.kind) {
    case numeral::none:
        return false;
    case numeral::integer:
        if (!shape.wellformed) {
            fail("integer literal", "not a number", target);
        }
        integerliteral(out, target);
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

bool isdigit(char c) {
    return c >= '0' && c <= '9';
}

// Consumes one key, "[" expression "]", and writes the expression's code.
void key(codelist& out, std::string_view& target) {
    enclosed(out, target, ']', "expression",
             "an empty key []; a key holds an expression, as in x[\"k\"]");
}

} // namespace

// "@name" an attribute, "Gname" a global, a number literal, or a local:
//   OP_GETATTR | OP_LOADGLOBAL | OP_LOADLOCAL "<name>", or the literal's code
// A minus sign where a term begins belongs to a number; before anything else it is reported.
void nameterm(codelist& out, std::string_view& target) {
    const char first = target.front();
    if (first == '@' || first == 'G') {
        target.remove_prefix(1);
        emitname(out, first == '@' ? K4VM::OP_GETATTR : K4VM::OP_LOADGLOBAL, namerun(target));
        return;
    }
    if (first == '-') {
        const bool number =
            target.size() > 1 &&
            (isdigit(target[1]) || (target[1] == '.' && target.size() > 2 && isdigit(target[2])));
        if (!number) {
            fail("expression",
                 "a minus sign stands before something that is not a number; write (0-x) for "
                 "the negative of x",
                 shownexpression(target));
        }
        target.remove_prefix(1);
        const std::string text = "-" + std::string(namerun(target));
        if (!numberliteral(out, text)) {
            fail("number literal", "not a number", text);
        }
        return;
    }
    const std::string_view run = namerun(target);
    if (!numberliteral(out, run)) {
        emitname(out, K4VM::OP_LOADLOCAL, run);
    }
}

// Reads the value loaded just before, then the attribute each key names in turn:
//   OP_GOINTOTOP
//   <key 1> OP_GOINTOATTR TAG_STACKTOP ... <key n-1> OP_GOINTOATTR TAG_STACKTOP
//   <key n> OP_GETATTR TAG_STACKTOP
//   OP_GOOUT x n
// The value left is the last key's attribute, bound to the object that holds it.
void attributechain(codelist& out, std::string_view& target) {
    if (target.empty() || target.front() != '[') {
        return;
    }
    emit(out, K4VM::OP_GOINTOTOP);
    int wentin = 0;
    while (!target.empty() && target.front() == '[') {
        key(out, target);
        if (!target.empty() && target.front() == '[') {
            emit(out, K4VM::OP_GOINTOATTR, K4VM::TAG_STACKTOP);
            ++wentin;
        } else {
            emit(out, K4VM::OP_GETATTR, K4VM::TAG_STACKTOP);
        }
    }
    out.append(static_cast<std::size_t>(wentin) + 1, K4VM::OP_GOOUT);
}

// Enters the attribute every key names: <key> OP_GOINTOATTR TAG_STACKTOP, once per key.
void gointo(codelist& out, std::string_view& target, int& wentin) {
    while (!target.empty() && target.front() == '[') {
        key(out, target);
        emit(out, K4VM::OP_GOINTOATTR, K4VM::TAG_STACKTOP);
        ++wentin;
    }
}

namespace {

// A store into an attribute reached from a global or local variable, which itself stays:
//   <load> "<name>" OP_GOINTOTOP
//   <key 1> OP_GOINTOATTR TAG_STACKTOP ... <key n-1> OP_GOINTOATTR TAG_STACKTOP
//   OP_SETATTR "<text of key n>"
//   OP_GOOUT x n
// The last key must be a text literal.
void chainstore(codelist& out, opcode load, std::string_view name, std::string_view chain,
                std::string_view whole) {
    emitname(out, load, name);
    emit(out, K4VM::OP_GOINTOTOP);
    std::size_t keys = 0;
    for (;;) {
        const std::string_view keystart = chain;
        lent<codelist> keycode;
        key(*keycode, chain);
        ++keys;
        if (!chain.empty() && chain.front() == '[') {
            append(out, *keycode);
            emit(out, K4VM::OP_GOINTOATTR, K4VM::TAG_STACKTOP);
            continue;
        }
        if (!chain.empty()) {
            fail("assignment", "unexpected text after the bracket chain", whole);
        }
        std::string_view last = keystart.substr(1, keystart.size() - 2);
        skipblanks(last);
        const bool literal = !last.empty() && last.front() == '"';
        const std::string text = literal ? textliteral(last) : std::string();
        skipblanks(last);
        if (!literal || !last.empty()) {
            fail("assignment", "the last key of a bracket chain must be a text literal", whole);
        }
        emitname(out, K4VM::OP_SETATTR, text);
        break;
    }
    out.append(keys, K4VM::OP_GOOUT);
}

} // namespace

// [<value's code>] then the store of the top:
//   "@a[k]..."  <keys entered> OP_SETATTR "a" OP_GOOUT x keys
//   "Ga"        OP_STOREGLOBAL "a"
//   "a"         OP_STORELOCAL "a"
// In a class body (type above 0) every target is an attribute of the current object.
void rawset(codelist& out, std::string_view name, std::string_view val, bool setval, int type) {
    if (setval) {
        wholeexpression(out, val, "assignment");
    }
    std::string attributename;
    if (type > 0) {
        attributename.reserve(name.size() + 1);
        attributename.append("@").append(name);
        name = attributename;
    }
    const std::string_view whole = name;
    const bool attribute = !name.empty() && name.front() == '@';
    const bool global = !attribute && !name.empty() && name.front() == 'G';
    if (attribute || global) {
        name.remove_prefix(1);
    }
    const std::string_view target = name.substr(0, name.find('['));
    name.remove_prefix(target.size());
    if (attribute) {
        int wentin = 0;
        gointo(out, name, wentin);
        if (!name.empty()) {
            fail("assignment", "unexpected text after the bracket chain", whole);
        }
        emitname(out, K4VM::OP_SETATTR, target);
        out.append(static_cast<std::size_t>(wentin), K4VM::OP_GOOUT);
        return;
    }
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
