// The file-system object and the shell command, on real entries in a scratch directory.
#include "librarytest.h"
#include "support/scratchdir.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace librarytest;
using K4VM::variable;
namespace fs = std::filesystem;

namespace {

// Calls a file-system function with one argument and yields the integer it pushed.
std::int32_t intresult(K4VM::mfuncptr function, variable* argument) {
    call(function, nullptr, {argument});
    variable* result = popresult();
    // The kind is checked before intval is read, so a result of another kind fails here and is not
    // mistaken for a number.
    REQUIRE(result->identifier == "BUILTIN_INT");
    return result->intval;
}

std::int32_t intresult(K4VM::mfuncptr function, const std::string& path) {
    return intresult(function, K4VM::makestring(path));
}

// Sets up: file.txt, emptydir/, full/inner.txt, and a file named "5".
void populate() {
    writetext("file.txt", "x");
    writetext("5", "five");
    fs::create_directory("emptydir");
    fs::create_directory("full");
    writetext("full/inner.txt", "y");
}

} // namespace

TEST_CASE("exists and isdir tell files, directories and missing paths apart", "[filesystem]") {
    scratchdir scratch;
    populate();
    // A path below a regular file cannot exist, and the system gives a different error for it than
    // for a missing name. Both count as a plain 0, without a report.
    auto [path, exists, isdir] = GENERATE(table<std::string, int, int>({
        {"missing", 0, 0},
        {"missing/below", 0, 0},
        {"file.txt/below", 0, 0},
        {"file.txt", 1, 0},
        {"emptydir", 1, 1},
        {"full/inner.txt", 1, 0},
        {".", 1, 1},
    }));
    REQUIRE(intresult(K4VM::builtin::Fexists, path) == exists);
    REQUIRE(intresult(K4VM::builtin::Fisdir, path) == isdir);
}

TEST_CASE("exists follows symbolic links; delete removes the link itself", "[filesystem]") {
    scratchdir scratch;
    populate();
    fs::create_directory_symlink("full", "tofull");
    fs::create_symlink("missing", "dangling");
    REQUIRE(intresult(K4VM::builtin::Fisdir, "tofull") == 1);
    // The link itself is there, but what it points to is not, so the answer is 0.
    REQUIRE(intresult(K4VM::builtin::Fexists, "dangling") == 0);

    call(K4VM::builtin::Fdelete, nullptr, {K4VM::makestring("tofull")});
    // is_symlink looks at the link and not at its target, so it shows that the link is gone; the
    // next check shows that the directory behind it kept its content.
    REQUIRE_FALSE(fs::is_symlink("tofull"));
    REQUIRE(fs::exists("full/inner.txt"));
}

TEST_CASE("A number names the path made of its digits", "[filesystem]") {
    scratchdir scratch;
    populate();
    REQUIRE(intresult(K4VM::builtin::Fexists, K4VM::makeint(5)) == 1);
    // The second number has no file of that name, so the 1 above comes from the file "5" and not
    // from numbers being accepted as such.
    REQUIRE(intresult(K4VM::builtin::Fexists, K4VM::makeint(6)) == 0);
}

TEST_CASE("delete and createdir change the file system and push nothing", "[filesystem]") {
    scratchdir scratch;
    populate();
    reportcapture report;
    // Both functions aim at a final state and not at a change: deleting what is not there and
    // creating a directory that already exists are silent successes.
    auto [function, path, existsafter] = GENERATE(table<K4VM::mfuncptr, std::string, bool>({
        {K4VM::builtin::Fdelete, "file.txt", false},
        {K4VM::builtin::Fdelete, "emptydir", false},
        {K4VM::builtin::Fdelete, "missing", false},
        {K4VM::builtin::Fdelete, "file.txt/below", false},
        {K4VM::builtin::Fcreatedir, "newdir", true},
        {K4VM::builtin::Fcreatedir, "emptydir", true},
    }));
    call(function, nullptr, {K4VM::makestring(path)});
    REQUIRE(fs::exists(path) == existsafter);
    REQUIRE(report.text().empty());
    REQUIRE(K4VM::datastack.empty());
}

TEST_CASE("A failing file-system operation is reported with operation, path and reason",
          "[filesystem]") {
    scratchdir scratch;
    populate();
    // delete does not empty a directory first, and createdir makes one level only. An existing
    // regular file is an error for createdir, unlike the existing directory in the test above.
    auto [function, operation, path, reason] =
        GENERATE(table<K4VM::mfuncptr, std::string, std::string, std::string>({
            {K4VM::builtin::Fdelete, "cannot remove", "full", "Directory not empty"},
            {K4VM::builtin::Fcreatedir, "cannot create directory", "missing/below",
             "No such file or directory"},
            {K4VM::builtin::Fcreatedir, "cannot create directory", "file.txt", "File exists"},
            {K4VM::builtin::Flistdir, "directory iterator cannot open directory", "missing",
             "No such file or directory"},
            {K4VM::builtin::Flistdir, "directory iterator cannot open directory", "file.txt",
             "Not a directory"},
            {K4VM::builtin::Fcd, "cannot set current path", "missing", "No such file or directory"},
            {K4VM::builtin::Fcd, "cannot set current path", "file.txt", "Not a directory"},
        }));
    reportcapture report;
    call(function, nullptr, {K4VM::makestring(path)});
    REQUIRE(report.text() ==
            modulereport("Filesystem error: " + operation + " \"" + path + "\": " + reason));
    REQUIRE(K4VM::datastack.empty());
    // These two checks apply to all rows: after a failure the full directory still has its file,
    // and a refused cd leaves the current directory as it was.
    REQUIRE(fs::exists("full/inner.txt"));
    REQUIRE(fs::current_path() == scratch.path());
}

TEST_CASE("A missing path argument is reported", "[filesystem]") {
    // The functions share one rule for a missing argument, so one expected report serves them all,
    // and none may push a value after it.
    auto function = GENERATE(K4VM::builtin::Fexists, K4VM::builtin::Fisdir, K4VM::builtin::Fdelete,
                             K4VM::builtin::Fcreatedir, K4VM::builtin::Flistdir, K4VM::builtin::Fcd,
                             K4VM::builtin::execcmd);
    reportcapture report;
    call(function, nullptr, {});
    REQUIRE(report.text() == modulereport("No such arg: arg0"));
    REQUIRE(K4VM::datastack.empty());
}

TEST_CASE("listdir yields the bare names of a directory's entries, without methods",
          "[filesystem]") {
    scratchdir scratch;
    populate();
    fs::create_directory("full/sub");
    auto [path, absolute, names] = GENERATE(table<std::string, bool, std::vector<std::string>>({
        {"emptydir", false, {}},
        {"full", false, {"inner.txt", "sub"}},
        {"full/", true, {"inner.txt", "sub"}},
    }));
    // The scratch directory's location is known only at run time, so the row holds the tail and a
    // flag, and the absolute path is joined here. The names that come back must be bare all the
    // same, with no directory part.
    if (absolute) {
        path = (scratch.path() / path).string();
    }
    call(K4VM::builtin::Flistdir, nullptr, {K4VM::makestring(path)});
    variable* list = popresult();
    REQUIRE(list->identifier == "BUILTIN_LIST");
    REQUIRE(list->attributes().empty());
    std::vector<std::string> found;
    for (variable* entry : list->listval()) {
        REQUIRE(entry->identifier == "BUILTIN_STRING");
        found.push_back(entry->stringval);
    }
    // A directory gives its entries in no fixed order, so they are sorted before the comparison.
    std::sort(found.begin(), found.end());
    REQUIRE(found == names);
}

TEST_CASE("cd changes the directory later relative paths resolve against", "[filesystem]") {
    scratchdir scratch;
    populate();
    call(K4VM::builtin::Fcd, nullptr, {K4VM::makestring("full")});
    REQUIRE(K4VM::datastack.empty());
    REQUIRE(intresult(K4VM::builtin::Fexists, "inner.txt") == 1);
    // The second check shows that the directory was really changed: file.txt lies one level up and
    // can no longer be reached by its bare name.
    REQUIRE(intresult(K4VM::builtin::Fexists, "file.txt") == 0);
}

TEST_CASE("system yields the command's status", "[filesystem]") {
    auto [command, status] = GENERATE(table<std::string, int>({
        {"exit 0", 0},
        {"exit 3", 3},
        {"true", 0},
    }));
    std::int32_t result = intresult(K4VM::builtin::execcmd, command);
    // The pushed integer is the raw wait status and not the exit code: on Linux "exit 3" gives
    // 768, that is 3 * 256. A caller has to decode it with these macros.
    REQUIRE(WIFEXITED(result));
    REQUIRE(WEXITSTATUS(result) == status);
}

TEST_CASE("system sees what the program wrote to files it has not closed", "[filesystem]") {
    scratchdir scratch;
    call(K4VM::builtin::openfile, nullptr,
         {K4VM::makestring("unclosed.txt"), K4VM::makestring("write")});
    variable* file = popresult();
    callmethod(file, "write", {K4VM::makestring("abc")});
    // The command runs in another process and sees just what has left the stream's buffer, so
    // execcmd has to flush open files before it starts the command. A raw status of 0 means that
    // the command ended normally with code 0, so the texts were equal.
    REQUIRE(intresult(K4VM::builtin::execcmd, "test \"$(cat unclosed.txt)\" = abc") == 0);
}

TEST_CASE("The command's output bypasses a redirected stdout object", "[filesystem]") {
    scratchdir scratch;
    K4VM::loadprogram({});
    K4VM::init();
    std::stringstream redirected;
    K4VM::builtin::setstream(K4VM::progroot->attributes().at("stdout"), redirected);

    // The process's own standard output goes to a file while the command runs.
    std::cout.flush();
    // This duplicate is the way back to the real output. cout was flushed first, so that text
    // still in its buffer does not end up in console.txt.
    int saved = dup(STDOUT_FILENO);
    int target = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    REQUIRE(saved >= 0);
    REQUIRE(target >= 0);
    dup2(target, STDOUT_FILENO);
    // Descriptor 1 now refers to the file as well, so the extra descriptor can be closed without
    // ending the redirection.
    close(target);
    callmethod(K4VM::progroot, "system", {K4VM::makestring("echo printed")});
    // The real output is restored before the next REQUIRE, so that a failure message reaches the
    // console and not the file.
    dup2(saved, STDOUT_FILENO);
    close(saved);

    REQUIRE(popresult()->intval == 0);
    REQUIRE(filetext("console.txt") == "printed\n");
    REQUIRE(redirected.str().empty());
}
