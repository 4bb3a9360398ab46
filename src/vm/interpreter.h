// The bytecode interpreter: operand decoding, instructions, calls and the run cycle.
//
// The code of an activation is a byte stack with the next byte on top. An instruction is one
// byte, followed by its operand when its row in opcodes.h names one. Every failure goes through
// the one report, error(); when `noterminate` lets the machine go on, the report has emptied the
// code stack, so each function below stops at once (stopped()) and pushes nothing.
#pragma once

#include "machine.h"

#include <cstdint>
#include <string>

namespace K4VM {

// Reads one operand off the top of `bytes` and yields the value it stands for. After a report
// (a bad tag, a truncated operand, an empty data stack for TAG_STACKTOP, nesting too deep) the
// result is an empty cell.
variable getop(codecursor& bytes);

// The decoder behind getop, for callers that want the value in a cell of their own. `out` must
// be a default cell. Yields false after a report. `sharescells` (when given) is set when some
// part of the value came from the data stack, so `out` may share cells with the program; a
// value without such parts is made of new cells only.
bool decodeoperand(codecursor& bytes, variable& out, bool* sharescells = nullptr);
// The value of a cell taken off the data stack, as an operand TAG_STACKTOP reads it into `out`:
// a field-by-field copy of its reading value.
void assignreadingvalue(variable& out, variable* top);
// A name operand as text (getstring without quotes). Yields false after a report.
bool getopname(codecursor& bytes, std::string& name);
// A count operand as an integer (getint). Yields false after a report.
bool getopcount(codecursor& bytes, std::int32_t& count);

// r1 <= target < r2.
bool inrange(byte r1, byte r2, byte target);
// x1 op x2 in single precision; op is "+", "-", "*" or "/" (any other op gives NaN).
float doarithmetic(float x1, float x2, const std::string& op);
// a + b by the rule of OP_ADD (a the value it takes off first): two texts joined, else the
// numeric rule. A new cell, or null after a report.
variable* addvalues(variable* a, variable* b);
// op 0: x1 > x2, 1: x1 < x2, 2: x1 <= x2, 3: x1 >= x2 (any other op gives false). Floats
// compare in single precision, two integers exactly.
template <typename N>
bool docomparisment(N x1, N x2, int op) {
    switch (op) {
    case 0:
        return x1 > x2;
    case 1:
        return x1 < x2;
    case 2:
        return x1 <= x2;
    case 3:
        return x1 >= x2;
    }
    return false;
}
// 1 when both are zero, else 0.
template <typename I>
I logical_nor(I lhs, I rhs) {
    return (lhs == 0 && rhs == 0) ? 1 : 0;
}

// True for a function that carries bytecode (not a builtin).
bool isbytecodefunc(const variable* cell);
// isbytecodefunc for the body of a block; false after reporting "Block body is not a
// function.".
bool isblockbody(const variable* cell);

// Calls the function on top of the data stack with `argnum` arguments below it. A builtin runs
// to its end at once; a bytecode function gets an activation that the next cycles run.
void callfunc(int argnum);
// Ends the running activation (the last one ends the program).
void exitoutoffunc();
// Runs `body`, a bytecode function that isblockbody has accepted, to its end with `args` as
// its local map, nested in the caller. Bounded by maxblockdepth.
void runblockbody(variable* body, localmap&& args);
// The same on a new layer over the current map (scopes.h).
void runlayeredbody(variable* body);
// Executes one instruction (with its operand) of the running activation; one whose code has
// run out ends it.
void execcycle();
// Runs cycles while the code stack holds more than `depth` activations.
void runcycles(std::size_t depth);

// Called before every cycle when set: a host's observer, for tracing or for bounding how long
// a program may run (a hook that reports through error stops the run).
using cycleobserver = void (*)();
extern cycleobserver cyclehook;

} // namespace K4VM
