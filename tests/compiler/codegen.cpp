// Code generation for terms, bracket chains, stores, calls and expressions, byte for byte.
#include "compiler/compiler.h"
#include "support/codebytes.h"
#include "support/samecode.h"

#include <catch2/catch.hpp>

using namespace K4VM;
using namespace K4Compiler;
using namespace testsupport;

// Feeds source fragments to the compiler's code emitters and compares the bytes they return with
// sequences spelled out opcode by opcode. The expected sequences share one stack layout: what is
// needed first is pushed last, so a left operand, a first argument or a first list element lies on
// top of those that follow it. Some emitters also cut the text they have read from the string
// passed in; their tests hand over a named string and check what is left of it. Where bracket keys
// enter objects, the code must leave them again with OP_GOOUT, or the caller must be told how many
// are still open.
TEST_CASE("handlerawget compiles each kind of term", "[codegen]") {
    // GENERATE runs the test case again for each row, so a failing row does not keep the later
    // ones from being tried. In {L0, 1, 2, 3} the 0 after the L is already an element: the four
    // are pushed as 3, 2, 1, 0 and four TAG_STACKTOP operands take them back as 0, 1, 2, 3. The
    // smallest integer is written -2147483647 - 1 because 2147483648 does not fit an int before
    // the minus is applied.
    auto [term, expected] = GENERATE(table<std::string, bytelist>({
        {"", {}},
        {"@stdout", named(OP_GETATTR, "stdout")},
        {"@stdout[\"write\"]", seq({named(OP_GETATTR, "stdout"), OP_GOINTOTOP, pushtext("write"),
                                    OP_GETATTR, TAG_STACKTOP, OP_GOOUT})},
        {"Gprogroot[\"stdout\"][\"write\"]",
         seq({named(OP_LOADGLOBAL, "progroot"), OP_GOINTOTOP, pushtext("stdout"), OP_GOINTOATTR,
              TAG_STACKTOP, pushtext("write"), OP_GETATTR, TAG_STACKTOP, OP_GOOUT, OP_GOOUT})},
        {"testdict[\"get\"]", seq({named(OP_LOADLOCAL, "testdict"), OP_GOINTOTOP, pushtext("get"),
                                   OP_GETATTR, TAG_STACKTOP, OP_GOOUT})},
        {"@write(1)",
         seq({named(OP_GETATTR, "write"), OP_MEMPUSH, pushint(1), OP_MEMPOP, call(1)})},
        {"\"yes\"", pushtext("yes")},
        {"\"\"", pushtext("")},
        {"42", pushint(42)},
        {"-7", pushint(-7)},
        {"-2147483648", pushint(-2147483647 - 1)},
        {"1.5", pushfloat(1, 5)},
        {"-2.5", pushfloat(-2, 5)},
        {".5", pushfloat(0, 5)},
        // The payload cannot carry the sign of a zero whole part: 0 minus 0.5.
        {"-0.5", seq({pushfloat(0, 5), pushint(0), OP_SUB})},
        // A value the payload cannot hold is computed: 249 / 100 in single precision.
        {"2.49", seq({pushint(100), pushfloat(249, 0), OP_DIV})},
        {"-0.05", seq({pushint(100), pushfloat(-5, 0), OP_DIV})},
        {"Gtemp", named(OP_LOADGLOBAL, "temp")},
        {"Good", named(OP_LOADGLOBAL, "ood")},
        {"temp", named(OP_LOADLOCAL, "temp")},
        {"{L0, 1, 2, 3}", seq({pushint(3), pushint(2), pushint(1), pushint(0), OP_PUSHCONST,
                               TAG_LIST, times(4, TAG_STACKTOP), OPERAND_END})},
        {"{D\"k\": 1}", seq({pushint(1), pushtext("k"), OP_PUSHCONST, TAG_DICT,
                             times(2, TAG_STACKTOP), OPERAND_END})},
        // The copy takes the place of the original.
        {"%x", seq({named(OP_LOADLOCAL, "x"), OP_DUP, OP_MEMPUSH, OP_POP, OP_MEMPOP})},
        {"%f(1)", seq({named(OP_LOADLOCAL, "f"), OP_MEMPUSH, pushint(1), OP_MEMPOP, call(1), OP_DUP,
                       OP_MEMPUSH, OP_POP, OP_MEMPOP})},
        {"(a+b)", seq({named(OP_LOADLOCAL, "b"), named(OP_LOADLOCAL, "a"), OP_ADD})},
        {"%(a)", seq({named(OP_LOADLOCAL, "a"), OP_DUP, OP_MEMPUSH, OP_POP, OP_MEMPOP})},
        // Keys and argument lists may follow any value, a literal or a call's result too.
        {"\"abc\"[\"upper\"]()", seq({pushtext("abc"), OP_GOINTOTOP, pushtext("upper"), OP_GETATTR,
                                      TAG_STACKTOP, OP_GOOUT, OP_MEMPUSH, OP_MEMPOP, call(0)})},
        {"f(x)[\"length\"]()",
         seq({named(OP_LOADLOCAL, "f"), OP_MEMPUSH, named(OP_LOADLOCAL, "x"), OP_MEMPOP, call(1),
              OP_GOINTOTOP, pushtext("length"), OP_GETATTR, TAG_STACKTOP, OP_GOOUT, OP_MEMPUSH,
              OP_MEMPOP, call(0)})},
        {"$(f)", seq({named(OP_LOADLOCAL, "f"), call(0)})},
        // A key is any expression, a modern call too.
        {"x[f(1)]",
         seq({named(OP_LOADLOCAL, "x"), OP_GOINTOTOP, named(OP_LOADLOCAL, "f"), OP_MEMPUSH,
              pushint(1), OP_MEMPOP, call(1), OP_GETATTR, TAG_STACKTOP, OP_GOOUT})},
        {"x[$(f)$(1)]",
         seq({named(OP_LOADLOCAL, "x"), OP_GOINTOTOP, pushint(1), named(OP_LOADLOCAL, "f"), call(1),
              OP_GETATTR, TAG_STACKTOP, OP_GOOUT})},
    }));
    INFO("term: " << term);
    CHECK(samecode(handlerawget(term), expected));
}

TEST_CASE("handlegetattribute consumes the bracket chain only", "[codegen]") {
    // Text that does not start with a bracket gives no code and must stay untouched, so a caller
    // can try for a chain without testing for one first.
    std::string notachain = "(1)";
    CHECK(handlegetattribute(notachain).empty());
    CHECK(notachain == "(1)");

    // OP_GOINTOTOP enters the value already on the stack, "a" is entered as a step on the way, and
    // only the last key, "b", is read with OP_GETATTR. Two objects were entered, hence the two
    // OP_GOOUT at the end.
    std::string chain = "[\"a\"][\"b\"](x)";
    CHECK(samecode(handlegetattribute(chain),
                   seq({OP_GOINTOTOP, pushtext("a"), OP_GOINTOATTR, TAG_STACKTOP, pushtext("b"),
                        OP_GETATTR, TAG_STACKTOP, OP_GOOUT, OP_GOOUT})));
    // The argument list stays in the string for whatever compiles the call; losing it here would
    // turn a method call into a plain read.
    CHECK(chain == "(x)");
}

TEST_CASE("handlegointo enters every key and counts them", "[codegen]") {
    // Unlike in handlegetattribute, the last key is entered too and no OP_GOOUT is emitted. The
    // objects are still open when the code ends, and the count is what tells the caller how many
    // to leave.
    std::string chain = "[\"k\"][Gj]";
    // Starting at 1 rather than 0 shows that the count is added to, not overwritten: 1 object open
    // before, 2 keys entered, 3 afterwards.
    int wentin = 1;
    CHECK(samecode(handlegointo(chain, wentin),
                   seq({pushtext("k"), OP_GOINTOATTR, TAG_STACKTOP, named(OP_LOADGLOBAL, "j"),
                        OP_GOINTOATTR, TAG_STACKTOP})));
    CHECK(wentin == 3);
    CHECK(chain.empty());

    // Without a chain the count must keep the 3 from above; a reset would lose the objects that
    // are still open.
    std::string none = "x";
    CHECK(handlegointo(none, wentin).empty());
    CHECK(wentin == 3);
}

TEST_CASE("handlerawset stores into locals, globals and attributes", "[codegen]") {
    struct row {
        std::string name;
        std::string val;
        // When false, no code is made for `val`, not even for the text "ignored": the value to
        // store must already be on the stack.
        bool setval;
        // With 0 the form of the name picks the store: G for a global, @ or brackets for an
        // attribute, otherwise a local. With 1 or 2 a bare name becomes an attribute of the
        // current object.
        int type;
        bytelist expected;
    };
    // The value's code comes before the target's, so it lies beneath the keys and objects the
    // target pushes. After @ the bracket keys are entered first and the name itself is set; after
    // a variable the last key is the one set.
    const row rows[] = {
        {"Gtemp", "message", true, 0,
         seq({named(OP_LOADLOCAL, "message"), named(OP_STOREGLOBAL, "temp")})},
        {"message", "\"Hello, World!\"", true, 1,
         seq({pushtext("Hello, World!"), named(OP_SETATTR, "message")})},
        {"print", "", false, 0, named(OP_STORELOCAL, "print")},
        {"print", "ignored", false, 2, named(OP_SETATTR, "print")},
        {"@a", "1", true, 0, seq({pushint(1), named(OP_SETATTR, "a")})},
        {"@a[\"k\"]", "1", true, 0,
         seq({pushint(1), pushtext("k"), OP_GOINTOATTR, TAG_STACKTOP, named(OP_SETATTR, "a"),
              OP_GOOUT})},
        {"@a[\"k\"][\"j\"]", "1", true, 0,
         seq({pushint(1), pushtext("k"), OP_GOINTOATTR, TAG_STACKTOP, pushtext("j"), OP_GOINTOATTR,
              TAG_STACKTOP, named(OP_SETATTR, "a"), OP_GOOUT, OP_GOOUT})},
        // A variable with a bracket chain: the attribute the last key names is set on the
        // object the earlier keys reach; the variable itself stays.
        {"x[\"k\"]", "v", true, 0,
         seq({named(OP_LOADLOCAL, "v"), named(OP_LOADLOCAL, "x"), OP_GOINTOTOP,
              named(OP_SETATTR, "k"), OP_GOOUT})},
        {"Gx[\"k\"][\"j\"]", "1", true, 0,
         seq({pushint(1), named(OP_LOADGLOBAL, "x"), OP_GOINTOTOP, pushtext("k"), OP_GOINTOATTR,
              TAG_STACKTOP, named(OP_SETATTR, "j"), OP_GOOUT, OP_GOOUT})},
        {"Gx[Gk][\"j\"]", "", false, 0,
         seq({named(OP_LOADGLOBAL, "x"), OP_GOINTOTOP, named(OP_LOADGLOBAL, "k"), OP_GOINTOATTR,
              TAG_STACKTOP, named(OP_SETATTR, "j"), OP_GOOUT, OP_GOOUT})},
    };
    for (const row& r : rows) {
        // These rows share one run of the test case, so this message is what tells which of them
        // failed. It is dropped at the end of each pass.
        INFO("target: " << r.name << ", value: " << r.val << ", type: " << r.type);
        CHECK(samecode(handlerawset(r.name, r.val, r.setval, r.type), r.expected));
    }
}

TEST_CASE("handlefunccall pushes the arguments last first, then the callee", "[codegen]") {
    // In $(f)$($(g)$(1, 2), 3) the 3 is pushed first and waits below while g runs on 1 and 2; g's
    // result then lies above it as f's first argument. A comma or bracket inside quotes does not
    // split the list, and a backslash followed by n in the source becomes one line feed in the
    // pushed text. A missing argument list and an empty one both give call(0).
    auto [source, expected] = GENERATE(table<std::string, bytelist>({
        {"$(@write)$(\"Hello, World!\")",
         seq({pushtext("Hello, World!"), named(OP_GETATTR, "write"), call(1)})},
        // The text after the argument list's ")" is not compiled.
        {"$(print)$(\"something\"))",
         seq({pushtext("something"), named(OP_LOADLOCAL, "print"), call(1)})},
        {"$(f)$(1, 2)", seq({pushint(2), pushint(1), named(OP_LOADLOCAL, "f"), call(2)})},
        {"$(messager[\"printout\"])",
         seq({named(OP_LOADLOCAL, "messager"), OP_GOINTOTOP, pushtext("printout"), OP_GETATTR,
              TAG_STACKTOP, OP_GOOUT, call(0)})},
        {"$(f)$()", seq({named(OP_LOADLOCAL, "f"), call(0)})},
        {"$(f)$($(g)$(1, 2), 3)", seq({pushint(3), pushint(2), pushint(1), named(OP_LOADLOCAL, "g"),
                                       call(2), named(OP_LOADLOCAL, "f"), call(2)})},
        // Any expression is an argument: a modern call, a group, a text holding brackets.
        {"$(f)$(g(1, 2))", seq({named(OP_LOADLOCAL, "g"), OP_MEMPUSH, pushint(2), pushint(1),
                                OP_MEMPOP, call(2), named(OP_LOADLOCAL, "f"), call(1)})},
        {"$(add)$((1+2), 3)",
         seq({pushint(3), pushint(2), pushint(1), OP_ADD, named(OP_LOADLOCAL, "add"), call(2)})},
        {"$(f)$(\"a, b)\")", seq({pushtext("a, b)"), named(OP_LOADLOCAL, "f"), call(1)})},
        {"$(f)$(\"a\\nb\")", seq({pushtext("a\nb"), named(OP_LOADLOCAL, "f"), call(1)})},
    }));
    INFO("call: " << source);
    CHECK(samecode(handlefunccall(source), expected));
}

TEST_CASE("handlemodernfunccall parks the callee on the memory stack", "[codegen]") {
    // The callee's code has already run here, so the callee would lie under its arguments.
    // OP_MEMPUSH sets it aside and OP_MEMPOP puts it back on top, which gives the layout
    // handlefunccall produces: for (1, 2) the stack holds 2, 1, callee. The pair is emitted for an
    // empty list too. Only the first list is compiled, and text that opens with no parenthesis
    // gives no code.
    auto [source, expected] = GENERATE(table<std::string, bytelist>({
        {"(\"something\")", seq({OP_MEMPUSH, pushtext("something"), OP_MEMPOP, call(1)})},
        {"(1, 2)", seq({OP_MEMPUSH, pushint(2), pushint(1), OP_MEMPOP, call(2)})},
        {"()", seq({OP_MEMPUSH, OP_MEMPOP, call(0)})},
        {"(\"a\")(\"b\")", seq({OP_MEMPUSH, pushtext("a"), OP_MEMPOP, call(1)})},
        {"", {}},
        {"[\"k\"]", {}},
    }));
    INFO("argument text: " << source);
    CHECK(samecode(handlemodernfunccall(source), expected));
}

TEST_CASE("compileexpression reads terms and operators from left to right", "[codegen]") {
    const bytelist a = named(OP_LOADLOCAL, "a");
    const bytelist b = named(OP_LOADLOCAL, "b");
    const bytelist c = named(OP_LOADLOCAL, "c");
    const bytelist x = named(OP_LOADLOCAL, "x");
    struct row {
        std::string source;
        bytelist expected;
        // What must remain of the text once the expression ends, such as a comma or an unmatched
        // closing parenthesis that belongs to the surrounding construct.
        std::string rest;
    };
    // The operands are pushed in reverse and the operators follow in source order. For (a-b*c)
    // with 7, 2 and 3, OP_SUB gives 5 and OP_MUL then gives 15, not the 1 that precedence would
    // give. A minus after an operator belongs to the number, as in (a*-2); after a term it
    // subtracts, as in (a-2).
    const row rows[] = {
        {"a", a, ""},
        {"(a)", a, ""},
        {"(a+b)", seq({b, a, OP_ADD}), ""},
        {"(Gtemp!!==!\"yes\")", seq({pushtext("yes"), named(OP_LOADGLOBAL, "temp"), OP_EQ}), ""},
        {"!x", seq({x, OP_NOT}), ""},
        {"a!b", seq({b, a, OP_NOT}), ""},
        {"a!!not!b", seq({b, a, OP_NOT}), ""},
        // No precedence: the terms combine from left to right, each term's code once.
        {"a+b+c", seq({c, b, a, OP_ADD, OP_ADD}), ""},
        {"(a-b*c)", seq({c, b, a, OP_SUB, OP_MUL}), ""},
        {"(a-b-c)", seq({c, b, a, OP_SUB, OP_SUB}), ""},
        {"(a-(b-c))", seq({c, b, OP_SUB, a, OP_SUB}), ""},
        {"(a+b)!!and!c", seq({c, b, a, OP_ADD, OP_AND}), ""},
        {"( a + b ) , c", seq({b, a, OP_ADD}), ", c"},
        {"(a+b))", seq({b, a, OP_ADD}), ")"},
        {"(a*-2)", seq({pushint(-2), a, OP_MUL}), ""},
        {"(a-2)", seq({pushint(2), a, OP_SUB}), ""},
        {"$(f)$(a+b)+1", seq({pushint(1), b, a, OP_ADD, named(OP_LOADLOCAL, "f"), call(1), OP_ADD}),
         ""},
        {"\"x+y\"+z", seq({named(OP_LOADLOCAL, "z"), pushtext("x+y"), OP_ADD}), ""},
        {"\"cost $5\"+x", seq({x, pushtext("cost $5"), OP_ADD}), ""},
        {"print(\"something\")",
         seq({named(OP_LOADLOCAL, "print"), OP_MEMPUSH, pushtext("something"), OP_MEMPOP, call(1)}),
         ""},
    };
    for (const row& r : rows) {
        INFO("expression: " << r.source);
        // compileexpression removes what it reads from its argument, so it gets a copy; the rows
        // are const.
        std::string target = r.source;
        CHECK(samecode(compileexpression(target, true), r.expected));
        // This has to follow the compile, which is what shortens the string.
        CHECK(target == r.rest);
    }
}

TEST_CASE("handleeval puts the right operand's code first", "[codegen]") {
    CHECK(samecode(handleeval("a", "-", "2"), seq({pushint(2), named(OP_LOADLOCAL, "a"), OP_SUB})));
    // An empty right operand adds no code, so OP_LE relies on a value that is already on the stack
    // below a.
    CHECK(samecode(handleeval("a", "!!<=!", ""), seq({named(OP_LOADLOCAL, "a"), OP_LE})));
    // Only one operand is pushed; the other must have been left on the stack by earlier code.
    CHECK(samecode(handlesingleeval("3", "!!xor!"), seq({pushint(3), OP_XOR})));
    // A closing parenthesis in the operator's place ends the expression: the operand is pushed and
    // no opcode follows.
    CHECK(samecode(handlesingleeval("3", ")"), pushint(3)));
}
