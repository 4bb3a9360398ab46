// The program root that init builds, and the root's own functions "sizeof" and "varconv".
#include "vm/lib/root.h"
#include "librarytest.h"
#include "support/runner.h"
#include "support/scratchdir.h"
#include "vm/lib/methods.h"

#include <algorithm>

using namespace librarytest;
using K4VM::variable;

// GENERATE further down repeats the whole body for each of its rows, init included. Since init
// adds to the stacks, the checks for a size of 1 hold only when each pass starts with empty
// stacks.
TEST_CASE("init builds the root and seeds the stacks for a run", "[root]") {
    // The program has to be loaded before init, which makes the root's body from it. The two
    // different opcodes make the reversed storage visible: OP_ADD runs first and so stands last.
    K4VM::loadprogram({K4VM::OP_ADD, K4VM::OP_SUB});
    K4VM::init();

    variable* root = K4VM::progroot;
    REQUIRE(root != nullptr);
    REQUIRE(root->identifier == "BUILTIN_FUNC");
    REQUIRE(root->name() == "PROGRAM_ROOT");
    // The program's bytes as they are left to run, the next one last.
    REQUIRE(root->funccode().read().bytes() == std::vector<K4VM::byte>{K4VM::OP_SUB, K4VM::OP_ADD});
    REQUIRE(K4VM::globalvars.at("progroot") == root);
    REQUIRE(K4VM::callstack.size() == 1);
    REQUIRE(K4VM::callstack.top() == root);
    REQUIRE(K4VM::calltrace.size() == 1);
    REQUIRE(K4VM::calltrace.top() == root);
    REQUIRE(K4VM::databasestack.size() == 1);
    REQUIRE(K4VM::databasestack.top().empty());
    REQUIRE(K4VM::datastack.empty());
    {
        // The capture is confined to this block, so it covers the integrity check alone. A root
        // fresh from init must pass that check without a report.
        reportcapture report;
        K4VM::integritycheck();
        REQUIRE(report.text().empty());
    }
    REQUIRE(attributenames(root) == std::vector<std::string>{"filesystem", "open", "sizeof",
                                                             "stdin", "stdout", "system",
                                                             "varconv"});
    // The tables that tell tools what the root holds name the same attributes.
    std::vector<std::string> listed = K4VM::rootobjects();
    for (const K4VM::kindmethod& row : K4VM::rootfunctions()) {
        listed.emplace_back(row.name);
    }
    // The tables list objects first and functions after them, while attributenames gives the names
    // in alphabetical order, so the list is sorted before the two are compared.
    std::sort(listed.begin(), listed.end());
    REQUIRE(listed == attributenames(root));

    // The identifier alone does not tell how a value is called: the four functions are CUSTOM_FUNC
    // like functions written in bytecode, and only ismodule and modulefunc show that native code
    // stands behind them. The three objects have no function, hence nullptr.
    auto [attribute, identifier, name, function] =
        GENERATE(table<std::string, std::string, std::string, K4VM::mfuncptr>({
            {"open", "CUSTOM_FUNC", "Unnamed Variable", K4VM::builtin::openfile},
            {"sizeof", "CUSTOM_FUNC", "Unnamed Variable", K4VM::builtin::sizeoffunc},
            {"varconv", "CUSTOM_FUNC", "Unnamed Variable", K4VM::builtin::varconv},
            {"system", "CUSTOM_FUNC", "Unnamed Variable", K4VM::builtin::execcmd},
            {"stdout", "CUSTOM_CLASS", "stdout", nullptr},
            {"stdin", "CUSTOM_CLASS", "stdin", nullptr},
            {"filesystem", "BUILTIN_CLASS", "FILESYSTEM", nullptr},
        }));
    variable* value = root->attributes().at(attribute);
    REQUIRE(value->identifier == identifier);
    REQUIRE(value->name() == name);
    REQUIRE(value->ismodule() == (function != nullptr));
    REQUIRE(value->modulefunc() == function);
    // The root's values are not bound to an object when they are built.
    REQUIRE(value->self == nullptr);
}

TEST_CASE("The console objects are file objects on the process's streams", "[root]") {
    K4VM::loadprogram({});
    K4VM::init();
    variable* out = K4VM::progroot->attributes().at("stdout");
    variable* in = K4VM::progroot->attributes().at("stdin");
    // Each console object must be its own cell, since the two differ in methods and in the stream
    // they hold.
    REQUIRE(out != in);
    REQUIRE(attributenames(out) == std::vector<std::string>{"close", "print", "write"});
    REQUIRE(attributenames(in) ==
            std::vector<std::string>{"close", "eof", "getline", "input", "read"});
    // The parameters are untyped pointers, so a reader has to cast back to exactly the type that
    // was stored, here a std::string.
    REQUIRE(*static_cast<std::string*>(out->moduleparams().at("type")) == "write");
    REQUIRE(*static_cast<std::string*>(in->moduleparams().at("type")) == "read");
    // The cast goes through std::ios first because that base is virtual in the stream classes and
    // may lie at another address than the stream itself. Code that stores or reads "file" must use
    // the same std::ios pointer, or the void pointer would be turned into the wrong type.
    REQUIRE(out->moduleparams().at("file") ==
            static_cast<void*>(static_cast<std::ios*>(&std::cout)));
    REQUIRE(in->moduleparams().at("file") == static_cast<void*>(static_cast<std::ios*>(&std::cin)));
}

// getfilesys is called directly here, so the object can be built without a program or an init.
TEST_CASE("The filesystem object carries its six functions as module values", "[root]") {
    variable* filesystem = K4VM::getfilesys();
    REQUIRE(filesystem->identifier == "BUILTIN_CLASS");
    REQUIRE(filesystem->name() == "FILESYSTEM");
    auto [attribute, function] = GENERATE(table<std::string, K4VM::mfuncptr>({
        {"exists", K4VM::builtin::Fexists},
        {"isdir", K4VM::builtin::Fisdir},
        {"delete", K4VM::builtin::Fdelete},
        {"createdir", K4VM::builtin::Fcreatedir},
        {"listdir", K4VM::builtin::Flistdir},
        {"cd", K4VM::builtin::Fcd},
    }));
    // The exact count makes the rows complete: a seventh function added to the object fails here
    // until it gets a row of its own.
    REQUIRE(filesystem->attributes().size() == 6);
    variable* value = filesystem->attributes().at(attribute);
    // These functions are BUILTIN_MODULE, unlike the root's own functions, which are CUSTOM_FUNC.
    REQUIRE(value->identifier == "BUILTIN_MODULE");
    REQUIRE(value->ismodule());
    REQUIRE(value->modulefunc() == function);
}

// init does not reset anything. It puts a further root on the call stack and a further entry on
// the database stack, points progroot and the global of that name at the new root, and leaves the
// data stack as it was. A host that wants a clean start has to reset the stacks first.
TEST_CASE("A second init builds an independent root on top of the first", "[root]") {
    K4VM::loadprogram({K4VM::OP_ADD});
    K4VM::init();
    variable* first = K4VM::progroot;
    // This value is there to survive the second init; the size check at the end looks for it.
    K4VM::datastack.push(K4VM::makeint(1));
    K4VM::init();
    REQUIRE(K4VM::progroot != first);
    // The roots do not share their console objects, so redirecting one root's "stdout" does not
    // touch the other's.
    REQUIRE(K4VM::progroot->attributes().at("stdout") != first->attributes().at("stdout"));
    REQUIRE(K4VM::callstack.size() == 2);
    REQUIRE(K4VM::databasestack.size() == 2);
    REQUIRE(K4VM::globalvars.at("progroot") == K4VM::progroot);
    REQUIRE(K4VM::datastack.size() == 1);
}

// A string's size is its number of bytes, not of characters: "h\xc3\xa9" shows two characters but
// measures 3, as the second takes two bytes in UTF-8. Lists count their elements.
TEST_CASE("sizeof measures strings, lists and dicts", "[root]") {
    auto [value, size] = GENERATE(table<variable*, int>({
        {K4VM::makestring("Hello"), 5},
        {K4VM::makestring(""), 0},
        {K4VM::makestring("h\xc3\xa9"), 3},
        {makelist({K4VM::makeint(1), K4VM::makeint(2), K4VM::makeint(3)}), 3},
        {makedict(), 0},
    }));
    call(K4VM::builtin::sizeoffunc, nullptr, {value});
    variable* result = popresult();
    REQUIRE(result->identifier == "BUILTIN_INT");
    REQUIRE(result->intval == size);
}

// Here a report does not mean an empty data stack. sizeof still pushes an integer 0, so code that
// goes on after the call finds the one value it expects.
TEST_CASE("sizeof reports kinds without a size and pushes 0", "[root]") {
    auto [value, kind] = GENERATE(table<variable*, std::string>({
        {K4VM::makeint(7), "BUILTIN_INT"},
        {K4VM::makefloat(1.5f), "BUILTIN_FLOAT"},
        {K4VM::getfilesys(), "BUILTIN_CLASS"},
        {K4VM::getmodulevar(K4VM::builtin::Fcd), "BUILTIN_MODULE"},
    }));
    reportcapture report;
    call(K4VM::builtin::sizeoffunc, nullptr, {value});
    REQUIRE(report.text() == modulereport("Can't get size of target with identifier: " + kind));
    REQUIRE(K4VM::datastack.size() == 1);
    REQUIRE(K4VM::datastack.top()->intval == 0);
}

// varconv takes the kind first and the value second, changes the value's cell in place and pushes
// nothing. Whoever holds the same cell sees the change: the list made here contains the cell of
// "two", so its element turns from the integer 2 into the float 2.0.
TEST_CASE("varconv converts the very object it is given", "[root]") {
    variable* two = K4VM::makeint(2);
    variable* list = makelist({two});
    call(K4VM::builtin::varconv, nullptr, {K4VM::makestring("BUILTIN_FLOAT"), two});
    REQUIRE(K4VM::datastack.empty());
    variable* element = list->listval().at(0);
    // The same pointer as before proves that the cell was converted and not replaced in the list.
    REQUIRE(element == two);
    REQUIRE(element->identifier == "BUILTIN_FLOAT");
    REQUIRE(element->floatval == 2.0f);

    variable* text = K4VM::makestring("7");
    call(K4VM::builtin::varconv, nullptr, {K4VM::makestring("BUILTIN_INT"), text});
    REQUIRE(text->identifier == "BUILTIN_INT");
    REQUIRE(text->intval == 7);
}

// The target kind is checked before the cell is touched, so a refused conversion keeps both the
// identifier and the number.
TEST_CASE("varconv reports a kind it cannot convert to and leaves the value", "[root]") {
    variable* value = K4VM::makeint(42);
    reportcapture report;
    call(K4VM::builtin::varconv, nullptr, {K4VM::makestring("BUILTIN_LIST"), value});
    REQUIRE(report.text() == modulereport("Unsupported convert type: BUILTIN_LIST"));
    REQUIRE(value->identifier == "BUILTIN_INT");
    REQUIRE(value->intval == 42);
}

// varconv without arguments complains about arg0, the kind, and with the kind alone about arg1,
// the value.
TEST_CASE("Root functions report missing arguments, the kind first", "[root]") {
    auto [function, args, missing] =
        GENERATE(table<K4VM::mfuncptr, std::vector<variable*>, std::string>({
            {K4VM::builtin::sizeoffunc, {}, "arg0"},
            {K4VM::builtin::varconv, {}, "arg0"},
            {K4VM::builtin::varconv, {K4VM::makestring("BUILTIN_INT")}, "arg1"},
        }));
    reportcapture report;
    call(function, nullptr, args);
    REQUIRE(report.text() == modulereport("No such arg: " + missing));
    // With no argument sizeof pushes nothing, in contrast to a value without a size, for which it
    // pushes 0.
    REQUIRE(K4VM::datastack.empty());
}

namespace {

using testsupport::assembler;
using testsupport::opint;
using testsupport::opstring;

// Runs `program` as a host does: reset, push the program, build the root, cycle to its end.
// The root's "stdout" object writes into `output`.
void runwithroot(const testsupport::bytes& program, std::stringstream& output) {
    // The order matters. init stacks a new root on what is there, so the reset comes first; it
    // builds the root from the loaded program, so loading precedes it; and the "stdout" object can
    // be redirected only once init has made it, but before the program runs.
    K4VM::resetstacks();
    K4VM::loadprogram(program);
    K4VM::init();
    K4VM::builtin::setstream(K4VM::progroot->attributes().at("stdout"), output);
    testsupport::finishmain();
}

} // namespace

// OP_GOINTOTOP enters the object that the first OP_GETATTR fetched, so "write" is then looked up
// in the stdout object and not in the root. The argument goes on the data stack before the
// function, and OP_CALL is told how many arguments to take.
TEST_CASE("A byte program writes through the root's stdout object", "[root]") {
    // $@ @stdout { $write "Hello, World!" }
    testsupport::bytes program = assembler()
                                     .op(K4VM::OP_GETATTR, opstring("stdout"))
                                     .op(K4VM::OP_GOINTOTOP)
                                     .op(K4VM::OP_PUSHCONST, opstring("Hello, World!"))
                                     .op(K4VM::OP_GETATTR, opstring("write"))
                                     .op(K4VM::OP_CALL, opint(1))
                                     .op(K4VM::OP_GOOUT)
                                     .code();
    reportcapture report(false);
    testsupport::streamcapture console(std::cout);
    std::stringstream output;
    runwithroot(program, output);
    REQUIRE(output.str() == "Hello, World!");
    // An empty console shows that setstream really diverted the object, and that the text was not
    // written to both streams.
    REQUIRE(console.text().empty());
    REQUIRE(report.text().empty());
    REQUIRE(K4VM::datastack.empty());
    // OP_GOOUT has left the stdout object again, so only the root remains on the call stack.
    REQUIRE(K4VM::callstack.size() == 1);
}

// Arguments are pushed last first, which leaves arg0 on top: "write" before "out.txt" for open.
// For varconv the element that "get" pushed already lies below, so pushing the kind on top makes
// it arg0 and the element arg1.
TEST_CASE("A byte program calls open, sizeof, varconv and the filesystem methods", "[root]") {
    scratchdir scratch;
    testsupport::bytes program =
        assembler()
            // open("out.txt", "write"), then write "data" and close inside the file object
            .op(K4VM::OP_PUSHCONST, opstring("write"))
            .op(K4VM::OP_PUSHCONST, opstring("out.txt"))
            .op(K4VM::OP_GETATTR, opstring("open"))
            .op(K4VM::OP_CALL, opint(2))
            .op(K4VM::OP_GOINTOTOP)
            .op(K4VM::OP_PUSHCONST, opstring("data"))
            .op(K4VM::OP_GETATTR, opstring("write"))
            .op(K4VM::OP_CALL, opint(1))
            .op(K4VM::OP_GETATTR, opstring("close"))
            .op(K4VM::OP_CALL, opint(0))
            .op(K4VM::OP_GOOUT)
            // sizeof("Hello")
            .op(K4VM::OP_PUSHCONST, opstring("Hello"))
            .op(K4VM::OP_GETATTR, opstring("sizeof"))
            .op(K4VM::OP_CALL, opint(1))
            // a list [12], and varconv("BUILTIN_STRING", element 0 of a copy of it): the copy
            // shares its element cells, so the list that stays on the stack sees the change
            .op(K4VM::OP_PUSHCONST, testsupport::oplist({opint(12)}))
            .op(K4VM::OP_DUP)
            .op(K4VM::OP_GOINTOTOP)
            .op(K4VM::OP_PUSHCONST, opint(0))
            .op(K4VM::OP_GETATTR, opstring("get"))
            .op(K4VM::OP_CALL, opint(1))
            .op(K4VM::OP_GOOUT)
            .op(K4VM::OP_PUSHCONST, opstring("BUILTIN_STRING"))
            .op(K4VM::OP_GETATTR, opstring("varconv"))
            .op(K4VM::OP_CALL, opint(2))
            // filesystem.exists("out.txt")
            .op(K4VM::OP_GETATTR, opstring("filesystem"))
            .op(K4VM::OP_GOINTOTOP)
            .op(K4VM::OP_PUSHCONST, opstring("out.txt"))
            .op(K4VM::OP_GETATTR, opstring("exists"))
            .op(K4VM::OP_CALL, opint(1))
            .op(K4VM::OP_GOOUT)
            .code();
    reportcapture report(false);
    std::stringstream output;
    runwithroot(program, output);
    REQUIRE(report.text().empty());
    // The program closes the file before it ends, so its text can be read back here.
    REQUIRE(filetext("out.txt") == "data");
    // From the bottom up the stack holds the 5 from sizeof, the list and the 1 from "exists".
    // open's file object and the copied list were used up when the program entered them, and
    // varconv pushed nothing. The checks pop from the top, so they meet the results in reverse
    // order.
    REQUIRE(K4VM::datastack.size() == 3);
    REQUIRE(K4VM::datastack.top()->intval == 1);
    K4VM::datastack.pop();
    variable* list = K4VM::datastack.top();
    REQUIRE(list->identifier == "BUILTIN_LIST");
    REQUIRE(list->listval().size() == 1);
    REQUIRE(list->listval()[0]->identifier == "BUILTIN_STRING");
    // The integer 12 has become the text "12" inside the list that was never entered, which proves
    // that the duplicate shares its element cells.
    REQUIRE(list->listval()[0]->stringval == "12");
    K4VM::datastack.pop();
    REQUIRE(K4VM::datastack.top()->intval == 5);
}
