// Round trips: compile a snippet, run it on a freshly reset machine with a new program root,
// and check what it left in the globals and wrote through the root's "stdout" object.
#include "compiler/compiler.h"
#include "support/machinerun.h"
#include "support/scratchdir.h"
#include "vm/vm.h"

#include <catch2/catch.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using K4Compiler::bytelist;
using K4Compiler::compilecode;

using testsupport::machinerun;

// Operators apply strictly from left to right, so (1+2*3) is (1+2)*3 = 9, and two integers divide
// to an integer, 7/2 = 3. Rows such as 10-4 and 7/2 show the operand order because swapped
// operands would change their result.
TEST_CASE("compiled arithmetic takes the left operand first", "[roundtrip]") {
    struct row {
        std::string expression;
        std::string expected; // the result's text, strings quoted
    };
    const row rows[] = {
        {"(10-4)", "6"},
        {"(7/2)", "3"},
        {"(1+2*3)", "9"}, // no precedence
        {"(\"ab\"+\"cd\")", "\"abcd\""},
        {"(0-0.5)", "-0.500000"},
        {"(2!!<!1)", "1"}, // "!!<!" holds when left > right
        {"(1!!>!2)", "1"}, // "!!>!" holds when left < right
        {"(3!!==!3)", "1"},
        {"(6!!xor!3)", "5"},
        {"!0", "1"},
        {"a+b+c", "6"}, // each term once: one value left
    };
    for (const row& r : rows) {
        INFO("expression: " << r.expression);
        // The G in front of r selects a global store under the bare name r, hence the read through
        // run.global("r").
        machinerun run(compilecode("a = 1\nb = 2\nc = 3\nGr = " + r.expression, 0));
        CHECK(run.errors.empty());
        CHECK(run.global("r")->getstring(true) == r.expected);
        // A surplus operand could stay on the stack and still leave r correct, so the stack is
        // checked apart from the value.
        CHECK(K4VM::datastack.empty());
    }
}

TEST_CASE("compiled number literals keep their value and sign", "[roundtrip]") {
    struct row {
        std::string term;
        std::string kind;
        float value;
    };
    // The border rows count digits with the point removed: 1677721.5 gives 16777215, just below
    // 2^24, 1677721.6 gives exactly 2^24, and 16777.217 gives 2^24 + 1. 0.0000000003 has ten
    // fraction digits, the row after it eleven. The last three rows are single precision's largest
    // finite value, its smallest subnormal and its smallest normal value, negated.
    const row rows[] = {
        {"42", K4VM::BUILTIN_INT, 42},
        {"-7", K4VM::BUILTIN_INT, -7},
        {"1.5", K4VM::BUILTIN_FLOAT, 1.5f},
        {"-2.5", K4VM::BUILTIN_FLOAT, -2.5f},
        {"-0.5", K4VM::BUILTIN_FLOAT, -0.5f},
        {"-0.0", K4VM::BUILTIN_FLOAT, -0.0f},
        // Every digit counts: the value is the text's in single precision.
        {"-0.05", K4VM::BUILTIN_FLOAT, -0.05f},
        {"1.05", K4VM::BUILTIN_FLOAT, 1.05f},
        {"2.99", K4VM::BUILTIN_FLOAT, 2.99f},
        {"2.49", K4VM::BUILTIN_FLOAT, 2.49f},
        {"-3.14159", K4VM::BUILTIN_FLOAT, -3.14159f},
        {"0.000001", K4VM::BUILTIN_FLOAT, 0.000001f},
        {"123456789.25", K4VM::BUILTIN_FLOAT, 123456789.25f},
        {"2147483646.0", K4VM::BUILTIN_FLOAT, 2147483646.0f},
        {"0.123456789012", K4VM::BUILTIN_FLOAT, 0.123456789012f},
        // Either side of the digits (2^24) and fraction digits (10) a short text may have.
        {"0.1", K4VM::BUILTIN_FLOAT, 0.1f},
        {".5", K4VM::BUILTIN_FLOAT, 0.5f},
        {"5.", K4VM::BUILTIN_FLOAT, 5.0f},
        {"-.25", K4VM::BUILTIN_FLOAT, -0.25f},
        {"8.000001", K4VM::BUILTIN_FLOAT, 8.000001f},
        {"16777.217", K4VM::BUILTIN_FLOAT, 16777.217f},
        {"1677721.5", K4VM::BUILTIN_FLOAT, 1677721.5f},
        {"1677721.6", K4VM::BUILTIN_FLOAT, 1677721.6f},
        {"0.0000000003", K4VM::BUILTIN_FLOAT, 0.0000000003f},
        {"0.00000000003", K4VM::BUILTIN_FLOAT, 0.00000000003f},
        {"340282346638528859811704183484516925440.0", K4VM::BUILTIN_FLOAT, 3.40282346639e38f},
        {"0.0000000000000000000000000000000000000000000014", K4VM::BUILTIN_FLOAT, 1.4e-45f},
        {"-0.0000000000000000000000000000000000000117549435", K4VM::BUILTIN_FLOAT,
         -1.17549435e-38f},
    };
    for (const row& r : rows) {
        INFO("term: " << r.term);
        // Works below the statement level: the code of the bare term is joined to the code of a
        // store. The term has to come first, since the store takes the value it pushes.
        bytelist program = K4Compiler::handlerawget(r.term);
        const bytelist store = K4Compiler::handlerawset("Gr", "", false, 0);
        program.insert(program.end(), store.begin(), store.end());
        machinerun run(program);
        CHECK(run.errors.empty());
        K4VM::variable* result = run.global("r");
        CHECK(result->identifier == r.kind);
        CHECK(result->getfloat() == r.value);
        // -0.0f == 0.0f holds, so the comparison above cannot see a lost sign on zero.
        CHECK(std::signbit(result->getfloat()) == std::signbit(r.value));
    }
}

TEST_CASE("compiled list and dict literals hold their elements in order", "[roundtrip]") {
    // The leading L or D picks list or dict, and a nested literal carries its own letter. Elements
    // are fetched through the container's get, by key or by an index that counts from zero, so 1
    // yields "two".
    machinerun run(compilecode("Gl = {L1, \"two\", {L3}, 4.5}\n"
                               "Gd = {D\"a\": 1, \"b\": {L2}}\n"
                               "Gb = $(Gd[\"get\"])$(\"b\")\n"
                               "Gsecond = $(Gl[\"get\"])$(1)\n",
                               0));
    CHECK(run.errors.empty());
    CHECK(run.global("l")->getstring(true) == "{L1, \"two\", {L3}, 4.500000}");
    CHECK(run.global("b")->getstring(true) == "{L2}");
    CHECK(run.global("second")->getstring(false) == "two");
    CHECK(run.global("d")->dictval().size() == 2);
}

TEST_CASE("compiled functions bind parameters and return values", "[roundtrip]") {
    // add subtracts, whatever its name says, so exchanged arguments show: 10 and 4 must give 6,
    // not -6. nothing has neither body nor return; the store to after proves that execution goes
    // on past such a call.
    machinerun run(compilecode("def add(a, b) {\n"
                               "    return (a-b)\n"
                               "}\n"
                               "def nothing() {\n"
                               "}\n"
                               "Gdollar = $(add)$(10, 4)\n"
                               "Gmodern = add(20, 5)\n"
                               "Gnested = $(add)$($(add)$(10, 1), 2)\n"
                               "$(nothing)\n"
                               "Gafter = 1\n",
                               0));
    CHECK(run.errors.empty());
    CHECK(run.global("dollar")->getint() == 6);
    CHECK(run.global("modern")->getint() == 15);
    CHECK(run.global("nested")->getint() == 7); // (10 - 1) - 2
    CHECK(run.global("after")->getint() == 1);
}

TEST_CASE("compiled blocks run their bodies as often as they should", "[roundtrip]") {
    // The while loop goes on as long as n is below 5. The pass that starts with n at 5 finds the
    // condition false but still adds one, leaving 6. yes and no start at 0, so a skipped body
    // still leaves a global to read.
    machinerun run(compilecode("Gn = 0\n"
                               "while (Gn!!>!5) {\n"
                               "    Gn = (Gn+1)\n"
                               "}\n"
                               "Gsum = 0\n"
                               "for ({L1, 2, 3}) {\n"
                               "    Gsum = (Gsum+ELEMENT)\n"
                               "}\n"
                               "Gyes = 0\n"
                               "Gno = 0\n"
                               "if (1) {\n"
                               "    Gyes = 1\n"
                               "}\n"
                               "if (0) {\n"
                               "    Gno = 1\n"
                               "}\n"
                               "if (1) {}\n"
                               "for ({L1}) {}\n"
                               "while (0) {}\n"
                               "Gend = 1\n",
                               0));
    CHECK(run.errors.empty());
    // The condition's code opens each pass and decides the next one, so the pass that finds
    // it false still runs the rest of the body.
    CHECK(run.global("n")->getint() == 6);
    CHECK(run.global("sum")->getint() == 6);
    CHECK(run.global("yes")->getint() == 1);
    CHECK(run.global("no")->getint() == 0);
    CHECK(run.global("end")->getint() == 1);
}

TEST_CASE("compiled classes, $@ blocks and bracket-chain stores reach attributes", "[roundtrip]") {
    // Inside the class body a plain name such as start becomes an attribute, while in the $@ block
    // the @ prefix asks for one. In @size["counter"] = 4 the name after @ is the attribute and the
    // bracket names the object.
    machinerun run(compilecode("class counter {\n"
                               "    start = 5\n"
                               "    def get() {\n"
                               "        return 7\n"
                               "    }\n"
                               "}\n"
                               "Gstart = counter[\"start\"]\n"
                               "Gget = $(counter[\"get\"])\n"
                               "$@ counter {\n"
                               "    @extra = 3\n"
                               "}\n"
                               "Gextra = counter[\"extra\"]\n"
                               "class inner {\n"
                               "}\n"
                               "counter[\"inner\"] = inner\n"
                               "Gc = counter\n"
                               "Gc[\"inner\"][\"deep\"] = 9\n"
                               "Gdeep = inner[\"deep\"]\n"
                               "@size[\"counter\"] = 4\n"
                               "Gsize = counter[\"size\"]\n",
                               0));
    CHECK(run.errors.empty());
    CHECK(run.global("start")->getint() == 5);
    CHECK(run.global("get")->getint() == 7);
    CHECK(run.global("extra")->getint() == 3);
    // Stored through Gc but read through inner, so the chain must have reached the same class
    // object and not a copy.
    CHECK(run.global("deep")->getint() == 9);
    CHECK(run.global("size")->getint() == 4);
    // The variable a bracket chain starts from stays the object it was.
    CHECK(run.global("c")->identifier == K4VM::CUSTOM_CLASS);
}

TEST_CASE("compiled programs write through the console and builtin modules", "[roundtrip]") {
    // The also line comes first because it binds the print used below it. print ends its text with
    // a newline; write adds none, so those texts carry their own. The raw lines put machine code
    // straight into the program, with commas or blanks between the bytes.
    machinerun run(compilecode("also stdcon\n"
                               "$(print)$(\"Hello, World!\")\n"
                               "print(\"modern\")\n"
                               "$(@stdout[\"write\"])$(\"tab\\tline\\n\")\n"
                               "Gprogroot[\"stdout\"][\"write\"](\"chain\\n\")\n"
                               "raw (0e,02,72,61,77,00)\n"
                               "raw {0d 02 72 00}\n",
                               0));
    CHECK(run.errors.empty());
    // \t is not an escape of the language: the backslash is dropped and the t stays, so tab\tline
    // comes out as tabtline.
    CHECK(run.output.str() == "Hello, World!\nmodern\ntabtline\nchain\n");
    CHECK(run.global("r")->getstring(false) == "raw");
}

TEST_CASE("a compiled module file defines what its program uses", "[roundtrip]") {
    bytelist program;
    {
        // The module is written and looked up by a relative name, so the directory must last until
        // compilecode returns. The run can follow outside the block because the module's code is
        // part of program by then.
        const scratchdir dir;
        // The temporary stream closes at the end of this statement, which puts the text on disk
        // before compilecode reads it.
        std::ofstream("twice.KOBX") << "def twice(x) {\n    return (x*2)\n}";
        program = compilecode("also twice\nGr = $(twice)$(21)\n", 0);
    }

    machinerun run(program);
    CHECK(run.errors.empty());
    CHECK(run.global("r")->getint() == 42);
}
