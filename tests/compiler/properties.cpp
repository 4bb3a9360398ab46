// Properties of the compiler over random inputs: every value written as a literal reads back
// as the same value, wherever the literal stands, and every expression computes what its
// terms give when combined strictly from left to right. The seed is fixed; KOLV_TEST_SEED
// sets another.
#include "compiler/compiler.h"
#include "support/machinerun.h"

#include <catch2/catch.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

using testsupport::machinerun;

namespace {

// A value that strtoul cannot read gives seed 0 rather than the fixed one. Each test asks for the
// seed once for its generator and once for its INFO line, so a failure shows the number that
// repeats the run.
std::uint32_t seed() {
    const char* given = std::getenv("KOLV_TEST_SEED");
    return given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                            : 20261216u;
}

// What the program wrote, or its reports when it failed.
std::string runsource(const std::string& source) {
    // Any report at all makes the run count as failed: what was written before it is dropped, and
    // the "error: " text then fails the comparison and shows the reason.
    machinerun run(K4Compiler::compilecode(source, 0));
    return run.errors.empty() ? run.output.str() : "error: " + run.errors;
}

std::string floattext(float value) {
    // The longest finite float needs 48 bytes here: a sign, 39 digits, the point, six decimals and
    // the closing zero byte.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

// A value of the language, as the test builds and writes it.
struct value {
    // Tells which of the fields below counts; the others keep their defaults and are ignored. A
    // float is kept as its spelling, so the program's source and the expected number both come
    // from the same characters.
    enum class kind { integer, real, text, list, dict } is = kind::integer;
    std::int32_t integer = 0;
    std::string literal; // the source text of a float
    std::string text;
    // For a dict the size must stay even: `written` and `source` step through it two at a time and
    // read the value right after its key.
    std::vector<value> items; // a list's elements, or a dict's keys and values in turn

    // The text form `write` gives: texts quoted inside lists and dicts. A dict literal makes
    // its key cells last entry first, and a dict writes its entries in the order of its keys'
    // making.
    std::string written(bool quoted) const {
        switch (is) {
        case kind::integer:
            return std::to_string(integer);
        case kind::real:
            return floattext(std::strtof(literal.c_str(), nullptr));
        case kind::text:
            // Nothing is escaped in this form, unlike in `source`: the text a"b inside a list is
            // expected as "a"b".
            return quoted ? "\"" + text + "\"" : text;
        case kind::list: {
            std::string out = "{L";
            for (std::size_t i = 0; i < items.size(); ++i) {
                out += (i == 0 ? "" : ", ") + items[i].written(true);
            }
            return out + "}";
        }
        case kind::dict: {
            std::string out = "{D";
            // Runs from the last pair to the first. With k0, v0, k1, v1 the index is 4, then 2,
            // which writes k1: v1, k0: v0. Testing for at least 2 also ends the loop on an empty
            // dict before the unsigned index could go below zero.
            for (std::size_t i = items.size(); i >= 2; i -= 2) {
                out += (i == items.size() ? "" : ", ") + items[i - 2].written(true) + ": " +
                       items[i - 1].written(true);
            }
            return out + "}";
        }
        }
        return "";
    }

    // The literal that spells the value, with blanks of `blank` after its commas and colons.
    std::string source(std::mt19937& random) const {
        // Draws anew at each call, so one literal mixes several kinds of blanks. The line feed
        // among them makes literals that run over several source lines.
        auto blanks = [&] {
            static const char* const choices[] = {"", " ", "  ", "\t", "\n    "};
            return std::string(choices[random() % 5]);
        };
        switch (is) {
        case kind::integer:
            return std::to_string(integer);
        case kind::real:
            return literal;
        case kind::text: {
            std::string out = "\"";
            // A quote would end the literal early and a backslash would swallow the next
            // character, so both get a backslash in front; a line feed becomes the two characters
            // \n. `written` gives the bare text, so the test compares what the compiler made of
            // the escapes.
            for (const char c : text) {
                if (c == '"' || c == '\\') {
                    out += '\\';
                }
                out += c == '\n' ? std::string("\\n") : std::string(1, c);
            }
            return out + "\"";
        }
        case kind::list: {
            std::string out = "{L" + blanks();
            for (std::size_t i = 0; i < items.size(); ++i) {
                out += (i == 0 ? "" : "," + blanks()) + items[i].source(random);
            }
            return out + blanks() + "}";
        }
        case kind::dict: {
            std::string out = "{D" + blanks();
            for (std::size_t i = 0; i < items.size(); i += 2) {
                out += (i == 0 ? "" : "," + blanks()) + items[i].source(random) + blanks() + ":" +
                       blanks() + items[i + 1].source(random);
            }
            return out + blanks() + "}";
        }
        }
        return "";
    }
};

// With `keyindex` left at -1 the result may be an integer, a float or a text; from 0 up it is a
// text fit for a dict key.
value randomscalar(std::mt19937& random, int keyindex = -1) {
    value out;
    switch (random() % 3) {
    case 0: {
        static const std::int32_t ends[] = {0, -1, 1, std::numeric_limits<std::int32_t>::max(),
                                            std::numeric_limits<std::int32_t>::min()};
        out.is = value::kind::integer;
        // One draw in four takes an end of the 32-bit range or a number next to zero, where
        // reading a literal is most likely to fail; the rest lie from -1000 to 1000.
        out.integer = random() % 4 == 0 ? ends[random() % 5]
                                        : static_cast<std::int32_t>(random() % 2001) - 1000;
        break;
    }
    case 1: {
        // Up to six significant digits, the point anywhere among them.
        out.is = value::kind::real;
        std::string digits = std::to_string(random() % 1000000);
        const std::size_t point = random() % (digits.size() + 1);
        // With the digits 1234, a point at 2 gives 12.34, at 0 gives .1234 and at 4 gives "1234."
        // with nothing after it, so literals lacking digits on one side are tried too.
        out.literal =
            (random() % 2 == 0 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point);
        if (out.literal.back() == '.' && point == 0) {
            out.literal += "0";
        }
        break;
    }
    default: {
        // Mostly characters that mean something to the compiler outside a text: separators,
        // brackets, quotes, operators and a line feed. Inside a text each has to come back
        // unchanged.
        static const std::string characters = "ab Z09,:;()[]{}$%@!?'\"\\\n+-*/=.#";
        out.is = value::kind::text;
        const std::size_t length = random() % 8;
        for (std::size_t i = 0; i < length; ++i) {
            out.text += characters[random() % characters.size()];
        }
        break;
    }
    }
    if (keyindex >= 0) {
        // Dict keys differ from each other: a text made unique by its index.
        out.is = value::kind::text;
        // An integer or float drawn above is given up here: its text is still empty, so the key
        // becomes "#0", "#1" and so on. The index comes last, so two keys of one dict cannot be
        // equal even if their random parts are.
        out.text += "#" + std::to_string(keyindex);
    }
    return out;
}

value randomvalue(std::mt19937& random, int depth) {
    const unsigned pick = random() % 4;
    // `depth` bounds the nesting, since at 0 only scalars are made. Above that, half of the draws
    // are scalars and the others are lists or dicts of 0 to 3 entries, so empty ones occur as
    // well.
    if (depth == 0 || pick < 2) {
        return randomscalar(random);
    }
    value out;
    out.is = pick == 2 ? value::kind::list : value::kind::dict;
    const std::size_t count = random() % 4;
    for (std::size_t i = 0; i < count; ++i) {
        if (out.is == value::kind::dict) {
            out.items.push_back(randomscalar(random, static_cast<int>(i)));
        }
        out.items.push_back(randomvalue(random, depth - 1));
    }
    return out;
}

} // namespace

TEST_CASE("literals read back as the values they spell, wherever they stand", "[properties]") {
    std::mt19937 random(seed());
    INFO("seed " << seed());
    for (int i = 0; i < 300; ++i) {
        const value v = randomvalue(random, 4);
        // Spelled once and reused, so all four places below get the same characters, blanks
        // included.
        const std::string literal = v.source(random);
        // The literal stands as an assigned value, as the argument of a $( )$( ) call, as a list
        // item and as a dict's value. `show` writes a "|" after each value, which keeps the four
        // outputs apart.
        const std::string source = "def show(p) {\n"
                                   "    $(stdout[\"write\"])$(p)\n"
                                   "    $(stdout[\"write\"])$(\"|\")\n"
                                   "}\n"
                                   "v = " +
                                   literal +
                                   "\n"
                                   "show(v)\n"
                                   "$(show)$( " +
                                   literal +
                                   " )\n"
                                   "show({L1, " +
                                   literal +
                                   "})\n"
                                   "show({D\"k\": " +
                                   literal + "})\n";
        INFO("literal: " << literal);
        const std::string once = v.written(false) + "|";
        // For the text a the whole output is a|a|{L1, "a"}|{D"k": "a"}|: bare when written by
        // itself, quoted inside a list or dict.
        CHECK(runsource(source) == once + once + "{L1, " + v.written(true) + "}|" +
                                       "{D\"k\": " + v.written(true) + "}|");
    }
}

namespace {

// A value an expression computes, or nothing where the machine reports an error.
using result = std::optional<std::variant<std::int32_t, float, std::string>>;

// This and the next two tests read the optional without checking it, so callers must first make
// sure that `r` holds a value.
bool isint(const result& r) {
    return std::holds_alternative<std::int32_t>(*r);
}
bool isfloat(const result& r) {
    return std::holds_alternative<float>(*r);
}
bool istext(const result& r) {
    return std::holds_alternative<std::string>(*r);
}

// A number read from a value: a text gives its leading number, or nothing.
std::optional<std::int64_t> intof(const result& r) {
    if (isint(r)) {
        return std::get<std::int32_t>(*r);
    }
    if (isfloat(r)) {
        const float f = std::get<float>(*r);
        // Written as a negated range so that NaN, for which both comparisons are false, gives
        // nothing too. The upper bound is excluded because 2147483648 itself no longer fits, and
        // converting a float outside the range would be undefined. Inside it the fraction is cut
        // off: -3.75 gives -3.
        if (!(f >= -2147483648.0f && f < 2147483648.0f)) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(f);
    }
    const std::string& text = std::get<std::string>(*r);
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // "2.5" reads as 2 and "12ab" as 12, while "ab" and "(1)" have no leading number and give
    // nothing, as does a number beyond 32 bits.
    if (end == text.c_str() || v < INT32_MIN || v > INT32_MAX) {
        return std::nullopt;
    }
    return v;
}

std::optional<float> floatof(const result& r) {
    if (isint(r)) {
        return static_cast<float>(std::get<std::int32_t>(*r));
    }
    if (isfloat(r)) {
        return std::get<float>(*r);
    }
    const std::string& text = std::get<std::string>(*r);
    char* end = nullptr;
    const float v = std::strtof(text.c_str(), &end);
    if (end == text.c_str()) {
        return std::nullopt;
    }
    return v;
}

// Turns a 64-bit result back into a machine integer; one that does not fit counts as an error and
// is not wrapped.
result exact(std::int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
}

// The machine's rule for one operator, `a` the left side and `b` the right.
result apply(const std::string& op, const result& a, const result& b) {
    // An error on either side makes the whole result an error, even where the left side alone
    // would decide a logic operator, because this check comes before the shortcuts below.
    if (!a || !b) {
        return std::nullopt;
    }
    const bool arithmetic = op == "+" || op == "-" || op == "*" || op == "/";
    // Has to come before the numeric rules: "12"+"-3" is the text 12-3, while "12"+1 falls through
    // to them and gives 13.
    if (op == "+" && istext(a) && istext(b)) {
        return std::get<std::string>(*a) + std::get<std::string>(*b);
    }
    // One float is enough to make both sides floats. Only a text without a leading number fails
    // here; a zero divisor is refused for integers alone, further down.
    if (arithmetic && (isfloat(a) || isfloat(b))) {
        const auto x = floatof(a);
        const auto y = floatof(b);
        if (!x || !y) {
            return std::nullopt;
        }
        return op == "+" ? *x + *y : op == "-" ? *x - *y : op == "*" ? *x * *y : *x / *y;
    }
    if (arithmetic) {
        const auto x = intof(a);
        const auto y = intof(b);
        if (!x || !y || (op == "/" && *y == 0)) {
            return std::nullopt;
        }
        // The sides are 64 bits wide, so no sum, difference or product of two 32-bit numbers
        // overflows before `exact` checks it. The lowest integer divided by -1 is caught the same
        // way.
        return exact(op == "+" ? *x + *y : op == "-" ? *x - *y : op == "*" ? *x * *y : *x / *y);
    }
    if (op == "!!==!") {
        // A text equals only a text with the same characters. Against a number the answer is 0,
        // not an error, so "12" and 12 differ.
        if (istext(a) || istext(b)) {
            return std::int32_t{istext(a) && istext(b) &&
                                std::get<std::string>(*a) == std::get<std::string>(*b)};
        }
        // Integers are compared as they are, since as floats 16777216 and 16777217 would become
        // equal.
        if (isint(a) && isint(b)) {
            return std::int32_t{std::get<std::int32_t>(*a) == std::get<std::int32_t>(*b)};
        }
        return std::int32_t{*floatof(a) == *floatof(b)};
    }
    if (op == "!!<!" || op == "!!>!" || op == "!!>=!" || op == "!!<=!") {
        double x = 0;
        double y = 0;
        if (isint(a) && isint(b)) {
            x = std::get<std::int32_t>(*a);
            y = std::get<std::int32_t>(*b);
        } else {
            const auto fx = floatof(a);
            const auto fy = floatof(b);
            if (!fx || !fy) {
                return std::nullopt;
            }
            x = *fx;
            y = *fy;
        }
        // The result is 1 when the left side is the greater for !!<! and the smaller for !!>!, so
        // 7!!<!-2 gives 1. The two forms with = follow the same direction.
        return std::int32_t{op == "!!<!"    ? x > y
                            : op == "!!>!"  ? x < y
                            : op == "!!>=!" ? x <= y
                                            : x >= y};
    }
    // Logic: the left side converts first (the right side not at all where the left decides),
    // except that !!nor! converts the right side first.
    const auto x = intof(a);
    if (op == "!!nor!") {
        const auto y = intof(b);
        if (!x || !y) {
            return std::nullopt;
        }
        return std::int32_t{*x == 0 && *y == 0};
    }
    if (!x) {
        return std::nullopt;
    }
    // The right side is not converted here, so 0!!and!"ab" gives 0, while 1!!and!"ab" goes on to
    // the conversion below and is an error.
    if (op == "!!and!" && *x == 0) {
        return std::int32_t{0};
    }
    if (op == "!!or!" && *x != 0) {
        return std::int32_t{1};
    }
    const auto y = intof(b);
    if (!y) {
        return std::nullopt;
    }
    // Works on the bits and not on truth values: 5 and 3 give 6.
    if (op == "!!xor!") {
        return static_cast<std::int32_t>(*x ^ *y);
    }
    // Left for !!and! with a nonzero left side and !!or! with a zero one; in both the right side
    // alone decides.
    return std::int32_t{*y != 0};
}

// OP_NOT: 1 for a value that reads as the integer 0, else 0.
result negation(const result& r) {
    if (!r) {
        return std::nullopt;
    }
    // The value is cut to an integer first, so the negation of -0.25 is 1; a text without a
    // leading number is an error.
    const auto x = intof(r);
    if (!x) {
        return std::nullopt;
    }
    return std::int32_t{*x == 0};
}

// `r` must hold a value. A text comes out without quotes, as a value written by itself does.
std::string writtenresult(const result& r) {
    if (isint(r)) {
        return std::to_string(std::get<std::int32_t>(*r));
    }
    if (isfloat(r)) {
        return floattext(std::get<float>(*r));
    }
    return std::get<std::string>(*r);
}

// An operator added here needs its own branch in `apply`; without one it would be treated there as
// the end of the logic operators and give whether its right side is nonzero.
const char* const binaryoperators[] = {"+",     "-",      "*",      "/",     "!!and!",
                                       "!!or!", "!!xor!", "!!nor!", "!!==!", "!!<!",
                                       "!!>!",  "!!>=!",  "!!<=!"};

// A random expression of 1 to 6 terms: its source, with random blanks inside brackets, and
// the value the test computes for it.
struct expressiontree {
    std::string source;
    result computed;
};

// Declared ahead because terms and expressions build each other: a bracketed term holds a whole
// expression.
expressiontree randomterm(std::mt19937& random, int depth);

expressiontree randomexpression(std::mt19937& random, int depth) {
    const auto blanks = [&] { return std::string(random() % 3 == 0 ? " " : ""); };
    const std::size_t terms = 1 + random() % (depth > 0 ? 6 : 3);
    expressiontree out = randomterm(random, depth);
    for (std::size_t i = 1; i < terms; ++i) {
        const std::string op = binaryoperators[random() % std::size(binaryoperators)];
        const expressiontree next = randomterm(random, depth);
        out.source += blanks() + op + blanks() + next.source;
        // The value so far is always the left side, which is what combining without precedence
        // means: 1+2*3 becomes 3*3 and gives 9, not 7.
        out.computed = apply(op, out.computed, next.computed);
    }
    return out;
}

expressiontree randomterm(std::mt19937& random, int depth) {
    // At depth 0 the last two kinds, a bracketed expression and a negation, are left out; they are
    // the ones that go down a level.
    switch (random() % (depth > 0 ? 8 : 6)) {
    case 0:
    case 1: {
        const auto v = static_cast<std::int32_t>(random() % 41) - 20;
        return {std::to_string(v), v};
    }
    case 2: {
        static const char* const literals[] = {"1.5", "-0.25", "2.49", "0.1", "-3.75", "10.0"};
        const char* literal = literals[random() % std::size(literals)];
        return {literal, std::strtof(literal, nullptr)};
    }
    case 3: {
        // Some of these read as numbers and some do not, so both conversions and errors come up.
        // "x+y" and "(1)" check that operators and brackets inside a text stay text.
        static const char* const texts[] = {"ab", "12", "-3", "2.5", "x+y", "(1)"};
        const std::string text = texts[random() % std::size(texts)];
        return {"\"" + text + "\"", text};
    }
    case 4: {
        // The variables the program sets first.
        static const std::pair<const char*, std::int32_t> variables[] = {{"a", 7}, {"b", -2}};
        const auto& v = variables[random() % 2];
        return {v.first, v.second};
    }
    case 5: {
        // A call of the identity, in either form.
        expressiontree inner = randomterm(random, 0);
        return {random() % 2 == 0 ? "same(" + inner.source + ")" : "$(same)$(" + inner.source + ")",
                inner.computed};
    }
    case 6: {
        expressiontree inner = randomexpression(random, depth - 1);
        return {"(" + std::string(random() % 2 == 0 ? " " : "") + inner.source + ")",
                inner.computed};
    }
    default: {
        expressiontree inner = randomterm(random, depth - 1);
        // A second ! directly after the first would look like the start of an operator such as
        // !!and!, so a term that already begins with one is put in brackets: !(!a).
        const bool bang = inner.source.front() == '!';
        return {bang ? "!(" + inner.source + ")" : "!" + inner.source, negation(inner.computed)};
    }
    }
}

} // namespace

TEST_CASE("expressions compute their terms from left to right without precedence", "[properties]") {
    std::mt19937 random(seed());
    INFO("seed " << seed());
    int checked = 0;
    // Counts only the expressions that have a value, so 300 are really run however many are
    // skipped as errors.
    while (checked < 300) {
        const expressiontree tree = randomexpression(random, 3);
        if (!tree.computed) {
            continue; // the machine would report an error
        }
        ++checked;
        // Defines what random terms refer to: `same`, a and b. The expression goes between the
        // brackets of $( ), where its random blanks do not split it into several tokens.
        const std::string source = "def same(p) {\n    return p\n}\na = 7\nb = -2\n"
                                   "$(stdout[\"write\"])$(" +
                                   tree.source + ")\n";
        INFO("expression: " << tree.source);
        CHECK(runsource(source) == writtenresult(tree.computed));
    }
}
