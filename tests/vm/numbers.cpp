// The methods of integers and floats, fetched from their kinds' tables and called as a program
// calls them.
#include "librarytest.h"

#include <cmath>
#include <limits>

using namespace librarytest;
using K4VM::makefloat;
using K4VM::makeint;
using K4VM::makestring;
using K4VM::variable;
using testsupport::vmreport;

namespace {
// The lowest 32-bit value, -2147483648. Its magnitude, 2147483648, is one more than the largest
// 32-bit integer, so negating it or dividing it by -1 in plain C++ would overflow; the rows that
// use it pin down those edges.
const std::int32_t smallest = std::numeric_limits<std::int32_t>::min();
}

// The lookup goes by the value's kind and the name, so both kinds can offer "abs" while "mod" and
// "char" are found only on the integer and "floor" and "round" only on the float. GENERATE runs
// the body once for each row.
TEST_CASE("integers and floats have their own methods", "[numbers]") {
    auto [value, name, exists] = GENERATE(table<variable*, std::string, bool>({
        {makeint(1), "text", true},
        {makeint(1), "mod", true},
        {makeint(1), "char", true},
        {makeint(1), "abs", true},
        {makeint(1), "sqrt", true},
        {makeint(1), "pow", true},
        {makeint(1), "floor", false},
        {makeint(1), "round", false},
        {makeint(1), "length", false},
        {makefloat(1), "text", true},
        {makefloat(1), "floor", true},
        {makefloat(1), "ceil", true},
        {makefloat(1), "round", true},
        {makefloat(1), "abs", true},
        {makefloat(1), "mod", false},
        {makefloat(1), "char", false},
    }));
    INFO(value->identifier << " " << name);
    // A name the kind lacks gives a null pointer and not a report. Comparing with the flag lets
    // one line check both the names that exist and those that must not.
    REQUIRE((K4VM::getkindmethod(*value, name) != nullptr) == exists);
}

// "mod" takes the sign of its divisor: -7 by 3 leaves -1 in C++, and adding 3 gives 2, while -7 by
// -3 stays -1. "round" moves halves away from zero, so -2.5 gives -3. "floor", "ceil" and "round"
// yield integers, "sqrt" and "pow" floats even for integers. 16777217 is 2 to the 24th plus 1,
// which a float cannot hold, so "abs" must not pass through one.
TEST_CASE("number methods compute and push one value", "[numbers]") {
    // The expected results are written forms: a text has quotes around it and a float six
    // decimals, which tells 2 from 2.000000. The row for code 0 gives its length, 3, because a
    // string built from a plain literal would end at the zero byte.
    auto [number, method, args, expected] =
        GENERATE_COPY(table<variable*, std::string, std::vector<variable*>, std::string>({
            {makeint(42), "text", {}, "\"42\""},
            {makeint(-7), "text", {}, "\"-7\""},
            {makefloat(2.5f), "text", {}, "\"2.500000\""},
            {makefloat(-0.1f), "text", {}, "\"-0.100000\""},
            {makeint(7), "mod", {makeint(3)}, "1"},
            {makeint(-7), "mod", {makeint(3)}, "2"},
            {makeint(7), "mod", {makeint(-3)}, "-2"},
            {makeint(-7), "mod", {makeint(-3)}, "-1"},
            {makeint(6), "mod", {makeint(3)}, "0"},
            {makeint(-6), "mod", {makeint(3)}, "0"},
            {makeint(5), "mod", {makestring("2")}, "1"},
            {makeint(smallest), "mod", {makeint(-1)}, "0"},
            {makeint(smallest), "mod", {makeint(3)}, "1"},
            {makeint(65), "char", {}, "\"A\""},
            {makeint(0), "char", {}, std::string("\"\0\"", 3)},
            {makeint(255), "char", {}, "\"\xff\""},
            {makeint(-5), "abs", {}, "5"},
            {makeint(5), "abs", {}, "5"},
            {makeint(16777217), "abs", {}, "16777217"},
            {makefloat(-2.5f), "abs", {}, "2.500000"},
            {makefloat(2.5f), "floor", {}, "2"},
            {makefloat(-2.5f), "floor", {}, "-3"},
            {makefloat(2.1f), "ceil", {}, "3"},
            {makefloat(-2.9f), "ceil", {}, "-2"},
            {makefloat(2.5f), "round", {}, "3"},
            {makefloat(-2.5f), "round", {}, "-3"},
            {makefloat(2.49f), "round", {}, "2"},
            {makefloat(-0.4f), "round", {}, "0"},
            {makeint(16), "sqrt", {}, "4.000000"},
            {makeint(2), "sqrt", {}, "1.414214"},
            {makefloat(6.25f), "sqrt", {}, "2.500000"},
            {makeint(2), "pow", {makeint(10)}, "1024.000000"},
            {makeint(2), "pow", {makeint(-1)}, "0.500000"},
            {makefloat(9), "pow", {makefloat(0.5f)}, "3.000000"},
            {makeint(10), "pow", {makestring("2")}, "100.000000"},
        }));
    INFO(number->getstring(false) << " " << method);
    kindcall outcome = callkind(number, method, args);
    // Checked before the result, so that a method that reports fails here with its message and not
    // as a puzzling empty result.
    REQUIRE(outcome.report.empty());
    REQUIRE(outcome.result == expected);
}

// Two report forms meet here. The methods' own checks, such as a zero divisor, a missing argument
// or a code outside 0 to 255, give a modulereport, while failed conversions to an integer give a
// vmreport. That includes the range check behind "floor", "ceil" and "round", which prints the
// float, as in 3000000000.000000.
TEST_CASE("number methods report a zero divisor, codes and results out of range", "[numbers]") {
    auto [number, method, args, report] =
        GENERATE_COPY(table<variable*, std::string, std::vector<variable*>, std::string>({
            {makeint(7), "mod", {makeint(0)}, modulereport("Division by zero.")},
            {makeint(7), "mod", {}, modulereport("No such arg: arg0")},
            {makeint(7), "mod", {makestring("x")}, vmreport("Cannot convert to int: \"x\"")},
            {makeint(256), "char", {}, modulereport("Character code out of range: 256")},
            {makeint(-1), "char", {}, modulereport("Character code out of range: -1")},
            {makeint(smallest), "abs", {}, modulereport("Integer out of range: 2147483648")},
            {makefloat(3e9f), "round", {}, vmreport("Integer out of range: 3000000000.000000")},
            {makefloat(-3e9f), "floor", {}, vmreport("Integer out of range: -3000000000.000000")},
            {makefloat(std::numeric_limits<float>::infinity()),
             "ceil",
             {},
             vmreport("Integer out of range: inf")},
            {makeint(2), "pow", {}, modulereport("No such arg: arg0")},
        }));
    INFO(number->getstring(false) << " " << method);
    kindcall outcome = callkind(number, method, args);
    REQUIRE(outcome.report == report);
    // A failed method leaves no value behind, not even a placeholder, so a caller cannot count on
    // finding a result after a report.
    REQUIRE(outcome.result.empty());
}

TEST_CASE("an integer method rebound to a float reports it", "[numbers]") {
    reportcapture reports;
    // The function is called directly because a lookup of "mod" on a float finds nothing. The
    // method therefore has to check the kind of its object itself before it reads an integer from
    // it.
    K4VM::builtin::Nmod(makefloat(7), arguments({makeint(2)}));
    REQUIRE(reports.text() ==
            modulereport("Method called on a value of another kind: BUILTIN_FLOAT"));
    REQUIRE(K4VM::datastack.empty());
}
