// The methods of lists and dicts that come from their kinds' tables, called as a program calls
// them.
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

// A list of the integers 1, 2 and 3.
variable* onetwothree() {
    // Makes a new list of new cells at each call, so a row whose method changes its list leaves
    // the lists of the other rows as they were.
    return makelist({makeint(1), makeint(2), makeint(3)});
}

} // namespace

TEST_CASE("list methods: what they push and what they leave in the list", "[lists]") {
    // Becomes an element in the first `join` row, where its text turns up inside the joined text
    // in list notation, while the plain text "a" is joined without quotes.
    variable* nested = makelist({makestring("x")});
    // An empty `pushed` means the method pushed nothing; a pushed empty text reads as two quotes,
    // as when the empty list is joined. A slice leaves out its end index and accepts bounds
    // outside the list: with three elements, -2 counts back from the end to index 1 and 99 is cut
    // to 3, which gives 2 and 3. Arguments are converted where they can be, so the text "0" serves
    // as an index and the number 0 as a separator. Sorting puts nan last and "B" before "ab".
    auto [list, method, args, pushed, after] = GENERATE_COPY(
        table<variable*, std::string, std::vector<variable*>, std::string, std::string>({
            {onetwothree(), "length", {}, "3", "{L1, 2, 3}"},
            {makelist({}), "length", {}, "0", "{L}"},
            {onetwothree(), "insert", {makeint(0), makestring("a")}, "", "{L\"a\", 1, 2, 3}"},
            {onetwothree(), "insert", {makeint(2), makestring("a")}, "", "{L1, 2, \"a\", 3}"},
            {onetwothree(), "insert", {makeint(3), makestring("a")}, "", "{L1, 2, 3, \"a\"}"},
            {makelist({}), "insert", {makestring("0"), makeint(9)}, "", "{L9}"},
            {onetwothree(), "pop", {}, "3", "{L1, 2}"},
            {onetwothree(), "slice", {makeint(1), makeint(3)}, "{L2, 3}", "{L1, 2, 3}"},
            {onetwothree(), "slice", {makeint(-2), makeint(99)}, "{L2, 3}", "{L1, 2, 3}"},
            {onetwothree(), "slice", {makeint(2), makeint(1)}, "{L}", "{L1, 2, 3}"},
            {makelist({makeint(3), makefloat(1.5f), makeint(-2), makeint(2)}),
             "sort",
             {},
             "",
             "{L-2, 1.500000, 2, 3}"},
            {makelist({makefloat(std::nanf("")), makeint(2), makeint(1)}),
             "sort",
             {},
             "",
             "{L1, 2, nan}"},
            {makelist({makestring("b"), makestring("B"), makestring(""), makestring("ab")}),
             "sort",
             {},
             "",
             "{L\"\", \"B\", \"ab\", \"b\"}"},
            {makelist({}), "sort", {}, "", "{L}"},
            {makelist({makestring("a"), makeint(1), makefloat(2.5f), nested}),
             "join",
             {makestring(", ")},
             "\"a, 1, 2.500000, {L\"x\"}\"",
             "{L\"a\", 1, 2.500000, {L\"x\"}}"},
            {onetwothree(), "join", {makestring("")}, "\"123\"", "{L1, 2, 3}"},
            {makelist({}), "join", {makestring("-")}, "\"\"", "{L}"},
            {makelist({makestring("a"), makestring("b")}),
             "join",
             {makeint(0)},
             "\"a0b\"",
             "{L\"a\", \"b\"}"},
        }));
    // The text is built before the call, so a failure shows the list as the method found it.
    INFO(list->getstring(false) << " " << method);
    kindcall outcome = callkind(list, method, args);
    REQUIRE(outcome.report.empty());
    REQUIRE(outcome.result == pushed);
    REQUIRE(list->getstring(false) == after);
}

// An insert may go at any index from 0 to the length: 3 appends to a list of three, while 4 and -1
// are reported. Unlike a slice, an insert does not count negative indexes from the end.
TEST_CASE("list methods report misuse and leave the list unchanged", "[lists]") {
    // The first element settles whether a sort is of numbers or of texts, and the report names the
    // kind of the first one that does not fit: {2, "a", 1} reports the text, {"b", "a", 1.0} the
    // float.
    auto [list, method, args, report] = GENERATE_COPY(table<variable*, std::string,
                                                            std::vector<variable*>, std::string>({
        {onetwothree(),
         "insert",
         {makeint(4), makeint(0)},
         modulereport("Out of bounds. Tried inserting at index 4 at list with length of 3")},
        {onetwothree(),
         "insert",
         {makeint(-1), makeint(0)},
         modulereport("Out of bounds. Tried inserting at index -1 at list with length of 3")},
        {onetwothree(), "insert", {makeint(0)}, modulereport("No such arg: arg1")},
        {makelist({}), "pop", {}, modulereport("Cannot pop from an empty list.")},
        {makelist({makeint(2), makestring("a"), makeint(1)}),
         "sort",
         {},
         modulereport("Can only sort a list of numbers or a list of texts, found BUILTIN_STRING")},
        {makelist({makestring("b"), makestring("a"), makefloat(1)}),
         "sort",
         {},
         modulereport("Can only sort a list of numbers or a list of texts, found BUILTIN_FLOAT")},
        {makelist({makelist({}), makelist({})}),
         "sort",
         {},
         modulereport("Can only sort a list of numbers or a list of texts, found BUILTIN_LIST")},
        {onetwothree(), "slice", {makeint(0)}, modulereport("No such arg: arg1")},
        {onetwothree(),
         "slice",
         {makestring("a"), makeint(1)},
         vmreport("Cannot convert to int: \"a\"")},
        {onetwothree(), "join", {}, modulereport("No such arg: arg0")},
    }));
    INFO(list->getstring(false) << " " << method);
    // Copies the cell pointers, so the comparison at the end checks the identity and order of the
    // cells and would notice a sort that moved some of them before it reported.
    std::vector<variable*> before = list->listval();
    kindcall outcome = callkind(list, method, args);
    REQUIRE(outcome.report == report);
    REQUIRE(outcome.result.empty());
    REQUIRE(list->listval() == before);
}

TEST_CASE("pop, slice and sort keep the element cells themselves", "[lists]") {
    variable* one = makeint(1);
    variable* two = makeint(2);
    variable* list = makelist({two, one});
    // Calls the method directly because this test needs the pushed cell itself, to compare
    // pointers, where `callkind` hands back a text.
    auto run = [&](const std::string& name, std::vector<variable*> args) {
        variable* method = K4VM::getkindmethod(*list, name);
        // Nothing has bound the method to this list on the way here, so `self` is set before it is
        // passed on.
        method->self = list;
        method->modulefunc()(method->self, arguments(args));
    };
    run("slice", {makeint(0), makeint(2)});
    // Takes the slice off the data stack, which lets the later check for an empty stack show that
    // `sort` pushes nothing.
    variable* slice = popresult();
    REQUIRE(slice != list);
    // The slice has its own vector but the same cells: sorting `list` below must leave this order
    // alone.
    REQUIRE(slice->listval() == std::vector<variable*>{two, one});
    REQUIRE(slice->attributes().count("append") == 1);
    run("sort", {});
    REQUIRE(K4VM::datastack.empty());
    REQUIRE(list->listval() == std::vector<variable*>{one, two});
    REQUIRE(slice->listval() == std::vector<variable*>{two, one});
    run("pop", {});
    // The sort left one before two, so the last element, and the one popped, is `two`.
    REQUIRE(popresult() == two);
}

// 1 and 1.0 compare equal, so a sort that is not stable could swap them. Comparing pointers tells
// the two cells apart.
TEST_CASE("sort keeps equal numbers in their order", "[lists]") {
    variable* whole = makeint(1);
    variable* real = makefloat(1);
    variable* list = makelist({makeint(2), whole, real});
    REQUIRE(callkind(list, "sort").report.empty());
    REQUIRE(list->listval()[0] == whole);
    REQUIRE(list->listval()[1] == real);
}

TEST_CASE("dict methods: length and remove by value", "[dicts]") {
    auto ages = [] {
        return makedict({{makestring("ann"), makeint(31)}, {makestring("bob"), makeint(27)}});
    };
    // The integer 1 and the float 1.0 are equal as keys, yet both entries stay in the dict.
    // Removing 1.0 takes out the first equal key, the integer, and leaves "second" under 1.000000.
    variable* twins =
        makedict({{makeint(1), makestring("first")}, {makefloat(1), makestring("second")}});
    // `remove` pushes 1 when it took an entry out and 0 when no key matched. It compares keys and
    // not values, so removing 31 from the ages finds nothing.
    auto [dict, method, args, pushed, after] = GENERATE_COPY(
        table<variable*, std::string, std::vector<variable*>, std::string, std::string>({
            {ages(), "length", {}, "2", "{D\"ann\": 31, \"bob\": 27}"},
            {makedict(), "length", {}, "0", "{D}"},
            {ages(), "remove", {makestring("ann")}, "1", "{D\"bob\": 27}"},
            {ages(), "remove", {makestring("cy")}, "0", "{D\"ann\": 31, \"bob\": 27}"},
            {ages(), "remove", {makeint(31)}, "0", "{D\"ann\": 31, \"bob\": 27}"},
            {twins, "remove", {makefloat(1)}, "1", "{D1.000000: \"second\"}"},
        }));
    INFO(dict->getstring(false) << " " << method);
    kindcall outcome = callkind(dict, method, args);
    REQUIRE(outcome.report.empty());
    REQUIRE(outcome.result == pushed);
    REQUIRE(dict->getstring(false) == after);
}

TEST_CASE("dict remove without a key reports it", "[dicts]") {
    variable* dict = makedict({{makestring("k"), makeint(1)}});
    kindcall outcome = callkind(dict, "remove");
    REQUIRE(outcome.report == modulereport("No such arg: arg0"));
    REQUIRE(outcome.result.empty());
    // The missing argument must be noticed before any entry is taken out.
    REQUIRE(dict->dictval().size() == 1);
}
