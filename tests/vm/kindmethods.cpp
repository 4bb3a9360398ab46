// Fetching the methods of a value's kind with OP_GETATTR: a fallback for names the value lacks,
// a new bound function value per fetch, and nothing stored in the value.
#include <catch2/catch.hpp>

#include "support/assembler.h"
#include "support/capture.h"
#include "support/runner.h"
#include "vm/lib/methods.h"

using namespace K4VM;
using testsupport::assembler;
using testsupport::bareroot;
using testsupport::bytes;
using testsupport::opclass;
using testsupport::opdict;
using testsupport::opfloat;
using testsupport::opint;
using testsupport::oplist;
using testsupport::opstring;
using testsupport::poptop;
using testsupport::reportcapture;
using testsupport::runmain;
using testsupport::vmreport;

namespace {

// Enters the value `operand` pushes, fetches `name` and calls it with `args` (given last
// first, as the compiler pushes them).
bytes callon(const bytes& operand, const std::string& name, std::vector<bytes> args = {}) {
    // Walks the arguments backwards so that the first one ends up nearest the top, then pushes the
    // operand above them. OP_GOINTOTOP takes the operand off the stack, so once the fetch is done
    // and OP_GOOUT has left the value, the method lies directly on its arguments, as OP_CALL
    // needs. For callon(opint(-7), "mod", {opint(3)}) the program pushes 3, pushes -7, enters it,
    // fetches "mod", leaves and calls with a count of 1.
    assembler code;
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
        code.op(OP_PUSHCONST, *arg);
    }
    return code.op(OP_PUSHCONST, operand)
        .op(OP_GOINTOTOP)
        .op(OP_GETATTR, opstring(name))
        .op(OP_GOOUT)
        .op(OP_CALL, opint(static_cast<std::int32_t>(args.size())))
        .code();
}

} // namespace

TEST_CASE("a value's kind supplies the methods it does not carry", "[methods]") {
    // The "mod" row fixes the sign rule: -7 mod 3 is 2, because -7 = -3 * 3 + 2, where the C++
    // operator % would give -1.
    auto [program, expected] = GENERATE(table<bytes, std::string>({
        {callon(opstring("abc"), "upper"), "\"ABC\""},
        {callon(opint(-7), "mod", {opint(3)}), "2"},
        {callon(oplist({opint(2), opint(1)}), "length"), "2"},
        {callon(opdict({{opstring("k"), opint(1)}}), "remove", {opstring("k")}), "1"},
        // The list's own "remove" (yielding the index) wins over any table.
        {callon(oplist({opint(2), opint(1)}), "remove", {opint(1)}), "1"},
    }));
    // Catch runs the whole body again for every row of GENERATE, so no row sees the root or the
    // stack of another.
    bareroot();
    runmain(program);
    REQUIRE(datastack.size() == 1);
    // The argument true quotes strings, which is why the first row expects quotes around ABC and
    // the numeric rows expect none.
    REQUIRE(poptop()->getstring(true) == expected);
}

TEST_CASE("every fetch of a kind method is a new function value bound to the value", "[methods]") {
    variable* root = bareroot();
    // The list is built by hand with just its kind name and no initlistvar(), so "length" has to
    // be found through the identifier.
    variable* list = getallocvar();
    list->identifier = BUILTIN_LIST;
    root->attributes()["items"] = list;
    // Taken before the run, so that a fetch which stored its function in the list would show up as
    // a larger count at the end.
    std::size_t attributes = list->attributes().size();
    runmain(assembler()
                .op(OP_GETATTR, opstring("items"))
                .op(OP_GOINTOTOP)
                .op(OP_GETATTR, opstring("length"))
                .op(OP_GETATTR, opstring("length"))
                .op(OP_GOOUT)
                .code());
    // The stack gives back the later fetch first.
    variable* second = poptop();
    variable* first = poptop();
    // The bound value lives in the function cell's `self`, so two fetches that shared one cell
    // could not be bound to two different values.
    REQUIRE(first != second);
    REQUIRE(first->ismodule());
    REQUIRE(first->self == list);
    REQUIRE(second->self == list);
    REQUIRE(list->attributes().size() == attributes);
}

// List "a" has one element and list "b" has three, so the result tells which list the kept method
// works on. If the second fetch reused the first function cell, it would bind that cell to "b" and
// the call would yield 3 instead of 1.
TEST_CASE("a kept kind method stays bound to the value it was fetched from", "[methods]") {
    variable* root = bareroot();
    runmain(assembler()
                .op(OP_PUSHCONST, oplist({opint(1)}))
                .op(OP_STORELOCAL, opstring("a"))
                .op(OP_PUSHCONST, oplist({opint(1), opint(2), opint(3)}))
                .op(OP_STORELOCAL, opstring("b"))
                .op(OP_GETATTR, opstring("a"))
                .op(OP_GOINTOTOP)
                .op(OP_GETATTR, opstring("length"))
                .op(OP_GOOUT)
                .op(OP_STORELOCAL, opstring("size"))
                .op(OP_GETATTR, opstring("b"))
                .op(OP_GOINTOTOP)
                .op(OP_GETATTR, opstring("length"))
                .op(OP_GOOUT)
                .op(OP_POP)
                .op(OP_LOADLOCAL, opstring("size"))
                .op(OP_CALL, opint(0))
                .code());
    REQUIRE(datastack.size() == 1);
    REQUIRE(poptop()->intval == 1);
    // A local stored by the main body becomes an attribute of the root.
    REQUIRE(root->attributes().count("size") == 1);
}

TEST_CASE("a name in no table of the value's kind is reported as before", "[methods]") {
    // "upper" works on a text and "length" on a list in the first test, yet here they fail on a
    // list and a class: the kind of the value decides which names are found.
    auto [operand, name] = GENERATE(table<bytes, std::string>({
        {opstring("abc"), "nope"},
        {opstring("abc"), "sort"},
        {opint(1), "floor"},
        {oplist({}), "upper"},
        {opclass(), "length"},
    }));
    bareroot();
    reportcapture reports;
    // The failing fetch is the last instruction, so the program needs no OP_GOOUT.
    runmain(assembler()
                .op(OP_PUSHCONST, operand)
                .op(OP_GOINTOTOP)
                .op(OP_GETATTR, opstring(name))
                .code());
    REQUIRE(reports.text() ==
            vmreport("Attempted to get attribute of class even tho it does not exist: " + name));
    // The entered value was already taken off the stack, and a failed fetch pushes nothing in its
    // place.
    REQUIRE(datastack.empty());
}

TEST_CASE("a method table's results column is what a call of the method leaves", "[methods]") {
    // Each row's method is called on a value it works on, with two arguments that every one
    // of them accepts (a surplus argument is ignored).
    struct kind {
        bytes value;
        std::vector<const methodtable*> tables;
    };
    // The argument 1 fits the values: it is an element and a valid index of the list {3, 1}, and a
    // key of the dict, so methods that look something up find it.
    const kind kinds[] = {
        {opstring("12"), {&textmethods()}},
        {opint(7), {&integermethods()}},
        {opfloat(2, 5), {&floatmethods()}},
        {oplist({opint(3), opint(1)}), {&listmethods(), &attachedlistmethods()}},
        {opdict({{opint(1), opint(2)}}), {&dictmethods(), &attacheddictmethods()}},
    };
    for (const kind& k : kinds) {
        for (const methodtable* table : k.tables) {
            for (const kindmethod& row : *table) {
                INFO("method " << row.name);
                // These are plain loops, not GENERATE, so the machine is set up again by hand for
                // every row; otherwise cells left by one method would be counted for the next.
                bareroot();
                runmain(callon(k.value, row.name, {opint(1), opint(1)}));
                // Checked before the count, because a call that ended in a report could leave an
                // empty stack and so pass for a method with no results.
                REQUIRE_FALSE(stopped());
                REQUIRE(datastack.size() == static_cast<std::size_t>(row.results));
            }
        }
    }
}
