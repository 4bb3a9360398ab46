// Single instructions on a bare machine: the numeric rule, comparisons and logic, loads and
// stores, scope moves, and the reports that end an instruction without further effect.
#include <catch2/catch.hpp>

#include "support/assembler.h"
#include "support/capture.h"
#include "support/runner.h"

#include <cmath>

using namespace K4VM;
using testsupport::assembler;
using testsupport::bareroot;
using testsupport::bytes;
using testsupport::opclass;
using testsupport::opdict;
using testsupport::opfloat;
using testsupport::opfunc;
using testsupport::opint;
using testsupport::oplist;
using testsupport::opstacktop;
using testsupport::opstring;
using testsupport::poptop;
using testsupport::reportcapture;
using testsupport::runmain;
using testsupport::vmreport;

namespace {

// b is pushed first, so a is on top when `code` runs.
bytes binary(opcode code, const bytes& a, const bytes& b) {
    // The top is the left operand: binary(OP_SUB, 10, 4) pushes 4, then 10, and yields 10 - 4 = 6.
    return assembler().op(OP_PUSHCONST, b).op(OP_PUSHCONST, a).op(code).code();
}

bytes unary(opcode code, const bytes& a) {
    return assembler().op(OP_PUSHCONST, a).op(code).code();
}

// Runs `program` on a bare root and yields the one cell it leaves on the data stack.
variable* onlyresult(const bytes& program) {
    // Each program starts on a fresh root, so nothing left by an earlier one can take part in the
    // result.
    bareroot();
    runmain(program);
    REQUIRE_FALSE(stopped());
    // Exactly one cell also shows that the instruction took its operands off the stack; a leftover
    // operand would make the count 2.
    REQUIRE(datastack.size() == 1);
    return poptop();
}

} // namespace

TEST_CASE("the instruction table pins each mnemonic to its byte", "[instructions]") {
    struct row {
        opcode code;
        int byte;
        std::string mnemonic;
        operandkind operand;
    };
    // The numbers are written out, not taken from the enum, because stored programs consist of
    // these bytes: an instruction inserted in the middle would shift the later ones and change the
    // meaning of existing code.
    const row rows[] = {
        {OP_ADD, 0, "OP_ADD", operandkind::none},
        {OP_LOADLOCAL, 4, "OP_LOADLOCAL", operandkind::name},
        {OP_CALL, 9, "OP_CALL", operandkind::count},
        {OP_PUSHCONST, 14, "OP_PUSHCONST", operandkind::value},
        {OP_RETURN, 16, "OP_RETURN", operandkind::none},
        {OP_LT, 18, "OP_LT", operandkind::none},
        {OP_NOR, 32, "OP_NOR", operandkind::none},
        {OP_IF, 33, "OP_IF", operandkind::body},
        {OP_FOR, 36, "OP_FOR", operandkind::body},
        {OP_GOINTOTOP, 41, "OP_GOINTOTOP", operandkind::none},
    };
    for (const row& r : rows) {
        REQUIRE(static_cast<int>(r.code) == r.byte);
        REQUIRE(instructiontable[r.byte].mnemonic == r.mnemonic);
        REQUIRE(instructiontable[r.byte].operand == r.operand);
    }
    // The table is indexed by the instruction's byte, so row i must describe instruction i; a row
    // out of place would give another instruction's name and stack effect.
    for (std::size_t i = 0; i < instructioncount; ++i) {
        REQUIRE(instructiontable[i].code == i);
    }
    // The first byte past the table is the nearest invalid one, and it must yield null instead of
    // a row beyond the end.
    REQUIRE(findinstruction(static_cast<byte>(instructioncount)) == nullptr);
    const byte tags[] = {TAG_INT,  TAG_FLOAT, TAG_STRING, TAG_CLASS,
                         TAG_LIST, TAG_DICT,  TAG_FUNC,   TAG_STACKTOP};
    // The tags are part of the stored programs too, so their values 0 to 7 are fixed in this
    // order.
    for (int i = 0; i < 8; ++i) {
        REQUIRE(tags[i] == i);
    }
}

TEST_CASE("the table's stack effect of each instruction is what it does", "[instructions]") {
    // Every instruction whose effect the table gives in full, run after a prelude that leaves
    // `before` values it works on; the data stack then holds before - takes + gives.
    struct row {
        bytes prelude;
        std::size_t before;
        bytes instruction;
    };
    // Both values are nonzero numbers, so OP_DIV, with 3 on top, computes 3 / 6 and does not
    // report a division by zero. An instruction that takes one value or none just leaves the rest.
    const bytes two = assembler().op(OP_PUSHCONST, opint(6)).op(OP_PUSHCONST, opint(3)).code();
    std::vector<row> rows;
    for (std::size_t b = 0; b < instructioncount; ++b) {
        const instructioninfo& info = instructiontable[b];
        // Instructions without an operand all fit the prelude of two numbers, except those left
        // out here. For instance OP_GOOUT would leave the root, OP_GOINTOTOP needs an object on
        // top and OP_MEMPOP needs a filled memory stack; these three get rows of their own below.
        if (info.operand == operandkind::none && info.code != OP_RETURN && info.code != OP_GOOUT &&
            info.code != OP_GOINTOTOP && info.code != OP_MEMPOP) {
            rows.push_back({two, 2, bytes{info.code}});
        }
    }
    const bytes object = assembler().op(OP_PUSHCONST, opclass()).code();
    rows.push_back({object, 1, assembler().op(OP_GOINTOTOP).code()});
    // The class is taken off the data stack when it is entered, so 0 values remain before
    // OP_GOOUT, which then has a scope to leave other than the root.
    rows.push_back({assembler().op(OP_PUSHCONST, opclass()).op(OP_GOINTOTOP).code(), 0,
                    assembler().op(OP_GOOUT).code()});
    // OP_MEMPUSH has moved the 1 to the memory stack, so the data stack is empty before OP_MEMPOP
    // brings it back.
    rows.push_back({assembler().op(OP_PUSHCONST, opint(1)).op(OP_MEMPUSH).code(), 0,
                    assembler().op(OP_MEMPOP).code()});
    // The prelude stores x as a local, a global and an attribute, so that each of the three loads
    // finds it, and leaves one more 1 for the three stores to take. One prelude thus serves all
    // six instructions with 1 value before.
    const bytes stored = assembler()
                             .op(OP_PUSHCONST, opint(1))
                             .op(OP_STORELOCAL, opstring("x"))
                             .op(OP_PUSHCONST, opint(1))
                             .op(OP_STOREGLOBAL, opstring("x"))
                             .op(OP_PUSHCONST, opint(1))
                             .op(OP_SETATTR, opstring("x"))
                             .op(OP_PUSHCONST, opint(1))
                             .code();
    for (opcode code :
         {OP_LOADLOCAL, OP_STORELOCAL, OP_GETATTR, OP_SETATTR, OP_LOADGLOBAL, OP_STOREGLOBAL}) {
        rows.push_back({stored, 1, assembler().op(code, opstring("x")).code()});
    }
    rows.push_back({{}, 0, assembler().op(OP_PUSHCONST, opint(1)).code()});
    // A body of one OP_NOP leaves the data stack alone, so what is counted is the effect of the
    // block instruction itself.
    const bytes body = opfunc({OP_NOP});
    for (opcode code : {OP_IF, OP_WHILE, OP_FOR}) {
        rows.push_back(
            {assembler().op(OP_PUSHCONST, opint(0)).code(), 1, assembler().op(code, body).code()});
    }
    for (const row& r : rows) {
        const instructioninfo& info = instructiontable[r.instruction.front()];
        INFO(info.mnemonic);
        bareroot();
        bytes program = r.prelude;
        program.insert(program.end(), r.instruction.begin(), r.instruction.end());
        runmain(program);
        REQUIRE_FALSE(stopped());
        // For OP_ADD this is 2 - 2 + 1 = 1. A table entry that disagrees with what the instruction
        // does fails here, under the mnemonic given to INFO.
        REQUIRE(datastack.size() == r.before - info.takes + info.gives);
    }
}

TEST_CASE("arithmetic follows the numeric rule: integers exactly, floats in single precision",
          "[instructions]") {
    struct row {
        bytes program;
        // A reference is enough, since the kinds named in the rows are constants that outlive the
        // table.
        const std::string& kind;
        std::string text;
    };
    // Two strings are joined by +, but a string beside a number is converted, so "5" + 3 is 8, and
    // the other operations convert two strings as well. Integer division cuts toward zero, so -7 /
    // 2 is -3. Dividing floats by zero gives infinity, where integers report an error. The product
    // -65536 * 32768 is exactly the smallest 32-bit integer and must not be reported as out of
    // range.
    const row rows[] = {
        {binary(OP_ADD, opstring("ab"), opstring("cd")), BUILTIN_STRING, "abcd"},
        {binary(OP_ADD, opstring("5"), opint(3)), BUILTIN_INT, "8"},
        {binary(OP_ADD, opint(2), opfloat(0, 5)), BUILTIN_FLOAT, "2.500000"},
        {binary(OP_SUB, opint(10), opint(4)), BUILTIN_INT, "6"},
        {binary(OP_SUB, opstring("9"), opstring("4")), BUILTIN_INT, "5"},
        {binary(OP_MUL, opfloat(1, 5), opint(2)), BUILTIN_FLOAT, "3.000000"},
        {binary(OP_DIV, opint(7), opint(2)), BUILTIN_INT, "3"},
        {binary(OP_DIV, opint(-7), opint(2)), BUILTIN_INT, "-3"},
        {binary(OP_DIV, opfloat(1, 0), opfloat(0, 0)), BUILTIN_FLOAT, "inf"},
        // Integers never pass through single precision, where 2^24 + 1 is not representable.
        {binary(OP_ADD, opint(16777216), opint(1)), BUILTIN_INT, "16777217"},
        {binary(OP_ADD, opint(16777217), opint(0)), BUILTIN_INT, "16777217"},
        {binary(OP_SUB, opint(2147483647), opint(1)), BUILTIN_INT, "2147483646"},
        {binary(OP_MUL, opint(46341), opint(46339)), BUILTIN_INT, "2147395599"},
        {binary(OP_DIV, opint(2147483647), opint(3)), BUILTIN_INT, "715827882"},
        {binary(OP_MUL, opint(-65536), opint(32768)), BUILTIN_INT, "-2147483648"},
        // A float on either side keeps single precision.
        {binary(OP_ADD, opint(16777216), opfloat(1, 0)), BUILTIN_FLOAT, "16777216.000000"},
    };
    for (const row& r : rows) {
        CAPTURE(r.text);
        variable* result = onlyresult(r.program);
        // The kind is checked as well as the text, because a result can read correctly and still
        // be wrong: "8" could also be a string.
        REQUIRE(result->identifier == r.kind);
        REQUIRE(result->getstring(false) == r.text);
    }
}

TEST_CASE("comparisons, equality and logic push 0 or 1", "[instructions]") {
    struct row {
        bytes program;
        std::int32_t expected;
    };
    // A list cannot be converted to a number, so it serves as a probe: a row that gets a result
    // with it proves that b was not looked at.
    const bytes emptylist = oplist({});
    // OP_GE yields 1 when a <= b, and OP_LE when a >= b. With a nan each comparison here is 0, so
    // OP_GE is not the negation of OP_LT. OP_EQ does not convert: "3" and 3 differ. OP_XOR works
    // on bits, 6 ^ 3 = 5, while OP_AND is logical: 2 and "1" give 1, where the bits would give 0.
    // OP_NOT turns 0.5 into the integer 0 first and so yields 1.
    const row rows[] = {
        // The senses are inverted against the mnemonic: OP_LT yields 1 when a > b.
        {binary(OP_LT, opint(5), opint(3)), 1},
        {binary(OP_LT, opint(3), opint(5)), 0},
        {binary(OP_GT, opint(0), opint(10)), 1},
        {binary(OP_GE, opint(3), opint(3)), 1},
        {binary(OP_GE, opint(4), opint(3)), 0},
        {binary(OP_LE, opint(3), opfloat(3, 0)), 1},
        {binary(OP_LE, opint(2), opint(3)), 0},
        {binary(OP_LT, opstring("nan"), opint(1)), 0},
        {binary(OP_GE, opstring("nan"), opint(1)), 0},
        {binary(OP_EQ, opint(3), opint(3)), 1},
        {binary(OP_EQ, opint(3), opint(5)), 0},
        {binary(OP_EQ, opint(3), opfloat(3, 0)), 1},
        {binary(OP_EQ, opstring("3"), opint(3)), 0},
        // Two integers compare exactly, also beyond what single precision can tell apart.
        {binary(OP_EQ, opint(16777217), opint(16777216)), 0},
        {binary(OP_EQ, opint(2147483647), opint(2147483646)), 0},
        {binary(OP_LT, opint(16777217), opint(16777216)), 1},
        {binary(OP_GT, opint(16777216), opint(16777217)), 1},
        {binary(OP_GE, opint(16777217), opint(16777216)), 0},
        {binary(OP_LE, opint(16777217), opint(16777216)), 1},
        {binary(OP_LE, opint(16777216), opint(16777217)), 0},
        // An integer and a float still meet in single precision.
        {binary(OP_EQ, opint(16777217), opfloat(16777216, 0)), 1},
        {binary(OP_XOR, opint(6), opint(3)), 5},
        // b is converted only when it decides the result, so a list there is not reported.
        {binary(OP_AND, opint(0), emptylist), 0},
        {binary(OP_OR, opint(1), emptylist), 1},
        {binary(OP_AND, opint(2), opstring("1")), 1},
        {binary(OP_OR, opint(0), opint(0)), 0},
        {binary(OP_NOR, opint(0), opint(0)), 1},
        {binary(OP_NOR, opint(0), opint(2)), 0},
        {unary(OP_NOT, opstring("0")), 1},
        {unary(OP_NOT, opfloat(0, 5)), 1},
        {unary(OP_NOT, opint(-1)), 0},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        // Many rows share the same expected value, so the row's index is what tells which one
        // failed.
        CAPTURE(i);
        variable* result = onlyresult(rows[i].program);
        REQUIRE(result->identifier == BUILTIN_INT);
        REQUIRE(result->intval == rows[i].expected);
    }
}

TEST_CASE("a failing instruction ends with its report and nothing after it runs",
          "[instructions]") {
    struct row {
        bytes program;
        std::string message;
    };
    const std::string stackempty = "Data stack is empty.";
    const std::string truncated = "Unexpected end of code.";
    // An out-of-range report names the exact result, such as 2 * 2147483647 = 4294967294, so the
    // value must be worked out in a wider type before it is checked. The smallest integer is
    // written as -2147483647 - 1 because 2147483648 does not fit in an int literal. Dividing it by
    // -1 is the one integer division whose result is too large.
    const row rows[] = {
        {{instructioncount}, "Unknown instruction."},
        {{0xFF}, "Unknown instruction."},
        {binary(OP_ADD, oplist({}), opint(1)), "Unsupported type: BUILTIN_LIST"},
        {binary(OP_LT, opint(1), opclass()), "Unsupported type: CUSTOM_CLASS"},
        {binary(OP_AND, opint(1), oplist({})), "Unsupported type: BUILTIN_LIST"},
        {binary(OP_DIV, opint(1), opint(0)), "Division by zero."},
        {binary(OP_MUL, opint(2147483647), opint(2)), "Integer out of range: 4294967294"},
        {binary(OP_ADD, opint(2147483647), opint(1)), "Integer out of range: 2147483648"},
        {binary(OP_SUB, opint(-2147483647 - 1), opint(1)), "Integer out of range: -2147483649"},
        {binary(OP_DIV, opint(-2147483647 - 1), opint(-1)), "Integer out of range: 2147483648"},
        {assembler().op(OP_LOADLOCAL, opstring("nope")).code(), "Local variable not found: nope"},
        {assembler().op(OP_LOADGLOBAL, opstring("nope")).code(), "Global variable not found: nope"},
        {assembler().op(OP_GETATTR, opstring("nope")).code(),
         "Attempted to get attribute of class even tho it does not exist: nope"},
        {assembler().op(OP_GOINTOATTR, opstring("nope")).code(),
         "Attempted to get attribute of class even tho it does not exist: nope"},
        {assembler().op(OP_POP).code(), stackempty},
        {unary(OP_ADD, opint(1)), stackempty},
        {assembler().op(OP_STORELOCAL, opstring("x")).code(), stackempty},
        {assembler().op(OP_SETATTR, opstring("x")).code(), stackempty},
        // The name taken from the stack leaves nothing to store.
        {assembler().op(OP_PUSHCONST, opstring("x")).op(OP_STOREGLOBAL, opstacktop()).code(),
         stackempty},
        {assembler().op(OP_MEMPOP).code(), "Memory stack is empty."},
        {assembler().op(OP_GOINTOTOP).code(), stackempty},
        {assembler().op(OP_PUSHCONST, opfunc({OP_RETURN})).op(OP_CALL, opint(2)).code(),
         stackempty},
        {assembler().op(OP_CALL, opclass()).code(), "Unsupported type: CUSTOM_CLASS"},
        {assembler().op(OP_PUSHCONST).raw({TAG_STACKTOP + 1}).code(),
         "Bad type when getting operand!"},
        {assembler().op(OP_PUSHCONST).raw({TAG_INT, 0, 0}).code(), truncated},
        {assembler().op(OP_IF).code(), truncated},
        {assembler().op(OP_PUSHCONST, opint(1)).op(OP_IF, opint(1)).code(),
         "Block body is not a function."},
        {assembler().op(OP_PUSHCONST, oplist({})).op(OP_IF, opfunc({OP_NOP})).code(),
         "Unsupported type: BUILTIN_LIST"},
        {assembler().op(OP_WHILE, opfunc({OP_NOP})).code(), stackempty},
        // A report inside a body ends the loop: a second pass would report again.
        {assembler()
             .op(OP_PUSHCONST, opint(1))
             .op(OP_WHILE,
                 opfunc(assembler().op(OP_PUSHCONST, opint(1)).op(OP_LOADLOCAL, opstring("nope"))))
             .code(),
         "Local variable not found: nope"},
        {assembler()
             .op(OP_PUSHCONST, opfunc(assembler().op(OP_LOADLOCAL, opstring("nope"))))
             .op(OP_CALL, opint(0))
             .code(),
         "Local variable not found: nope"},
    };
    for (const row& r : rows) {
        CAPTURE(r.message);
        // The machine is set up anew for each row, since a report leaves it stopped.
        bareroot();
        // A push of "after" is added to show that nothing runs past the report. A truncated
        // program must stay as it is: TAG_INT followed by two bytes needs two more, and it would
        // take them from the added instruction and no longer be cut short.
        reportcapture reports;
        // A truncated program has nothing after it.
        bytes program = r.message == truncated
                            ? r.program
                            : assembler().raw(r.program).op(OP_PUSHCONST, opstring("after")).code();
        runmain(program);
        REQUIRE(reports.text() == vmreport(r.message));
        REQUIRE(stopped());
        // No code frame may remain, also when the report came from inside a loop body or a called
        // function; otherwise the outer program could go on.
        REQUIRE(codestack.empty());
        // Values pushed before the failure may still lie on the stack, so it is not required to be
        // empty. A stack cannot be walked, so a copy is taken apart to look for the "after" cell.
        for (cellstack rest = datastack; !rest.empty(); rest.pop()) {
            REQUIRE_FALSE(*rest.top() == *makestring("after"));
        }
    }
}

TEST_CASE("leaving the root scope is found by the next instruction's check", "[instructions]") {
    bareroot();
    reportcapture reports;
    // OP_GOOUT at the root is not reported by itself. The machine looks at the scope stack before
    // it runs the next instruction, so the push is needed to bring the panic out.
    runmain(assembler().op(OP_GOOUT).op(OP_PUSHCONST, opint(1)).code());
    const std::string panic =
        vmreport("\nVM panic!\nCallstack size = 0, did you go out of root?                \n");
    // Only the start of the report is compared, so whatever follows the panic text does not matter
    // here.
    REQUIRE(reports.text().compare(0, panic.size(), panic) == 0);
    REQUIRE(datastack.empty());
}

TEST_CASE("without a call trace every instruction warns and the program runs", "[instructions]") {
    bareroot();
    // An empty trace replaces the one that bareroot set up. Unlike an empty call stack it is no
    // error: each of the three instructions gives the warning once and still runs, so the sum 5
    // comes out.
    calltrace = scopestack();
    reportcapture reports;
    runmain(assembler().op(OP_PUSHCONST, opint(2)).op(OP_PUSHCONST, opint(3)).op(OP_ADD).code());
    const std::string warning = "-----------------------------\n"
                                "Calltrace stack size is 0.\n"
                                "The vm will keep running tho.\n"
                                "This is just a warning.\n"
                                "-----------------------------\n";
    REQUIRE(reports.text() == warning + warning + warning);
    REQUIRE_FALSE(stopped());
    REQUIRE(poptop()->intval == 5);
}

TEST_CASE("an unknown instruction is reported with the code and the call trace", "[instructions]") {
    bareroot();
    // The argument false asks for the whole report, with the code and the call trace that the
    // other tests do without.
    reportcapture reports(false);
    runmain(assembler().raw({instructioncount}).op(OP_PUSHCONST, opint(1)).code());
    // The code part shows in hex what was left to run, without the unknown byte: e is
    // OP_PUSHCONST, 14, the next 0 is TAG_INT, and 0 0 0 1 is the integer 1.
    REQUIRE(reports.text() == "KOLV 4 VM error: Unknown instruction.\n"
                              "Codestack: \n"
                              "e 0 0 0 0 1 \n"
                              "-------------------------\n"
                              "\n"
                              "Calltrace: \n"
                              "  > PROGRAM_ROOT\n");
}

TEST_CASE("bytes 28 to 31 and 37 do nothing", "[instructions]") {
    bareroot();
    // The push at the end shows that none of the five takes an operand: one that did would swallow
    // the bytes of the following instruction.
    runmain(assembler()
                .op(OP_NOP)
                .op(OP_NOP29)
                .op(OP_NOP30)
                .op(OP_NOP31)
                .op(OP_NOP37)
                .op(OP_PUSHCONST, opint(1))
                .code());
    REQUIRE_FALSE(stopped());
    REQUIRE(datastack.size() == 1);
    REQUIRE(callstack.size() == 1);
    REQUIRE(memory.empty());
}

TEST_CASE("locals: the root's attributes win, and root-level stores write both", "[instructions]") {
    // Catch2 runs the test again from the top for each section, so each one gets its own fresh
    // root.
    variable* root = bareroot();
    SECTION("a root attribute hides a local of the same name") {
        root->attributes()["x"] = makeint(1);
        databasestack.top()["x"] = makeint(2);
        runmain(assembler().op(OP_LOADLOCAL, opstring("x")).code());
        REQUIRE(poptop()->intval == 1);
    }
    SECTION("an integer is stored as two cells with the same value") {
        runmain(assembler().op(OP_PUSHCONST, opint(7)).op(OP_STORELOCAL, opstring("x")).code());
        variable* local = databasestack.top().at("x");
        variable* attribute = root->attributes().at("x");
        // The cells must differ, or a later change of the local would change the attribute as
        // well. A list, in the next section, is shared on purpose.
        REQUIRE(local != attribute);
        REQUIRE(local->intval == 7);
        REQUIRE(attribute->intval == 7);
        REQUIRE(datastack.empty());
    }
    SECTION("a list is stored as one shared cell") {
        runmain(assembler().op(OP_PUSHCONST, oplist({})).op(OP_STORELOCAL, opstring("x")).code());
        REQUIRE(databasestack.top().at("x") == root->attributes().at("x"));
    }
    SECTION("inside an entered object only the local is written") {
        runmain(assembler()
                    .op(OP_PUSHCONST, opclass())
                    .op(OP_GOINTOTOP)
                    .op(OP_PUSHCONST, opint(7))
                    .op(OP_STORELOCAL, opstring("x"))
                    .code());
        // Entering the object adds a scope with its own table of locals. The store goes to that
        // table and to no object, neither the root nor the one entered.
        REQUIRE(callstack.size() == 2);
        REQUIRE(databasestack.top().count("x") == 1);
        REQUIRE(root->attributes().count("x") == 0);
        REQUIRE(callstack.top()->attributes().count("x") == 0);
    }
    SECTION("OP_STORELOCAL decodes its name before it reads the top") {
        // Reading the name takes "v" off the stack, and 5 becomes the top and is stored. In the
        // other order "v" itself would be taken as the value. OP_SETATTR does use that other
        // order.
        runmain(assembler()
                    .op(OP_PUSHCONST, opint(5))
                    .op(OP_PUSHCONST, opstring("v"))
                    .op(OP_STORELOCAL, opstacktop())
                    .code());
        REQUIRE(databasestack.top().at("v")->intval == 5);
        REQUIRE(datastack.empty());
    }
    SECTION("a name operand of another kind is used as its text") {
        runmain(assembler().op(OP_PUSHCONST, opint(5)).op(OP_STORELOCAL, opint(5)).code());
        REQUIRE(databasestack.top().count("5") == 1);
    }
}

TEST_CASE("globals and attributes store the top's reading value", "[instructions]") {
    variable* root = bareroot();
    SECTION("a stored global loads as a copy") {
        runmain(assembler()
                    .op(OP_PUSHCONST, opint(3))
                    .op(OP_STOREGLOBAL, opstring("g"))
                    .op(OP_LOADGLOBAL, opstring("g"))
                    .code());
        REQUIRE(datastack.size() == 1);
        REQUIRE(datastack.top()->intval == 3);
        // The loaded cell is not the stored one, so a program that changes what it loaded does not
        // change the global.
        REQUIRE(datastack.top() != globalvars.at("g"));
    }
    SECTION("OP_SETATTR reads the top before its name and takes a cell off last") {
        // The value is "k" (the top); the name is then taken from the stack: the same "k";
        // and the 7 below is what is taken off at the end.
        runmain(assembler()
                    .op(OP_PUSHCONST, opint(7))
                    .op(OP_PUSHCONST, opstring("k"))
                    .op(OP_SETATTR, opstacktop())
                    .code());
        REQUIRE(root->attributes().at("k")->stringval == "k");
        REQUIRE(datastack.empty());
    }
    SECTION("a global never stored is reported and not created") {
        reportcapture reports;
        runmain(assembler().op(OP_LOADGLOBAL, opstring("g")).code());
        // A lookup with operator[] would insert an empty entry under the name, and the next load
        // would find a null cell instead of reporting.
        REQUIRE(globalvars.count("g") == 0);
        REQUIRE(datastack.empty());
    }
}

TEST_CASE("OP_GETATTR pushes the attribute bound to the current object", "[instructions]") {
    variable* root = bareroot();
    variable* method = getallocvar();
    method->identifier = CUSTOM_FUNC;
    root->attributes()["m"] = method;
    root->attributes()["n"] = makeint(4);
    // A number is pushed as a copy, but a function is pushed as the stored cell itself, and its
    // self is set to the object it was read from. The binding therefore lasts in the attribute
    // after the instruction.
    runmain(assembler().op(OP_GETATTR, opstring("m")).op(OP_GETATTR, opstring("n")).code());
    variable* number = poptop();
    REQUIRE(number->intval == 4);
    REQUIRE(number != root->attributes().at("n"));
    REQUIRE(poptop() == method);
    REQUIRE(method->self == root);
}

TEST_CASE("scope instructions move the current object", "[instructions]") {
    variable* root = bareroot();
    variable* inner = getallocvar();
    inner->identifier = CUSTOM_CLASS;
    root->attributes()["inner"] = inner;
    // The data stack is not involved in OP_GOINTOATTR, which finds the object by name in the
    // current one, while OP_GOINTOTOP enters the object it takes from the top.
    runmain(assembler()
                .op(OP_GOINTOATTR, opstring("inner"))
                .op(OP_PUSHCONST, opclass())
                .op(OP_GOINTOTOP)
                .code());
    REQUIRE(callstack.size() == 3);
    // The two stacks move together: each scope on the call stack has its own table of locals, so
    // with the root there are three of each.
    REQUIRE(databasestack.size() == 3);
    runmain(assembler().op(OP_GOOUT).code());
    REQUIRE(callstack.top() == inner);
    // The first OP_GOOUTALL goes back to the root however deep the scope is. The second starts at
    // the root and must stay there, where OP_GOOUT would leave it and cause a panic.
    runmain(assembler().op(OP_GOOUTALL).op(OP_GOOUTALL).code());
    REQUIRE(callstack.size() == 1);
    REQUIRE(callstack.top() == root);
    REQUIRE(databasestack.size() == 1);
}

TEST_CASE("constants, copies and the memory stack", "[instructions]") {
    bareroot();
    SECTION("OP_DUP pushes a deep copy and keeps the top") {
        runmain(
            assembler().op(OP_PUSHCONST, opdict({{opstring("k"), opint(1)}})).op(OP_DUP).code());
        variable* copy = poptop();
        variable* original = poptop();
        REQUIRE(copy != original);
        // Comparing the keys' cells shows that the copy goes below the dict itself: copying the
        // container alone would share the keys and values.
        REQUIRE(copy->dictval().begin()->first != original->dictval().begin()->first);
        REQUIRE(copy->getstring(false) == original->getstring(false));
    }
    SECTION("a constant taken from the stack is pushed as a deep copy") {
        variable* dict =
            onlyresult(assembler().op(OP_PUSHCONST, opdict({{opstring("k"), opint(1)}})).code());
        // onlyresult has taken the dict off the stack, so it is put back for the operand to find.
        // Holding its address allows the comparison with what OP_PUSHCONST pushes.
        datastack.push(dict);
        runmain(assembler().op(OP_PUSHCONST, opstacktop()).code());
        variable* copy = poptop();
        REQUIRE(copy != dict);
        REQUIRE(copy->dictval().begin()->second != dict->dictval().begin()->second);
        REQUIRE(copy->getstring(false) == "{D\"k\": 1}");
    }
    SECTION("OP_MEMPUSH and OP_MEMPOP move the top between the stacks") {
        // The 2 is moved first and the 1 lands on top of it, so OP_MEMPOP brings back the 1 and
        // the 2 stays in memory.
        runmain(assembler()
                    .op(OP_PUSHCONST, opint(1))
                    .op(OP_PUSHCONST, opint(2))
                    .op(OP_MEMPUSH)
                    .op(OP_MEMPUSH)
                    .op(OP_MEMPOP)
                    .code());
        REQUIRE(memory.size() == 1);
        REQUIRE(memory.top()->intval == 2);
        REQUIRE(poptop()->intval == 1);
    }
}

TEST_CASE("the names dicts map each name to the stored cell itself", "[instructions]") {
    variable* root = bareroot();
    variable* local = makeint(1);
    variable* global = makeint(2);
    variable* attribute = makeint(3);
    // The cells are put in place directly, so their addresses are known and can be compared with
    // those in the dicts.
    databasestack.top()["l"] = local;
    globalvars["g"] = global;
    root->attributes()["a"] = attribute;
    runmain(assembler().op(OP_LOCALSDICT).op(OP_GLOBALSDICT).op(OP_ATTRSDICT).code());
    REQUIRE(datastack.size() == 3);
    // The dicts are popped in the reverse of the order in which they were pushed: attributes
    // first, then globals, then locals.
    const std::pair<std::string, variable*> expected[] = {
        {"a", attribute}, {"g", global}, {"l", local}};
    for (const auto& entry : expected) {
        variable* dict = poptop();
        REQUIRE(dict->identifier == BUILTIN_DICT);
        REQUIRE(dict->attributes().count("get") == 1);
        bool found = false;
        for (auto& item : dict->dictval()) {
            if (item.first->stringval == entry.first) {
                // The addresses are compared, not the values: an equal copy would not do, since a
                // change made through the dict has to reach the variable.
                found = item.second == entry.second;
            }
        }
        REQUIRE(found);
    }
    // Nothing the program can reach changed.
    REQUIRE(databasestack.top().size() == 1);
    REQUIRE(root->attributes().size() == 1);
}

TEST_CASE("doarithmetic, docomparisment, inrange and logical_nor", "[instructions]") {
    REQUIRE(doarithmetic(1.5f, 2.0f, "*") == 3.0f);
    // 2^24 + 1 has no single-precision form and rounds back to 2^24. This is why integers must not
    // be sent through this function.
    REQUIRE(doarithmetic(16777216.0f, 1.0f, "+") == 16777216.0f);
    REQUIRE(std::isinf(doarithmetic(1.0f, 0.0f, "/")));
    REQUIRE(std::isnan(doarithmetic(0.0f, 0.0f, "/")));
    // The last argument picks the comparison: 0 is greater, 1 is less, and 2 and 3 also accept
    // equal values. None of this makes a nan equal to itself, as the last of these checks shows.
    REQUIRE(docomparisment(2.0f, 1.0f, 0));
    REQUIRE(docomparisment(1.0f, 2.0f, 1));
    REQUIRE(docomparisment(2.0f, 2.0f, 2));
    REQUIRE(docomparisment(2.0f, 2.0f, 3));
    REQUIRE_FALSE(docomparisment(NAN, NAN, 3));
    // The first two arguments are the bounds and the third is the value tested. The upper bound
    // itself is outside the range.
    REQUIRE(inrange(OP_LT, OP_NOT, OP_LE));
    REQUIRE_FALSE(inrange(OP_LT, OP_NOT, OP_NOT));
    // Any nonzero argument makes the result 0, so it is a logical operation and not one on the
    // single bits.
    REQUIRE(logical_nor(0, 0) == 1);
    REQUIRE(logical_nor(0, 3) == 0);
}
