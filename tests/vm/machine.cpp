// Machine state: the error report with its dump, the end-of-program message, the integrity
// check and the navigation functions on empty stacks.
#include <catch2/catch.hpp>

#include "support/capture.h"

using namespace K4VM;
using testsupport::reportcapture;
using testsupport::streamcapture;
using testsupport::vmreport;

namespace {

// Sets just the name and the identifier, the two things the call trace prints about a cell.
variable* named(const std::string& name, const std::string& kind) {
    variable* cell = getallocvar();
    cell->setname(name);
    cell->identifier = kind;
    return cell;
}

// A machine as a program run leaves it: one map, the root on callstack and calltrace.
void rootscope() {
    // The stacks are shared by all test cases, so they are reset first; otherwise leftovers would
    // appear in the dumps.
    resetstacks();
    variable* root = named("PROGRAM_ROOT", BUILTIN_FUNC);
    progroot = root;
    databasestack.push(localmap());
    callstack.push(root);
    calltrace.push(root);
}

} // namespace

TEST_CASE("the error report dumps code and call trace unless silent", "[machine]") {
    rootscope();
    // The dump prints the bytes in hexadecimal without leading zeros: OP_PUSHCONST as e, TAG_INT
    // as 0, then the four bytes after them.
    loadprogram({OP_PUSHCONST, TAG_INT, 0, 0, 0, 1});
    SECTION("at the top level") {
        reportcapture reports(false);
        error("Unknown instruction.", false);
        REQUIRE(reports.text() == "KOLV 4 VM error: Unknown instruction.\n"
                                  "Codestack: \n"
                                  "e 0 0 0 0 1 \n"
                                  "-------------------------\n"
                                  "\n"
                                  "Calltrace: \n"
                                  "  > PROGRAM_ROOT\n");
        // Writing the full report empties both the code stack and the call trace, so a later
        // report cannot repeat these entries.
        REQUIRE(codestack.empty());
        REQUIRE(calltrace.empty());
    }
    SECTION("inside nested calls, within a module") {
        calltrace.push(named("Unnamed Variable", CUSTOM_FUNC));
        calltrace.push(named("inner", CUSTOM_FUNC));
        // This second program lies above the first, so its single byte, 10, is dumped first and
        // the six bytes of the other follow.
        loadprogram({OP_RETURN});
        reportcapture reports(false);
        error("No such arg: arg0", true);
        // The trace runs from the innermost call outwards: the top entry is marked > and shows its
        // name only, the bottom one is marked <, and those between get /\. With a single entry, as
        // in the section above, only the > line appears.
        REQUIRE(reports.text() == "KOLV 4 VM error within module: No such arg: arg0\n"
                                  "Codestack: \n"
                                  "10 \n"
                                  "-------------------------\n"
                                  "e 0 0 0 0 1 \n"
                                  "-------------------------\n"
                                  "\n"
                                  "Calltrace: \n"
                                  "  > inner\n"
                                  "/\\ Unnamed Variable of identifier: CUSTOM_FUNC\n"
                                  "  < PROGRAM_ROOT of identifier: BUILTIN_FUNC\n");
    }
    SECTION("silent: the first line only, the code stack emptied all the same") {
        reportcapture reports(true);
        error("Unknown instruction.", false);
        REQUIRE(reports.text() == vmreport("Unknown instruction."));
        REQUIRE(codestack.empty());
        // Unlike the full dump, a silent report leaves the call trace alone, so the root is still
        // there.
        REQUIRE(calltrace.size() == 1);
        REQUIRE(stopped());
    }
}

TEST_CASE("exitprogram writes the end message with the code on top", "[machine]") {
    // Only an int on top counts as an exit code. The float 3.0 and the text "3" give the plain
    // message, as does an empty data stack, which the null row stands for.
    auto [top, message] = GENERATE_REF(table<variable*, std::string>({
        {makeint(3), "\n<KOLV 4> Program finished with code 3\n"},
        {makefloat(3.0f), "\n<KOLV 4> Program finished.\n"},
        {makestring("3"), "\n<KOLV 4> Program finished.\n"},
        {nullptr, "\n<KOLV 4> Program finished.\n"},
    }));
    rootscope();
    if (top != nullptr) {
        datastack.push(top);
    }
    reportcapture reports(false);
    {
        streamcapture out(std::cout);
        exitprogram();
        REQUIRE(out.text() == message);
    }
    // exitprogram looks at the top cell without popping it.
    REQUIRE(datastack.size() == (top != nullptr ? 1u : 0u));

    // With silent set, not even the end message is written.
    silent = true;
    streamcapture quiet(std::cout);
    exitprogram();
    REQUIRE(quiet.text().empty());
}

TEST_CASE("integritycheck reports each empty stack", "[machine]") {
    rootscope();
    // An empty code stack is itself a panic, so a program has to be loaded for each section to
    // have just one stack empty.
    loadprogram({OP_NOP});
    SECTION("all present: nothing") {
        reportcapture reports;
        integritycheck();
        REQUIRE(reports.text().empty());
    }
    SECTION("empty code stack: a panic") {
        codestack = codestackt();
        reportcapture reports;
        integritycheck();
        // The text is compared exactly, so the run of spaces before the line break is part of the
        // message.
        REQUIRE(
            reports.text() ==
            vmreport("\nVM panic!\nCodestack size = 0, this is not supposed to happen.      \n"));
    }
    SECTION("empty call stack: a panic") {
        callstack = scopestack();
        reportcapture reports;
        integritycheck();
        REQUIRE(
            reports.text() ==
            vmreport("\nVM panic!\nCallstack size = 0, did you go out of root?                \n"));
    }
    SECTION("empty map stack: a panic") {
        databasestack = mapstack();
        reportcapture reports;
        integritycheck();
        REQUIRE(
            reports.text() ==
            vmreport(
                "\nVM panic!\nDatabasestack size = 0, did you go out of root?                \n"));
    }
    SECTION("empty call trace: a warning, not a report") {
        calltrace = scopestack();
        reportcapture reports;
        integritycheck();
        REQUIRE(reports.text() == "-----------------------------\n"
                                  "Calltrace stack size is 0.\n"
                                  "The vm will keep running tho.\n"
                                  "This is just a warning.\n"
                                  "-----------------------------\n");
        // The warning comes without the header of a report and does not stop the machine.
        REQUIRE_FALSE(stopped());
    }
}

TEST_CASE("popping empty stacks and leaving the root scope are reported", "[machine]") {
    // Nothing is pushed beforehand: the sections rely on the machine's stacks being empty.
    reportcapture reports;
    SECTION("gettopvar") {
        REQUIRE(moduleapi::gettopvar() == nullptr);
        REQUIRE(reports.text() == vmreport("Data stack is empty."));
    }
    SECTION("memory") {
        REQUIRE(popmemory() == nullptr);
        REQUIRE(reports.text() == vmreport("Memory stack is empty."));
    }
    SECTION("goout") {
        // With no map to leave, goout must report instead of popping, since there is nothing to
        // take off databasestack.
        moduleapi::goout();
        REQUIRE(reports.text() == vmreport("Cannot go out of the root scope."));
        REQUIRE(databasestack.empty());
    }
    SECTION("a missing attribute yields null and adds nothing") {
        variable* object = getallocvar();
        // The lookup must not create the entry, as operator[] on a map would; hence the check that
        // attributes() is still empty.
        REQUIRE(moduleapi::getattribute(object, "nope") == nullptr);
        REQUIRE(object->attributes().empty());
        REQUIRE(reports.text() ==
                vmreport("Attempted to get attribute of class even tho it does not exist: nope"));
    }
}

TEST_CASE("gettopvar yields a fresh copy of a value each time", "[machine]") {
    variable* number = makeint(9);
    datastack.push(number);
    // The same cell is pushed twice, yet the two pops yield different cells, so changing one
    // result reaches neither the other nor number.
    datastack.push(number);
    variable* first = moduleapi::gettopvar();
    variable* second = moduleapi::gettopvar();
    REQUIRE(first != number);
    REQUIRE(second != first);
    REQUIRE(second->intval == 9);
    REQUIRE(datastack.empty());
}

TEST_CASE("code emptied by reports stays alive until the machine is reset", "[machine]") {
    // An instruction that reported may still hold its code; later reports (a panic after a
    // program left the root, say) must not move it.
    loadprogram({OP_NOP, OP_RETURN});
    codecursor& running = codestack.top();
    reportcapture reports;
    // The first round empties the code stack and the other 99 report with it already empty.
    for (int i = 0; i < 100; ++i) {
        error("Unknown instruction.", false);
    }
    REQUIRE(codestack.empty());
    // running still refers to an entry that has left the stack. Reading it is valid only because
    // the emptied code is kept; both bytes are there, and the cursor still stands on the first.
    REQUIRE(running.size() == 2);
    REQUIRE(running.top() == OP_NOP);
}

TEST_CASE("the machine's stacks take and give at the top and are walked bottom first",
          "[machine]") {
    variable* a = makeint(1);
    variable* b = makeint(2);
    variable* c = makeint(3);
    cellstack cells;
    REQUIRE(cells.empty());
    cells.push(a);
    cells.push(b);
    cells.push(c);
    REQUIRE(cells.size() == 3);
    REQUIRE(cells.top() == c);
    REQUIRE(cells.bottom() == a);
    // Iteration starts at the bottom, so a, pushed first, comes first; the reverse iterators start
    // at the top, the order the call trace is printed in.
    REQUIRE(std::vector<variable*>(cells.begin(), cells.end()) == std::vector<variable*>{a, b, c});
    REQUIRE(std::vector<variable*>(cells.rbegin(), cells.rend()) ==
            std::vector<variable*>{c, b, a});
    REQUIRE(cells[1] == b);
    // A copy has entries of its own: the pop below shortens cells to 2 and leaves copy at 3.
    cellstack copy = cells;
    cells.pop();
    REQUIRE(cells.top() == b);
    REQUIRE(copy.size() == 3);
    cells.clear();
    REQUIRE(cells.empty());
}

TEST_CASE("a local map stays in place while maps are pushed above it", "[machine]") {
    // A reference to a map stays valid while calls and bodies run above it.
    mapstack maps;
    maps.push(localmap());
    // The reference is taken before the pushes. A container that moves its elements as it grows,
    // such as std::vector, would leave it dangling.
    localmap& bottom = maps.top();
    bottom["x"] = makeint(1);
    for (int i = 0; i < 10000; ++i) {
        maps.push(localmap::layer());
    }
    REQUIRE(&maps.bottom() == &bottom);
    REQUIRE(bottom.count("x") == 1);
    // x is bound in the bottom map alone, so findlocal has to reach down through all 10000 layers
    // to find it.
    REQUIRE(findlocal(maps, "x") == bottom["x"]);
}

TEST_CASE("a top-level name is a root attribute, else a global, else a local of the program",
          "[machine]") {
    variable* root = getallocvar();
    variable* ra = makeint(1);
    variable* rb = makeint(2);
    variable* gb = makeint(3);
    variable* gc = makeint(4);
    variable* lc = makeint(5);
    variable* ld = makeint(6);
    root->attributes()["a"] = ra;
    root->attributes()["b"] = rb;
    // b is bound both in the root and here, c both here and in the bottom map, each time to
    // different cells, so the result shows which place wins.
    const namemap globals{{"b", gb}, {"c", gc}};
    mapstack maps;
    maps.push(localmap(namemap{{"c", lc}, {"d", ld}}));
    // e is bound only in this upper map, and its row expects null: a top-level lookup reads the
    // bottom map and no map above it.
    maps.push(localmap(namemap{{"e", makeint(7)}}));
    struct row {
        const variable* root;
        const char* name;
        const variable* bound;
    };
    // Without a root the search starts at the globals: b then gives gb instead of rb, and a, an
    // attribute of the root only, gives null.
    const std::vector<row> rows = {
        {root, "a", ra},      {root, "b", rb},         {root, "c", gc},    {root, "d", ld},
        {root, "e", nullptr}, {nullptr, "a", nullptr}, {nullptr, "b", gb}, {nullptr, "d", ld},
    };
    for (const row& r : rows) {
        INFO(r.name << (r.root != nullptr ? " with a root" : " without a root"));
        // CHECK goes on after a failure, so one run shows every row that is wrong.
        CHECK(findtoplevel(maps, r.root, globals, r.name) == r.bound);
    }
}
