// The machine's state (process-wide globals: one program runs at a time), scope navigation,
// the one error report, the end-of-program message and the one way out of the process.
#pragma once

#ifdef KOLV_COMPILER_LAYER
// The compiler reaches the machine only through process.h, opcodes.h, positions.h, limits.h.
#error "a compiler source includes a machine header"
#endif

#include "process.h"
#include "report.h"
#include "scopes.h"
#include "stacks.h"
#include "variable.h"

#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace K4VM {

using cellstack = stackof<variable*>;
// The stacks of object scopes and of calls, which give the machine its shape (stacks.h).
using scopestack = stackof<variable*, std::vector<variable*>, true>;
// Vector-backed, as the run loop reads its size before every instruction; an instruction holds
// its cursor only until it pushes an activation.
using codestackt = stackof<codecursor, std::vector<codecursor>, true>;
// Deque-backed: a map stays where it is while activations are pushed above it, so a reference
// to a map (currentmap's, a host's) outlives the calls and bodies that run meanwhile.
using mapstack = stackof<localmap, std::deque<localmap>, true>;

// When set, error reports leave out their dump and the end-of-program message is not written.
extern bool silent;
// When set, neither an error report nor the end of the program ends the process.
extern bool noterminate;
// The operand stack.
extern cellstack datastack;
// The object scope; its top is the current object.
extern scopestack callstack;
// Local variables: one map per running activation and per entered object scope, and a layer
// per running block body (scopes.h).
extern mapstack databasestack;
extern localmap globalvars;
// The code of the running activations; the top is the one being executed.
extern codestackt codestack;
// The function cells of the running calls, innermost on top. Read only by error reports.
extern scopestack calltrace;
extern variable* progroot;
// The spare stack of OP_MEMPUSH and OP_MEMPOP.
extern cellstack memory;

// Limits on nesting, so a program that recurses without end gets a report, not a crash.
constexpr std::size_t maxblockdepth = 4000;
constexpr std::size_t maxactivations = 200000;

namespace moduleapi {
// Takes the top cell off the data stack and yields its reading value (getvar). On an empty
// stack: reports "Data stack is empty." and yields null.
variable* gettopvar();
// Makes `target` the current object, with a new empty local map.
void gointo(variable* target);
// Leaves the current object scope. At the bottom: reports "Cannot go out of the root scope.".
void goout();
// The stored attribute cell itself. A missing name is reported; the result is then null.
variable* getattribute(variable* target, std::string name);
} // namespace moduleapi

// The report of a function's prologue that finds no argument for its parameter number
// `parameter` (counted from 1), named `name`, when the call gave `given` arguments: the
// report `message`, then after its position lines the line "  (NAME was called with N
// argument(s) and reads its parameter P, PARAM)", NAME the function as it was defined.
void reportmissingargument(const std::string& message, std::size_t given, std::size_t parameter,
                           const std::string& name);
// Called at the end of every report, after its dump, before the process ends: a host that
// knows more about what it ran than the machine adds its own lines. Null (the default): none.
using reportobserver = void (*)();
extern reportobserver afterreport;
// The end-of-program message; ends the process unless `noterminate` is set.
void exitprogram();
// Called by exitprogram when it writes no end-of-program message (`silent`) and the program
// ends with a status other than 0 through an integer left on the data stack, with that status
// (the integer modulo 256); a host that runs programs as commands says so. Null (the default)
// for hosts that say nothing.
using statusobserver = void (*)(int status);
extern statusobserver quietstatus;
// The consistency check that runs before every instruction.
void integritycheck();
// Whether none of the stacks the consistency check looks at is empty.
inline bool stacksintact() {
    return !codestack.empty() && !callstack.empty() && !databasestack.empty() && !calltrace.empty();
}
// The consistency check, with the common case (nothing wrong) decided without a call.
inline void quickintegritycheck() {
    if (!stacksintact()) {
        integritycheck();
    }
}

// Takes the top cell itself off the data stack; on an empty stack reports and yields null.
variable* popcell();
// Takes the top cell off `memory`; on an empty stack reports and yields null.
variable* popmemory();

// Empties every stack and the globals, as a host does before a run: codestack, databasestack,
// callstack, calltrace, datastack, globalvars, memory. Leaves progroot and the flags alone.
void resetstacks();
// Pushes `program` (first byte first) as a new activation's code, to run from its first byte.
void loadprogram(const std::vector<byte>& program);

} // namespace K4VM
