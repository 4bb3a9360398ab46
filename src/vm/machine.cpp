// The machine's globals, scope navigation, the error report, the end-of-program message and
// the process exit seam.
#include "machine.h"

#include "positions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>

namespace K4VM {

bool silent = false;
bool noterminate = false;
cellstack datastack;
scopestack callstack;
mapstack databasestack;
localmap globalvars;
codestackt codestack;
scopestack calltrace;
variable* progroot = nullptr;
cellstack memory;

namespace {

// Code stacks that an error report emptied. An instruction that reported may still hold a
// reference to its byte stack, so the storage lives on until the host resets the machine.
// A deque, so that retiring another never moves (copies and frees) the ones before.
std::deque<codestackt> retiredcode;

void writecodedump(codestackt& code) {
    std::cerr << "Codestack: " << std::endl;
    while (!code.empty()) {
        codecursor& bytes = code.top();
        while (!bytes.empty()) {
            std::cerr << std::hex << static_cast<unsigned>(bytes.top()) << std::dec << ' ';
            bytes.pop();
        }
        std::cerr << std::endl;
        std::cerr << "-------------------------" << std::endl;
        code.pop();
    }
    std::cerr << std::endl;
}

void writecalltrace() {
    if (calltrace.empty()) {
        return;
    }
    std::cerr << "Calltrace: " << std::endl;
    std::cerr << "  > " << calltrace.top()->name() << std::endl;
    calltrace.pop();
    while (!calltrace.empty()) {
        variable* entry = calltrace.top();
        calltrace.pop();
        std::cerr << (calltrace.empty() ? "  < " : "/\\ ") << entry->name()
                  << " of identifier: " << entry->identifier << std::endl;
    }
}

// Takes the top of `stack` off; reports `empty` when there is none.
variable* popfrom(cellstack& stack, const char* empty) {
    if (stack.empty()) {
        error(empty, false);
        return nullptr;
    }
    variable* top = stack.top();
    stack.pop();
    return top;
}

} // namespace

namespace moduleapi {

variable* gettopvar() {
    variable* top = popcell();
    return top ? top->getvar() : nullptr;
}

void gointo(variable* target) {
    callstack.push(target);
    databasestack.emplace();
}

void goout() {
    if (callstack.empty() || databasestack.empty()) {
        error("Cannot go out of the root scope.", false);
        return;
    }
    callstack.pop();
    databasestack.pop();
}

variable* getattribute(variable* target, std::string name) {
    const auto* found = target->attributes().find(name);
    if (found == nullptr) {
        error("Attempted to get attribute of class even tho it does not exist: " + name, false);
        return nullptr;
    }
    return found->second;
}

} // namespace moduleapi

variable* popcell() {
    return popfrom(datastack, "Data stack is empty.");
}

variable* popmemory() {
    return popfrom(memory, "Memory stack is empty.");
}

reportobserver afterreport = nullptr;

namespace {

// The report: "KOLV 4 VM error[ within module]: <target>" on standard error, then the lines
// that name where the running code came from (when it has source positions), then `note`
// (whole lines, when there is one), then, unless `silent`, a dump of every byte stack left
// (top first, bytes in hex) and of the call trace. Both are consumed as they are written.
// The code stack is emptied either way.
void report(const std::string& target, bool ismodule, const std::string& note) {
    std::cout.flush();
    std::cerr << "KOLV 4 VM error" << (ismodule ? " within module" : "") << ": " << target
              << std::endl;
    writeplaces(std::cerr);
    std::cerr << note;
    std::cerr.flush();
    attention.halted = true;
    retiredcode.emplace_back();
    std::swap(retiredcode.back(), codestack);
    if (!silent) {
        writecodedump(retiredcode.back());
        writecalltrace();
    }
    if (afterreport != nullptr) {
        afterreport();
    }
    if (!noterminate) {
        endprocess(1);
    }
}

} // namespace

void error(std::string target, bool ismodule) {
    report(target, ismodule, std::string());
}

void reportmissingargument(const std::string& message, std::size_t given, std::size_t parameter,
                           const std::string& name) {
    std::string function = runningcallname();
    if (function.empty()) {
        function = "the function";
    }
    report(message, false,
           "  (" + function + " was called with " + std::to_string(given) +
               (given == 1 ? " argument" : " arguments") + " and reads its parameter " +
               std::to_string(parameter) + ", " + name + ")\n");
}

statusobserver quietstatus = nullptr;

void exitprogram() {
    bool hascode = !datastack.empty() && datastack.top()->isint();
    std::int32_t code = hascode ? datastack.top()->intval : 0;
    const int status = static_cast<int>(static_cast<std::uint32_t>(code) % 256);
    if (silent && status != 0 && quietstatus != nullptr) {
        quietstatus(status);
    }
    if (!silent) {
        std::cout << '\n';
        if (hascode) {
            std::cout << "<KOLV 4> Program finished with code " << code << '\n';
        } else {
            std::cout << "<KOLV 4> Program finished." << '\n';
        }
        std::cout.flush();
    }
    if (!noterminate) {
        endprocess(status);
    }
}

void integritycheck() {
    if (codestack.empty()) {
        error("\nVM panic!\nCodestack size = 0, this is not supposed to happen.      \n", false);
    }
    if (callstack.empty()) {
        error("\nVM panic!\nCallstack size = 0, did you go out of root?                \n", false);
    }
    if (databasestack.empty()) {
        error("\nVM panic!\nDatabasestack size = 0, did you go out of root?                \n",
              false);
    }
    if (calltrace.empty()) {
        const char* rule = "-----------------------------";
        std::cerr << rule << std::endl
                  << "Calltrace stack size is 0." << std::endl
                  << "The vm will keep running tho." << std::endl
                  << "This is just a warning." << std::endl
                  << rule << std::endl;
    }
}

// The vector-backed stacks keep the storage they grew for the next run, so a host that starts
// program after program does not allocate them afresh each time.
void resetstacks() {
    codestack.clear();
    databasestack.clear();
    callstack.clear();
    calltrace.clear();
    datastack.clear();
    globalvars.clear();
    memory.clear();
    retiredcode.clear();
    attention.halted = false;
}

void loadprogram(const std::vector<byte>& program) {
    codestack.push(codecursor::of(program));
    attention.halted = false;
}

} // namespace K4VM
