// File objects: opening, writing, reading, lines, closing and their failures, on real files in
// a scratch directory and on string streams bound in place of a file.
#include "librarytest.h"
#include "support/childprocess.h"
#include "support/scratchdir.h"

#include <cstdlib>
#include <sys/wait.h>

using namespace librarytest;
using K4VM::variable;
using K4VM::builtin::openfile;

namespace {

// Opens `path` through the root's "open" function; null when nothing was pushed.
variable* openpath(const std::string& path, const std::string& mode) {
    call(openfile, nullptr, {K4VM::makestring(path), K4VM::makestring(mode)});
    // The empty stack is what tells a failed open; callers that care about the reason capture the
    // report themselves.
    if (K4VM::datastack.empty()) {
        return nullptr;
    }
    return popresult();
}

std::string readall(variable* file) {
    callmethod(file, "read");
    return popresult()->stringval;
}

std::string nextline(variable* file) {
    callmethod(file, "getline");
    return popresult()->stringval;
}

} // namespace

TEST_CASE("Files written and read back keep their lines", "[files]") {
    scratchdir scratch;
    // read ends each line it returns with a line feed, so "a\nb" comes back as "a\nb\n", while an
    // empty file has no line and stays empty. The check of the raw file text shows that the added
    // line feed comes from reading and not from writing.
    auto [content, expected] = GENERATE(table<std::string, std::string>({
        {"a\nb", "a\nb\n"},
        {"a\nb\n", "a\nb\n"},
        {"", ""},
        {"\n\n", "\n\n"},
    }));

    variable* out = openpath("data.txt", "write");
    REQUIRE(out != nullptr);
    callmethod(out, "write", {K4VM::makestring(content)});
    // The file must be closed before its text is compared, because written data may still sit in
    // the stream's buffer.
    callmethod(out, "close");
    REQUIRE(filetext("data.txt") == content);

    variable* in = openpath("data.txt", "read");
    REQUIRE(in != nullptr);
    REQUIRE(readall(in) == expected);
    // The end of input stays reached: nothing resets the stream.
    REQUIRE(readall(in).empty());
    REQUIRE(nextline(in).empty());
    REQUIRE(K4VM::datastack.empty());
}

TEST_CASE("getline yields line after line and then empty text", "[files]") {
    scratchdir scratch;
    writetext("lines.txt", "x\ny");
    variable* in = openpath("lines.txt", "read");
    REQUIRE(in != nullptr);
    REQUIRE(nextline(in) == "x");
    // The last line has no line feed and is still delivered whole. The empty text after it looks
    // just like an empty line, which is why a reader needs eof to tell the two apart.
    REQUIRE(nextline(in) == "y");
    REQUIRE(nextline(in).empty());
    REQUIRE(nextline(in).empty());
}

TEST_CASE("write puts the text form of a value, strings without quotes", "[files]") {
    variable* list = K4VM::getallocvar();
    list->identifier = K4VM::BUILTIN_LIST;
    list->listval() = {K4VM::makeint(1), K4VM::makestring("a")};
    // GENERATE_COPY lets the table use the local list. A string written by itself has no quotes,
    // but inside a list it keeps them, and an object such as a file is written as "None".
    auto [value, text] = GENERATE_COPY(table<variable*, std::string>({
        {K4VM::makeint(5), "5"},
        {K4VM::makeint(-12), "-12"},
        {K4VM::makefloat(2.5f), "2.500000"},
        {K4VM::makestring("say \"hi\"\n"), "say \"hi\"\n"},
        {list, "{L1, \"a\"}"},
        {K4VM::builtin::initfile("write"), "None"},
    }));
    std::stringstream stream;
    variable* file = K4VM::builtin::initfile("write");
    K4VM::builtin::setstream(file, stream);
    callmethod(file, "write", {value});
    REQUIRE(stream.str() == text);
    REQUIRE(K4VM::datastack.empty());
}

TEST_CASE("The mode decides a file object's methods", "[files]") {
    // The mode is not checked here: initfile accepts "append" as well and gives that object
    // nothing but close. It is open that refuses such a mode.
    auto [mode, names] = GENERATE(table<std::string, std::vector<std::string>>({
        {"write", {"close", "write"}},
        {"read", {"close", "eof", "getline", "read"}},
        {"append", {"close"}},
    }));
    variable* file = K4VM::builtin::initfile(mode);
    REQUIRE(file->identifier == "CUSTOM_CLASS");
    REQUIRE(file->name() == "file");
    REQUIRE(attributenames(file) == names);
    for (const auto& entry : file->attributes()) {
        REQUIRE(entry.second->identifier == "CUSTOM_FUNC");
        REQUIRE(entry.second->ismodule());
        // The methods are not bound when the object is made; self stays null until a method is
        // fetched from or called on an object.
        REQUIRE(entry.second->self == nullptr);
    }
    // The parameter is kept as an untyped pointer, so the cast must name the exact type that
    // initfile stored, a std::string.
    REQUIRE(*static_cast<std::string*>(file->moduleparams().at("type")) == mode);
    // initfile opens nothing and binds no stream; tests that need one call setstream afterwards.
    REQUIRE(file->moduleparams().count("file") == 0);
}

TEST_CASE("open with another mode reports it and pushes nothing", "[files]") {
    scratchdir scratch;
    // Modes are compared exactly: "Write" with a capital letter is as unknown as the empty text.
    const std::string mode = GENERATE(as<std::string>(), "append", "", "Write");
    reportcapture report;
    REQUIRE(openpath("log.txt", mode) == nullptr);
    REQUIRE(report.text() ==
            modulereport("Unknown file mode: " + mode + "; the modes are \"read\" and \"write\""));
    // A refused mode must leave the directory untouched, so no file may have been created before
    // the mode was judged.
    REQUIRE_FALSE(std::filesystem::exists("log.txt"));
}

TEST_CASE("eof tells the end of the input from an empty line", "[files]") {
    scratchdir scratch;
    // Each file, and what getline and eof give in turn: eof is 1 once no line is left, with or
    // without a line feed after the last line.
    using row = std::pair<std::string, std::vector<std::string>>;
    // An empty file gives eof 1 before anything was read, so eof has to look ahead: a stream's own
    // end flag rises only after a read has met the end. In "a\n\nb" the empty second line comes
    // with eof 0 before and after it, which marks it as a real line.
    auto [content, steps] = GENERATE(table<std::string, std::vector<std::string>>({
        row{"", {"eof 1", "line ", "eof 1"}},
        row{"\n", {"eof 0", "line ", "eof 1"}},
        row{"a\n\nb", {"eof 0", "line a", "eof 0", "line ", "eof 0", "line b", "eof 1"}},
        row{"a\n", {"line a", "eof 1", "line ", "eof 1"}},
    }));
    INFO(content);
    writetext("in.txt", content);
    variable* in = openpath("in.txt", "read");
    REQUIRE(in != nullptr);
    for (const std::string& step : steps) {
        // The prefixes "eof " and "line " are 4 and 5 characters long. For a bare "line " the call
        // substr(5) starts exactly at the end, which is allowed and yields the empty text expected
        // there.
        if (step.compare(0, 4, "eof ") == 0) {
            callmethod(in, "eof");
            REQUIRE(std::to_string(popresult()->intval) == step.substr(4));
        } else {
            REQUIRE(nextline(in) == step.substr(5));
        }
    }
    readall(in);
    callmethod(in, "eof");
    REQUIRE(popresult()->intval == 1);
    callmethod(in, "close");
    reportcapture report;
    // On a closed file eof reports and pushes no value, so a script cannot take the closed state
    // for the end of the input.
    callmethod(in, "eof");
    REQUIRE(report.text() == modulereport("File is closed."));
    REQUIRE(K4VM::datastack.empty());
}

TEST_CASE("open for write empties an existing file at once", "[files]") {
    scratchdir scratch;
    writetext("old.txt", "previous content");
    variable* file = openpath("old.txt", "write");
    REQUIRE(file != nullptr);
    // The object is still open and nothing was written, so the old content was dropped by the open
    // itself.
    REQUIRE(filetext("old.txt").empty());
}

TEST_CASE("open reports a file it cannot open and pushes nothing", "[files]") {
    scratchdir scratch;
    std::filesystem::create_directory("adir");
    // The system allows a directory to be opened for reading and fails only when data is read from
    // it. The last row therefore holds openfile to finding the directory at the open, as it does
    // for writing.
    auto [path, mode, message] = GENERATE(table<std::string, std::string, std::string>({
        {"missing.txt", "read", "Cannot open file: missing.txt (No such file or directory)"},
        {"nodir/new.txt", "write", "Cannot open file: nodir/new.txt (No such file or directory)"},
        {"adir", "write", "Cannot open file: adir (Is a directory)"},
        {"adir", "read", "Cannot open file: adir (Is a directory)"},
    }));
    reportcapture report;
    call(openfile, nullptr, {K4VM::makestring(path), K4VM::makestring(mode)});
    REQUIRE(report.text() == modulereport(message));
    REQUIRE(K4VM::datastack.empty());
    // Opening a file for writing does not create the directories missing above it.
    REQUIRE_FALSE(std::filesystem::exists("nodir"));
}

TEST_CASE("open without arguments reports the mode missing first", "[files]") {
    reportcapture report;
    call(openfile, nullptr, {});
    // Arguments count from 0, so arg1 is the mode. It is fetched before the path, which is why
    // arg0 is not the one named although both are missing.
    REQUIRE(report.text() == modulereport("No such arg: arg1"));
    REQUIRE(K4VM::datastack.empty());
}

TEST_CASE("A closed file reports every later use; a second close does nothing", "[files]") {
    scratchdir scratch;
    writetext("in.txt", "line\n");
    variable* out = openpath("out.txt", "write");
    variable* in = openpath("in.txt", "read");
    REQUIRE(out != nullptr);
    REQUIRE(in != nullptr);
    callmethod(out, "write", {K4VM::makestring("kept")});
    callmethod(out, "close");
    callmethod(in, "close");
    // The text is in the file after close, which shows that close writes out the buffer before it
    // gives up the stream.
    REQUIRE(filetext("out.txt") == "kept");

    auto [file, method] = GENERATE_COPY(table<variable*, std::string>({
        {out, "write"},
        {in, "read"},
        {in, "getline"},
    }));
    reportcapture report;
    callmethod(file, method, {K4VM::makestring("dropped")});
    REQUIRE(report.text() == modulereport("File is closed."));
    REQUIRE(K4VM::datastack.empty());
    // The text "dropped" must not reach the file: a write after close is reported and has no
    // effect on what was saved.
    REQUIRE(filetext("out.txt") == "kept");

    K4VM::resetstacks();
    // A second capture keeps the "File is closed." report above apart, so this one holds just what
    // the repeated close says, which is nothing.
    reportcapture quiet;
    callmethod(file, "close");
    REQUIRE(quiet.text().empty());
}

TEST_CASE("close leaves the console objects usable", "[files]") {
    std::stringstream output;
    std::stringstream input("x\ny\n");
    variable* out = K4VM::builtin::initfile("write");
    variable* in = K4VM::builtin::initfile("read");
    // Streams bound with setstream belong to the caller. close does not detach them, so the write
    // of "b" after it still arrives, and reading goes on with "y" where it had stopped.
    K4VM::builtin::setstream(out, output);
    K4VM::builtin::setstream(in, input);

    reportcapture report;
    callmethod(out, "write", {K4VM::makestring("a")});
    callmethod(out, "close");
    callmethod(out, "write", {K4VM::makestring("b")});
    REQUIRE(output.str() == "ab");
    REQUIRE(nextline(in) == "x");
    callmethod(in, "close");
    REQUIRE(nextline(in) == "y");
    REQUIRE(report.text().empty());
}

TEST_CASE("Output the stream does not take is reported at the write or the close", "[files]") {
    // A device that takes no data: writes fill the buffer, which cannot be emptied.
    std::ofstream full("/dev/full");
    // The test needs the device /dev/full, which Linux provides; without this check a missing
    // device would show up as a puzzling report later on.
    REQUIRE(full.is_open());
    variable* file = K4VM::builtin::initfile("write");
    K4VM::builtin::setstream(file, full);
    reportcapture report;
    callmethod(file, "write", {K4VM::makestring("kept in the buffer")});
    // The short text fits in the stream's buffer, so the write succeeds for now. The device is
    // first asked to take it when close flushes, and that is where the lost data has to be
    // reported.
    REQUIRE(report.text().empty());
    callmethod(file, "close");
    REQUIRE(report.text() == modulereport("Cannot write file: No space left on device"));

    // A console stream whose device refuses a write, at once.
    struct refusing : std::streambuf {
        // This buffer has no room of its own, so the first character already goes to overflow.
        // Returning eof makes the stream fail during the write, not at a later flush.
        int overflow(int) override { return traits_type::eof(); }
    } refuses;
    std::ostream console(&refuses);
    variable* out = K4VM::builtin::initfile("write");
    K4VM::builtin::setstream(out, console);
    // A fresh capture is needed because the first one already holds the report about the full
    // device.
    reportcapture consolereport;
    callmethod(out, "write", {K4VM::makestring("lost")});
    REQUIRE(consolereport.text() ==
            modulereport("Cannot write standard output: the system refused the data"));
    REQUIRE(K4VM::datastack.empty());
}

TEST_CASE("The console's print and input write and read through the console objects", "[files]") {
    K4VM::resetstacks();
    // An empty program is enough: init then provides the root, with the stdout and stdin objects
    // that are looked up below.
    K4VM::loadprogram({});
    K4VM::init();
    variable* out = K4VM::progroot->attributes().at("stdout");
    variable* in = K4VM::progroot->attributes().at("stdin");
    std::stringstream output;
    std::stringstream input("first\nsecond");
    K4VM::builtin::setstream(out, output);
    K4VM::builtin::setstream(in, input);
    // The count is taken before the calls, so any name that print or input left behind in the root
    // would show up as a difference.
    const std::size_t names = K4VM::progroot->attributes().size();

    callmethod(out, "print", {K4VM::makestring("line")});
    callmethod(in, "input", {K4VM::makestring("? ")});
    REQUIRE(popresult()->stringval == "first");
    callmethod(in, "input", {K4VM::makeint(3)});
    REQUIRE(popresult()->stringval == "second");
    // print adds a line feed and input's prompt does not. The prompt goes to the stdout object,
    // and the number 3 is written in its text form, so the three calls leave "line\n", "? " and
    // "3" in a row.
    REQUIRE(output.str() == "line\n? 3");
    // Nothing was stored under a name.
    REQUIRE(K4VM::progroot->attributes().size() == names);
    REQUIRE(K4VM::databasestack.top().empty());

    // print joins by the rule of +, so a number is reported as that sum reports it.
    reportcapture report;
    // 5 + "\n" is a sum of a number and a string, so + tries to turn the line feed into an
    // integer, just as "5" + 3 gives 8. The conversion fails before anything is written, and the
    // output stays as it was.
    callmethod(out, "print", {K4VM::makeint(5)});
    REQUIRE(report.text() == testsupport::vmreport("Cannot convert to int: \"\\n\""));
    REQUIRE(output.str() == "line\n? 3");
    REQUIRE(K4VM::datastack.empty());
    // The root's objects refer to the local string streams, which end with this test, so they are
    // pointed back at the console first.
    K4VM::builtin::setstream(out, std::cout);
    K4VM::builtin::setstream(in, std::cin);
}

TEST_CASE("close flushes an output stream that is not a file of its own", "[files]") {
    scratchdir scratch;
    std::filebuf buffer;
    REQUIRE(buffer.open("console.txt", std::ios::out));
    std::ostream console(&buffer);
    variable* out = K4VM::builtin::initfile("write");
    K4VM::builtin::setstream(out, console);
    callmethod(out, "write", {K4VM::makestring("pending")});
    // The text is still in the file buffer at this point; without this check the test could not
    // tell that it was close that flushed it.
    REQUIRE(filetext("console.txt").empty());
    callmethod(out, "close");
    REQUIRE(filetext("console.txt") == "pending");
    callmethod(out, "write", {K4VM::makestring("!")});
    // The stream is still open after close, but the new write is buffered again, so the test
    // flushes it by hand before it reads the file.
    console.flush();
    REQUIRE(filetext("console.txt") == "pending!");
}

TEST_CASE("Methods report a missing object or a stream of the wrong direction", "[files]") {
    std::istringstream input("text");
    std::ostringstream output;
    // The streams are crossed on purpose: the reading object gets an output stream and the writing
    // object an input stream.
    variable* reader = K4VM::builtin::initfile("read");
    K4VM::builtin::setstream(reader, output);
    variable* writer = K4VM::builtin::initfile("write");
    K4VM::builtin::setstream(writer, input);
    auto [function, self, message] = GENERATE_COPY(table<K4VM::mfuncptr, variable*, std::string>({
        {K4VM::builtin::writefile, nullptr, "Method called without an object."},
        {K4VM::builtin::readfile, nullptr, "Method called without an object."},
        {K4VM::builtin::getlinefile, nullptr, "Method called without an object."},
        {K4VM::builtin::closefile, nullptr, "Method called without an object."},
        {K4VM::builtin::readfile, reader, "File is not open for reading."},
        {K4VM::builtin::writefile, writer, "File is not open for writing."},
    }));
    reportcapture report;
    // The functions are called directly and not by method name, because a call through an object
    // could not leave self null.
    call(function, self, {K4VM::makestring("x")});
    REQUIRE(report.text() == modulereport(message));
    REQUIRE(K4VM::datastack.empty());
    REQUIRE(output.str().empty());
}

TEST_CASE("write without an argument reports it", "[files]") {
    std::stringstream stream;
    variable* file = K4VM::builtin::initfile("write");
    K4VM::builtin::setstream(file, stream);
    reportcapture report;
    callmethod(file, "write");
    REQUIRE(report.text() == modulereport("No such arg: arg0"));
}

// Run in a child process by the test below: opens a file, writes to it without closing it and
// ends the process the way KOLV_ENDING names.
TEST_CASE("Child: a file left open when the process ends", "[.filesflushchild]") {
    const char* ending = std::getenv("KOLV_ENDING");
    // Without the variable there is no ending to act out, so the case passes without touching a
    // file or ending the process.
    if (ending == nullptr) {
        return;
    }
    K4VM::silent = true;
    // error and endprocess must really end this process, since the parent checks the exit status.
    K4VM::noterminate = false;
    // The path is relative and no scratch directory is made here: the child inherits the parent's
    // working directory, where the parent looks for the file afterwards.
    variable* file = openpath("unclosed.txt", "write");
    REQUIRE(file != nullptr);
    callmethod(file, "write", {K4VM::makestring("still here")});
    if (std::string(ending) == "endprocess") {
        K4VM::endprocess(7);
    } else if (std::string(ending) == "error") {
        K4VM::error("stop", false);
    }
    // Otherwise the test executable returns from main as usual.
}

TEST_CASE("Files never closed are flushed however the process ends", "[files]") {
    scratchdir scratch;
    auto [ending, status] = GENERATE(table<std::string, int>({
        {"endprocess", 7},
        {"error", 1},
        {"return", 0},
    }));
    testsupport::childresult child =
        testsupport::runselfwith("[.filesflushchild]", "KOLV_ENDING", ending);
    INFO(child.output);
    // The exit status has a meaning only if the process ended by itself, so that is checked before
    // WEXITSTATUS is used.
    REQUIRE(WIFEXITED(child.waitstatus));
    REQUIRE(WEXITSTATUS(child.waitstatus) == status);
    // The child never closed the file or flushed it, so the text can be here only if the way out
    // of the process did so.
    REQUIRE(filetext("unclosed.txt") == "still here");
}
