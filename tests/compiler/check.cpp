// The static check over compiled programs: for each kind of finding, programs that must be
// reported (at their line, with their code) and programs that must not, because the pass
// cannot know or because the code means what it says.
#include "vm/check.h"
#include "compiler/compiler.h"
#include "support/scratchdir.h"

#include <catch2/catch.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

// "LINE CODE" of each finding in `source`, compiled as "prog.kolv".
std::vector<std::string> findings(const std::string& source,
                                  const K4VM::checkoptions& options = {}) {
    K4VM::positionmap map;
    const std::vector<K4VM::byte> program = K4Compiler::compileprogram(map, "prog.kolv", source);
    std::vector<std::string> out;
    for (const K4VM::finding& f : K4VM::checkprogram(program, map, options)) {
        const std::string text = K4VM::findingtext(map, f);
        const std::size_t line = text.find(':') + 1;
        out.push_back(text.substr(line, text.find(':', line) - line) + " " +
                      K4VM::findingcode(f.kind));
    }
    return out;
}

// The text of the only finding in `source`.
std::string onlymessage(const std::string& source) {
    K4VM::positionmap map;
    const std::vector<K4VM::byte> program = K4Compiler::compileprogram(map, "prog.kolv", source);
    const std::vector<K4VM::finding> found = K4VM::checkprogram(program, map);
    REQUIRE(found.size() == 1);
    return found.front().message;
}

using rows = std::vector<std::pair<std::string, std::vector<std::string>>>;

void checkrows(const rows& table) {
    for (const auto& row : table) {
        INFO(row.first);
        REQUIRE(findings(row.first) == row.second);
    }
}

} // namespace

TEST_CASE("check: a value nobody takes, and where it lands", "[check]") {
    checkrows({
        // A call's result inside a while becomes the next pass's condition.
        {"counts = {D\"a\": 1}\nbest = \"a\"\nGi = 0\nwhile ((Gi!!>!2)) {\n"
         "    counts[\"remove\"](best)\n    Gi = (Gi+1)\n}\n",
         {"5 K001"}},
        // The result of a known function whose body returns, at the top level and in a
        // function (where a line after it keeps it from being the function's result).
        {"def twice(x) {\n    return (x*2)\n}\n$(twice)$(1)\n", {"4 K001"}},
        {"def twice(x) {\n    return (x*2)\n}\ndef f() {\n    $(twice)$(1)\n    y = 2\n}\n"
         "z = $(f)\n",
         {"5 K001"}},
        // A callee defined after its caller leaves a value known only once the caller was
        // first walked; one defined before, at once.
        {"def g(a) {\n    f(a)\n    return 1\n}\ndef f(x) {\n    return (x+1)\n}\n"
         "def h(a) {\n    f(a)\n    return 2\n}\n",
         {"2 K001", "9 K001"}},
        // A bare expression; a builtin that yields a value.
        {"x = 1\n(x+1)\n", {"2 K001"}},
        {"s = \"abc\"\ns[\"upper\"]()\n", {"2 K001"}},
        // A method of a class that returns a value.
        {"class box {\n    def size() {\n        return 2\n    }\n}\nbox[\"size\"]()\n",
         {"6 K001"}},
    });
    checkrows({
        // Builtins and functions that leave nothing.
        {"$(stdout[\"write\"])$(\"hi\")\nl = {L3, 1}\nl[\"append\"](2)\nl[\"sort\"]()\n"
         "l[\"insert\"](0, 5)\nd = {D}\nd[\"set\"](\"k\", 1)\n",
         {}},
        {"also stdcon\nprint(\"x\")\ndef show(v) {\n    $(print)$(v)\n}\n$(show)$(1)\n", {}},
        {"class box {\n    def click() {\n        self[\"n\"] = 1\n    }\n}\nbox[\"click\"]()\n",
         {}},
        // A value that is not known: an unknown callee, a method a class of the program
        // also defines, a function passed around.
        {"def run(f) {\n    $(f)\n}\n", {}},
        {"class box {\n    def remove(x) {\n        self[\"n\"] = x\n    }\n}\n"
         "l = {L1}\nl[\"remove\"](1)\n",
         {}},
        // What a while's condition leaves is its purpose; raw bytes leave what they mean to.
        {"Gi = 0\nwhile ((Gi!!>!2)) {\n    Gi = (Gi+1)\n}\n", {}},
        {"raw (0e 00 00 00 00 07)\n", {}},
        // The last line of a function's body leaves its result, as a return would.
        {"def get() {\n    x = 1\n    (x+1)\n}\ny = $(get)\n", {}},
        // Stored results.
        {"def twice(x) {\n    return (x*2)\n}\nunused = $(twice)$(1)\n", {}},
    });
    // Only the last value the top level leaves is the exit status.
    K4VM::positionmap map;
    const std::string text = "x = 1\n(x+1)\n(x+2)\n";
    const auto program = K4Compiler::compileprogram(map, "prog.kolv", text);
    const auto found = K4VM::checkprogram(program, map);
    REQUIRE(found.size() == 2);
    REQUIRE(found[0].message ==
            "nothing takes the value of this line: it stays on the stack (store it if it is not "
            "needed: unused = (x+1))");
    REQUIRE(found[1].message ==
            "nothing takes the value of this line: it becomes the exit status (store it if it "
            "is not needed: unused = (x+2))");
    REQUIRE(onlymessage("Gi = 0\nwhile (Gi) {\n    (Gi+1)\n}\n") ==
            "nothing takes the value of this line: it becomes the condition of the next pass of "
            "the while at line 2 (store it if it is not needed: unused = (Gi+1))");
    // In a session the top level's values are shown, not lost.
    REQUIRE(findings("x = 1\n(x+1)\n", {true, {}}).empty());
}

TEST_CASE("check: return inside a block with code after the block", "[check]") {
    checkrows({
        {"def sign(x) {\n    if ((x!!<!0)) {\n        return 1\n    }\n    return 0\n}\n",
         {"3 K002"}},
        {"def f(l) {\n    for (l) {\n        return ELEMENT\n    }\n    x = 1\n}\n", {"3 K002"}},
        // Nested: the code after the inner block is what goes on.
        {"def f(x) {\n    if (x) {\n        if (x) {\n            return 1\n        }\n"
         "        y = 2\n    }\n}\n",
         {"4 K002"}},
    });
    checkrows({
        // Nothing follows the block: the function ends there anyway.
        {"def f(x) {\n    if (x) {\n        return 1\n    }\n}\n", {}},
        // The result kept in a variable and returned on the last line.
        {"def sign(x) {\n    Gr = 0\n    if ((x!!<!0)) {\n        Gr = 1\n    }\n"
         "    return Gr\n}\n",
         {}},
    });
    REQUIRE(
        onlymessage("def sign(x) {\n    if (x) {\n        return 1\n    }\n    return 0\n}\n") ==
        "return ends the if block only; the function goes on at line 5 (keep the result in "
        "a variable and return it on the last line)");
}

TEST_CASE("check: a recursive function reads its names after the inner call", "[check]") {
    const std::string fib = "def fib(n) {\n"
                            "    Gresult = n\n"
                            "    if ((n!!<!1)) {\n"
                            "        a = (n-1)\n"
                            "        b = (n-2)\n"
                            "        Gresult = ($(fib)$(a)+$(fib)$(b))\n"
                            "    }\n"
                            "    return Gresult\n"
                            "}\n";
    checkrows({
        {fib + "$(stdout[\"write\"])$($(fib)$(10))\n", {"6 K003"}},
        // The second term runs first, so n is read after the call.
        {"def fact(n) {\n    Gr = 1\n    if ((n!!<!1)) {\n        less = (n-1)\n"
         "        Gr = (n*$(fact)$(less))\n    }\n    return Gr\n}\nx = $(fact)$(5)\n",
         {"5 K003"}},
        // Recursion through another function.
        {"def even(n) {\n    m = (n-1)\n    r = $(odd)$(m)\n    return n\n}\n"
         "def odd(n) {\n    r = $(even)$(n)\n    return r\n}\nx = $(even)$(4)\n",
         {"4 K003"}},
    });
    checkrows({
        // Read before the call, or passed along as arguments.
        {"def fact(n) {\n    Gr = 1\n    if ((n!!<!1)) {\n        less = (n-1)\n"
         "        Gr = ($(fact)$(less)*n)\n    }\n    return Gr\n}\nx = $(fact)$(5)\n",
         {}},
        // Only ever called from inside an object, where its names are its own.
        {fib + "class box {\n    size = 1\n}\n$@ box {\n    Gx = $(fib)$(10)\n}\n", {}},
        // Not called at all, so nothing says it runs with the root as its object.
        {fib, {}},
        // Stored again after the call before it is read.
        {"def f(n) {\n    if (n) {\n        m = (n-1)\n        r = $(f)$(m)\n        m = 1\n"
         "        r = (m+r)\n    }\n    return 0\n}\nx = $(f)$(3)\n",
         {}},
    });
    REQUIRE(onlymessage(fib + "x = $(fib)$(10)\n") ==
            "a is shared by every call of fib; after the call at line 6 it holds what the inner "
            "call left (read a before the call, or pass what the rest of the work needs as "
            "arguments)");
}

TEST_CASE("check: a call replaces a name the top level reads after it", "[check]") {
    const std::string label = "def label(x) {\n    y = x\n}\n";
    checkrows({
        {label + "x = 5\n$(label)$(7)\nz = x\n", {"6 K004"}},
        // A local of the callee, and one of a function it calls.
        {label + "y = 5\n$(label)$(7)\nz = y\n", {"6 K004"}},
        {label + "def outer() {\n    $(label)$(1)\n}\ny = 5\n$(outer)\nz = y\n", {"9 K004"}},
    });
    checkrows({
        // Stored again before it is read; read only before the call.
        {label + "x = 5\n$(label)$(7)\nx = 1\nz = x\n", {}},
        {label + "x = 5\nz = x\n$(label)$(7)\n", {}},
        // The top level never stored it: reading what the call left is what it means.
        {label + "$(label)$(7)\nz = y\n", {}},
        // The top level's own x passed as the parameter x: it holds what it held.
        {"def show(x) {\n    Gs = x\n}\nx = 5\n$(show)$(x)\nz = x\n", {}},
        // A call from inside an object stores its names there.
        {label + "x = 5\nclass box {\n    n = 1\n}\n$@ box {\n    $(label)$(7)\n}\nz = x\n", {}},
    });
    REQUIRE(onlymessage(label + "x = 5\n$(label)$(7)\nz = x\n") ==
            "the call of label at line 5 replaces x (label's parameter x is stored on the root) "
            "(give the top-level x and label's parameter different names)");
}

TEST_CASE("check: a function defined twice", "[check]") {
    checkrows({
        {"def f() {\n    x = 1\n}\ndef f() {\n    x = 2\n}\n", {"4 K005"}},
        {"class box {\n    def f() {\n        x = 1\n    }\n    def f() {\n        x = 2\n"
         "    }\n}\n",
         {"5 K005"}},
    });
    checkrows({
        // Different objects, different names, alternatives in blocks.
        {"class a {\n    def f() {\n        x = 1\n    }\n}\nclass b {\n    def f() {\n"
         "        x = 2\n    }\n}\n",
         {}},
        {"def f() {\n    x = 1\n}\ndef g() {\n    x = 1\n}\n", {}},
        {"Gfast = 1\nif (Gfast) {\n    def f() {\n        x = 1\n    }\n}\nif (!Gfast) {\n"
         "    def f() {\n        x = 2\n    }\n}\n",
         {}},
    });
    // Across a module and the program.
    const scratchdir dir;
    std::ofstream("shapes.KOBX") << "def area(w) {\n    return w\n}\n";
    REQUIRE(onlymessage("also shapes\ndef area(w) {\n    return (w*2)\n}\n") ==
            "area is defined again: this definition replaces the one at shapes.KOBX:1 for every "
            "caller (give one of them another name)");
}

TEST_CASE("check: a known function called with another number of arguments", "[check]") {
    const std::string area = "def area(w, h) {\n    return (w*h)\n}\n";
    checkrows({
        {area + "x = $(area)$(3)\n", {"4 K006"}},
        {area + "x = area(3, 4, 5)\n", {"4 K006"}},
        {"class box {\n    def grow(by) {\n        self[\"n\"] = by\n    }\n}\nbox[\"grow\"]()\n",
         {"6 K006"}},
    });
    checkrows({
        {area + "x = $(area)$(3, 4)\ny = area(1, 2)\n", {}},
        // The name holds another value too, or the callee is passed in.
        {area + "area = 5\nx = $(area)$(3)\n", {}},
        {"def apply(f) {\n    r = $(f)$(1, 2, 3)\n    return r\n}\n", {}},
    });
    REQUIRE(onlymessage(area + "x = $(area)$(3)\n") ==
            "area takes 2 arguments (w, h) but is called with 1 (pass all of them: a missing "
            "one fails only when area reads it)");
}

TEST_CASE("check: a name read but never set", "[check]") {
    checkrows({
        {"height = 2\nx = hieght\n", {"2 K007"}},
        {"Gtotal = 1\nx = Gtotl\n", {"2 K007"}},
        {"def f() {\n    r = missing\n    return r\n}\n", {"2 K007"}},
    });
    checkrows({
        // The root's builtins, a loop's element, parameters, attributes stored on the root.
        {"s = sizeof(\"ab\")\nfor ({L1}) {\n    x = ELEMENT\n}\n", {}},
        {"def f(a) {\n    return a\n}\n", {}},
        {"@z = 1\nx = z\nG = Gprogroot\n", {}},
    });
    REQUIRE(onlymessage("height = 2\nx = hieght\n") ==
            "hieght is read but never set; did you mean height?");
    REQUIRE(onlymessage("x = zzz\n") == "zzz is read but never set (set it before it is read)");
    // Names bound by earlier entries of a session.
    REQUIRE(findings("x = y\n", {true, {"y"}}).empty());
}

TEST_CASE("check: lines after a return at the same level", "[check]") {
    checkrows({
        {"def f() {\n    return 1\n    x = 2\n    y = 3\n}\n", {"3 K008"}},
        {"return 0\nx = 1\n", {"2 K008"}},
    });
    checkrows({
        {"def f() {\n    x = 2\n    return x\n}\ny = 1\n", {}},
        {"frame a comment\ndef f() {\n    return 1\n    frame only a comment after it\n}\n", {}},
    });
    REQUIRE(onlymessage("def f() {\n    return 1\n    x = 2\n}\n") ==
            "this line never runs: the return at line 2 ends the function first (remove it, or "
            "move it before the return)");
}

TEST_CASE("check: how a finding is written", "[check]") {
    K4VM::positionmap map;
    const auto program =
        K4Compiler::compileprogram(map, "prog.kolv", "def f(a) {\n    return a\n}\n  x = $(f)\n");
    const auto found = K4VM::checkprogram(program, map);
    REQUIRE(found.size() == 1);
    REQUIRE(K4VM::findingtext(map, found.front()) ==
            "prog.kolv:4: warning: f takes 1 argument (a) but is called with 0 (pass all of "
            "them: a missing one fails only when f reads it)\n    x = $(f)\n");
    REQUIRE(K4VM::findingjson(map, found.front()) ==
            "{\"file\": \"prog.kolv\", \"line\": 4, \"column\": 3, \"code\": \"K006\", "
            "\"message\": \"f takes 1 argument (a) but is called with 0 (pass all of them: a "
            "missing one fails only when f reads it)\"}");
    REQUIRE(K4VM::findingcode(K4VM::findingkind::valueleft) == "K001");
    REQUIRE(K4VM::findingcode(K4VM::findingkind::unreachable) == "K008");
    // The pass changes nothing: the bytes are those of a compile without positions.
    REQUIRE(program == K4Compiler::compilecode("def f(a) {\n    return a\n}\n  x = $(f)\n", 0));
}

// The flags of a packed body are read a word at a time: a body packed inside another that ends
// the program must be read within the program's bytes (which the sanitized suite checks).
TEST_CASE("check: a body packed inside another at the end of the program", "[check]") {
    const std::string source = "Gi = 0\n"
                               "while ((Gi!!>!3)) {\n"
                               "    if ((Gi!!>!3)) {\n"
                               "        $(stdout[\"write\"])$(Gi)\n"
                               "        Gi = (Gi+1)\n"
                               "    }\n"
                               "}\n";
    REQUIRE(findings(source).empty());
}
