// The scanner's stop rules (strings, dollar calls, escapes), the number test, and the
// compiler's error report, which ends the process and is checked in a child process.
#include "compiler/compiler.h"
#include "support/childprocess.h"

#include <catch2/catch.hpp>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>

using K4Compiler::seekstring;

namespace {

// Parent and child test must agree on this environment variable: one passes the message in it, the
// other reads it.
const char* const errormessagevar = "KOLV_TEST_COMPILE_ERROR";

} // namespace

TEST_CASE("seekstring stops outside strings and dollar calls and resolves escapes", "[scanner]") {
    struct row {
        std::vector<std::string> blacklist;
        std::string text;
        std::string head;
        std::string rest;
    };
    const std::vector<std::string> comma = {","};
    const row rows[] = {
        {{"("}, "print(x)", "print", "(x)"},
        {K4Compiler::operators, "a+b", "a", "+b"},
        {K4Compiler::operators, "a!!and!b", "a", "!!and!b"},
        {{"!!and!"}, "a!!and!b", "a!!and!b", ""},
        {comma, "abc", "abc", ""},
        {comma, "", "", ""},
        {comma, ",a", "", ",a"},
        {comma, "\"a,b\",c", "\"a,b\"", ",c"},
        {comma, "$(f)$(a,b),c", "$(f)$(a,b)", ",c"},
        {{")"}, "$(x))y", "$(x)", ")y"},
        {K4Compiler::operators, "\"cost $5\"+x", "\"cost $5\"+x", ""},
        {comma, "a\\nb\\rc,d", "a\nb\rc", ",d"},
        {comma, "\\,a\\\\,b", ",a\\", ",b"},
        {comma, "\"a\\\",b\",c", "\"a\",b\"", ",c"},
        {comma, "a\\", "a\\", ""},
    };
    for (const row& r : rows) {
        INFO("text: " << r.text);
        std::string target = r.text;
        CHECK(seekstring(r.blacklist, target) == r.head);
        CHECK(target == r.rest);
    }
}

// The first argument is a set of stop characters, so ",)" stops at either one. The stop stays at
// the front of the view, which is why the caller steps over it with remove_prefix(1) before the
// next scan.
TEST_CASE("scanuntil consumes a view from its front", "[scanner]") {
    const std::string text = "f(a,\"b,c\")";
    std::string_view rest(text);
    CHECK(K4Compiler::scanuntil("(", rest) == "f");
    rest.remove_prefix(1);
    CHECK(K4Compiler::scanuntil(",)", rest) == "a");
    rest.remove_prefix(1);
    CHECK(K4Compiler::scanuntil(",)", rest) == "\"b,c\"");
    CHECK(rest == ")");
    // The remainder must still point into text, at its last character, and not into a copy.
    CHECK(rest.data() == text.data() + text.size() - 1);
}

// This is a test of characters, not of number syntax: the empty text, "-" and "1-2" pass, so true
// does not promise a convertible number.
TEST_CASE("isnumeric accepts digits and minus signs, and points when asked", "[scanner]") {
    auto [text, allowfloat, expected] = GENERATE(table<std::string, bool, bool>({
        {"", false, true},
        {"-", false, true},
        {"12", false, true},
        {"1-2", false, true},
        {"1.5", false, false},
        {"1.5", true, true},
        {"1e5", true, false},
        {" 1", false, false},
    }));
    INFO("text: " << text << ", allowfloat: " << allowfloat);
    CHECK(K4Compiler::isnumeric(text, allowfloat) == expected);
}

// Run only as a child of the test below: reports the message it is given in the environment.
TEST_CASE("compiler error child: report the given message", "[.compileerrorchild]") {
    // Without the variable the case does nothing and passes. The dot in its tag keeps it out of
    // default runs.
    if (const char* message = std::getenv(errormessagevar)) {
        K4Compiler::error(message);
    }
}

TEST_CASE("the compiler's error reports on stderr and ends the process abnormally", "[scanner]") {
    const testsupport::childresult child =
        testsupport::runselfwith("[.compileerrorchild]", errormessagevar, "only L or D accepted.");
    // The run-time library's terminate handler may add a line of its own after the report.
    CHECK_THAT(child.output, Catch::StartsWith("KOLV 4 experienced an error while compilation: "
                                               "only L or D accepted.\n"));
    // WTERMSIG has a meaning only when a signal ended the child, so this must stop the test if it
    // fails.
    REQUIRE(WIFSIGNALED(child.waitstatus));
    CHECK(WTERMSIG(child.waitstatus) == SIGABRT);
}
