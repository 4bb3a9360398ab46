// The bytecode interpreter: operand decoding, instructions, calls and the run cycle.
#pragma once

#include "machine.h"

#include <string>

namespace K4VM {

// Reads one operand off the top of `bytes` and yields the value it stands for. After a report
// (a bad tag, a truncated operand, an empty data stack for TAG_STACKTOP) the result is an
// empty cell and stopped() is true.
variable getop(bytestack& bytes);

// Executes one instruction (with its operand) from the top of `bytes`; an empty `bytes` ends
// the running activation.
void execinstruction(bytestack& bytes);
// r1 <= target < r2.
bool inrange(byte r1, byte r2, byte target);
// x1 op x2 in single precision; op is "+", "-", "*" or "/".
float doarithmetic(float x1, float x2, const std::string& op);
// op 0: x1 > x2, 1: x1 < x2, 2: x1 <= x2, 3: x1 >= x2.
bool docomparisment(float x1, float x2, int op);
// 1 when both are zero, else 0.
template <typename I>
I logical_nor(I lhs, I rhs) {
    return (lhs == 0 && rhs == 0) ? 1 : 0;
}

// Calls the function on top of the data stack with `argnum` arguments below it.
void callfunc(int argnum);
// Ends the running activation (the last one ends the program).
void exitoutoffunc();
// Runs the bytecode function `target` to its end with `args` as its local map.
void standalonefunccall(variable* target, localmap args);
// Executes one instruction of the running activation.
void execcycle();

} // namespace K4VM
