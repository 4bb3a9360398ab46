// The methods of texts, fetched from the text kind's table and called as a program calls them.
#include "librarytest.h"

using namespace librarytest;
using K4VM::makefloat;
using K4VM::makeint;
using K4VM::makestring;
using K4VM::variable;
using testsupport::vmreport;

// "slice" counts a negative bound from the end and then clamps it: for "Hello", -3 becomes 2 and
// gives "llo", -99 becomes 0 and 99 becomes 5. A start at or past the stop gives an empty text.
// "split" with a separator keeps empty pieces, without one it skips runs of whitespace, and with
// an empty one it cuts between the bytes. "replace" goes from left to right without overlap, so
// "aaa" with "aa" to "b" gives "ba".
TEST_CASE("text methods compute on bytes and push one value", "[texts]") {
    // Arguments are converted to what the method needs: the text "4" and the float 1.9 serve as
    // indices 4 and 1, and find looks for the integer 5 as "5". "upper" and "lower" leave bytes
    // outside ASCII alone. "number" yields an integer for "42" but a float for "3.", as the
    // decimal point decides.
    auto [text, method, args, expected] = GENERATE_COPY(table<std::string, std::string,
                                                              std::vector<variable*>, std::string>({
        {"Hello", "length", {}, "5"},
        {"", "length", {}, "0"},
        {"Hello", "get", {makeint(0)}, "\"H\""},
        {"Hello", "get", {makestring("4")}, "\"o\""},
        {"Hello", "get", {makefloat(1.9f)}, "\"e\""},
        {"Hello", "slice", {makeint(1), makeint(3)}, "\"el\""},
        {"Hello", "slice", {makeint(-3), makeint(5)}, "\"llo\""},
        {"Hello", "slice", {makeint(0), makeint(-1)}, "\"Hell\""},
        {"Hello", "slice", {makeint(-99), makeint(99)}, "\"Hello\""},
        {"Hello", "slice", {makeint(4), makeint(2)}, "\"\""},
        {"Hello", "slice", {makeint(7), makeint(9)}, "\"\""},
        {"banana", "find", {makestring("an")}, "1"},
        {"banana", "find", {makestring("x")}, "-1"},
        {"banana", "find", {makestring("")}, "0"},
        {"a5b", "find", {makeint(5)}, "1"},
        {"banana", "contains", {makestring("nan")}, "1"},
        {"banana", "contains", {makestring("nab")}, "0"},
        {"a,b,,c", "split", {makestring(",")}, "{L\"a\", \"b\", \"\", \"c\"}"},
        {",a,", "split", {makestring(",")}, "{L\"\", \"a\", \"\"}"},
        {"a--b", "split", {makestring("--")}, "{L\"a\", \"b\"}"},
        {"abc", "split", {makestring(",")}, "{L\"abc\"}"},
        {"", "split", {makestring(",")}, "{L\"\"}"},
        {"abc", "split", {makestring("")}, "{L\"a\", \"b\", \"c\"}"},
        {" the  quick\tbrown\r\nfox \n", "split", {}, "{L\"the\", \"quick\", \"brown\", \"fox\"}"},
        {" \t\n", "split", {}, "{L}"},
        {"one", "split", {}, "{L\"one\"}"},
        {"a-b-c", "replace", {makestring("-"), makestring("+")}, "\"a+b+c\""},
        {"aaa", "replace", {makestring("aa"), makestring("b")}, "\"ba\""},
        {"abc", "replace", {makestring("x"), makestring("y")}, "\"abc\""},
        {"ab", "replace", {makestring(""), makestring("-")}, "\"-a-b-\""},
        {"abc", "replace", {makestring("b"), makestring("")}, "\"ac\""},
        {"Hi, Zoe! \xc3\xa9", "upper", {}, "\"HI, ZOE! \xc3\xa9\""},
        {"Hi, Zoe! \xc3\x89", "lower", {}, "\"hi, zoe! \xc3\x89\""},
        {" \t x y \r\n", "trim", {}, "\"x y\""},
        {"   ", "trim", {}, "\"\""},
        {"Hello", "startswith", {makestring("He")}, "1"},
        {"Hello", "startswith", {makestring("lo")}, "0"},
        {"Hi", "startswith", {makestring("Hi there")}, "0"},
        {"Hello", "startswith", {makestring("")}, "1"},
        {"Hello", "endswith", {makestring("lo")}, "1"},
        {"Hello", "endswith", {makestring("He")}, "0"},
        {"lo", "endswith", {makestring("Hello")}, "0"},
        {"42", "number", {}, "42"},
        {" -7\n", "number", {}, "-7"},
        {"+3", "number", {}, "3"},
        {"2147483647", "number", {}, "2147483647"},
        {"-2147483648", "number", {}, "-2147483648"},
        {"2.5", "number", {}, "2.500000"},
        {"-.5", "number", {}, "-0.500000"},
        {"3.", "number", {}, "3.000000"},
        {"1.5e2", "number", {}, "150.000000"},
        {"A", "code", {makeint(0)}, "65"},
        {"\xff", "code", {makeint(0)}, "255"},
    }));
    INFO(text << " " << method);
    // A new cell is made from the row's text for the call, and the method is looked up by name in
    // that cell's kind.
    kindcall outcome = callkind(makestring(text), method, args);
    REQUIRE(outcome.report.empty());
    REQUIRE(outcome.result == expected);
}

// Negative indices count from the end in "slice" but are out of bounds in "get". For "number" the
// decimal point picks the conversion, and with it the wording of the report: "1e5" has none and
// fails as an integer although "1.5e2" is read as 150, and "1.0e99" fails as a float because it is
// too large for one. 2147483648 is one above the integer range.
TEST_CASE("text methods report indices outside, numbers they cannot read, missing arguments",
          "[texts]") {
    auto [text, method, args, report] =
        GENERATE_COPY(table<std::string, std::string, std::vector<variable*>, std::string>({
            {"abc",
             "get",
             {makeint(3)},
             modulereport("Out of bounds. Tried getting index 3 at text with length of 3")},
            {"abc",
             "get",
             {makeint(-1)},
             modulereport("Out of bounds. Tried getting index -1 at text with length of 3")},
            {"",
             "code",
             {makeint(0)},
             modulereport("Out of bounds. Tried getting index 0 at text with length of 0")},
            {"abc", "get", {makestring("x")}, vmreport("Cannot convert to int: \"x\"")},
            {"12ab", "number", {}, vmreport("Cannot convert to int: \"12ab\"")},
            {"", "number", {}, vmreport("Cannot convert to int: \"\"")},
            {"1e5", "number", {}, vmreport("Cannot convert to int: \"1e5\"")},
            {"0x10", "number", {}, vmreport("Cannot convert to int: \"0x10\"")},
            {"1 2", "number", {}, vmreport("Cannot convert to int: \"1 2\"")},
            {"2147483648", "number", {}, vmreport("Cannot convert to int: \"2147483648\"")},
            {"1.2.3", "number", {}, vmreport("Cannot convert to float: \"1.2.3\"")},
            {"1.5x", "number", {}, vmreport("Cannot convert to float: \"1.5x\"")},
            {".", "number", {}, vmreport("Cannot convert to float: \".\"")},
            {"x.5", "number", {}, vmreport("Cannot convert to float: \"x.5\"")},
            {"1.0e99", "number", {}, vmreport("Cannot convert to float: \"1.0e99\"")},
            {"abc", "get", {}, modulereport("No such arg: arg0")},
            {"abc", "slice", {makeint(0)}, modulereport("No such arg: arg1")},
            {"abc", "replace", {makestring("a")}, modulereport("No such arg: arg1")},
            {"abc", "find", {}, modulereport("No such arg: arg0")},
        }));
    INFO(text << " " << method);
    kindcall outcome = callkind(makestring(text), method, args);
    REQUIRE(outcome.report == report);
    // As with the number methods, a report comes without a value on the stack.
    REQUIRE(outcome.result.empty());
}

// This test takes the steps of a method call by hand, to reach the list itself and not just its
// written form.
TEST_CASE("split yields a list with the list methods and new cells", "[texts]") {
    variable* text = makestring("a b");
    variable* method = K4VM::getkindmethod(*text, "split");
    REQUIRE(method != nullptr);
    // A method fetched from the kind's table has to be bound to its text before the call, which
    // then hands that object over as the first argument.
    method->self = text;
    method->modulefunc()(method->self, {});
    variable* pieces = popresult();
    REQUIRE(pieces->islist());
    // A list built by native code needs its methods attached, or a program could not call "get" on
    // the pieces.
    REQUIRE(pieces->attributes().count("get") == 1);
    REQUIRE(pieces->listval().size() == 2);
    // Pieces must not share a cell, since a conversion in place of one would then change the
    // other.
    REQUIRE(pieces->listval()[0] != pieces->listval()[1]);
    REQUIRE(text->stringval == "a b");
}

// The method tells a missing object from one of the wrong kind, and tests for null first because
// naming the kind means reading the object.
TEST_CASE("a text method rebound to another kind of value reports it", "[texts]") {
    auto [self, message] = GENERATE(table<variable*, std::string>({
        {nullptr, "Method called without an object."},
        {makeint(5), "Method called on a value of another kind: BUILTIN_INT"},
    }));
    reportcapture reports;
    // Calling the function directly avoids the lookup, which goes by the value's kind and needs a
    // value to start from.
    K4VM::builtin::Supper(self, {});
    REQUIRE(reports.text() == modulereport(message));
    REQUIRE(K4VM::datastack.empty());
}

// The expected message is not written out but taken from the cell's own conversion, so the two
// must stay alike even if the wording changes.
TEST_CASE("number reports a text as the conversions of a cell report it", "[texts]") {
    auto [text, asfloat] = GENERATE(table<std::string, bool>({
        {"abc", false},
        {"", false},
        {"99999999999", false},
        {"x.5", true},
    }));
    INFO(text);
    std::string conversion;
    {
        // This capture ends with the block, before callkind runs the method and gathers that
        // call's report.
        reportcapture reports;
        variable cell = *makestring(text);
        // The flag repeats the choice "number" makes itself: "x.5" contains a decimal point and is
        // read as a float, the other rows as integers.
        if (asfloat) {
            cell.getfloat();
        } else {
            cell.getint();
        }
        conversion = reports.text();
    }
    // Without this check the comparison below would also pass if neither side reported anything.
    REQUIRE_FALSE(conversion.empty());
    REQUIRE(callkind(makestring(text), "number").report == conversion);
}
