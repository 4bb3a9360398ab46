// The methods of integers and floats.
#include "methods.h"

#include <cmath>
#include <limits>

namespace K4VM {

// Carries out the arithmetic and text conversion that programs ask of number cells. The two tables
// decide what each kind offers; functions listed in both accept either kind, while the others
// insist on one. A method checks its receiver, then reads its argument if it takes one, and pushes
// a new cell, leaving the number it was called on unchanged. When the receiver or argument fails,
// it returns with nothing pushed.
const methodtable& integermethods() {
    static const methodtable table = {
        {"text", builtin::Ntext, 1}, {"mod", builtin::Nmod, 1},   {"char", builtin::Nchar, 1},
        {"abs", builtin::Nabs, 1},   {"sqrt", builtin::Nsqrt, 1}, {"pow", builtin::Npow, 1},
    };
    return table;
}

// Neither "mod" nor "char" has a row here, and integers in turn have no "floor", "ceil" or
// "round", so such a fetch finds no kind method.
const methodtable& floatmethods() {
    static const methodtable table = {
        {"text", builtin::Ntext, 1}, {"abs", builtin::Nabs, 1},     {"floor", builtin::Nfloor, 1},
        {"ceil", builtin::Nceil, 1}, {"round", builtin::Nround, 1}, {"sqrt", builtin::Nsqrt, 1},
        {"pow", builtin::Npow, 1},
    };
    return table;
}

namespace {

variable* integerof(variable* self) {
    return methods::receiver(self, &variable::isint);
}

variable* floatof(variable* self) {
    return methods::receiver(self, &variable::isfloat);
}

// For the functions that stand in both tables.
variable* numberof(variable* self) {
    return methods::receiver(self, &variable::isnumber);
}

// The number in double precision, which holds every integer exactly.
double exactvalue(const variable& number) {
    // Going through float instead would round 16777217 to 16777216 before the root or power is
    // taken.
    return number.isint() ? number.intval : static_cast<double>(number.floatval);
}

// Pushes the float rounded to a whole number by `rounding`, as an integer; a result outside
// the 32-bit range is reported by the conversion (truncatetoint).
void tointeger(variable* self, float (*rounding)(float)) {
    variable* number = floatof(self);
    if (number == nullptr) {
        return;
    }
    // Rounding comes first so that the conversion receives a whole number: cutting -2.5 short
    // would give -2, where floor has to give -3.
    std::int32_t value = truncatetoint(rounding(number->floatval));
    if (!stopped()) {
        datastack.push(makeint(value));
    }
}

} // namespace

namespace builtin {

void Ntext(variable* self, argmap) {
    if (variable* number = numberof(self)) {
        datastack.push(makestring(number->getstring(false)));
    }
}

void Nmod(variable* self, argmap args) {
    variable* number = integerof(self);
    std::int32_t divisor = 0;
    // The receiver is tested first, so a call on the wrong kind does not go on to read, and
    // perhaps report, its argument.
    if (number == nullptr || !methods::intarg(args, "arg0", divisor)) {
        return;
    }
    if (divisor == 0) {
        error("Division by zero.", true);
        return;
    }
    // -1 divides everything; the smallest integer % -1 would overflow.
    std::int32_t remainder = divisor == -1 ? 0 : number->intval % divisor;
    // The % operator gives the sign of the dividend, so a remainder whose sign differs from the
    // divisor's is moved by one divisor: -7 by 3 goes from -1 to 2, and 7 by -3 from 1 to -2. Zero
    // is left alone, or 6 by -3 would give -3.
    if (remainder != 0 && (remainder < 0) != (divisor < 0)) {
        remainder += divisor;
    }
    datastack.push(makeint(remainder));
}

void Nchar(variable* self, argmap) {
    variable* number = integerof(self);
    if (number == nullptr) {
        return;
    }
    if (number->intval < 0 || number->intval > 255) {
        error("Character code out of range: " + std::to_string(number->intval), true);
        return;
    }
    // The count-and-character constructor keeps code 0 as a text of one byte. Codes from 128 may
    // be negative as a char, but Scode reads the byte back as unsigned, so 200 returns as 200.
    datastack.push(makestring(std::string(1, static_cast<char>(number->intval))));
}

void Nabs(variable* self, argmap) {
    variable* number = numberof(self);
    if (number == nullptr) {
        return;
    }
    if (number->isfloat()) {
        datastack.push(makefloat(std::fabs(number->floatval)));
        return;
    }
    // This test must stay ahead of the negation below, which would overflow for this one value.
    if (number->intval == std::numeric_limits<std::int32_t>::min()) {
        error("Integer out of range: 2147483648", true);
        return;
    }
    datastack.push(makeint(number->intval < 0 ? -number->intval : number->intval));
}

void Nfloor(variable* self, argmap) {
    // A lambda without captures converts to the plain function pointer that tointeger takes.
    tointeger(self, [](float value) { return std::floor(value); });
}

void Nceil(variable* self, argmap) {
    tointeger(self, [](float value) { return std::ceil(value); });
}

void Nround(variable* self, argmap) {
    tointeger(self, [](float value) { return std::round(value); });
}

void Nsqrt(variable* self, argmap) {
    if (variable* number = numberof(self)) {
        // A negative number is not reported here: its root is NaN, and that is what makefloat
        // receives.
        datastack.push(makefloat(static_cast<float>(std::sqrt(exactvalue(*number)))));
    }
}

void Npow(variable* self, argmap args) {
    variable* number = numberof(self);
    float exponent = 0;
    if (number != nullptr && methods::floatarg(args, "arg0", exponent)) {
        // The power is taken in double and narrowed once at the end. An integer can have a
        // fractional power, as 2 to the -1 is 0.5, so both kinds give a float.
        double result = std::pow(exactvalue(*number), static_cast<double>(exponent));
        datastack.push(makefloat(static_cast<float>(result)));
    }
}

} // namespace builtin
} // namespace K4VM
