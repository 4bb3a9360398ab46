// Input the statement forms cannot take ends compilation with a report that names the
// construct and shows the offending text. The report ends the process, so every case runs in
// a child copy of the test executable.
#include "compiler/compiler.h"
#include "compiler/internal.h"
#include "support/childprocess.h"
#include "support/scratchdir.h"

#include <catch2/catch.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace {

// Both sides of the exchange use this one constant: the parent hands the name to runselfwith, and
// the hidden child test reads the same name with getenv. If the two differed, the child would find
// no source, compile nothing and end normally, and every row would fail.
const char* const sourcevar = "KOLV_TEST_COMPILE_SOURCE";
// Ends with a blank because the message of each row follows directly after it; the comparison
// joins the two without adding anything.
const std::string reportstart = "KOLV 4 experienced an error while compilation: ";

// Compiles `source` in a child process and checks that it ends abnormally with a report that
// starts with `message`, which ends its line unless `wholeline` is false.
void requirecompileerror(const std::string& source, const std::string& message,
                         bool wholeline = true) {
    // Catch prints this only when a check further down in this scope fails, which is how a failing
    // row of a table is identified.
    INFO("source: " << source);
    // The child is this same executable, asked to run just the hidden test with that tag. The
    // leading dot in the tag keeps the test out of a default run.
    const testsupport::childresult child =
        testsupport::runselfwith("[.compilesourcechild]", sourcevar, source);
    // The run-time library's terminate handler may add a line of its own after the report.
    CHECK_THAT(child.output, Catch::StartsWith(reportstart + message + (wholeline ? "\n" : "")));
    // An ordinary exit fails here, so a source that compiles after all is caught even if its
    // output happened to match. CHECK is used instead of REQUIRE so that the remaining rows still
    // run.
    CHECK(WIFSIGNALED(child.waitstatus));
    // WTERMSIG has a meaning only for a child that was ended by a signal, hence the second test of
    // the same condition.
    if (WIFSIGNALED(child.waitstatus)) {
        // Insisting on SIGABRT, the signal raised by std::abort, separates a deliberate end after
        // the report from a crash such as a segmentation fault that follows the right text.
        CHECK(WTERMSIG(child.waitstatus) == SIGABRT);
    }
}

// `count` copies of `text`.
std::string repeated(const std::string& text, int count) {
    // A count of zero or less leaves the loop unentered and gives an empty string.
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += text;
    }
    return out;
}

} // namespace

// Run only as a child of the tests below: compiles the source it is given in the environment.
TEST_CASE("compile child: compile the given source", "[.compilesourcechild]") {
    // Without the variable the test passes and does nothing, so running the hidden test by hand is
    // harmless. With it, a source that compiles without a report lets the child finish normally,
    // which the parent's signal check then rejects.
    if (const char* source = std::getenv(sourcevar)) {
        K4Compiler::compilecode(source, 0);
    }
}

// Covers faults inside expressions, literals and argument lists. Each message begins with the
// construct that noticed the fault and ends with the quoted text, so a change to the wording, or
// to the piece of source that is quoted, has to be repeated in these rows.
TEST_CASE("a line that cannot be compiled as written is reported with the form that works",
          "[compileerrors]") {
    struct row {
        std::string source;
        std::string message;
    };
    // The quoted text is the part the construct was given, not necessarily the whole line. For "x
    // = (a b)" it is the group "(a b)", while "print((a+b}))" is shown entire. The report puts its
    // own quotes around the text as it stands, so the unclosed literal in the first row appears
    // with two quotes in front: one from the report and one from the source.
    const row rows[] = {
        {"print(\"hello)", "text literal: the double quote is never closed (write \\\" for a "
                           "quote inside a text): \"\"hello)\""},
        {"x = f(x)y", "expression: text after a term that is not an operator; write an operator "
                      "between, as in f(x)+y: \"f(x)y\""},
        {"x = (a+)", "expression: the operator \"+\" lacks its right side; write both sides, as "
                     "in (a+b): \"(a+)\""},
        {"x = (*b)", "expression: the operator \"*\" lacks its left side; write both sides, as "
                     "in (a*b): \"(*b)\""},
        {"x = (a!!foo!b)",
         "expression: unknown operator \"!!foo!\"; the operator words are !!and!, !!not!, !!or!, "
         "!!xor!, !!nor!, !!==!, !!<!, !!>!, !!>=! and !!<=!: \"(a!!foo!b)\""},
        {"x = {L1, , 2}",
         "list literal: an empty item; write an expression between two commas: \"{L1, , 2}\""},
        {"x = {L, 1}",
         "list literal: an empty item; write an expression between two commas: \"{L, 1}\""},
        {"$(f)$(1, , 2)", "argument list: an empty item; write an expression between two commas: "
                          "\"$(f)$(1, , 2)\""},
        {"x = ()", "expression: an empty group (); a group holds an expression: \"()\""},
        {"print((a+b}))", "expression: a ( is closed by }; close it with ): \"print((a+b}))\""},
        {"x = a[1)", "expression: a [ is closed by ); close it with ]: \"a[1)\""},
        {"x = (a b)", "expression: two terms without an operator between them; join them with "
                      "one, as in (a+b): \"(a b)\""},
        {"x = -x", "expression: a minus sign stands before something that is not a number; "
                   "write (0-x) for the negative of x: \"-x\""},
        {"x = -(a+b)", "expression: a minus sign stands before something that is not a number; "
                       "write (0-x) for the negative of x: \"-(a+b)\""},
        {"x = a)", "assignment: a ) with nothing open before it: \"a)\""},
        {"f(x))", "expression statement: a ) with nothing open before it: \"f(x))\""},
        {"x = 1,2", "assignment: a comma outside a list, dict or argument list: \"1,2\""},
        {"x = {D\"a\" 1}", "expression: two terms without an operator between them; join them "
                           "with one, as in (a+b): \"{D\"a\" 1}\""},
        {"x = {D\"a\"}", "dict literal: an entry lacks \":\" after its key; an entry is written "
                         "\"key\": value: \"{D\"a\"}\""},
        {"x = {D\"a\": }", "dict literal: an entry lacks its value after \":\": \"{D\"a\": }\""},
        {"x = {D: 1}", "dict literal: an entry lacks its key; an entry is written \"key\": value: "
                       "\"{D: 1}\""},
        {"x = [1]", "expression: a key [...] must follow a value, as in x[\"k\"]: \"[1]\""},
        {"x = a[]", "expression: an empty key []; a key holds an expression, as in x[\"k\"]: "
                    "\"a[]\""},
        {"x = !!and!b", "expression: the operator \"!!and!\" lacks its left side; write both "
                        "sides, as in (a!!and!b): \"!!and!b\""},
        {"$()$(1)", "dollar call: the callee is missing: $(f)$(x) calls f: \"$()$(1)\""},
        {"def f(a b) {\n}",
         "parameter list: parameters are names separated by commas, as in f(a, b): \"a b\""},
    };
    // One child process is started for each row, because the first report already ends the process
    // that made it.
    for (const row& r : rows) {
        requirecompileerror(r.source, r.message);
    }
}

// The list has to be longer than 120 characters with its empty item beyond that point, so that the
// cut is seen to depend on the length and not on where the fault stands.
TEST_CASE("a long offending text is shown by its first 120 characters", "[compileerrors]") {
    std::string items;
    for (int i = 0; i < 60; ++i) {
        items += "1, ";
    }
    // The loop leaves "1, " at the end, so this makes "1, , 2", the only empty item. The literal
    // is then 186 characters long: 2 for "{L", 180 from the loop, 3 from here and 1 for the
    // closing brace.
    items += ", 2";
    const std::string literal = "{L" + items + "}";
    // The cut text is "{L", 39 whole items of three characters and the digit of the next: 2 + 117
    // + 1 = 120. The three dots come after the closing quote, which keeps them apart from the
    // source text.
    requirecompileerror("x = " + literal,
                        "list literal: an empty item; write an expression between two commas: \"" +
                            literal.substr(0, 120) + "\"...");
}

// These sources start with a form that is complete, or could be, and then go on. The report gives
// the first token that does not fit as well as the whole line.
TEST_CASE("a token left over after a statement's form is reported", "[compileerrors]") {
    struct row {
        std::string source;
        std::string message;
    };
    // Blanks outside brackets separate tokens, which decides several rows. In "x = a + b" the
    // statement is read as an expression "x", so the first surplus token is "=" and not "+". In
    // "print (\"x\")" the blank parts the name from its argument list. An "else" after an if block
    // is surplus in the same way.
    const row rows[] = {
        {"x = a + b", "expression statement: unexpected token \"=\" in the line: \"x = a + b\""},
        {"print (\"x\")",
         "expression statement: unexpected token \"(\"x\")\" in the line: \"print (\"x\")\""},
        {"$(f) 1", "call statement: unexpected token \"1\" in the line: \"$(f) 1\""},
        {"return a b", "return statement: unexpected token \"b\" in the line: \"return a b\""},
        {"$@ @x {} y", "$@ statement: unexpected token \"y\" in the line: \"$@ @x {} y\""},
        {"if (a) {} else {}",
         "if statement: unexpected token \"else\" in the line: \"if (a) {} else {}\""},
        {"while (a) {} y", "while statement: unexpected token \"y\" in the line: "
                           "\"while (a) {} y\""},
        {"for (a) {} y", "for statement: unexpected token \"y\" in the line: \"for (a) {} y\""},
        {"def f() {} y", "def statement: unexpected token \"y\" in the line: \"def f() {} y\""},
        {"class c {} y", "class statement: unexpected token \"y\" in the line: \"class c {} y\""},
        {"raw (00) (01)",
         "raw statement: unexpected token \"(01)\" in the line: \"raw (00) (01)\""},
        {"also stdcon x", "also statement: unexpected token \"x\" in the line: \"also stdcon x\""},
    };
    for (const row& r : rows) {
        requirecompileerror(r.source, r.message);
    }
}

// Two kinds of fault are mixed here: a statement that ends too early, where the whole statement is
// quoted, and one with enough tokens of which one has the wrong shape, where usually just that
// token is quoted.
TEST_CASE("a statement that lacks a token or whose tokens do not fit is reported",
          "[compileerrors]") {
    struct row {
        std::string source;
        std::string message;
    };
    // A "lacks" message names everything the form needs, not just what is absent: "def f()" has
    // its name and parameter list, yet the report lists them together with the block. Where the
    // quoted statement spans lines, the expected text holds a real line feed, as in the "def f
    // (x)" row. The "nosuchmodule" row relies on no file of that name being in the working
    // directory.
    const row rows[] = {
        {"also", "also statement: lacks a module name: \"also\""},
        {"if (a)", "if statement: lacks a condition and a block: \"if (a)\""},
        {"while", "while statement: lacks a condition and a block: \"while\""},
        {"$@", "$@ statement: lacks an object and a block: \"$@\""},
        {"class c", "class statement: lacks a name and a block: \"class c\""},
        {"raw", "raw statement: lacks a payload: \"raw\""},
        {"def f()", "def statement: lacks a name with its parameter list and a block: "
                    "\"def f()\""},
        {"for (a) x", "for statement: a block needs its enclosing braces: \"x\""},
        {"def f (x) {\n}", "def statement: the name and the parameter list must be one token, "
                           "as in f(x): \"def f (x) {\n}\""},
        {"def (x) {\n}", "def statement: lacks the function's name: \"def (x) {\n}\""},
        {"def f(x)y {\n}",
         "def statement: unexpected text after the parameter list: \"def f(x)y {\n}\""},
        {"raw (0e,0)", "raw statement: the last byte has a single digit: \"(0e,0)\""},
        {"raw (0e,zz)", "raw statement: the byte \"zz\" holds no hexadecimal digit: \"(0e,zz)\""},
        {"raw x", "raw statement: the payload needs its enclosing brackets: \"x\""},
        {"also nosuchmodule", "also statement: no builtin module and no readable file "
                              "\"nosuchmodule.KOBX\" for: \"nosuchmodule\""},
        // A stray closing bracket is found before anything runs, wherever it stands.
        {"x = 1\n}", "statement: a closing bracket with nothing open before it: \"}\""},
        {"if (1) {\n}\n}", "statement: a closing bracket with nothing open before it: \"}\""},
        {"def f() {\n}\n}", "statement: a closing bracket with nothing open before it: \"}\""},
        {") = 1", "statement: a closing bracket with nothing open before it: \")\""},
        {")x", "statement: a closing bracket with nothing open before it: \")x\""},
    };
    for (const row& r : rows) {
        requirecompileerror(r.source, r.message);
    }
}

// Covers single terms, number literals at the edge of their range, and the targets of assignments
// with keys.
TEST_CASE("terms and operators that do not compile are reported", "[compileerrors]") {
    struct row {
        std::string source;
        std::string message;
    };
    // The integer rows use 2^32 and 2^31; the second is just one above 2147483647, the largest
    // value accepted. The float row is 1 followed by 39 zeros, about 10^39, while single precision
    // ends near 3.4 * 10^38. "-1x" is reported as a bad number because a digit follows the minus
    // sign, unlike "-x" in the first table. The row for "{X1}" expects no quoted text.
    const row rows[] = {
        {"x = (a!!and)", "expression: the operator word \"!!and\" lacks its closing \"!\": "
                         "\"(a!!and)\""},
        {"x = a!!", "expression: the operator word \"!!\" lacks its closing \"!\": \"a!!\""},
        {"$@ - {}", "expression: a minus sign stands before something that is not a number; "
                    "write (0-x) for the negative of x: \"-\""},
        {"$@ 1-2 {}", "term: text after the term: \"1-2\""},
        {"x = -1x", "number literal: not a number: \"-1x\""},
        {"x = 4294967296", "integer literal: the value is outside the 32-bit range: "
                           "\"4294967296\""},
        {"x = 2147483648", "integer literal: the value is outside the 32-bit range: "
                           "\"2147483648\""},
        {"x = .", "float literal: not a number: \".\""},
        {"x = 1.2.3", "float literal: not a number: \"1.2.3\""},
        {"x = 1" + std::string(39, '0') + ".5",
         "float literal: the value is outside the range of single precision: \"1" +
             std::string(39, '0') + ".5\""},
        {"x = {X1}", "only L or D accepted."},
        {"$(f)$x", "dollar call: the argument list must begin with \"$(\": \"$(f)$x\""},
        {"x[k] = 1", "assignment: the last key of a bracket chain must be a text literal: "
                     "\"x[k]\""},
        {"Gx[\"k\"].y = 1", "assignment: unexpected text after the bracket chain: \"Gx[\"k\"].y\""},
        {"@a[\"k\"]z = 1", "assignment: unexpected text after the bracket chain: \"@a[\"k\"]z\""},
    };
    for (const row& r : rows) {
        requirecompileerror(r.source, r.message);
    }
}

// The depths are taken from the compiler's own constants, but the messages spell the limits out as
// numbers. Changing a limit therefore means changing the expected text here too.
TEST_CASE("nesting deeper than the limits is reported", "[compileerrors]") {
    // One level more than allowed, so the innermost group is the one that goes too far.
    const int terms = K4Compiler::internal::maxtermdepth + 1;
    // The program itself is the outermost block.
    const int blocks = K4Compiler::internal::maxblockdepth;
    // A text literal of 64 KiB (the source travels in one environment variable, which holds
    // at most 128 KiB): doubled often enough, its code outgrows the limit.
    const std::string text = "\"" + std::string(std::size_t{1} << 16, 'x') + "\"";
    struct row {
        std::string source;
        std::string message;
    };
    // In the last row the literal alone is 2^16 bytes, and the bound of 33554432 is 2^25, so nine
    // doublings are enough to reach it. Fourteen levels leave a wide margin while the source stays
    // little more than 64 KiB long.
    const row rows[] = {
        {"x = " + std::string(terms, '(') + "a" + std::string(terms, ')'),
         "term: nested more than 256 levels deep: "},
        {repeated("$@ a {\n", blocks) + repeated("}\n", blocks),
         "block: nested more than 256 levels deep: "},
        // Each packed body doubles the code inside it, and so does each copy of a group.
        {repeated("if (a) {\n", 14) + "x = " + text + "\n" + repeated("}\n", 14),
         "statement: the code grows beyond 33554432 bytes (each nested body or copy doubles the "
         "code inside it): \"if\""},
    };
    for (const row& r : rows) {
        // The rows hold just the beginning of each report, so the line end after the message is
        // not asked for.
        requirecompileerror(r.source, r.message, false);
    }
}

TEST_CASE("a set code bound reports a short source whose nested bodies double its code sooner",
          "[compileerrors]") {
    // A few bytes of blocks nested 20 deep double the code of one statement at every level:
    // the default bound takes a while to reach, and the fuzzer's time limit under the
    // sanitizers runs out. The bound a host sets is the one reported, here in this process.
    struct reported {
        // A type of its own, so that the catch below takes the handler's throw and nothing else;
        // any other exception still fails the test.
        std::string message;
    };
    // The handler and the bound outlive this test and would affect the others run in the same
    // process. The destructor puts both back on every way out, including an unexpected exception.
    // The object is created before either is changed.
    struct restore {
        ~restore() {
            K4Compiler::compileerrorhandler = nullptr;
            K4Compiler::setcodebound(K4Compiler::internal::maxcodesize);
        }
    } restored;
    // Throwing carries the message out of compilecode by unwinding, where a report would otherwise
    // end the process.
    K4Compiler::compileerrorhandler = [](const std::string& message) { throw reported{message}; };
    // 2^20, the 1048576 expected in the message.
    K4Compiler::setcodebound(std::size_t{1} << 20);
    std::string message;
    try {
        // Twenty doublings multiply the innermost code by 2^20, so a body of more than one byte
        // passes the bound, although the source has just 226 characters.
        K4Compiler::compilecode(repeated("if (a) {\n", 20) + "x = 1\n" + repeated("}\n", 20), 0);
    } catch (const reported& report) {
        // Had nothing been thrown, the message would stay empty and the check below would fail.
        message = report.message;
    }
    CHECK_THAT(message, Catch::StartsWith("statement: the code grows beyond 1048576 bytes"));
}

TEST_CASE("also reports a module that pulls itself in, and a directory for a module file",
          "[compileerrors]") {
    // The module files are written under relative names and the child looks them up by relative
    // name too, so both depend on the same working directory. The object must live until the last
    // child has ended.
    const scratchdir dir;
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before a child reads it.
    std::ofstream("loop.KOBX") << "x = 1\nalso loop\n";
    // This module is not part of the cycle; it merely leads into it. The report must name "loop",
    // the module that comes round again, and not "twice", where compilation began.
    std::ofstream("twice.KOBX") << "also loop\n";
    // A directory exists under the right name but cannot be read as a module, so it has to give
    // the same report as a file that is absent.
    std::filesystem::create_directory("dir.KOBX");
    requirecompileerror("also twice", "also statement: the module pulls itself in: \"loop\"");
    requirecompileerror("also dir", "also statement: no builtin module and no readable file "
                                    "\"dir.KOBX\" for: \"dir\"");
}
