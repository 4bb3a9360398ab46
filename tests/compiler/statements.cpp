// The statement compiler, byte for byte: every statement form, the sample programs' lines,
// and modules pulled in by `also`.
#include "compiler/compiler.h"
#include "compiler/internal.h"
#include "support/codebytes.h"
#include "support/samecode.h"
#include "support/scratchdir.h"

#include <catch2/catch.hpp>

#include <fstream>
#include <string>

using namespace K4VM;
using namespace K4Compiler;
using namespace testsupport;

namespace {

// The code of "$(@write)$("Hello, World!")" inside "$@ @stdout {...}".
bytelist helloworld() {
    // The argument is pushed before the function is fetched, so write lies on top of its argument
    // when the call runs.
    return seq({named(OP_GETATTR, "stdout"), OP_GOINTOTOP, pushtext("Hello, World!"),
                named(OP_GETATTR, "write"), call(1), OP_GOOUT});
}

// Writes a module file into the working directory.
void writemodule(const std::string& name, const std::string& content) {
    // The name is relative, so callers need a live scratchdir. The temporary stream closes at the
    // end of the statement, so the file is complete before a compile reads it.
    std::ofstream(name) << content;
}

} // namespace

TEST_CASE("compilecode compiles the helloworld sample to its 41 bytes", "[statements]") {
    const bytelist code = compilecode("\n$@ @stdout {\n    $(@write)$(\"Hello, World!\")\n}\n", 0);
    CHECK(samecode(code, helloworld()));
    // The length is stated as a plain number, so it also catches a mistake that the helpers
    // building the expected bytes might share with the compiler.
    CHECK(code.size() == 41);
}

TEST_CASE("compilecode compiles each statement form", "[statements]") {
    // The right operand is loaded first and the left one last: (a+b) compiles to b, a, OP_ADD,
    // which the expected codes below rely on.
    const bytelist a = named(OP_LOADLOCAL, "a");
    const bytelist b = named(OP_LOADLOCAL, "b");
    // GENERATE_COPY is needed because the rows use the locals a and b, which plain GENERATE cannot
    // capture. List elements are pushed last to first. A while starts with a pushed 1, followed by
    // the condition and the body as separate blocks. Empty if, while and def bodies become a
    // single OP_NOP. In "raw (0e0001)" the digits 0e are read, 0 is skipped as separator, 00 is
    // read and 1 is skipped, which leaves two bytes.
    auto [source, expected] = GENERATE_COPY(table<std::string, bytelist>({
        {"", {}},
        {"\n  \n\t\n", {}},
        // Assignments: three tokens with "=" in the middle, whatever the first one is.
        {"Gtemp = \"yes\"", seq({pushtext("yes"), named(OP_STOREGLOBAL, "temp")})},
        {"x = (a+b)", seq({b, a, OP_ADD, named(OP_STORELOCAL, "x")})},
        {"if = 1", seq({pushint(1), named(OP_STORELOCAL, "if")})},
        {"  x = 1  ", seq({pushint(1), named(OP_STORELOCAL, "x")})},
        // Calls and expressions.
        {"$(print)$(\"Hello, World!\")      ",
         seq({pushtext("Hello, World!"), named(OP_LOADLOCAL, "print"), call(1)})},
        {"print(\"something\")", seq({named(OP_LOADLOCAL, "print"), OP_MEMPUSH,
                                      pushtext("something"), OP_MEMPOP, call(1)})},
        {"(a+b)", seq({b, a, OP_ADD})},
        // Blocks.
        {"if (Gtemp!!==!\"yes\") {\n    $@ @stdout {\n        $(@write)$(\"Hello, World!\")\n"
         "    }\n}",
         seq({pushtext("yes"), named(OP_LOADGLOBAL, "temp"), OP_EQ, OP_IF, TAG_FUNC,
              packed(helloworld())})},
        {"if (a) {}", seq({a, OP_IF, TAG_FUNC, packed({OP_NOP})})},
        {"for ({L0, 1}) {\n    x = ELEMENT\n}",
         seq({pushint(1), pushint(0), OP_PUSHCONST, TAG_LIST, times(2, TAG_STACKTOP), OPERAND_END,
              OP_FOR, TAG_FUNC,
              packed(seq({named(OP_LOADLOCAL, "ELEMENT"), named(OP_STORELOCAL, "x")}))})},
        {"while (Gtempnum!!>!Gtarget) {\n    Gtempnum = (Gtempnum+1)\n}  ",
         seq({pushint(1), OP_WHILE, TAG_FUNC,
              packed(seq({named(OP_LOADGLOBAL, "target"), named(OP_LOADGLOBAL, "tempnum"), OP_GT}),
                     false),
              packed(seq({pushint(1), named(OP_LOADGLOBAL, "tempnum"), OP_ADD,
                          named(OP_STOREGLOBAL, "tempnum")}))})},
        {"while (1) {\n}",
         seq({pushint(1), OP_WHILE, TAG_FUNC, packed(pushint(1), false), packed({OP_NOP})})},
        {"$@ Gprogroot[\"stdout\"] {\n    $(@write)$(Gtemp)\n}",
         seq({named(OP_LOADGLOBAL, "progroot"), OP_GOINTOTOP, pushtext("stdout"), OP_GETATTR,
              TAG_STACKTOP, OP_GOOUT, OP_GOINTOTOP, named(OP_LOADGLOBAL, "temp"),
              named(OP_GETATTR, "write"), call(1), OP_GOOUT})},
        // Functions.
        {"def f(a, b) {\n    return (a+b)\n}",
         seq({OP_PUSHCONST, TAG_FUNC,
              packed(seq({named(OP_LOADLOCAL, "arg0"), named(OP_STORELOCAL, "a"),
                          named(OP_LOADLOCAL, "arg1"), named(OP_STORELOCAL, "b"), b, a, OP_ADD,
                          OP_PUSHCONST, TAG_STACKTOP, OP_RETURN})),
              named(OP_STORELOCAL, "f")})},
        {"def Gf() {\n}",
         seq({OP_PUSHCONST, TAG_FUNC, packed({OP_NOP}), named(OP_STOREGLOBAL, "f")})},
        {"return", seq({pushint(0), OP_RETURN})},
        {"return (a+b)", seq({b, a, OP_ADD, OP_PUSHCONST, TAG_STACKTOP, OP_RETURN})},
        // Raw bytes: two hexadecimal digits, then one separator character, whatever it is.
        {"raw (0e,00,00,00,00,01)", pushint(1)},
        {"raw {0e 02}", bytelist{OP_PUSHCONST, TAG_STRING}},
        {"raw (0e0001)", bytelist{OP_PUSHCONST, TAG_INT}},
        {"raw (-1, F)", bytelist{0xff, 0x0f}},
        {"raw ()", {}},
        // Comments.
        {"frame", {}},
        {"frame anything at all $(f) = x", {}},
    }));
    INFO("source: " << source);
    CHECK(samecode(compilecode(source, 0), expected));
}

// The class is created, bound to its name, loaded again and entered; its body then runs inline up
// to OP_GOOUT. Statements directly in the body store with OP_SETATTR, but the if body is a block
// of its own, so its message = 2 goes to a local and leaves the attribute alone.
TEST_CASE("a class body stores into attributes, its nested blocks into locals", "[statements]") {
    const std::string source = "class messager {\n"
                               "    message = \"Hello, World!\"\n"
                               "    def printout() {\n"
                               "        $(print)$(\"Hello, World!\")\n"
                               "    }\n"
                               "    if (1) {\n"
                               "        message = 2\n"
                               "    }\n"
                               "}\n";
    CHECK(samecode(
        compilecode(source, 0),
        seq({OP_PUSHCONST, TAG_CLASS, named(OP_STORELOCAL, "messager"),
             named(OP_LOADLOCAL, "messager"), OP_GOINTOTOP, pushtext("Hello, World!"),
             named(OP_SETATTR, "message"), OP_PUSHCONST, TAG_FUNC,
             packed(seq({pushtext("Hello, World!"), named(OP_LOADLOCAL, "print"), call(1)})),
             named(OP_SETATTR, "printout"), pushint(1), OP_IF, TAG_FUNC,
             packed(seq({pushint(2), named(OP_STORELOCAL, "message")})), OP_GOOUT})));
    // The class's own name is bound with mode 0 even inside a class body.
    CHECK(samecode(compilecode("class c {}", 1),
                   seq({OP_PUSHCONST, TAG_CLASS, named(OP_STORELOCAL, "c"),
                        named(OP_LOADLOCAL, "c"), OP_GOINTOTOP, OP_GOOUT})));
    // Mode 1 is what turns a plain name into an attribute; the same line compiled with mode 0
    // gives OP_STORELOCAL.
    CHECK(samecode(compilecode("x = 1", 1), seq({pushint(1), named(OP_SETATTR, "x")})));
}

TEST_CASE("also compiles the builtin stdcon module in place of the line", "[statements]") {
    const bytelist stdcon = compilecode(builtinext.at("stdcon.KOBX"), 0);
    CHECK(samecode(compilecode("also stdcon", 0), stdcon));
    // The module's code is spliced in right after the preceding statement's, with nothing added
    // around it.
    CHECK(samecode(compilecode("x = 1\nalso stdcon\n", 0),
                   seq({pushint(1), named(OP_STORELOCAL, "x"), stdcon})));
    // The console objects' line functions, bound to print and input: no function of its own
    // whose parameters or locals would be stored under names of the program.
    auto bind = [](const std::string& object, const std::string& method) {
        // This is the code of a bracket read stored under the method's name, as in print =
        // stdout["print"]: enter the object, fetch the attribute named by the text on the stack,
        // leave, store.
        return seq({named(OP_LOADLOCAL, object), OP_GOINTOTOP, pushtext(method), OP_GETATTR,
                    TAG_STACKTOP, OP_GOOUT, named(OP_STORELOCAL, method)});
    };
    CHECK(samecode(stdcon, seq({bind("stdout", "print"), bind("stdin", "input")})));
}

TEST_CASE("also compiles a module file from the working directory", "[statements]") {
    const scratchdir dir;
    // The blank line and the missing final newline are deliberate edge cases. The empty module
    // must give no code and no error, and outer shows that a module may itself use also.
    writemodule("greet.KOBX", "x = 1\n\ny = \"a\"");
    writemodule("empty.KOBX", "");
    writemodule("outer.KOBX", "also greet\nz = 2\n");
    const bytelist greet =
        seq({pushint(1), named(OP_STORELOCAL, "x"), pushtext("a"), named(OP_STORELOCAL, "y")});
    CHECK(samecode(compilecode("also greet", 0), greet));
    CHECK(compilecode("also empty", 0).empty());
    CHECK(samecode(compilecode("also outer", 0),
                   seq({greet, pushint(2), named(OP_STORELOCAL, "z")})));
    // The builtin module wins over a file of the same name.
    writemodule("stdcon.KOBX", "x = 1\n");
    CHECK(samecode(compilecode("also stdcon", 0), compilecode(builtinext.at("stdcon.KOBX"), 0)));
}

TEST_CASE("a text with CR LF line ends compiles as with LF", "[statements]") {
    // The sample puts line ends where a stray CR could do harm: after a module name, after a
    // number, inside a block and in the middle of a list literal. The apostrophe in the frame line
    // has no partner, so a comment's text must not be read as an open string.
    const std::string lf = "also stdcon\nx = 5\nif ((x!!==!5)) {\n    print(\"yes\")\n"
                           "    frame it's a comment\n}\ny = {L1,\n    2}\n";
    std::string crlf;
    for (const char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    CHECK(samecode(compilecode(crlf, 0), compilecode(lf, 0)));
}

TEST_CASE("terms and blocks nest up to their limits", "[statements]") {
    // Uses exactly the permitted depth, so a limit that is one too strict fails here. Parentheses
    // produce no code of their own: ((a)) compiles like a.
    const int depth = K4Compiler::internal::maxtermdepth;
    const std::string term = std::string(depth, '(') + "a" + std::string(depth, ')');
    CHECK(samecode(compilecode("x = " + term, 0),
                   seq({named(OP_LOADLOCAL, "a"), named(OP_STORELOCAL, "x")})));

    // The program itself is the outermost block; the innermost holds the deepest term.
    const int blocks = K4Compiler::internal::maxblockdepth - 1;
    std::string source;
    bytelist expected;
    // Each level adds a load and OP_GOINTOTOP in front of what is inside and, in the second loop,
    // one OP_GOOUT behind it. The blocks open on separate lines, so source and expected grow in
    // step.
    for (int i = 0; i < blocks; ++i) {
        source += "$@ a {\n";
        expected = seq({expected, named(OP_LOADLOCAL, "a"), OP_GOINTOTOP});
    }
    source += "x = " + term + "\n";
    // A $@ block does not change how plain names are stored: x is still a local at the innermost
    // level, unlike in a class body.
    expected = seq({expected, named(OP_LOADLOCAL, "a"), named(OP_STORELOCAL, "x")});
    for (int i = 0; i < blocks; ++i) {
        source += "}\n";
        expected.push_back(OP_GOOUT);
    }
    CHECK(samecode(compilecode(source, 0), expected));
}

TEST_CASE("compilecode handles a source of some megabytes", "[statements]") {
    // Some megabytes: many lines, a long list literal and a long expression.
    std::string source;
    // Three shapes of size are covered: 40000 short lines, one literal with 100000 elements and
    // one expression with 100000 operators. No time is measured, so a compiler that rescans the
    // remaining text for each piece would show up just as a very slow test.
    for (int i = 0; i < 20000; ++i) {
        source += "Gx = (Gx+" + std::to_string(i) + ")\n$(f)$(\"text\", 1, 2)\n";
    }
    source += "l = {L";
    for (int i = 0; i < 100000; ++i) {
        source += (i == 0 ? "" : ", ") + std::to_string(i);
    }
    source += "}\ne = (0";
    // The chain is long but flat: all the terms sit in one pair of parentheses, so the limit on
    // term depth is not reached.
    for (int i = 0; i < 100000; ++i) {
        source += "+a";
    }
    source += ")\n";
    const bytelist code = compilecode(source, 0);
    // Each element of the list pushes one integer and adds one TAG_STACKTOP.
    CHECK(code.size() > 100000 * 7);
}
