// Calls, activations, block bodies, the run cycle and the depth limits.
#include <catch2/catch.hpp>

#include "support/assembler.h"
#include "support/capture.h"
#include "support/childprocess.h"
#include "support/runner.h"

#include <cstdlib>
#include <sys/wait.h>

using namespace K4VM;
using testsupport::assembler;
using testsupport::bareroot;
using testsupport::bytes;
using testsupport::opclass;
using testsupport::opdict;
using testsupport::opfunc;
using testsupport::opint;
using testsupport::oplist;
using testsupport::opstring;
using testsupport::poptop;
using testsupport::reportcapture;
using testsupport::runmain;
using testsupport::streamcapture;
using testsupport::vmreport;

namespace {

// Both globals outlast the call that filled them, so a test that checks whether a builtin ran sets
// lastself to a known value first and looks for a change.
variable* lastself = nullptr;
argmap lastargs;

void recordargs(variable* self, argmap args) {
    lastself = self;
    lastargs = std::move(args);
}

void bumparg0(variable*, argmap args) {
    // The map holds cell pointers, so the increment lands in the cell the caller passed. Calling
    // this without an argument makes at() throw std::out_of_range.
    args.at("arg0")->intval += 1;
}

// Builds a function cell around a native function pointer instead of bytecode; the module flag is
// what marks it as a builtin. No self is set here, so tests that care about the receiver assign it
// on the returned cell.
variable* builtinfunc(mfuncptr function) {
    variable* cell = getallocvar();
    cell->identifier = CUSTOM_FUNC;
    cell->setmodule(true);
    cell->setmodulefunc(function);
    return cell;
}

// A bytecode function with `body`, as a program would decode it.
variable* function(const bytes& body) {
    // opfunc wraps the body as a function operand and getop decodes it again, so the tests call a
    // cell made by the real decoder. The cell has been fetched from no object, which leaves it
    // without a bound self.
    codecursor code = codecursor::of(opfunc(body));
    variable* cell = getallocvar();
    *cell = getop(code);
    return cell;
}

// Pushes the global `name` and calls it without arguments.
assembler callglobal(const std::string& name) {
    return assembler().op(OP_LOADGLOBAL, opstring(name)).op(OP_CALL, opint(0));
}

// The stack comes in by value, so popping it leaves the caller's stack alone. Each text goes in at
// the front, which puts the bottom cell first: pushing 1 and then 2 gives {"1", "2"}.
std::vector<std::string> texts(cellstack cells) {
    std::vector<std::string> out;
    for (; !cells.empty(); cells.pop()) {
        out.insert(out.begin(), cells.top()->getstring(false));
    }
    return out;
}

} // namespace

TEST_CASE("a builtin's arguments answer to the names a function's map would give them", "[calls]") {
    // Six arguments: more than are kept without allocating.
    std::vector<variable*> cells;
    argmap args;
    for (int i = 0; i < 6; ++i) {
        cells.push_back(makeint(i));
        args.push_back(cells.back());
    }
    REQUIRE(args.size() == 6);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // The name follows the position of the push: the third cell pushed is found as "arg2".
        // Comparing pointers shows that the map hands back the same cell and not an equal one.
        CHECK(args.at("arg" + std::to_string(i)) == cells[i]);
    }
    // Only "arg" and an index written as to_string writes it, below the count, is a name.
    for (const char* name : {"arg6", "arg01", "arg00", "arg", "ar", "", "Arg0", "arg-1", "arg 1",
                             "arg1 ", "self", "arg99999999999999999999999"}) {
        CAPTURE(name);
        // "arg6" is one past the last index, "arg01" is not how to_string writes 1, and the long
        // run of digits must not wrap round to a valid index when it is read as a number.
        CHECK(args.count(name) == 0);
    }
    CHECK_THROWS_AS(args.at("arg6"), std::out_of_range);
    // find gives a pointer to the slot itself, so writing through it replaces the argument for
    // later lookups by name.
    variable* replacement = makeint(9);
    *args.find("arg5") = replacement;
    CHECK(args.at("arg5") == replacement);
    CHECK(argmap{}.empty());
}

TEST_CASE("callfunc hands the cells below the function to a builtin", "[calls]") {
    variable* root = bareroot();
    variable* x = makeint(1);
    variable* y = makestring("y");
    variable* f = builtinfunc(recordargs);
    // callfunc passes the self stored in the function cell as the builtin's first parameter, which
    // is how lastself comes to be root below.
    f->self = root;
    // Arguments are numbered from the top of the stack down, starting just below the function. y
    // is pushed first and ends up deepest, so x becomes arg0 and y becomes arg1.
    datastack.push(y);
    datastack.push(x);
    datastack.push(f);
    callfunc(2);
    REQUIRE(lastself == root);
    REQUIRE(lastargs.size() == 2);
    REQUIRE(lastargs.at("arg0") == x);
    REQUIRE(lastargs.at("arg1") == y);
    REQUIRE(datastack.empty());
    // A builtin runs to its end within callfunc, so once it returns the trace holds the root's
    // entry alone and no activation is left to unwind.
    REQUIRE(calltrace.size() == 1);

    // A count of 0 or less takes no arguments.
    datastack.push(x);
    datastack.push(f);
    callfunc(-1);
    REQUIRE(lastargs.empty());
    // f was taken off, but x stays because no argument was counted. The next call relies on that x
    // still lying on the stack.
    REQUIRE(datastack.size() == 1);

    // The very cell is handed over, so a change reaches the caller's cell.
    datastack.push(builtinfunc(bumparg0));
    callfunc(1);
    // x was made with 1 and bumparg0 added 1 to that very cell. A copied argument would have left
    // x at 1.
    REQUIRE(x->intval == 2);
}

// The count must be checked against the cells below the function before anything is popped or run.
// Here one cell lies below f while the call claims two.
TEST_CASE("a call that counts more arguments than the stack holds is refused", "[calls]") {
    bareroot();
    reportcapture reports;
    variable* f = builtinfunc(recordargs);
    datastack.push(makeint(1));
    datastack.push(f);
    // A marker: recordargs would overwrite it with the self it is given, so finding f here
    // afterwards shows that the builtin did not run.
    lastself = f;
    callfunc(2);
    REQUIRE(reports.text() == vmreport("Data stack is empty."));
    REQUIRE(lastself == f);
    // Both the argument and the function are still there, so the refusal happened before the stack
    // was touched.
    REQUIRE(datastack.size() == 2);
}

TEST_CASE("a bytecode call is an activation that OP_RETURN ends", "[calls]") {
    // The body pushes arg1 and then arg0, and OP_SUB takes the value below from the one on top.
    // With 4 pushed before 10, arg0 is 10 and arg1 is 4, so the result is 10 - 4 = 6. The constant
    // after OP_RETURN would show up as an extra text if the return did not end the body.
    bareroot();
    bytes body = assembler()
                     .op(OP_LOADLOCAL, opstring("arg1"))
                     .op(OP_LOADLOCAL, opstring("arg0"))
                     .op(OP_SUB)
                     .op(OP_RETURN)
                     .op(OP_PUSHCONST, opstring("never"))
                     .code();
    variable* subtract = function(body);
    globalvars["sub"] = subtract;
    loadprogram(assembler()
                    .op(OP_PUSHCONST, opint(4))
                    .op(OP_PUSHCONST, opint(10))
                    .op(OP_LOADGLOBAL, opstring("sub"))
                    .op(OP_CALL, opint(2))
                    .code());
    // One cycle runs one instruction: these three push 4, 10 and the function, so that the next
    // cycle is exactly the call.
    for (int i = 0; i < 3; ++i) {
        execcycle();
    }
    // The call only opens the activation; no instruction of the body has run yet. That is why
    // code, trace and map each have a second entry while the data stack is already empty, its two
    // arguments having moved into the new map.
    execcycle();
    REQUIRE(codestack.size() == 2);
    REQUIRE(calltrace.top() == subtract);
    REQUIRE(databasestack.size() == 2);
    REQUIRE(databasestack.top().size() == 2);
    // The function came from a global and not from an object, so there is no self to bind and the
    // map holds just arg0 and arg1.
    REQUIRE(databasestack.top().count("self") == 0);
    REQUIRE(datastack.empty());

    // Running on to the end of the main program must take the activation off all three stacks
    // again, leaving the root's entry on each and the result on the data stack.
    testsupport::finishmain();
    REQUIRE(texts(datastack) == std::vector<std::string>{"6"});
    REQUIRE(codestack.size() == 1);
    REQUIRE(calltrace.size() == 1);
    REQUIRE(databasestack.size() == 1);
    // The function's own code is left as it was.
    REQUIRE(subtract->funccode().size() == body.size());
}

TEST_CASE("activations end by running off their body, or at once without code", "[calls]") {
    bareroot();
    SECTION("a body without OP_RETURN") {
        globalvars["f"] = function(assembler().op(OP_PUSHCONST, opint(1)).code());
        runmain(callglobal("f").op(OP_PUSHCONST, opint(2)).code());
        // The 1 is left by the function and the 2 by the main program, which shows that execution
        // went on behind the call once the body had run out.
        REQUIRE(texts(datastack) == std::vector<std::string>{"1", "2"});
        REQUIRE(codestack.size() == 1);
    }
    SECTION("a function that carries no code") {
        // A cell marked as a function, but with neither bytecode nor a native function set.
        variable* empty = getallocvar();
        empty->identifier = CUSTOM_FUNC;
        globalvars["f"] = empty;
        loadprogram(callglobal("f").code());
        execcycle();
        // The first cycle loads the function and this one calls it. The call still opens an
        // activation, whose code is empty from the start.
        execcycle();
        REQUIRE(codestack.size() == 2);
        REQUIRE(codestack.top().empty());
        // With nothing to run, this cycle just closes the activation, and no value is left behind
        // as a result.
        execcycle();
        REQUIRE(codestack.size() == 1);
        REQUIRE(datastack.empty());
    }
}

TEST_CASE("calling a value that is no function, or the root, is reported at the call", "[calls]") {
    using row = std::pair<bytes, std::string>;
    // GENERATE runs the whole test case once for each row, so every callee starts from a fresh
    // root and a fresh capture.
    const auto [callee, message] = GENERATE(table<bytes, std::string>({
        row{opint(5), "Not a function: integer"},
        row{testsupport::opfloat(2, 5), "Not a function: float"},
        row{opstring("f"), "Not a function: text"},
        row{oplist({}), "Not a function: list"},
        row{opdict({}), "Not a function: dict"},
        row{opclass(), "Not a function: object"},
    }));
    INFO(message);
    bareroot();
    reportcapture reports;
    // The argument stays below the callee: a refused call takes nothing off.
    runmain(assembler()
                .op(OP_PUSHCONST, opint(3))
                .op(OP_PUSHCONST, callee)
                .op(OP_CALL, opint(1))
                .op(OP_PUSHCONST, opint(7))
                .code());
    REQUIRE(reports.text() == vmreport(message));
    // The two cells are the argument 3 and the refused callee. The 7 would be a third, so its
    // absence shows that the report stopped the run before the next instruction.
    REQUIRE(datastack.size() == 2);
    REQUIRE(calltrace.size() == 1);
}

TEST_CASE("the program root cannot be called", "[calls]") {
    bareroot();
    reportcapture reports;
    runmain(assembler()
                .op(OP_LOADGLOBAL, opstring("progroot"))
                .op(OP_CALL, opint(0))
                .op(OP_PUSHCONST, opint(7))
                .code());
    REQUIRE(reports.text() == vmreport("The program root cannot be called."));
    // The one cell left is the root that was loaded as callee: the refused call did not consume
    // it, and the 7 behind the call was not pushed.
    REQUIRE(datastack.size() == 1);
    REQUIRE(datastack.top() == progroot);
}

TEST_CASE("a bytecode function sees the object it was fetched from as self", "[calls]") {
    variable* root = bareroot();
    variable* method = function(assembler().op(OP_LOADLOCAL, opstring("self")).code());
    root->attributes()["m"] = method;
    SECTION("fetched as an attribute, and called again later without fetching") {
        // No object is pushed before OP_GETATTR, so "m" is looked up in the object the program
        // stands in, here the root. The fetch also binds that object as the function's self.
        runmain(assembler().op(OP_GETATTR, opstring("m")).op(OP_CALL, opint(0)).code());
        REQUIRE(poptop() == root);
        // The same cell is pushed directly, with no fetch in between. It still answers with the
        // root because the earlier fetch stored self in the cell itself, not in the call.
        datastack.push(method);
        runmain(assembler().op(OP_CALL, opint(0)).code());
        REQUIRE(poptop() == root);
    }
    SECTION("never bound") {
        reportcapture reports;
        datastack.push(method);
        runmain(assembler().op(OP_CALL, opint(0)).code());
        // Without a bound self the map gets no entry for it, so the load fails like that of any
        // unknown local instead of yielding an empty value.
        REQUIRE(reports.text() == vmreport("Local variable not found: self"));
    }
}

TEST_CASE("OP_RETURN inside an if body ends the body only", "[calls]") {
    bareroot();
    bytes body = assembler()
                     .op(OP_PUSHCONST, opstring("a"))
                     .op(OP_RETURN)
                     .op(OP_PUSHCONST, opstring("b"))
                     .code();
    // OP_IF takes its condition from the data stack, so the 1 has to come just before it. The pair
    // is kept as raw bytes so that both the main program and a function can embed it.
    bytes ifreturn = assembler().op(OP_PUSHCONST, opint(1)).op(OP_IF, opfunc(body)).code();
    SECTION("at the top level") {
        runmain(assembler().raw(ifreturn).op(OP_PUSHCONST, opstring("c")).code());
        // "b" is missing because the return cut the body short, while "c" is there because the
        // code around the if went on.
        REQUIRE(texts(datastack) == std::vector<std::string>{"a", "c"});
    }
    SECTION("inside a function") {
        globalvars["f"] =
            function(assembler().raw(ifreturn).op(OP_PUSHCONST, opstring("c")).code());
        runmain(callglobal("f").code());
        // Even within a function the return reaches no further than the if body: the function
        // continues and pushes "c" before it ends by itself.
        REQUIRE(texts(datastack) == std::vector<std::string>{"a", "c"});
        REQUIRE(codestack.size() == 1);
        REQUIRE(databasestack.size() == 1);
    }
    SECTION("a false condition skips the body") {
        runmain(assembler().op(OP_PUSHCONST, opint(0)).op(OP_IF, opfunc(body)).code());
        REQUIRE(datastack.empty());
    }
}

TEST_CASE("block bodies run on a copy of the current map", "[calls]") {
    variable* root = bareroot();
    bytes body = assembler()
                     .op(OP_LOADLOCAL, opstring("x"))
                     .op(OP_PUSHCONST, opint(6))
                     .op(OP_STORELOCAL, opstring("x"))
                     .op(OP_PUSHCONST, opint(9))
                     .op(OP_STORELOCAL, opstring("y"))
                     .code();
    // The body first reads x, then stores 6 to x and 9 to y. The value it pushes tells whether it
    // saw the outer x, and the stores tell where its writes ended up.
    bytes block = assembler().op(OP_PUSHCONST, opint(1)).op(OP_IF, opfunc(body)).code();
    SECTION("inside an object the body's stores are dropped") {
        // OP_GOINTOTOP enters the new object, so x = 5 and the block run inside it rather than at
        // the root, where stores would reach the attributes.
        runmain(assembler()
                    .op(OP_PUSHCONST, opclass())
                    .op(OP_GOINTOTOP)
                    .op(OP_PUSHCONST, opint(5))
                    .op(OP_STORELOCAL, opstring("x"))
                    .raw(block)
                    .code());
        // The 5 was pushed by the body, so its map did start with the outer x. Its later stores, x
        // = 6 and y = 9, went to the copy and vanished with it, as the next two checks show.
        REQUIRE(texts(datastack) == std::vector<std::string>{"5"});
        REQUIRE(databasestack.top().at("x")->intval == 5);
        REQUIRE(databasestack.top().count("y") == 0);
    }
    SECTION("at the root the stores reach the root's attributes") {
        // Put straight into the current map, so that the body's first instruction finds an x to
        // load.
        databasestack.top()["x"] = makeint(5);
        runmain(block);
        // Even at the root the map below the body does not gain y; the value lives on through the
        // root's attributes alone.
        REQUIRE(databasestack.top().count("y") == 0);
        REQUIRE(root->attributes().at("y")->intval == 9);
    }
}

TEST_CASE("OP_WHILE runs its body while the value left on top is non-zero", "[calls]") {
    bareroot();
    SECTION("counting a global up to 10") {
        // i = i + 1, then leave i < 10 for the next pass (OP_GT yields 1 when a < b).
        bytes body = assembler()
                         .op(OP_PUSHCONST, opint(1))
                         .op(OP_LOADGLOBAL, opstring("i"))
                         .op(OP_ADD)
                         .op(OP_STOREGLOBAL, opstring("i"))
                         .op(OP_PUSHCONST, opint(10))
                         .op(OP_LOADGLOBAL, opstring("i"))
                         .op(OP_GT)
                         .code();
        // The pushed 1 lets the first pass in; after that each pass leaves its own condition. The
        // tenth pass raises i from 9 to 10 and leaves 0, since 10 < 10 is false, and the loop
        // takes that 0 off as it ends, so the stack is empty.
        runmain(assembler()
                    .op(OP_PUSHCONST, opint(0))
                    .op(OP_STOREGLOBAL, opstring("i"))
                    .op(OP_PUSHCONST, opint(1))
                    .op(OP_WHILE, opfunc(body))
                    .code());
        REQUIRE(globalvars.at("i")->intval == 10);
        REQUIRE(datastack.empty());
    }
    SECTION("a 0 on top never runs the body and is consumed") {
        runmain(assembler().op(OP_PUSHCONST, opint(0)).op(OP_WHILE, opfunc({OP_RETURN})).code());
        REQUIRE(datastack.empty());
    }
}

TEST_CASE("OP_FOR binds ELEMENT to each list element or dict key", "[calls]") {
    bareroot();
    // Moves every ELEMENT to the memory stack, which keeps a record of the passes in order, the
    // last one on top, and leaves the data stack clean.
    bytes collect = assembler().op(OP_LOADLOCAL, opstring("ELEMENT")).op(OP_MEMPUSH).code();
    SECTION("the element cells of a list") {
        // The list is built by hand so that the test holds the pointers of its elements and can
        // check that ELEMENT is the element cell itself, not a copy of it.
        variable* list = getallocvar();
        list->identifier = BUILTIN_LIST;
        variable* first = getallocvar();
        variable* second = getallocvar();
        list->listval() = {first, second};
        datastack.push(list);
        runmain(assembler().op(OP_FOR, opfunc(collect)).code());
        REQUIRE(memory.size() == 2);
        REQUIRE(memory.top() == second);
        memory.pop();
        REQUIRE(memory.top() == first);
    }
    SECTION("the keys of a dict, never its values") {
        runmain(
            assembler()
                .op(OP_PUSHCONST, opdict({{opstring("a"), opint(1)}, {opstring("b"), opint(2)}}))
                .op(OP_FOR, opfunc(collect))
                .code());
        REQUIRE(texts(memory) == std::vector<std::string>{"a", "b"});
    }
    SECTION("any other kind is consumed without a pass") {
        runmain(assembler().op(OP_PUSHCONST, opint(3)).op(OP_FOR, opfunc(collect)).code());
        // The 3 is gone although it cannot be walked: OP_FOR takes its operand off the stack
        // whatever its kind.
        REQUIRE(datastack.empty());
        REQUIRE(memory.empty());
    }
    SECTION("the items are fixed before the first pass") {
        // Each pass appends 0 to the list it walks: two passes, four elements.
        bytes append = assembler()
                           .op(OP_PUSHCONST, opint(0))
                           .op(OP_LOADGLOBAL, opstring("L"))
                           .op(OP_GOINTOTOP)
                           .op(OP_GETATTR, opstring("append"))
                           .op(OP_CALL, opint(1))
                           .op(OP_GOOUT)
                           .code();
        // L is loaded from the global, so the loop and the body's append work on the same list.
        // Walking it live would find a new element after each pass and never end.
        runmain(assembler()
                    .op(OP_PUSHCONST, oplist({opint(1), opint(2)}))
                    .op(OP_STOREGLOBAL, opstring("L"))
                    .op(OP_LOADGLOBAL, opstring("L"))
                    .op(OP_FOR, opfunc(append))
                    .code());
        REQUIRE_FALSE(stopped());
        REQUIRE(globalvars.at("L")->getstring(false) == "{L1, 2, 0, 0}");
    }
}

TEST_CASE("runblockbody runs a body on the given map, without self", "[calls]") {
    bareroot();
    // An empty main program gives the block an entry beneath it, which is why the stacks are
    // expected to return to one entry each and not to none.
    loadprogram({});
    variable* body = function(assembler().op(OP_LOADLOCAL, opstring("v")).code());
    body->self = getallocvar();
    SECTION("the map's locals are seen") {
        // The body has run to its end by the time runblockbody returns, so its result can be read
        // at once and no further cycle is needed.
        runblockbody(body, {{"v", makeint(8)}});
        REQUIRE(texts(datastack) == std::vector<std::string>{"8"});
        REQUIRE(codestack.size() == 1);
        REQUIRE(calltrace.size() == 1);
        REQUIRE(databasestack.size() == 1);
    }
    SECTION("self is not among them") {
        reportcapture reports;
        runblockbody(body, {});
        REQUIRE(reports.text() == vmreport("Local variable not found: v"));
    }
    SECTION("a builtin is no block body") {
        reportcapture reports;
        lastself = nullptr;
        variable* builtin = builtinfunc(recordargs);
        // A self that is not null makes a wrong call visible: recordargs would then change
        // lastself from the nullptr set above.
        builtin->self = body;
        REQUIRE_FALSE(isblockbody(builtin));
        REQUIRE(reports.text() == vmreport("Block body is not a function."));
        REQUIRE(lastself == nullptr);
        REQUIRE(isblockbody(body));
    }
}

// At the end of the main program the VM empties its stacks, and the loops below rely on that: an
// empty code stack is their only way out.
TEST_CASE("the end of the main program ends the run", "[calls]") {
    bareroot();
    SECTION("silently under silent and noterminate") {
        reportcapture reports;
        streamcapture out(std::cout);
        // A return at the top level ends the main program just as running off its end does.
        loadprogram(assembler().op(OP_PUSHCONST, opint(3)).op(OP_RETURN).code());
        while (!codestack.empty()) {
            execcycle();
        }
        REQUIRE(out.text().empty());
        REQUIRE(reports.text().empty());
        REQUIRE(calltrace.empty());
        REQUIRE(databasestack.empty());
    }
    SECTION("with the end message when not silent") {
        reportcapture reports(false);
        streamcapture out(std::cout);
        loadprogram(assembler().op(OP_PUSHCONST, opint(3)).code());
        while (!codestack.empty()) {
            execcycle();
        }
        // The code in the message is the value left on top of the data stack, the 3 pushed by the
        // program.
        REQUIRE(out.text() == "\n<KOLV 4> Program finished with code 3\n");
    }
}

namespace {
int hookcalls = 0;
void stopatthird() {
    // Reports at the third call and at no other, so a run that ignored the stop would show up as a
    // higher count rather than as a second report.
    if (++hookcalls == 3) {
        error("Stopped by the host.", false);
    }
}
} // namespace

TEST_CASE("a cycle observer that reports stops the run at once", "[calls]") {
    bareroot();
    reportcapture reports;
    hookcalls = 0;
    // The observer is called once for every cycle. There are four NOPs, so a run that went on
    // after the report would reach a fourth call.
    cyclehook = stopatthird;
    loadprogram(assembler().op(OP_NOP).op(OP_NOP).op(OP_NOP).op(OP_NOP).code());
    while (!codestack.empty()) {
        execcycle();
    }
    // The hook is a global of the VM, so it has to be taken off again or it would count and stop
    // the cycles of later tests.
    cyclehook = nullptr;
    CHECK(hookcalls == 3);
    // Only the observer's report: no panic about the code stack it emptied.
    CHECK(reports.text() == vmreport("Stopped by the host."));
}

namespace {
// Swaps in a fresh, empty stack while a block body is running, which no ordinary instruction
// sequence here would do.
void emptycallstack(variable*, argmap) {
    callstack = scopestack();
}
void emptycalltrace(variable*, argmap) {
    calltrace = scopestack();
}
} // namespace

// A body runs its instructions in a loop of its own, which looks at the stacks again only when
// one of them changed size: a builtin that empties one must be noticed before the next
// instruction.
TEST_CASE("a body's next instruction finds the stacks a builtin emptied", "[calls]") {
    bareroot();
    // The two NOPs behind the call are there to be the next instructions: the check has to strike
    // before the first of them.
    const bytes body = callglobal("f").op(OP_NOP).op(OP_NOP).code();
    const bytes program = assembler().op(OP_PUSHCONST, opint(1)).op(OP_IF, opfunc(body)).code();
    SECTION("the call stack: a panic, and nothing more runs") {
        globalvars["f"] = builtinfunc(emptycallstack);
        reportcapture reports;
        runmain(program);
        CHECK(
            reports.text() ==
            vmreport("\nVM panic!\nCallstack size = 0, did you go out of root?                \n"));
    }
    SECTION("the call trace: a warning before each instruction, and the body runs on") {
        globalvars["f"] = builtinfunc(emptycalltrace);
        // The warnings go to std::cerr and not through the report, so they are captured from the
        // stream.
        streamcapture warnings(std::cerr);
        runmain(program);
        const std::string text = warnings.text();
        std::size_t count = 0;
        // Counts the occurrences of the warning by searching again from one character past each
        // hit.
        for (std::size_t at = text.find("Calltrace stack size is 0."); at != std::string::npos;
             at = text.find("Calltrace stack size is 0.", at + 1)) {
            ++count;
        }
        // The two NOPs and the end of the body.
        CHECK(count == 3);
        CHECK_FALSE(stopped());
    }
}

namespace {
const char* const childvar = "KOLV_INTERP_CHILD";
}

// Run only as a child of the test below: runs the program it is named in the environment,
// without noterminate.
TEST_CASE("interpreter child: run a program to its end", "[.interpchild]") {
    // The leading dot in the tag hides this case from a default run. Chosen by hand without the
    // variable, it returns here and does nothing.
    const char* which = std::getenv(childvar);
    if (which == nullptr) {
        return;
    }
    bareroot();
    // Silent for the failing program, so that its output is the report alone; the other program
    // needs the end message printed.
    silent = std::string(which) == "unknown";
    bytes program = silent ? assembler().raw({instructioncount}).code()
                           : assembler().op(OP_PUSHCONST, opint(3)).code();
    loadprogram(program);
    // The process is expected to exit inside execcycle, since nothing here turns termination off.
    // The parent reads the outcome from the exit status.
    while (!codestack.empty()) {
        execcycle();
    }
}

TEST_CASE("the end of a program and a report end the process with their status", "[calls]") {
    // Starts this test binary again with just the hidden case selected. A separate process is
    // needed because the behaviour under test is the exit itself, which would take the whole test
    // run down.
    testsupport::childresult ended = testsupport::runselfwith("[.interpchild]", childvar, "end");
    CHECK(ended.output == "\n<KOLV 4> Program finished with code 3\n");
    // WEXITSTATUS has a meaning only for a child that exited normally, so death by a signal has to
    // be ruled out first.
    REQUIRE(WIFEXITED(ended.waitstatus));
    CHECK(WEXITSTATUS(ended.waitstatus) == 3);

    testsupport::childresult failed =
        testsupport::runselfwith("[.interpchild]", childvar, "unknown");
    CHECK(failed.output == vmreport("Unknown instruction."));
    REQUIRE(WIFEXITED(failed.waitstatus));
    CHECK(WEXITSTATUS(failed.waitstatus) == 1);
}

TEST_CASE("nested block bodies are bounded by maxblockdepth", "[calls]") {
    bareroot();
    // f: n = n - 1; if n { f() }. Started with n, it nests n - 1 bodies.
    bytes recurse = callglobal("f").code();
    // OP_SUB leaves n - 1 and OP_DUP doubles it, one for the store and one for OP_IF to test.
    // Started with 3, f stores 2, 1 and 0 and opens a body for the first two, so two bodies nest.
    globalvars["f"] = function(assembler()
                                   .op(OP_PUSHCONST, opint(1))
                                   .op(OP_LOADGLOBAL, opstring("n"))
                                   .op(OP_SUB)
                                   .op(OP_DUP)
                                   .op(OP_STOREGLOBAL, opstring("n"))
                                   .op(OP_IF, opfunc(recurse))
                                   .code());
    SECTION("as deep as the limit") {
        // One more than the limit, because the last call stores 0 and opens no body: exactly
        // maxblockdepth bodies are nested.
        globalvars["n"] = makeint(static_cast<std::int32_t>(maxblockdepth) + 1);
        runmain(recurse);
        REQUIRE_FALSE(stopped());
        REQUIRE(globalvars.at("n")->intval == 0);
        REQUIRE(codestack.size() == 1);
        REQUIRE(datastack.empty());
    }
    SECTION("one deeper is reported") {
        reportcapture reports;
        globalvars["n"] = makeint(static_cast<std::int32_t>(maxblockdepth) + 2);
        runmain(recurse);
        REQUIRE(reports.text() == vmreport("Maximum nesting depth exceeded."));
        // With limit + 2, f has stored 1 when it tries to open the body one past the limit. The
        // report stops the run there, so n never gets to 0.
        REQUIRE(globalvars.at("n")->intval == 1);
    }
}

TEST_CASE("live activations are bounded by maxactivations", "[calls]") {
    bareroot();
    reportcapture reports;
    bytes recurse = callglobal("f").code();
    // f calls itself directly, without an if around the call, so no block bodies nest and the
    // limit on activations is the one that is hit.
    globalvars["f"] = function(recurse);
    runmain(recurse);
    REQUIRE(reports.text() == vmreport("Maximum nesting depth exceeded."));
    // The root and one entry per activation: the report came with the limit reached.
    REQUIRE(calltrace.size() == maxactivations);
}
