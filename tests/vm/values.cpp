// The cell: text form, conversions, equality, reading and copying.
#include <catch2/catch.hpp>

#include "librarytest.h"

using namespace K4VM;
using librarytest::makedict;
using librarytest::makekind;
using librarytest::makelist;
using testsupport::reportcapture;
using testsupport::vmreport;

TEST_CASE("getstring writes each kind", "[values]") {
    // The float 2.5 has an exact binary form, so its six printed decimals are certain. The inner
    // list shows that nested texts are quoted even when the outer call passes false.
    variable* nested = makelist({makeint(1), makestring("a"), makelist({makefloat(2.5f)})});
    variable* quote = makestring("a\"b");
    // The flag only affects a text at the top level: with true it gains surrounding quotes, but a
    // quote inside it is not escaped. Catch2 builds the table once and takes one row per run of
    // the test case, so cells made in the first run must still be alive in the later ones.
    // GENERATE_REF is needed because the rows use the local variables above.
    auto [cell, quot, text] = GENERATE_REF(table<variable*, bool, std::string>({
        {nested, false, "{L1, \"a\", {L2.500000}}"},
        {quote, false, "a\"b"},
        {quote, true, "\"a\"b\""},
        {makeint(-42), false, "-42"},
        {makefloat(-0.1f), false, "-0.100000"},
        {makelist({}), false, "{L}"},
        {makedict({}), false, "{D}"},
        {makedict({{makestring("k"), makeint(1)}}), false, "{D\"k\": 1}"},
        {getallocvar(), false, "None"},
        {makekind(CUSTOM_CLASS), true, "None"},
    }));
    REQUIRE(cell->getstring(quot) == text);
}

TEST_CASE("getstring ends on a list or dict that contains itself", "[values]") {
    variable* list = makelist({makeint(1)});
    // The list is now its own second element. Writing it gives "{L1, ", then meets the same cell
    // again and puts "{L...}" in its place instead of descending forever.
    list->listval().push_back(list);
    REQUIRE(list->getstring(false) == "{L1, {L...}}");

    variable* dict = makedict({});
    variable* inner = makelist({dict});
    // Here the cycle passes through two containers. The marker takes the kind of the cell that
    // repeats, so the dict inside the list appears as "{D...}".
    dict->dictval()[makestring("me")] = inner;
    REQUIRE(dict->getstring(false) == "{D\"me\": {L{D...}}}");
}

TEST_CASE("getint and getfloat convert numbers and leading numbers of texts", "[values]") {
    // Conversion cuts towards zero; rounding down would give -3 here.
    REQUIRE(makefloat(-2.7f)->getint() == -2);
    REQUIRE(makefloat(2.9f)->getint() == 2);
    // Leading spaces are skipped and reading stops at the first character that cannot belong to
    // the number, so "xyz" is dropped without a report.
    REQUIRE(makestring("  42xyz")->getint() == 42);
    REQUIRE(makestring("-17")->getint() == -17);
    REQUIRE(makeint(3)->getfloat() == 3.0f);
    REQUIRE(makestring(" 1.5e1abc")->getfloat() == 15.0f);
    // Infinity written out as a text is accepted, whereas a number too large for a float, such as
    // "1e999", counts as a failure in the next test.
    REQUIRE(std::isinf(makestring("inf")->getfloat()));
}

TEST_CASE("conversions that cannot succeed are reported", "[values]") {
    // An unsupported kind yields -1, while a text or float that cannot be converted yields 0. The
    // row of control characters passes its length of 4 explicitly, since otherwise the string
    // would end before the zero byte. Bytes of accented letters appear unchanged in the message.
    auto [cell, asint, message, result] = GENERATE_REF(table<variable*, bool, std::string, float>({
        {makelist({}), true, "Unsupported type: BUILTIN_LIST", -1},
        {makekind(CUSTOM_CLASS), false, "Unsupported type: CUSTOM_CLASS", -1},
        {makestring("abc"), true, "Cannot convert to int: \"abc\"", 0},
        {makestring("99999999999"), true, "Cannot convert to int: \"99999999999\"", 0},
        {makestring("x1.5"), false, "Cannot convert to float: \"x1.5\"", 0},
        {makestring("1e999"), false, "Cannot convert to float: \"1e999\"", 0},
        // The text is shown quoted, with what cannot be seen escaped.
        {makestring("\n"), true, "Cannot convert to int: \"\\n\"", 0},
        {makestring(""), false, "Cannot convert to float: \"\"", 0},
        {makestring("a\tb\r\"c\\"), true, "Cannot convert to int: \"a\\tb\\r\\\"c\\\\\"", 0},
        {makestring(std::string("\x01\x1f\x7f\0", 4)), false,
         "Cannot convert to float: \"\\x01\\x1f\\x7f\\x00\"", 0},
        {makestring("\xc3\xa9t\xc3\xa9"), true, "Cannot convert to int: \"\xc3\xa9t\xc3\xa9\"", 0},
        {makefloat(3e9f), true, "Integer out of range: 3000000000.000000", 0},
        {makefloat(std::nanf("")), true, "Integer out of range: nan", 0},
    }));
    // The capture has to exist before the conversion runs, or the report would not land in it.
    reportcapture reports;
    // Both conversions share one result column, which loses nothing because the expected values -1
    // and 0 are exact as floats.
    float got = asint ? static_cast<float>(cell->getint()) : cell->getfloat();
    REQUIRE(got == result);
    REQUIRE(reports.text() == vmreport(message));
    REQUIRE(stopped());
}

TEST_CASE("equality follows the kind", "[values]") {
    variable* shared = makeint(7);
    variable* list = makelist({shared});
    // This second cell holds the same element cell as the list. It compares equal to the list, but
    // a separate list with its own 7 does not, so equal element values are not enough.
    variable copy = *list;
    struct row {
        variable* left;
        variable* right;
        bool equal;
    };
    // Two ints are compared exactly, but an int and a float are compared as floats. 16777217 is
    // 2^24 + 1, which a float cannot hold and rounds to 16777216, so it equals 16777216.0f yet
    // differs from the int 16777216. A text is never converted to match a number.
    std::vector<row> rows = {
        {makeint(1), makefloat(1.0f), true},
        {makestring("1"), makeint(1), false},
        {makeint(3), makeint(5), false},
        {makeint(16777217), makeint(16777216), false},
        {makeint(16777217), makefloat(16777216.0f), true},
        {makestring("ab"), makestring("ab"), true},
        {makefloat(std::nanf("")), makefloat(std::nanf("")), false},
        {list, list, true},
        {list, &copy, true},
        {list, makelist({makeint(7)}), false},
        {makekind(CUSTOM_CLASS), makekind(CUSTOM_CLASS), true},
        {makekind(CUSTOM_CLASS), makeint(0), false},
    };
    for (const row& r : rows) {
        INFO(r.left->getstring(true) << " vs " << r.right->getstring(true));
        REQUIRE((*r.left == *r.right) == r.equal);
    }
}

TEST_CASE("getvar copies values and shares references", "[values]") {
    variable* number = makeint(5);
    variable* read = number->getvar();
    REQUIRE(read != number);
    // Writing through the cell that was read must not reach the stored number.
    read->intval = 6;
    REQUIRE(number->intval == 5);

    variable* list = makelist({});
    REQUIRE(list->getvar() == list);
}

// Numbers and texts are most of the cells a program makes: reading, copying, comparing,
// writing and collecting them must not allocate the block of parts they never use.
TEST_CASE("numbers and texts stay without the block of rarely used parts", "[values]") {
    std::vector<variable*> cells = {makeint(7), makefloat(1.5f), makestring("text"),
                                    makestring("")};
    // The pin on the list also keeps its elements alive through the collections in the loop.
    cellpin pinned(makelist(cells));
    for (variable* cell : cells) {
        INFO(cell->getstring(true));
        variable* copy = cell->getcopy();
        // Without its own pin the copy could be freed by collect() before hasparts() is asked of
        // it below.
        cellpin keepcopy(copy);
        REQUIRE(*copy == *cell);
        // Each of these reads must answer for a missing block with an empty or default result
        // instead of creating the block.
        REQUIRE(cell->attributes().find("x") == nullptr);
        REQUIRE(cell->attributes().empty());
        REQUIRE(cell->listval().size() == 0);
        REQUIRE(cell->dictval().count(cell) == 0);
        REQUIRE(cell->funccode().empty());
        REQUIRE(cell->moduleparams().count("file") == 0);
        REQUIRE(cell->name() == "Unnamed Variable");
        REQUIRE(cell->modulefunc() == nullptr);
        REQUIRE_FALSE(cell->ismodule());
        REQUIRE_FALSE(cell->usesself());
        collect();
        // Checked last, so that an allocation by the copy, the comparison, a read or the
        // collection would show.
        REQUIRE_FALSE(cell->hasparts());
        REQUIRE_FALSE(copy->hasparts());
    }
    REQUIRE_FALSE(makestring("")->stringval.allocated());
}

TEST_CASE("copies of a text share its characters until one of them changes", "[values]") {
    const std::string text(1000, 'x');
    variable* original = makestring(text);
    variable* copy = original->getcopy();
    variable* whole = getallocvar();
    *whole = *original;
    // This compares addresses, not characters: equal pointers prove that the copy uses the same
    // buffer.
    REQUIRE(copy->stringval.c_str() == original->stringval.c_str());
    // Changing or replacing one leaves the others as they were.
    copy->stringval.edit() += "y";
    whole->stringval = "replaced";
    REQUIRE(original->stringval == text);
    REQUIRE(copy->stringval == text + "y");
    REQUIRE(whole->stringval == "replaced");
    variable* again = original->getcopy();
    // Emptying the cell that was copied from must leave the buffer intact for the copy still using
    // it.
    original->stringval = "";
    REQUIRE(again->stringval == text);
    REQUIRE(original->stringval.empty());
}

TEST_CASE("getcopy copies entries and attributes but shares list elements", "[values]") {
    variable* dict = makedict({{makestring("a"), makeint(1)},
                               {makestring("b"), makeint(2)},
                               {makestring("c"), makeint(3)}});
    variable* dictcopy = dict->getcopy();
    REQUIRE(dictcopy->dictval().size() == 3);
    REQUIRE(dictcopy->getstring(false) == "{D\"a\": 1, \"b\": 2, \"c\": 3}");
    for (auto& entry : dictcopy->dictval()) {
        // Lookup goes by key cell, not by text: the original has a key reading "a" too, yet the
        // count is 0 because the copy made new key cells.
        REQUIRE(dict->dictval().count(entry.first) == 0);
        for (auto& original : dict->dictval()) {
            REQUIRE(entry.second != original.second);
        }
    }

    variable* inner = makelist({});
    variable* outer = makelist({inner});
    variable* outercopy = outer->getcopy();
    REQUIRE(outercopy != outer);
    REQUIRE(outercopy->listval().at(0) == inner);
    // The element is the same cell in both lists, so a push through the copy is visible in the
    // inner list.
    outercopy->listval().at(0)->listval().push_back(makeint(1));
    REQUIRE(inner->listval().size() == 1);
}

TEST_CASE("getcopy of an object holding a method bound to it ends", "[values]") {
    variable* object = makekind(CUSTOM_CLASS);
    variable* method = makekind(CUSTOM_FUNC);
    // Object and method now refer to each other, so a copy that followed both links blindly would
    // never end. The copied method must be bound to the copied object, not to the original one.
    method->self = object;
    object->attributes()["m"] = method;
    variable* copy = object->getcopy();
    variable* methodcopy = copy->attributes().at("m");
    REQUIRE(methodcopy != method);
    REQUIRE(methodcopy->self == copy);
}

TEST_CASE("getcopy of anything but a function leaves the object it was read from behind",
          "[values]") {
    variable* object = makekind(CUSTOM_CLASS);
    object->attributes()["big"] = makelist({makeint(1), makeint(2)});
    for (variable* value : {makeint(1), makefloat(2.0f), makestring("x"), makekind(BUILTIN_LIST),
                            makekind(CUSTOM_CLASS)}) {
        INFO(value->identifier);
        value->self = object;
        // Counted after the value exists, so the only cell that may be added is the copy itself.
        // Copying the object through self as well would raise the count by more than one.
        const std::size_t before = heapcells();
        variable* copy = value->getcopy();
        CHECK(copy->self == nullptr);
        CHECK(heapcells() == before + 1);
    }
}

TEST_CASE("dict entries are ordered by when their key cells were made", "[values]") {
    // Made first but inserted second, and last in the alphabet, so neither insertion order nor
    // text order would give the expected result.
    variable* first = makestring("z");
    variable* second = makestring("a");
    variable* dict = makedict({{second, makeint(2)}, {first, makeint(1)}});
    REQUIRE(dict->getstring(false) == "{D\"z\": 1, \"a\": 2}");
}

TEST_CASE("contains compares entries by equality", "[values]") {
    std::vector<std::string> kinds = {BUILTIN_INT, BUILTIN_FLOAT, BUILTIN_STRING};
    REQUIRE(contains(kinds, BUILTIN_FLOAT));
    REQUIRE_FALSE(contains(kinds, BUILTIN_LIST));
}

TEST_CASE("text form and deep copy handle nesting of any depth", "[values]") {
    // Deep enough that one nested call per level could exhaust the call stack.
    const int depth = 100000;
    variable* list = makelist({});
    variable* dict = makedict();
    for (int i = 0; i < depth; ++i) {
        list = makelist({list});
        dict = makedict({{makestring("in"), dict}});
    }
    std::string text = list->getstring(false);
    // Each list adds "{L" and "}", three characters, and the innermost empty list counts too:
    // 100001 * 3 = 300003.
    REQUIRE(text.size() == static_cast<std::size_t>(depth + 1) * 3);
    REQUIRE(text.compare(0, 6, "{L{L{L") == 0);

    variable* copy = dict->getcopy();
    int copied = 0;
    // The walk ends at the innermost empty dict without counting it, which gives exactly the
    // depth.
    for (variable* at = copy; !at->dictval().empty(); at = at->dictval().begin()->second) {
        ++copied;
    }
    REQUIRE(copied == depth);
    // Unlike list elements, a dict held as a value is copied as well.
    REQUIRE(copy->dictval().begin()->second != dict->dictval().begin()->second);
}
