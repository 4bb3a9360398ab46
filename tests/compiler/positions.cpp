// Source positions beside the code: the bytes stay those of compilecode, and every kind of
// report names the file, the line and the chain of calls that led to it.
#include "compiler/compiler.h"
#include "support/capture.h"
#include "support/samecode.h"
#include "support/scratchdir.h"
#include "vm/trace.h"
#include "vm/vm.h"

#include <catch2/catch.hpp>

#include <fstream>
#include <new>
#include <sstream>
#include <string>

namespace {

// Empties the position map when a test ends, however it ends.
struct positionsguard {
    positionsguard() { K4VM::positions.clear(); }
    ~positionsguard() { K4VM::positions.clear(); }
    positionsguard(const positionsguard&) = delete;
    positionsguard& operator=(const positionsguard&) = delete;
};

// Thrown by the replaced ways out of the process, so a test goes on after a report that would
// end it.
struct ended {};

// Replaces what a compile error and the end of the process do, for the object's lifetime.
class noexit {
  public:
    noexit() : savedexit(K4VM::exithandler), savederror(K4Compiler::compileerrorhandler) {
        K4VM::exithandler = [](int) { throw ended(); };
        K4Compiler::compileerrorhandler = [](const std::string&) { throw ended(); };
    }
    ~noexit() {
        K4VM::exithandler = savedexit;
        K4Compiler::compileerrorhandler = savederror;
    }
    noexit(const noexit&) = delete;
    noexit& operator=(const noexit&) = delete;

  private:
    K4VM::exithandlert savedexit;
    K4Compiler::errorhandler savederror;
};

// Runs `program` on a fresh machine with its output discarded, to the end of its main body
// or to a report.
void run(const std::vector<K4VM::byte>& program) {
    K4VM::startprogram(program);
    static std::stringstream sink;
    K4VM::builtin::setstream(K4VM::progroot->attributes()["stdout"], sink);
    while (!K4VM::codestack.empty() &&
           !(K4VM::codestack.size() == 1 && K4VM::codestack.top().empty())) {
        K4VM::execcycle();
    }
}

// What a run of `source`, compiled as "prog.kolv", reports (quiet form unless `full`).
std::string report(const std::string& source, bool full = false) {
    const positionsguard guard;
    const std::vector<K4VM::byte> program =
        K4Compiler::compileprogram(K4VM::positions, "prog.kolv", source);
    testsupport::reportcapture capture(!full);
    run(program);
    return capture.text();
}

// What compiling `source` as "prog.kolv" writes on standard error and standard output.
struct compileresult {
    std::string err;
    std::string out;
};

compileresult compilereport(const std::string& source) {
    const positionsguard guard;
    const noexit replaced;
    testsupport::streamcapture out(std::cout);
    testsupport::streamcapture err(std::cerr);
    bool stopped = false;
    try {
        K4Compiler::compileprogram(K4VM::positions, "prog.kolv", source);
    } catch (const ended&) {
        stopped = true;
    }
    CHECK(stopped);
    return {err.text(), out.text()};
}

} // namespace

TEST_CASE("recording positions leaves the bytes as they are", "[positions]") {
    const positionsguard guard;
    const std::string source = GENERATE(as<std::string>{}, "also stdcon\n$(print)$(\"hi\")\n",
                                        "class box {\n    size = 1\n    def area(x) {\n"
                                        "        return (x*2)\n    }\n}\n"
                                        "$(box[\"area\"])$(3)\n",
                                        "i = 0\nwhile ((i!!<!3)) {\n    i = (i+1)\n}\n"
                                        "for ({L1, 2}) {\n    if (ELEMENT) {\n"
                                        "        x = ELEMENT\n    }\n}\n",
                                        "$@ @stdout {\n    $(@write)$(\"a\")\n}\nraw (0e,00)\n",
                                        "  x = 1\n\n\tdef f() { return 1 }\nframe a comment\n");
    INFO(source);
    CHECK(testsupport::samecode(K4Compiler::compileprogram(K4VM::positions, "prog.kolv", source),
                                K4Compiler::compilecode(source, 0)));
}

TEST_CASE("a machine error names the running statement and each call", "[positions]") {
    using row = std::tuple<std::string, std::string>;
    const auto [source, expected] = GENERATE(table<std::string, std::string>({
        // At the top level: only the statement.
        row{"x = 1\n\ny = (x/0)\n", "KOLV 4 VM error: Division by zero.\n"
                                    "  at prog.kolv:3: y = (x/0)\n"},
        // Inside a function, through a block, which gets no line of its own.
        row{"def f(a) {\n    if (1) {\n        b = (a/0)\n    }\n}\nf(1)\n",
            "KOLV 4 VM error: Division by zero.\n"
            "  at prog.kolv:3: b = (a/0)\n"
            "  in f, called from prog.kolv:6: f(1)\n"},
        // Inside a method: named after its class; each call, innermost first.
        row{"class box {\n    def area(x) {\n        return (x/0)\n    }\n}\n"
            "def outer() {\n    return box[\"area\"](1)\n}\nouter()\n",
            "KOLV 4 VM error: Division by zero.\n"
            "  at prog.kolv:3: return (x/0)\n"
            "  in box.area, called from prog.kolv:7: return box[\"area\"](1)\n"
            "  in outer, called from prog.kolv:9: outer()\n"},
        // The console's print is a builtin: the statement that called it.
        row{"also stdcon\nGi = 5\n\nprint(Gi)\n",
            "KOLV 4 VM error: Cannot convert to int: \"\\n\"\n"
            "  at prog.kolv:4: print(Gi)\n"},
        // Within a builtin: the statement that called it.
        row{"items = {L1}\nitems[\"get\"](5)\n",
            "KOLV 4 VM error within module: Out of bounds. Tried getting index 5 at list with "
            "length of 1\n"
            "  at prog.kolv:2: items[\"get\"](5)\n"},
        // A while's condition runs in its body, but belongs to the while statement.
        row{"while ((1/0)) {\n    x = 1\n}\n", "KOLV 4 VM error: Division by zero.\n"
                                               "  at prog.kolv:1: while ((1/0)) {\n"},
        // A missing argument fails in the parameters' code: the def's line, and a line that
        // says which parameter went without an argument.
        row{"def f(a, b) {\n    return a\n}\nf(1)\n",
            "KOLV 4 VM error: Local variable not found: arg1\n"
            "  at prog.kolv:1: def f(a, b) {\n"
            "  in f, called from prog.kolv:4: f(1)\n"
            "  (f was called with 1 argument and reads its parameter 2, b)\n"},
        row{"class box {\n    def area(w, h) {\n        return (w*h)\n    }\n}\n"
            "a = box[\"area\"]()\n",
            "KOLV 4 VM error: Local variable not found: arg0\n"
            "  at prog.kolv:2: def area(w, h) {\n"
            "  in box.area, called from prog.kolv:6: a = box[\"area\"]()\n"
            "  (box.area was called with 0 arguments and reads its parameter 1, w)\n"},
        // A statement within the line of its block is shown from its own start.
        row{"if (1) { x = (1/0) }\n", "KOLV 4 VM error: Division by zero.\n"
                                      "  at prog.kolv:1: x = (1/0)\n"},
        // The code after an inner block belongs to the statement around it again: here its
        // OP_GOOUT, which leaves the root, so that the next instruction finds no scope.
        row{"$@ @stdout {\n    raw (06)\n}\nx = 1\n",
            "KOLV 4 VM error: \nVM panic!\nCallstack size = 0, did you go out of root?"
            "                \n\n"
            "  at prog.kolv:1: $@ @stdout {\n"
            "KOLV 4 VM error: \nVM panic!\nDatabasestack size = 0, did you go out of root?"
            "                \n\n"},
        // A function without source (made of raw bytes) is "?", with no line of its own.
        row{"x = 1\nraw (0e,06,00,2a,09,00,00,00,00,00)\n",
            "KOLV 4 VM error: Unknown instruction.\n"
            "  in ?, called from prog.kolv:2: raw (0e,06,00,2a,09,00,00,00,00,00)\n"},
        // Blanks after the statement are not shown.
        row{"x = (1/0)   \t\n", "KOLV 4 VM error: Division by zero.\n"
                                "  at prog.kolv:1: x = (1/0)\n"},
    }));
    INFO(source);
    CHECK(report(source) == expected);
}

TEST_CASE("a long statement is cut at 120 characters", "[positions]") {
    const std::string text = "y = (\"" + std::string(130, 'a') + "\"/0)";
    const std::string got = report(text + "\n");
    CHECK(got == "KOLV 4 VM error: Cannot convert to int: \"" + std::string(130, 'a') + "\"\n" +
                     "  at prog.kolv:1: " + text.substr(0, 120) + "...\n");
}

TEST_CASE("a module file's code is named by the file", "[positions]") {
    const scratchdir scratch;
    std::ofstream("greet.KOBX") << "def greet(name) {\n    return (name/0)\n}\n";
    CHECK(report("also greet\n\ngreet(2)\n") == "KOLV 4 VM error: Division by zero.\n"
                                                "  at greet.KOBX:2: return (name/0)\n"
                                                "  in greet, called from prog.kolv:3: greet(2)\n");
}

TEST_CASE("the full report writes the dump after the position lines", "[positions]") {
    const std::string source = "def f() {\n    return (1/0)\n}\nf()\n";
    const std::string withpositions = report(source, true);
    std::string plain;
    {
        testsupport::reportcapture capture(false);
        run(K4Compiler::compilecode(source, 0));
        plain = capture.text();
    }
    const std::string lines = "  at prog.kolv:2: return (1/0)\n"
                              "  in f, called from prog.kolv:4: f()\n";
    const std::string message = "KOLV 4 VM error: Division by zero.\n";
    CHECK(withpositions == message + lines + plain.substr(message.size()));
    CHECK_THAT(plain, Catch::Contains("Calltrace: "));
}

TEST_CASE("code without positions reports no lines", "[positions]") {
    const positionsguard guard;
    testsupport::reportcapture capture;
    run(K4Compiler::compilecode("def f() {\n    return (1/0)\n}\nf()\n", 0));
    CHECK(capture.text() == "KOLV 4 VM error: Division by zero.\n");
    // Without positions a missing argument's function is not known by name.
    testsupport::reportcapture missing;
    run(K4Compiler::compilecode("def f(a) {\n    return a\n}\nx = f()\n", 0));
    CHECK(missing.text() ==
          "KOLV 4 VM error: Local variable not found: arg0\n"
          "  (the function was called with 0 arguments and reads its parameter 1, a)\n");
}

TEST_CASE("a call repeated without end is shown a few times and counted", "[positions]") {
    const std::string got =
        report("def down(n) {\n    down((n-1))\n}\ndef start() {\n    down(1)\n}\nstart()\n");
    const std::string call = "  in down, called from prog.kolv:2: down((n-1))\n";
    // Every activation but the program's and start's is one of down; the first was called
    // from start, and three of the others are shown.
    const std::string count = std::to_string(K4VM::maxactivations - 2 - 1 - 3);
    CHECK(got == "KOLV 4 VM error: Maximum nesting depth exceeded.\n"
                 "  at prog.kolv:2: down((n-1))\n" +
                     call + call + call + "  (the line above repeats " + count + " more times)\n" +
                     "  in down, called from prog.kolv:5: down(1)\n" +
                     "  in start, called from prog.kolv:7: start()\n");
}

TEST_CASE("a compile error names the statement being compiled", "[positions]") {
    using row = std::tuple<std::string, std::string>;
    const auto [source, expected] = GENERATE(table<std::string, std::string>({
        row{"x = 1\ny = {X1}\n", "KOLV 4 experienced an error while compilation: only L or D "
                                 "accepted.\n  at prog.kolv:2: y = {X1}\n"},
        // The innermost statement, inside blocks and bodies.
        row{"def f() {\n    if (1) {\n\n        y = {L1, , 2}\n    }\n}\n",
            "KOLV 4 experienced an error while compilation: list literal: an empty item; write an "
            "expression between two commas: \"{L1, , 2}\"\n  at prog.kolv:4: y = {L1, , 2}\n"},
        // A quote never closed is named where it opens.
        row{"x = 1\nif (1) {\n    z = \"}\n}\n",
            "KOLV 4 experienced an error while compilation: text literal: the double quote is "
            "never closed (write \\\" for a quote inside a text): \"\"}\"\n"
            "  at prog.kolv:3: z = \"}\n"},
        row{"print(\"a)\nprint(\"b\")\n",
            "KOLV 4 experienced an error while compilation: text literal: the double quote is "
            "never closed (write \\\" for a quote inside a text): \"\"a)\"\n"
            "  at prog.kolv:1: print(\"a)\n"},
        // Lines counted the same with CR LF line ends.
        row{"x = 1\r\nif (1) {\r\n    y = (1+)\r\n}\r\n",
            "KOLV 4 experienced an error while compilation: expression: the operator \"+\" lacks "
            "its right side; write both sides, as in (a+b): \"(1+)\"\n"
            "  at prog.kolv:3: y = (1+)\n"},
        // The statement that compiles the missing module.
        row{"x = 1\nalso nowhere\n",
            "KOLV 4 experienced an error while compilation: also statement: no builtin module "
            "and no readable file \"nowhere.KOBX\" for: \"nowhere\"\n"
            "  at prog.kolv:2: also nowhere\n"},
    }));
    INFO(source);
    const scratchdir scratch;
    CHECK(compilereport(source).err == expected);
}

TEST_CASE("a compile error in a module file names the module's line", "[positions]") {
    const scratchdir scratch;
    std::ofstream("broken.KOBX") << "x = 1\n\nz = {Q}\n";
    CHECK(compilereport("also broken\n").err ==
          "KOLV 4 experienced an error while compilation: only L or D accepted.\n"
          "  at broken.KOBX:3: z = {Q}\n");
}

TEST_CASE("the bracket report names the line of the first bracket left open", "[positions]") {
    using row = std::tuple<std::string, std::string, std::string>;
    const auto [source, counters, line] = GENERATE(table<std::string, std::string, std::string>({
        row{"x = 1\n  if (1) {\n    x = 2\n", "1/0/0/0/0/", "  at prog.kolv:2: if (1) {\n"},
        row{"x = (1\ny = \"a\"\n", "0/1/0/0/0/", "  at prog.kolv:1: x = (1\n"},
        // Inside a block only braces count at first: the group is found open when the block's
        // own text is cut.
        row{"x = 1\nif (1) {\n    y = (1\n}\n", "0/1/0/0/0/", "  at prog.kolv:3: y = (1\n"},
    }));
    INFO(source);
    const compileresult got = compilereport(source);
    CHECK(got.out.empty());
    CHECK(got.err == "parser error, markers over 1, grammatically not valid." + counters + "\n" +
                         line + "  a " + (counters[0] == '1' ? "{" : "(") +
                         " opened here is never closed\n");
}

TEST_CASE("a trace line shows the next instruction and at most three cells", "[positions]") {
    const positionsguard guard;
    K4VM::loadprogram({K4VM::OP_PUSHCONST, K4VM::TAG_INT, 0, 0, 0, 7});
    for (K4VM::variable* cell : {K4VM::makeint(1), K4VM::makestring(std::string(50, 'a')),
                                 K4VM::makestring("a\tb"), K4VM::makefloat(2.5f)}) {
        K4VM::datastack.push(cell);
    }
    std::ostringstream out;
    K4VM::writetrace(out);
    CHECK(out.str() == "OP_PUSHCONST    7                    [2.500000 | \"a\\tb\" | \"" +
                           std::string(39, 'a') + "... | ...]\n");
    K4VM::codestack.top() = K4VM::codecursor();
    std::ostringstream none;
    K4VM::writetrace(none);
    CHECK(none.str().empty());
}

TEST_CASE("a trace finds the function at a level anew when a new cell takes the old one's place",
          "[positions]") {
    const positionsguard guard;
    run(K4Compiler::compileprogram(K4VM::positions, "prog.kolv",
                                   "def one() {\n    x = 1\n}\ndef two() {\n    y = 2\n}\n"));
    K4VM::variable* one = K4VM::progroot->attributes().at("one");
    K4VM::variable* two = K4VM::progroot->attributes().at("two");
    // An activation of the function in `slot`, one level above the main program, with `slot`
    // itself as its call trace entry.
    auto enter = [](K4VM::variable* slot) {
        K4VM::codestack.push(K4VM::codecursor(slot->funccode().get().block()));
        K4VM::calltrace.push(slot);
    };
    auto leave = [] {
        K4VM::codestack.pop();
        K4VM::calltrace.pop();
    };
    // A cell freed and another made at the same address, as the collector and the next
    // allocation may do between two instructions.
    K4VM::variable slot(*one);
    enter(&slot);
    CHECK(K4VM::traceplace() == "prog.kolv:2");
    leave();
    slot.~variable();
    new (&slot) K4VM::variable(*two);
    enter(&slot);
    CHECK(K4VM::traceplace() == "prog.kolv:5");
    leave();
}

TEST_CASE("functions with the same code are told apart by where they are bound", "[positions]") {
    const std::string classes = "class a {\n    def get() {\n        return (1/0)\n    }\n}\n"
                                "class b {\n    def get() {\n        return (1/0)\n    }\n}\n";
    CHECK(report(classes + "b[\"get\"]()\n") == "KOLV 4 VM error: Division by zero.\n"
                                                "  at prog.kolv:8: return (1/0)\n"
                                                "  in b.get, called from prog.kolv:11: "
                                                "b[\"get\"]()\n");
    CHECK(report(classes + "a[\"get\"]()\n") == "KOLV 4 VM error: Division by zero.\n"
                                                "  at prog.kolv:3: return (1/0)\n"
                                                "  in a.get, called from prog.kolv:11: "
                                                "a[\"get\"]()\n");
    const std::string functions =
        "def one() {\n    return (1/0)\n}\ndef two() {\n    return (1/0)\n}\n";
    CHECK(report(functions + "two()\n") == "KOLV 4 VM error: Division by zero.\n"
                                           "  at prog.kolv:5: return (1/0)\n"
                                           "  in two, called from prog.kolv:7: two()\n");
}
