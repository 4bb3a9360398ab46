// The library's boundaries against hostile input: paths given to "open" and the file system
// (a directory, a device, a named pipe, a very long path, a NUL byte inside), texts given to
// "system", extreme counts and indices given to the methods of lists, texts and dicts, and raw
// code that breaks the byte format. Each gets a clear report and leaves the machine usable.
#include "compiler/compiler.h"
#include "librarytest.h"
#include "support/scratchdir.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <sys/stat.h>

using namespace librarytest;
using K4VM::makefloat;
using K4VM::makeint;
using K4VM::makestring;
using K4VM::variable;
using testsupport::vmreport;
namespace fs = std::filesystem;

namespace {

// Feeds extreme values to builtins, methods and raw code, mostly one table row per run, and
// compares the exact report along with what is left behind. A reportcapture holds standard error
// and keeps the process alive after a report. Refused calls must leave no result, and the file
// tests also check that the scratch folder is unchanged. Reports from a builtin are expected
// through modulereport, those of the machine and its value conversions through vmreport.
const std::string longpath(5000, 'a');
// Joined as a std::string because a plain literal would end at the NUL. Cut at that byte, the path
// would name "safe.txt", a plausible file, so a truncating call would show in the folder.
const std::string nulpath = std::string("safe.txt") + '\0' + ".kolv";
// Reports show the first 200 characters of a long path and then dots. The 5000 characters of
// `longpath` are one name, far over the 255 bytes Linux file systems commonly allow.
const std::string shownlong = std::string(200, 'a') + "...";
constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();

std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no set order, so they are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_CASE("open takes regular files only, and reports every other path clearly", "[boundaries]") {
    scratchdir scratch;
    fs::create_directory("adir");
    // The pipe is made before the table is used, as two rows open it by its relative name in the
    // scratch folder.
    REQUIRE(mkfifo("pipe", 0600) == 0);
    auto [path, mode, message] = GENERATE_COPY(table<std::string, std::string, std::string>({
        {"/dev/zero", "read", "Cannot open file: /dev/zero (not a regular file)"},
        {"/dev/null", "write", "Cannot open file: /dev/null (not a regular file)"},
        // A named pipe would hold the open until something is at its other end.
        {"pipe", "read", "Cannot open file: pipe (not a regular file)"},
        {"pipe", "write", "Cannot open file: pipe (not a regular file)"},
        {"adir", "read", "Cannot open file: adir (Is a directory)"},
        {longpath, "write", "Cannot open file: " + shownlong + " (File name too long)"},
        {longpath, "read", "Cannot open file: " + shownlong + " (File name too long)"},
        {nulpath, "write", "A path cannot hold a NUL byte: safe.txt\\x00.kolv"},
        {nulpath, "read", "A path cannot hold a NUL byte: safe.txt\\x00.kolv"},
        {"line\nbreak", "read", "Cannot open file: line\\nbreak (No such file or directory)"},
    }));
    // The path is shortened so that a failure does not print 5000 characters.
    CAPTURE(path.substr(0, 20), mode);
    reportcapture report;
    call(K4VM::builtin::openfile, nullptr, {makestring(path), makestring(mode)});
    CHECK(report.text() == modulereport(message));
    CHECK(K4VM::datastack.empty());
    // The write rows must not create a file either: a NUL path cut short would add "safe.txt"
    // here.
    CHECK(entries() == std::vector<std::string>{"adir", "pipe"});
}

TEST_CASE("the file system takes no path with a NUL byte, and shows long paths cut short",
          "[boundaries]") {
    scratchdir scratch;
    // This is the file a path cut at its NUL byte would reach, so a wrong delete shows up as a
    // missing entry below.
    writetext("safe.txt", "kept");
    using K4VM::builtin::Fcd;
    using K4VM::builtin::Fcreatedir;
    using K4VM::builtin::Fdelete;
    using K4VM::builtin::Fexists;
    using K4VM::builtin::Fisdir;
    using K4VM::builtin::Flistdir;
    // The expected text names the operation that failed, so each function has its own wording for
    // the same long path. The NUL rows share one message, which shows the byte as the four
    // characters \x00.
    auto [name, function, path, message] =
        GENERATE_COPY(table<std::string, K4VM::mfuncptr, std::string, std::string>({
            {"exists", Fexists, nulpath, "A path cannot hold a NUL byte: safe.txt\\x00.kolv"},
            {"isdir", Fisdir, nulpath, "A path cannot hold a NUL byte: safe.txt\\x00.kolv"},
            {"delete", Fdelete, nulpath, "A path cannot hold a NUL byte: safe.txt\\x00.kolv"},
            {"createdir", Fcreatedir, nulpath, "A path cannot hold a NUL byte: safe.txt\\x00.kolv"},
            {"listdir", Flistdir, nulpath, "A path cannot hold a NUL byte: safe.txt\\x00.kolv"},
            {"cd", Fcd, nulpath, "A path cannot hold a NUL byte: safe.txt\\x00.kolv"},
            {"exists", Fexists, longpath,
             "Filesystem error: status \"" + shownlong + "\": File name too long"},
            {"createdir", Fcreatedir, longpath,
             "Filesystem error: cannot create directory \"" + shownlong + "\": File name too long"},
            {"listdir", Flistdir, longpath,
             "Filesystem error: directory iterator cannot open directory \"" + shownlong +
                 "\": File name too long"},
            {"cd", Fcd, longpath,
             "Filesystem error: cannot set current path \"" + shownlong + "\": File name too long"},
            {"listdir", Flistdir, "/dev/null",
             "Filesystem error: directory iterator cannot open directory \"/dev/null\": Not a "
             "directory"},
            {"cd", Fcd, "/dev/null",
             "Filesystem error: cannot set current path \"/dev/null\": Not a directory"},
            {"createdir", Fcreatedir, "/dev/null",
             "Filesystem error: cannot create directory \"/dev/null\": File exists"},
        }));
    CAPTURE(name, path.substr(0, 20));
    reportcapture report;
    call(function, nullptr, {makestring(path)});
    CHECK(report.text() == modulereport(message));
    CHECK(K4VM::datastack.empty());
    // A refused "cd" must leave the working directory where the scratch folder put it.
    CHECK(fs::current_path() == scratch.path());
    CHECK(entries() == std::vector<std::string>{"safe.txt"});
    CHECK(filetext("safe.txt") == "kept");
}

TEST_CASE("a device is an entry like any other for exists, isdir and delete", "[boundaries]") {
    scratchdir scratch;
    call(K4VM::builtin::Fexists, nullptr, {makestring("/dev/null")});
    CHECK(popresult()->intval == 1);
    call(K4VM::builtin::Fisdir, nullptr, {makestring("/dev/null")});
    CHECK(popresult()->intval == 0);
    // A named pipe in the scratch folder stands for a device that may be removed.
    REQUIRE(mkfifo("pipe", 0600) == 0);
    // The pipe is the folder's one entry, so an empty listing proves that it was removed.
    call(K4VM::builtin::Fdelete, nullptr, {makestring("pipe")});
    CHECK(entries().empty());
    reportcapture report;
    // Delete reports an overlong path as an error and does not treat it as a missing file.
    call(K4VM::builtin::Fdelete, nullptr, {makestring(longpath)});
    CHECK(report.text() == modulereport("Filesystem error: cannot remove \"" + shownlong +
                                        "\": File name too long"));
}

TEST_CASE("system runs no command with a NUL byte, and survives one too long to run",
          "[boundaries]") {
    scratchdir scratch;
    SECTION("a NUL byte would cut the command short") {
        reportcapture report;
        call(K4VM::builtin::execcmd, nullptr,
             {makestring(std::string("touch one") + '\0' + "; touch two")});
        CHECK(report.text() ==
              modulereport("A command cannot hold a NUL byte: \"touch one\\x00; touch two\""));
        CHECK(K4VM::datastack.empty());
        // Cut at the NUL, the command would still run "touch one" and leave a file called "one";
        // an empty folder shows that neither half ran.
        CHECK(entries().empty());
    }
    SECTION("a command longer than the platform takes fails with a status") {
        // 4 << 20 is 4194304 filler characters, well over the 128 KiB Linux allows for a single
        // argument, so the shell cannot be started with it. The exact status is left open.
        call(K4VM::builtin::execcmd, nullptr, {makestring("true " + std::string(4 << 20, 'x'))});
        CHECK(popresult()->intval != 0);
    }
    SECTION("an empty command succeeds") {
        call(K4VM::builtin::execcmd, nullptr, {makestring("")});
        CHECK(popresult()->intval == 0);
    }
}

TEST_CASE("extreme counts and indices given to methods are reported or clamped", "[boundaries]") {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    variable* text = makestring("abc");
    variable* list = makelist({makeint(1), makeint(2), makeint(3)});
    // Each row expects either a result or a report, with the other one empty; an empty text result
    // is written with its quotes, so it differs from no result. Slices clamp: least to most gives
    // the whole "abc", most to least gives nothing. The abs of -2147483648 would be 2147483648,
    // one above `most`, so it is reported, while its remainder by -1 is 0, a division that
    // overflows in plain C++. The rows are built once and share `text` and `list`, so a row that
    // changes them could affect later ones.
    auto [value, method, args, result,
          report] = GENERATE_COPY(table<variable*, std::string, std::vector<variable*>, std::string,
                                        std::string>({
        {text,
         "get",
         {makeint(most)},
         "",
         modulereport("Out of bounds. Tried getting index 2147483647 at text with length of 3")},
        {text,
         "get",
         {makeint(least)},
         "",
         modulereport("Out of bounds. Tried getting index -2147483648 at text with length of 3")},
        {text,
         "code",
         {makeint(-1)},
         "",
         modulereport("Out of bounds. Tried getting index -1 at text with length of 3")},
        {text,
         "get",
         {makefloat(1e30f)},
         "",
         vmreport("Integer out of range: 1000000015047466219876688855040.000000")},
        {text, "get", {makefloat(nan)}, "", vmreport("Integer out of range: nan")},
        {text,
         "get",
         {makestring("99999999999")},
         "",
         vmreport("Cannot convert to int: \"99999999999\"")},
        {text, "slice", {makeint(least), makeint(most)}, "\"abc\"", ""},
        {text, "slice", {makeint(most), makeint(least)}, "\"\"", ""},
        {text, "slice", {makeint(-4), makeint(-5)}, "\"\"", ""},
        {list,
         "insert",
         {makeint(most), makeint(0)},
         "",
         modulereport(
             "Out of bounds. Tried inserting at index 2147483647 at list with length of 3")},
        {list,
         "insert",
         {makeint(least), makeint(0)},
         "",
         modulereport(
             "Out of bounds. Tried inserting at index -2147483648 at list with length of 3")},
        {list, "slice", {makeint(least), makeint(most)}, "{L1, 2, 3}", ""},
        {list, "slice", {makeint(-1), makeint(least)}, "{L}", ""},
        {makeint(most), "char", {}, "", modulereport("Character code out of range: 2147483647")},
        {makeint(least), "char", {}, "", modulereport("Character code out of range: -2147483648")},
        {makeint(least), "mod", {makeint(-1)}, "0", ""},
        {makeint(least), "abs", {}, "", modulereport("Integer out of range: 2147483648")},
        {makeint(2), "pow", {makefloat(1e30f)}, "inf", ""},
        {makefloat(1e30f),
         "round",
         {},
         "",
         vmreport("Integer out of range: 1000000015047466219876688855040.000000")},
        {makestring("1e39"), "number", {}, "", vmreport("Cannot convert to int: \"1e39\"")},
        {makestring("1.0e39"), "number", {}, "", vmreport("Cannot convert to float: \"1.0e39\"")},
    }));
    CAPTURE(method);
    const kindcall outcome = callkind(value, method, args);
    CHECK(outcome.result == result);
    CHECK(outcome.report == report);
}

TEST_CASE("extreme indices given to the methods lists and dicts carry are reported",
          "[boundaries]") {
    auto [method, args, report] =
        GENERATE_COPY(table<std::string, std::vector<variable*>, std::string>({
            {"get",
             {makeint(most)},
             "Out of bounds. Tried getting index 2147483647 at list with length of 2"},
            {"get",
             {makeint(least)},
             "Out of bounds. Tried getting index -2147483648 at list with length of 2"},
            {"set",
             {makeint(least), makeint(9)},
             "Out of bounds. Tried setting index -2147483648 at list with length of 2"},
            {"erase",
             {makeint(most)},
             "Out of bounds. Tried erasing lement at index: 2147483647 even tho length is: 2"},
            {"erase",
             {makeint(least)},
             "Out of bounds. Tried erasing lement at index: -2147483648 even tho length is: 2"},
        }));
    CAPTURE(method);
    // Built anew in each run, because "set" and "erase" would change the list if they were let
    // through.
    variable* target = makelist({makeint(1), makeint(2)});
    reportcapture capture;
    callmethod(target, method, args);
    CHECK(capture.text() == modulereport(report));
    CHECK(K4VM::datastack.empty());
    // The refused call must not have changed the list in part.
    CHECK(target->getstring(false) == "{L1, 2}");

    variable* dict = makedict({{makeint(1), makeint(2)}});
    // This second capture takes over standard error from `capture`, whose text has been checked by
    // now. They are destroyed in reverse order, which puts the streams and flags back correctly.
    reportcapture missing;
    callmethod(dict, "get", {makeint(most)});
    CHECK(missing.text() == modulereport("Dict does not contain key: 2147483647"));
}

TEST_CASE("raw code that breaks the byte format is reported where it runs", "[boundaries]") {
    // The bytes compile as given, and the fault shows when the machine reads them. Several rows
    // end in the middle of an operand, others hold an unknown tag or instruction, and one takes
    // from an empty data stack.
    auto [line, report] = GENERATE(table<std::string, std::string>({
        {"raw (0e)", "Unexpected end of code."},
        {"raw (0e,02,61)", "Unexpected end of code."},
        {"raw (0e,00,00,00)", "Unexpected end of code."},
        {"raw (0e,09)", "Bad type when getting operand!"},
        {"raw (ff)", "Unknown instruction."},
        {"raw (00)", "Data stack is empty."},
        {"raw (0e,06,01,00,00)", "Unexpected end of code."},
        {"raw (0e," +
             [] {
                 std::string nested;
                 // Each of the 1200 repeats opens an operand inside the one before, which is
                 // deeper than the machine accepts. The lambda builds the text in place because
                 // GENERATE rows cannot use local variables.
                 for (int i = 0; i < 1200; ++i) {
                     nested += "04,";
                 }
                 return nested;
             }() +
             "07)",
         "Maximum nesting depth exceeded."},
    }));
    CAPTURE(line.substr(0, 30));
    // Compiled before the capture starts, as no report is expected from the compiler.
    const std::vector<K4VM::byte> code = K4Compiler::compilecode(line + "\n", 0);
    K4VM::loadprogram(code);
    K4VM::init();
    std::stringstream out;
    K4VM::builtin::setstream(K4VM::progroot->attributes()["stdout"], out);
    reportcapture capture;
    // Ends when the activations are gone, or when the last one has run out of bytes, which stops
    // short of the program's own exit. The emptiness test comes first because top() needs an
    // entry.
    while (!K4VM::codestack.empty() &&
           !(K4VM::codestack.size() == 1 && K4VM::codestack.top().empty())) {
        K4VM::execcycle();
    }
    // Comparing the whole text also shows that one fault gives one report and no follow-up lines.
    CHECK(capture.text() == vmreport(report));
}
