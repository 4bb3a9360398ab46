// The limits of a run: the step bound, the sandbox's refusals (in the library and in `also`),
// the live bytes the collector measures and the memory bound, both between instructions and
// inside the single steps that could pass it on their own.
#include "compiler/compiler.h"
#include "librarytest.h"
#include "support/runner.h"
#include "support/scratchdir.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

using namespace K4VM;
using librarytest::call;
using testsupport::bareroot;
using testsupport::modulereport;
using testsupport::opint;
using testsupport::reportcapture;
using testsupport::runmain;
using testsupport::vmreport;
namespace fs = std::filesystem;

namespace {

// Sets limits for a test and lifts them when it ends, however it ends.
class limitsguard {
  public:
    // The limits are global to the machine. The destructor puts back the defaults, not the limits
    // that were set before, so two guards must not be nested: the inner one would lift the outer
    // one's limits too.
    explicit limitsguard(const runlimits& limits) { setlimits(limits); }
    ~limitsguard() { setlimits(runlimits()); }
    // A copy would lift the limits when it is destroyed, while the first guard is still in use.
    limitsguard(const limitsguard&) = delete;
    limitsguard& operator=(const limitsguard&) = delete;
};

runlimits sandbox() {
    runlimits limits;
    limits.sandbox = true;
    return limits;
}

runlimits steps(std::uint64_t count) {
    runlimits limits;
    limits.maxsteps = count;
    return limits;
}

// 2^20, that is 1048576 bytes.
constexpr std::size_t megabyte = std::size_t{1} << 20;

runlimits membound(std::size_t bytes) {
    runlimits limits;
    limits.maxmemory = bytes;
    return limits;
}

struct outcome {
    std::string out;
    std::string report;
};

// Compiles `source` as "prog.kolv" and runs it on a fresh machine to the end of its main body
// or to a report, with the console output bound to a string stream: what it wrote and what
// was reported (with the place).
outcome runsource(const std::string& source) {
    // The order matters: the compiler fills `positions`, from which reports take their place, so
    // old entries go first. The stacks are reset before the program is loaded, and the root's
    // "stdout" is fetched after init().
    positions.clear();
    const std::vector<byte> code = K4Compiler::compileprogram(positions, "prog.kolv", source);
    resetstacks();
    loadprogram(code);
    init();
    std::stringstream out;
    builtin::setstream(progroot->attributes()["stdout"], out);
    reportcapture reports;
    // The run is over when no code is left, or when just the main body remains and is used up. An
    // empty top with others below it still gets a cycle, so that the machine can leave that body
    // and go on with its caller.
    while (!codestack.empty() && !(codestack.size() == 1 && codestack.top().empty())) {
        execcycle();
    }
    // Cleared again so that a later test running assembled code does not get places from
    // "prog.kolv" in its reports.
    positions.clear();
    return {out.str(), reports.text()};
}

// A program that puts `start` in `name` and doubles it `times` times.
std::string doubledtext(const std::string& name, int times,
                        const std::string& start = std::string(64, 'x')) {
    // The loop goes on while i is not greater than times - 1, so it runs for i = 0 to times - 1.
    // The length is that of `start` times 2^times: the default 64 bytes doubled 12 times give 64 *
    // 4096 = 262144 bytes.
    return name + " = \"" + start + "\"\ni = 0\nwhile ((i!!>!" + std::to_string(times - 1) +
           ")) {\n    " + name + " = (" + name + "+" + name + ")\n    i = (i+1)\n}\n";
}

// Thrown in place of a compile error's end of the process.
struct compilefailed {};

class nocompileexit {
  public:
    // The old handler is saved in the initializer, before the body replaces it. The new one
    // throws, so a compile error unwinds out of the compiler into the test, which can then check
    // it.
    nocompileexit() : saved(K4Compiler::compileerrorhandler) {
        K4Compiler::compileerrorhandler = [](const std::string&) { throw compilefailed(); };
    }
    ~nocompileexit() { K4Compiler::compileerrorhandler = saved; }
    nocompileexit(const nocompileexit&) = delete;
    nocompileexit& operator=(const nocompileexit&) = delete;

  private:
    K4Compiler::errorhandler saved;
};

} // namespace

TEST_CASE("the step bound lets a run take exactly that many instructions", "[limits]") {
    // The program has three instructions. With a bound of 2 the third is refused before it pushes
    // anything, so two cells stay and the report comes; with a bound of 3 the run ends exactly at
    // the bound without a report.
    auto [bound, pushed, reported] = GENERATE(table<std::uint64_t, std::size_t, bool>({
        {1, 1, true},
        {2, 2, true},
        {3, 3, false},
        {4, 3, false},
    }));
    CAPTURE(bound);
    const limitsguard limits(steps(bound));
    bareroot();
    reportcapture reports;
    runmain(testsupport::assembler()
                .op(OP_PUSHCONST, opint(1))
                .op(OP_PUSHCONST, opint(2))
                .op(OP_PUSHCONST, opint(3))
                .code());
    CHECK(datastack.size() == pushed);
    CHECK(reports.text() == (reported ? vmreport("Step limit exceeded.") : ""));
}

TEST_CASE("each run gets the whole step bound once the count restarts", "[limits]") {
    const limitsguard limits(steps(2));
    // Two instructions, exactly the bound, so one run uses up the whole count.
    const testsupport::bytes program =
        testsupport::assembler().op(OP_PUSHCONST, opint(1)).op(OP_PUSHCONST, opint(2)).code();
    bareroot();
    reportcapture reports;
    runmain(program);
    // runmain() does not restart the count itself. Without this call the second run would be
    // reported at its first instruction.
    restartsteps();
    runmain(program);
    CHECK(reports.text().empty());
    CHECK(datastack.size() == 4);
    // No restart this time: the count already stands at 2, so the report comes and the four cells
    // checked above were the last ones allowed.
    runmain(program);
    CHECK(reports.text() == vmreport("Step limit exceeded."));
}

TEST_CASE("a step bound counts the instructions of block bodies and called functions too",
          "[limits]") {
    const limitsguard limits(steps(200));
    // The program has no end of its own, and nearly all its steps are taken in the loop body and
    // in f. If those were not counted, this test would hang instead of failing.
    const outcome run = runsource("def f(n) {\n    return (n+1)\n}\n"
                                  "i = 0\nwhile (1) {\n    i = f(i)\n}\n");
    CHECK_THAT(run.report, Catch::StartsWith(vmreport("Step limit exceeded.")));
}

TEST_CASE("the sandbox refuses the shell, files and the file system, and touches nothing",
          "[limits]") {
    using arguments = std::vector<std::string>;
    // The last column is the name the refusal gives: the file system functions share "filesystem",
    // while the other two have their own. The row without arguments shows that the refusal comes
    // before any complaint about missing arguments.
    auto [name, function, args, door] =
        GENERATE(table<std::string, mfuncptr, arguments, std::string>({
            {"system", builtin::execcmd, {"touch made.txt"}, "system"},
            {"open for writing", builtin::openfile, {"made.txt", "write"}, "open"},
            {"open for reading", builtin::openfile, {"here.txt", "read"}, "open"},
            {"open without arguments", builtin::openfile, {}, "open"},
            {"exists", builtin::Fexists, {"here.txt"}, "filesystem"},
            {"isdir", builtin::Fisdir, {"."}, "filesystem"},
            {"delete", builtin::Fdelete, {"here.txt"}, "filesystem"},
            {"createdir", builtin::Fcreatedir, {"made"}, "filesystem"},
            {"listdir", builtin::Flistdir, {"."}, "filesystem"},
            {"cd", builtin::Fcd, {".."}, "filesystem"},
        }));
    CAPTURE(name);
    // Makes a scratch directory the current one, so the relative names in the rows point into it
    // and a call that did get through would touch nothing else.
    scratchdir scratch;
    librarytest::writetext("here.txt", "kept");
    const limitsguard limits(sandbox());
    std::vector<variable*> cells;
    for (const std::string& arg : args) {
        cells.push_back(makestring(arg));
    }
    reportcapture reports;
    call(function, nullptr, cells);
    CHECK(reports.text() == modulereport("Not available in the sandbox: " + door));
    CHECK(datastack.empty());
    // Catches the "cd" row, which would have moved to the parent directory.
    CHECK(fs::current_path() == scratch.path());
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(".")) {
        entries.push_back(entry.path().filename().string());
    }
    // One comparison covers several rows: a "made.txt" or "made" would be an extra entry, and a
    // deleted "here.txt" a missing one.
    CHECK(entries == std::vector<std::string>{"here.txt"});
    CHECK(librarytest::filetext("here.txt") == "kept");
}

TEST_CASE("the sandbox keeps the console, sizeof, varconv and the builtin modules", "[limits]") {
    const limitsguard limits(sandbox());
    // varconv changes the very cell that "get" yields, so the dict itself then shows the text "1"
    // in place of the number 1. The last line writes to stdout directly, which adds no line end,
    // unlike print.
    const outcome run = runsource("also stdcon\nl = {L1, 2}\nn = sizeof(l)\n"
                                  "print($(n[\"text\"]))\nd = {D\"k\": 1}\n"
                                  "varconv(\"BUILTIN_STRING\", d[\"get\"](\"k\"))\n"
                                  "$(stdout[\"write\"])$(d)\n");
    CHECK(run.report.empty());
    CHECK(run.out == "2\n{D\"k\": \"1\"}");
}

TEST_CASE("in the sandbox `also` compiles builtin modules but reads no module file", "[limits]") {
    scratchdir scratch;
    librarytest::writetext("greet.KOBX", "x = 1\n");
    const nocompileexit noexit;
    // Compiled without the sandbox first: this proves that the module file can be found and read,
    // so the failure further down comes from the sandbox alone.
    CHECK_FALSE(K4Compiler::compilecode("also greet\n", 0).empty());
    const limitsguard limits(sandbox());
    CHECK_FALSE(K4Compiler::compilecode("also stdcon\n", 0).empty());
    // The compiler writes its message to std::cerr before the handler throws, so the capture has
    // to be in place before the call.
    testsupport::streamcapture err(std::cerr);
    CHECK_THROWS_AS(K4Compiler::compilecode("also greet\n", 0), compilefailed);
    CHECK_THAT(err.text(), Catch::StartsWith("KOLV 4 experienced an error while compilation: "
                                             "also statement: no builtin module, and the "
                                             "sandbox reads no module files, for: \"greet\""));
}

TEST_CASE("live bytes count the texts, elements and entries that stay reachable",
          "[limits][collector]") {
    // Bytes are measured while a bound is set.
    const limitsguard limits(membound(1024 * megabyte));
    bareroot();
    // Garbage left by earlier work is removed first, so that the baseline holds just what stays
    // reachable.
    collect();
    const std::size_t empty = livebytes();
    variable* text = makestring(std::string(megabyte, 'x'));
    databasestack.top()["text"] = text;
    collect();
    CHECK(livebytes() >= empty + megabyte);
    // The 4096 bytes leave room for the cell and its entry, but not for a second copy of the text.
    CHECK(livebytes() < empty + megabyte + 4096);

    variable* list = librarytest::makelist({});
    for (int i = 0; i < 1000; ++i) {
        list->listval().push_back(makeint(i));
    }
    databasestack.top()["list"] = list;
    collect();
    const std::size_t withlist = livebytes();
    // A lower bound: every one of the 1000 integers is a cell of its own, and the list's own
    // storage comes on top.
    CHECK(withlist >= empty + megabyte + 1000 * sizeof(variable));

    databasestack.top().erase("text");
    databasestack.top().erase("list");
    collect();
    // Exact equality, since removing both entries must take away everything that was counted for
    // them.
    CHECK(livebytes() == empty);
}

TEST_CASE("a run whose live data passes the memory bound ends with a report; garbage does not "
          "count",
          "[limits]") {
    const limitsguard limits(membound(megabyte));
    SECTION("data kept grows without end") {
        // The text is 64 bytes long and every pass keeps another one, so the bound of 1 MiB is
        // passed after at most 16384 passes.
        const outcome run = runsource("also stdcon\nprint(\"growing\")\nl = {L}\nwhile (1) {\n"
                                      "    l[\"append\"](\"a text long enough to live outside "
                                      "its cell, forty bytes or more\")\n}\n");
        CHECK(run.out == "growing\n");
        CHECK_THAT(run.report, Catch::StartsWith(vmreport("Out of memory.")));
    }
    SECTION("much is made, little is kept") {
        // The loop runs 20001 times, and its texts alone come to 20001 * 64 = 1280064 bytes, more
        // than the bound of 1048576. The run can finish only because lists replaced in `l` no
        // longer count.
        const outcome run =
            runsource("also stdcon\ni = 0\nwhile ((i!!>!20000)) {\n    l = {L\"a text long "
                      "enough to live outside its cell, forty bytes or more\", 2, 3}\n"
                      "    i = (i+1)\n}\nprint(\"done\")\n");
        CHECK(run.report.empty());
        CHECK(run.out == "done\n");
    }
}

TEST_CASE("collecting at every safe point reports the memory bound at the same place", "[limits]") {
    const limitsguard limits(membound(megabyte));
    const std::string source = "l = {L}\nwhile (1) {\n    l[\"append\"](\"a text long enough to "
                               "live outside its cell, forty bytes or more\")\n"
                               "    n = sizeof(l)\n}\n";
    const outcome normal = runsource(source);
    // Read now, because the next runsource() resets the stacks.
    const std::size_t normallength = datastack.size();
    setgcstress(true);
    const outcome stressed = runsource(source);
    // Switched off before the checks, as the setting is global and would otherwise stay on for
    // later tests.
    setgcstress(false);
    CHECK_THAT(normal.report, Catch::StartsWith(vmreport("Out of memory.")));
    CHECK(stressed.report == normal.report);
    CHECK(datastack.size() == normallength);
}

TEST_CASE("a single step that would pass the memory bound on its own is reported", "[limits]") {
    // A 256 KiB text, and a list that holds one list twice, 40 levels deep (its text form
    // would take 2^40 elements).
    const std::string text = doubledtext("s", 12);
    // Every pass puts the same list twice into a new one, so 40 passes add just 40 small lists to
    // memory, while the text form has to write out both branches at each level.
    const std::string shared = "l = {L1}\nj = 0\nwhile ((j!!>!39)) {\n    m = {L}\n"
                               "    m[\"append\"](l)\n    m[\"append\"](l)\n    l = m\n"
                               "    j = (j+1)\n}\n";
    // The 256 KiB text is below the bound, and the step in the last line is what would pass it:
    // 262144 replacements of 262144 bytes each make 2^36 bytes, and the join puts five separators
    // between six elements, 5 * 256 KiB = 1.25 MiB. GENERATE_COPY is needed because the rows use
    // the local variables `text` and `shared`.
    auto [name, source] = GENERATE_COPY(table<std::string, std::string>({
        {"a replacement at every byte", text + "t = s[\"replace\"](\"\", s)\n"},
        {"a replacement of every byte", text + "t = s[\"replace\"](\"x\", s)\n"},
        {"a split into single bytes", text + "t = s[\"split\"](\"\")\n"},
        {"a split at white space", doubledtext("w", 15, "a b c d ") + "t = w[\"split\"]()\n"},
        {"a join with a long separator",
         text + "l = {L\"a\", \"b\", \"c\", \"d\", \"e\", \"f\"}\nt = l[\"join\"](s)\n"},
        {"the text form of a shared list", shared + "$(stdout[\"write\"])$(l)\n"},
        {"the text form of a shared list in a join", shared + "t = l[\"join\"](\",\")\n"},
        {"the text form as a method's text argument", shared + "t = \"x\"\nn = t[\"find\"](l)\n"},
        // A builtin stops at the report: it opens, runs or converts nothing with an empty text.
        {"the text form as a path to open", shared + "f = open(l, \"write\")\n"},
        {"the text form as a mode to open", shared + "f = open(\"x\", l)\n"},
        {"the text form as a path of the file system", shared + "e = filesystem[\"exists\"](l)\n"},
        {"the text form as a command", shared + "s = system(l)\n"},
        {"the text form as a kind to convert to", shared + "varconv(l, 1)\n"},
    }));
    CAPTURE(name);
    const limitsguard limits(membound(megabyte));
    // The added line would write to stdout if the machine went on after the report, so the empty
    // output checked at the end shows that the run stopped.
    const outcome run = runsource(source + "$(stdout[\"write\"])$(\"not reached\")\n");
    // Reported at the last line before "not reached": the step itself.
    const std::size_t laststart = source.rfind('\n', source.size() - 2) + 1;
    // The source ends in a line end, so the search above starts one character before it, and the
    // length here leaves it out. For "a\nbc\n", of size 5, the last line starts at 2 and has 5 - 1
    // - 2 = 2 characters, "bc".
    const std::string lastline = source.substr(laststart, source.size() - 1 - laststart);
    // Every line ends in a line end, so their count is the number of the last line.
    const auto lines = std::count(source.begin(), source.end(), '\n');
    CHECK(run.report == vmreport("Out of memory.") + "  at prog.kolv:" + std::to_string(lines) +
                            ": " + lastline + "\n");
    CHECK(run.out.empty());
}

TEST_CASE("with a memory bound, reading reads lines as without one, up to the bound", "[limits]") {
    // The inputs differ at their ends: with and without a final line end, empty, and with empty
    // lines before the last one.
    auto [input, bound] = GENERATE(table<std::string, std::size_t>({
        {"a\nb", 0},
        {"a\nb", megabyte},
        {"a\nb\n", 0},
        {"a\nb\n", megabyte},
        {"", megabyte},
        {"\n\nx", megabyte},
    }));
    CAPTURE(input, bound);
    const limitsguard limits(membound(bound));
    // What "getline" four times, then "read", yield, written one after the other.
    auto readall = [](const std::string& text) {
        // Four calls are more than the lines of any input, so reading at the end is compared too.
        // popresult() demands exactly one cell, so "getline" must push one even there, and the
        // brackets keep empty results visible.
        std::stringstream in(text);
        variable* file = builtin::initfile("read");
        builtin::setstream(file, in);
        std::string lines;
        for (int i = 0; i < 4; ++i) {
            librarytest::callmethod(file, "getline");
            lines += "[" + librarytest::popresult()->stringval.str() + "]";
        }
        librarytest::callmethod(file, "read");
        return lines + "[" + librarytest::popresult()->stringval.str() + "]";
    };
    const std::string bounded = readall(input);
    // Lifts the bound while the guard is still alive, so that the second reading of the same input
    // is done without it. The guard sets the same defaults once more at the end.
    setlimits(runlimits());
    CHECK(bounded == readall(input));
}

TEST_CASE("a line or a text read past the memory bound is reported, not kept", "[limits]") {
    const limitsguard limits(membound(megabyte));
    auto method = GENERATE(as<std::string>(), "getline", "read");
    CAPTURE(method);
    // The first line alone is 3 MiB, three times the bound, so both "getline" and "read" pass it
    // before they reach a line end.
    std::stringstream in(std::string(3 * megabyte, 'x') + "\nrest\n");
    variable* file = builtin::initfile("read");
    builtin::setstream(file, in);
    reportcapture reports;
    librarytest::callmethod(file, method);
    CHECK(reports.text() == vmreport("Out of memory."));
    // Nothing is pushed, not even the part read before the bound was met, so a program cannot take
    // a cut text for a whole one.
    CHECK(datastack.empty());
}
