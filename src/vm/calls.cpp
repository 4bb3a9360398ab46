// Calls, activations and block bodies.
//
// An activation of a bytecode function is three entries pushed together and taken off
// together: its code (a cursor over the function's block) on codestack, its local map on
// databasestack and the function cell on calltrace. A builtin call only holds calltrace for
// its duration. Block bodies run to their end nested inside the instruction that starts them,
// so both the nesting of bodies and the number of live activations are bounded.
#include "interpreter.h"

#include "collector.h"
#include "limits.h"

#include <vector>

namespace K4VM {

namespace {

void reportdepth() {
    error("Maximum nesting depth exceeded.", false);
}

bool roomforactivation() {
    if (codestack.size() >= maxactivations) {
        reportdepth();
        return false;
    }
    return true;
}

// The code of a function to run from its first byte, shared with the function.
codecursor runnablecode(variable* function) {
    return codecursor(function->funccode().get().block());
}

// "arg0", "arg1", ...: the names of the first arguments are made once.
std::string argumentname(std::size_t index) {
    static const std::vector<std::string> first = [] {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < 16; ++i) {
            names.push_back("arg" + std::to_string(i));
        }
        return names;
    }();
    return index < first.size() ? first[index] : "arg" + std::to_string(index);
}

} // namespace

bool isbytecodefunc(const variable* cell) {
    return cell != nullptr && cell->identifier.is(CUSTOM_FUNC) && !cell->ismodule();
}

bool isblockbody(const variable* cell) {
    if (!isbytecodefunc(cell)) {
        error("Block body is not a function.", false);
        return false;
    }
    return true;
}

// The data stack holds, from the top: the function, then "arg0", "arg1", ... Every check is
// made before anything is taken off, so a refused call leaves the stacks as they were.
void callfunc(int argnum) {
    std::size_t count = argnum > 0 ? static_cast<std::size_t>(argnum) : 0;
    if (datastack.size() <= count) {
        error("Data stack is empty.", false);
        return;
    }
    variable* function = datastack.top();
    // The root holds the program's code as the byte stack it was loaded as, last byte first,
    // so running it as a body would run the program backwards.
    if (function->identifier.is(BUILTIN_FUNC)) {
        error("The program root cannot be called.", false);
        return;
    }
    if (!function->ismodule() && !isbytecodefunc(function)) {
        error("Not a function: " + kindname(*function), false);
        return;
    }
    if (function->ismodule() && function->modulefunc() == nullptr) {
        error("Builtin function has no host function.", false);
        return;
    }
    if (!function->ismodule() && !roomforactivation()) {
        return;
    }
    datastack.pop();
    if (function->ismodule()) {
        argmap args;
        for (std::size_t i = 0; i < count; ++i) {
            args.push_back(datastack.top());
            datastack.pop();
        }
        calltrace.push(function);
        function->modulefunc()(function->self, std::move(args));
        // A report that wrote its dump has already taken the call trace.
        if (!calltrace.empty() && calltrace.top() == function) {
            calltrace.pop();
        }
        return;
    }
    calltrace.push(function);
    // The activation's map, made in place: "arg0", "arg1", ... from the top of the data stack.
    localmap& args = databasestack.emplace();
    for (std::size_t i = 0; i < count; ++i) {
        args.emplace(argumentname(i), datastack.top());
        datastack.pop();
    }
    // An unbound "self" stays out of the map, so reading it is "Local variable not found".
    if (function->self != nullptr) {
        args["self"] = function->self;
    }
    codestack.push(runnablecode(function));
}

void exitoutoffunc() {
    if (codestack.size() == 1) {
        exitprogram();
    }
    // A program may have left more scopes than it entered, or a report may have taken the
    // call trace; what is gone is not taken again.
    if (!codestack.empty()) {
        codestack.pop();
    }
    if (!calltrace.empty()) {
        calltrace.pop();
    }
    if (!databasestack.empty()) {
        databasestack.pop();
    }
}

namespace {

// Runs `body` on the local map that `pushmap` pushes.
template <typename P>
void runbodyon(variable* body, P pushmap) {
    // Bodies running nested in the C++ stack right now.
    const nesting<struct bodylevel, maxblockdepth> level;
    if (!level.entered()) {
        reportdepth();
        return;
    }
    if (!roomforactivation()) {
        return;
    }
    std::size_t prevsize = codestack.size();
    // An activation like a call's, on its own map (so without "self").
    calltrace.push(body);
    pushmap();
    codestack.push(runnablecode(body));
    runcycles(prevsize);
}

} // namespace

void runblockbody(variable* body, localmap&& args) {
    runbodyon(body, [&args] { databasestack.push(std::move(args)); });
}

void runlayeredbody(variable* body) {
    runbodyon(body, [] { databasestack.emplace().layered = true; });
}

} // namespace K4VM
