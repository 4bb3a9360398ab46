// Decoded blocks: code read ahead runs as its bytes would, the copies left out are the ones
// nobody could tell apart, and a body's layer sees what a copy of its map would hold.
#include <catch2/catch.hpp>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "support/assembler.h"
#include "support/capture.h"
#include "support/runner.h"
#include "vm/interpreter.h"
#include "vm/measure.h"

using namespace K4VM;
using testsupport::assembler;
using testsupport::bareroot;
using testsupport::opfunc;
using testsupport::opint;
using testsupport::opstring;
using testsupport::poptop;
using testsupport::reportcapture;
using testsupport::runmain;
using testsupport::vmreport;

// Each section mixes code that can be decoded in advance with a case where decoding must not
// change the outcome: the values, the moment of failure, the measured size or the report.
TEST_CASE("a block decodes what it can read ahead and runs the rest from its bytes",
          "[codeblock]") {
    bareroot();
    SECTION("an operand that is not read ahead runs as its bytes say") {
        // A name given as an integer, and a constant list, between decoded instructions.
        runmain(assembler()
                    .op(OP_PUSHCONST, opint(4))
                    .op(OP_STOREGLOBAL, opint(5))
                    .op(OP_LOADGLOBAL, opstring("5"))
                    .op(OP_PUSHCONST, testsupport::oplist({opint(1)}))
                    .op(OP_POP)
                    .op(OP_PUSHCONST, opint(1))
                    .op(OP_ADD)
                    .code());
        REQUIRE_FALSE(stopped());
        // The 4 is stored under the name "5", the text of the integer operand, and loaded again by
        // that text. The list is pushed and popped without effect, and 4 + 1 gives 5.
        REQUIRE(poptop()->intval == 5);
    }
    SECTION("a broken operand fails when it is reached, after the code before it ran") {
        reportcapture reports;
        testsupport::bytes code =
            assembler().op(OP_PUSHCONST, opint(7)).op(OP_STOREGLOBAL, opstring("a")).code();
        // Appends an integer constant that is cut off two bytes after its tag. Reading ahead meets
        // it before anything has run, yet the error must wait until execution gets there.
        code.insert(code.end(), {OP_PUSHCONST, TAG_INT, 0, 0});
        runmain(code);
        // The store in front of the broken constant took effect, so the failure was not moved to
        // the start of the block.
        REQUIRE(globalvars.at("a")->intval == 7);
        REQUIRE(reports.text() == vmreport("Unexpected end of code."));
    }
    SECTION("cells of one text constant share its text and are measured as the bytes make it") {
        // Long enough that std::string has to allocate for it, so that sharing the text or copying
        // it makes a difference to memory.
        const std::string text = "a text longer than a short string keeps in place";
        runmain(assembler()
                    .op(OP_PUSHCONST, opstring(text))
                    .op(OP_STOREGLOBAL, opstring("a"))
                    .op(OP_PUSHCONST, opstring(text))
                    .op(OP_STOREGLOBAL, opstring("b"))
                    .code());
        REQUIRE_FALSE(stopped());
        variable* a = globalvars.at("a");
        variable* b = globalvars.at("b");
        // Sharing stops at the text: two pushes still make two cells, and a change to one variable
        // does not replace the other.
        REQUIRE(a != b);
        REQUIRE(a->stringval == text);
        REQUIRE(b->stringval == text);
        // The same operand read from its bytes, a character at a time.
        codecursor bytes = codecursor::of(opstring(text));
        variable read;
        REQUIRE(decodeoperand(bytes, read));
        REQUIRE(read.stringval == text);
        // The size counted for a cell must not depend on whether its text is shared, or the same
        // program would measure differently when decoded ahead than when read from its bytes.
        REQUIRE(cellbytes(*a) == cellbytes(read));
        REQUIRE(cellbytes(*b) == cellbytes(read));
    }
    SECTION("a data stack that lacks a value gets the report of the bytes") {
        reportcapture reports;
        runmain(assembler().op(OP_STOREGLOBAL, opstring("a")).code());
        REQUIRE(reports.text() == vmreport("Data stack is empty."));
    }
}

TEST_CASE("copies are left out only where no two holders share a value cell", "[codeblock]") {
    bareroot();
    // "b = a" and "Gy = Gx" hand an existing cell to a second name and need a copy, while the sums
    // produce a new cell that nobody else holds. A leading G makes the name a global, stored
    // without the G.
    runmain(K4Compiler::compilecode("a = 5\n"
                                    "b = a\n"
                                    "c = (a+1)\n"
                                    "Gx = 1\n"
                                    "Gy = Gx\n"
                                    "Gz = (Gx+Gy)\n",
                                    0));
    REQUIRE_FALSE(stopped());
    const attributemap& root = progroot->attributes();
    // Had the copy been left out here, both names would hold one cell, and changing the value in
    // place through one would show through the other.
    REQUIRE(root.at("a") != root.at("b"));
    REQUIRE(root.at("b")->intval == 5);
    REQUIRE(root.at("c")->intval == 6);
    REQUIRE(globalvars.at("x") != globalvars.at("y"));
    REQUIRE(globalvars.at("z")->intval == 2);
    // The root's attribute and the top-level local are two cells.
    for (const char* name : {"a", "b", "c"}) {
        CAPTURE(name);
        // A top-level store fills two holders, the current map and the root's attributes, so even
        // the new cell from a + 1 must not be put into both.
        REQUIRE(databasestack.top().at(name) != root.at(name));
    }
}

TEST_CASE("a body's layer sees the map below it and drops its own names", "[codeblock]") {
    bareroot();
    databasestack.top()["a"] = makeint(1);
    databasestack.top()["b"] = makeint(2);
    // The body stores its own b, reads a, which exists only in the map below, and then asks for
    // all locals as a dict. That covers a write, a lookup that falls through and a listing of both
    // levels.
    runmain(assembler()
                .op(OP_PUSHCONST, opint(1))
                .op(OP_IF, opfunc(assembler()
                                      .op(OP_PUSHCONST, opint(3))
                                      .op(OP_STORELOCAL, opstring("b"))
                                      .op(OP_LOADLOCAL, opstring("a"))
                                      .op(OP_LOCALSDICT)
                                      .code()))
                .code());
    REQUIRE_FALSE(stopped());
    // The listing merges the two levels: a comes from below, and b appears once, with the body's 3
    // hiding the 2 beneath it.
    REQUIRE(poptop()->getstring(true) == "{D\"a\": 1, \"b\": 3}");
    REQUIRE(poptop()->intval == 1);
    REQUIRE(databasestack.size() == 1);
    // The body's b = 3 went away with its layer, so the map below still has its own value.
    REQUIRE(databasestack.top().at("b")->intval == 2);
}

TEST_CASE("a map's stamp changes exactly when it gains or loses a name", "[codeblock]") {
    namemap names{{"a", nullptr}};
    // Runs one operation on names and tells whether the stamp moved. The map is captured by
    // reference, so the operations build on each other and their order matters.
    auto changes = [&names](auto&& change) {
        const std::uint64_t before = names.stamp();
        change();
        return names.stamp() != before;
    };
    variable cell;
    REQUIRE(changes([&] { names["b"] = &cell; }));
    // Replacing the cell under a known name keeps the set of names, so the stamp stays and an
    // entry found earlier remains usable.
    REQUIRE_FALSE(changes([&] { names["b"] = nullptr; }));
    REQUIRE_FALSE(changes([&] { names.find("a")->second = &cell; }));
    // "a" is already there, so emplace inserts nothing and the stamp must not move.
    REQUIRE_FALSE(changes([&] { names.emplace("a", nullptr); }));
    REQUIRE(changes([&] { names.emplace("c", nullptr); }));
    REQUIRE_FALSE(changes([&] { names.erase("z"); }));
    REQUIRE(changes([&] { names.erase("c"); }));
    // "a" and "b" are left at this point; erasing by iterator has to count as a loss just like
    // erasing by name.
    REQUIRE(changes([&] { names.erase(names.begin()); }));
    REQUIRE(changes([&] { names = namemap{{"a", nullptr}}; }));
    REQUIRE(changes([&] { names.clear(); }));
    // A copy is another map: no stamp is shared.
    namemap copy = names;
    // Both maps are empty here after clear(), and still the stamps differ: equal contents do not
    // make two maps interchangeable for whoever remembers a stamp.
    REQUIRE(copy.stamp() != names.stamp());
}

// Applies the same random operations to a namemap and to a std::map ordered by nameorder, which
// serves as the model, and compares the two as they go.
TEST_CASE("a map of names finds and orders its names as a tree of texts does", "[codeblock]") {
    // Names that share prefixes, differ only in bytes above 0x7f or in length, and enough of
    // them to pass from a walked map to a hashed one and back.
    std::vector<std::string> pool = {"",
                                     "a",
                                     "b",
                                     "ab",
                                     "arg0",
                                     "arg10",
                                     "arg1",
                                     "\xff",
                                     "\x80"
                                     "a"};
    // 7 and 60 share no factor, so i * 7 % 60 takes each value from 0 to 59 once, in the order 0,
    // 7, 14 and so on. The names are distinct but do not arrive sorted.
    for (int i = 0; i < 60; ++i) {
        pool.push_back("name" + std::to_string(i * 7 % 60));
    }
    // The fixed seed makes every run take the same steps, so a failure can be repeated.
    std::mt19937 random(20261218);
    variable cells[4];
    namemap names;
    std::map<std::string, variable*, nameorder> expected;
    auto same = [&] {
        // The sizes must agree before the walk, because the loop advances want without checking it
        // against the end.
        REQUIRE(names.size() == expected.size());
        auto want = expected.begin();
        for (const auto& entry : names) {
            REQUIRE(entry.first == want->first);
            REQUIRE(entry.second == want->second);
            ++want;
        }
        // Looks up the whole pool, including names that are absent right now, so a lookup that
        // wrongly finds an erased name is caught too.
        for (const std::string& name : pool) {
            const auto* entry = names.find(name);
            REQUIRE((entry != nullptr) == (expected.count(name) == 1));
            if (entry != nullptr) {
                REQUIRE(entry->second == expected.at(name));
            }
        }
    };
    for (int step = 0; step < 1500; ++step) {
        const std::string& name = pool[random() % pool.size()];
        variable* cell = &cells[random() % 4];
        switch (random() % 4) {
        case 0:
            names[name] = cell;
            expected[name] = cell;
            break;
        case 1:
            // try_emplace keeps the cell of a name that is already present; comparing .second
            // checks that both maps agree on whether the name was new.
            REQUIRE(names.try_emplace(name, cell).second ==
                    expected.try_emplace(name, cell).second);
            break;
        case 2:
            REQUIRE(names.erase(name) == expected.erase(name));
            break;
        default: {
            // Copies the map and moves the copy back. The model has no matching step, since the
            // contents must come through unchanged.
            namemap copy = names;
            names = std::move(copy);
            break;
        }
        }
        if (step % 50 == 0) {
            same();
        }
    }
    same();
    // Erases in an order unrelated to the insertions until the map is empty, comparing after every
    // step, so a change of layout on the way down cannot lose or reorder names unnoticed.
    std::shuffle(pool.begin(), pool.end(), random);
    for (const std::string& name : pool) {
        REQUIRE(names.erase(name) == expected.erase(name));
        same();
    }
}

TEST_CASE("a name instruction finds what a search would find as names come and go", "[codeblock]") {
    bareroot();
    runmain(K4Compiler::compilecode("def f() {\n"
                                    "    return v\n"
                                    "}\n"
                                    "def g() {\n"
                                    "    return Gv\n"
                                    "}\n",
                                    0));
    REQUIRE_FALSE(stopped());
    // The same function cells are called by every run, so their bodies keep what they found:
    // f finds v among the root's attributes, g among the globals.
    auto call = [](const std::string& function) {
        runmain(K4Compiler::compilecode("Gr = " + function + "()\n", 0));
        return stopped() ? nullptr : globalvars.at("r");
    };
    const auto function = GENERATE(as<std::string>{}, "f", "g");
    CAPTURE(function);
    // The writable view is taken for each change, after the runs' collections, as the write
    // barrier asks.
    auto names = [&function]() -> namemap& {
        return function == "f" ? progroot->attributes().get() : globalvars;
    };
    names()["v"] = makeint(1);
    REQUIRE(call(function)->intval == 1);
    // Another cell under the same name.
    names()["v"] = makeint(2);
    // The function has already found v once. Replacing the cell leaves the entry in place, so it
    // must read the cell through the entry and not return the one it saw before.
    REQUIRE(call(function)->intval == 2);
    // The name gone: a stale entry would read a freed node.
    reportcapture reports;
    // Erasing the name changes the set of names, so what the function remembered no longer holds:
    // it has to search again and report the name as missing.
    names().erase("v");
    REQUIRE(call(function) == nullptr);
    REQUIRE(reports.text() == vmreport(function == "f" ? "Local variable not found: v"
                                                       : "Global variable not found: v"));
}
