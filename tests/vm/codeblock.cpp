// Decoded blocks: code read ahead runs as its bytes would, the copies left out are the ones
// nobody could tell apart, and a body's layer sees what a copy of its map would hold.
#include <catch2/catch.hpp>

#include "compiler/compiler.h"
#include "support/assembler.h"
#include "support/capture.h"
#include "support/runner.h"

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
        REQUIRE(poptop()->intval == 5);
    }
    SECTION("a broken operand fails when it is reached, after the code before it ran") {
        reportcapture reports;
        testsupport::bytes code =
            assembler().op(OP_PUSHCONST, opint(7)).op(OP_STOREGLOBAL, opstring("a")).code();
        code.insert(code.end(), {OP_PUSHCONST, TAG_INT, 0, 0});
        runmain(code);
        REQUIRE(globalvars.at("a")->intval == 7);
        REQUIRE(reports.text() == vmreport("Unexpected end of code."));
    }
    SECTION("a data stack that lacks a value gets the report of the bytes") {
        reportcapture reports;
        runmain(assembler().op(OP_STOREGLOBAL, opstring("a")).code());
        REQUIRE(reports.text() == vmreport("Data stack is empty."));
    }
}

TEST_CASE("copies are left out only where no two holders share a value cell", "[codeblock]") {
    bareroot();
    runmain(K4Compiler::compilecode("a = 5\n"
                                    "b = a\n"
                                    "c = (a+1)\n"
                                    "Gx = 1\n"
                                    "Gy = Gx\n"
                                    "Gz = (Gx+Gy)\n",
                                    0));
    REQUIRE_FALSE(stopped());
    const attributemap& root = progroot->attributes();
    REQUIRE(root.at("a") != root.at("b"));
    REQUIRE(root.at("b")->intval == 5);
    REQUIRE(root.at("c")->intval == 6);
    REQUIRE(globalvars.at("x") != globalvars.at("y"));
    REQUIRE(globalvars.at("z")->intval == 2);
    // The root's attribute and the top-level local are two cells.
    for (const char* name : {"a", "b", "c"}) {
        CAPTURE(name);
        REQUIRE(databasestack.top().at(name) != root.at(name));
    }
}

TEST_CASE("a body's layer sees the map below it and drops its own names", "[codeblock]") {
    bareroot();
    databasestack.top()["a"] = makeint(1);
    databasestack.top()["b"] = makeint(2);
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
    REQUIRE(poptop()->getstring(true) == "{D\"a\": 1, \"b\": 3}");
    REQUIRE(poptop()->intval == 1);
    REQUIRE(databasestack.size() == 1);
    REQUIRE(databasestack.top().at("b")->intval == 2);
}
