// The tokenizer: lines and tokens of tricky texts, the debug trace, and the bracket error,
// which ends the process and is therefore checked in a child process.
#include "compiler/parser.h"
#include "support/childprocess.h"

#include <catch2/catch.hpp>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <sys/wait.h>

using K4Compiler::parse;
using K4Compiler::parsed;

namespace {

const char* const parseinputvar = "KOLV_TEST_PARSE_INPUT";

// Sends std::cout into a string for as long as it lives.
class coutcapture {
  public:
    coutcapture() : saved(std::cout.rdbuf(captured.rdbuf())) {}
    ~coutcapture() { std::cout.rdbuf(saved); }
    coutcapture(const coutcapture&) = delete;
    coutcapture& operator=(const coutcapture&) = delete;
    std::string text() const { return captured.str(); }

  private:
    std::ostringstream captured;
    std::streambuf* saved;
};

} // namespace

TEST_CASE("parse cuts text into lines of tokens", "[parser]") {
    struct row {
        const char* text;
        parsed lines;
    };
    const row rows[] = {
        {"", {{""}}},
        {"a  b", {{"a", "", "b"}}},
        {"a\tb", {{"a", "b"}}},
        {"x = 1\n", {{"x", "=", "1"}, {""}}},
        {"a \n", {{"a", ""}, {""}}},
        {"a\n\nb", {{"a"}, {""}, {"b"}}},
        {"\n  a", {{""}, {"a"}}},
        {"a\n\t b c", {{"a"}, {"b", "c"}}},
        {"  a", {{"", "", "a"}}},
        {"$(@write)$(\"Hello, World!\")", {{"$(@write)$(\"Hello, World!\")"}}},
        {"print (\"something\")", {{"print", "(\"something\")"}}},
        {"print(\"something\")", {{"print(\"something\")"}}},
        {"if (a) {\n  b\n}", {{"if", "(a)", "{\n  b\n}"}}},
        {"{{a b}\n} c", {{"{{a b}\n}", "c"}}},
        {"\"a {b\" c", {{"\"a {b\"", "c"}}},
        {"'a \"b' c", {{"'a \"b'", "c"}}},
        {"({)", {{"({)"}}},
        {"f {(} (a {b)", {{"f", "{(}", "(a {b)"}}},
        {"{\"{\"}}", {{"{\"{\"}}"}}},
        {"a) }", {{"a)", "}"}}},
        // A carriage return before a line feed ends the line with it.
        {"x\r\n", {{"x"}, {""}}},
        {"x\ry", {{"x\ry"}}},
        // A double-quoted text counts wherever it stands: its brackets, blanks and escaped
        // quotes are its own.
        {"print(\"a) b\") c", {{"print(\"a) b\")", "c"}}},
        {"{\"}\"} c", {{"{\"}\"}", "c"}}},
        {"x = \"say \\\"hi\\\"\" y", {{"x", "=", "\"say \\\"hi\\\"\"", "y"}}},
        // A comment line counts no quote or bracket, inside a block too; `frame = 1` assigns.
        {"frame don't (\nx", {{"frame", "don't", "("}, {"x"}}},
        {"if (a) {\n  frame }\n} y", {{"if", "(a)", "{\n  frame }\n}", "y"}}},
        {"frame = 1", {{"frame", "=", "1"}}},
        {"frame= 'x'", {{"frame=", "'x'"}}},
    };
    for (const row& r : rows) {
        INFO("text: " << r.text);
        CHECK(parse(r.text, 0) == r.lines);
    }
}

TEST_CASE("parse traces every character when debugging", "[parser]") {
    const std::string trace = "0/a\n1/\n\ndetected newline, reset\n2/b\n";
    const std::string banner =
        "debugging mode is activated, printing debug information while parsing.\n";
    struct row {
        int debug;
        std::string expected;
    };
    const row rows[] = {{0, ""}, {1, banner + trace}, {2, trace}};
    for (const row& r : rows) {
        INFO("debug " << r.debug);
        coutcapture capture;
        const parsed lines = parse("a\nb", r.debug);
        CHECK(capture.text() == r.expected);
        CHECK(lines == parsed{{"a"}, {"b"}});
    }
}

// Run only as a child of the test below: parses the text it is given in the environment.
TEST_CASE("parse child: tokenize the given text", "[.parsechild]") {
    if (const char* text = std::getenv(parseinputvar)) {
        parse(text, 0);
    }
}

TEST_CASE("parse ends the process with status 51 on unbalanced brackets", "[parser]") {
    const std::string message = "parser error, markers over 1, grammatically not valid.";
    struct row {
        const char* text;
        const char* counters;
        const char* opened;
    };
    const row rows[] = {
        {"{", "1/0/0/0/0/", "{"},
        {"{\"}\"", "1/0/0/0/0/", "{"},
        {"f((a)\n", "0/1/0/0/0/", "("},
        {"don't", "0/0/0/1/0/", "'"},
    };
    for (const row& r : rows) {
        INFO("text: " << r.text);
        const testsupport::childresult child =
            testsupport::runselfwith("[.parsechild]", parseinputvar, r.text);
        // The report stands on a line of its own (on standard error).
        CHECK(child.output ==
              message + r.counters + "\n  a " + r.opened + " opened here is never closed\n");
        REQUIRE(WIFEXITED(child.waitstatus));
        CHECK(WEXITSTATUS(child.waitstatus) == 51);
    }
}

TEST_CASE("unclosed agrees with the tokenizer on what is still open", "[parser]") {
    const auto [text, open] = GENERATE(table<std::string, bool>({
        {"x = 1", false},
        {"if (1) {", true},
        {"if (1) {\n    x = 1\n}", false},
        {"x = (1", true},
        {"x = \"a", true},
        {"don't", true},
        // The tokenizer's own rules: a text holds its brackets; a stray closer is an ordinary
        // character; a brace inside a group does not count; a comment counts nothing.
        {"{\"}\"}", false},
        {"if (1) {\n    frame (\n}", false},
        {"a)", false},
        {"({)", false},
        {"", false},
    }));
    INFO("text: " << text);
    CHECK(K4Compiler::unclosed(text) == open);
}
