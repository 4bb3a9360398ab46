// The compiler: language tables, the scanner, literal encoders, code generators for variable
// access, calls and expressions, and the statement compiler, in the order the pipeline uses
// them. Every generator returns a fresh byte list, first byte first.
#pragma once

#include "vm/opcodes.h"
#include "vm/positions.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace K4Compiler {

using K4VM::byte;
using bytelist = std::vector<byte>;

// Language tables.
extern const std::vector<std::string> operators;
extern const std::map<std::string, bytelist> opcodes;
extern const std::vector<std::string> statements;
extern const std::map<std::string, std::string> builtinext;

// Scanner. Takes the head of `target` up to the first character of `blacklist` that stands
// outside double quotes and outside a dollar call, resolving backslash escapes; `target`
// keeps the rest, beginning with the stop character.
std::string seekstring(std::vector<std::string> blacklist, std::string& target);
// The same over a view, consuming from its front in constant time: `stops` lists the stop
// characters. Code that scans one text repeatedly uses this form, so compiling stays linear.
std::string scanuntil(std::string_view stops, std::string_view& target);
// True when every character is a digit or "-" (or "." with `allowfloat`); "" is numeric.
bool isnumeric(const std::string& target, bool allowfloat);
// Reports a compilation error and ends the process through std::terminate.
[[noreturn]] void error(const std::string& message);
// Called by error after the report when set, in place of ending the process; it must not
// return (a fuzzing harness throws, to go on with its next input).
using errorhandler = void (*)(const std::string& message);
extern errorhandler compileerrorhandler;
// The most bytes a program may compile to: code that grows past it is reported. 32 MiB unless
// set. Nested copies and bodies double the code at every level, so a short source can take a
// second of compiling to reach the bound; a host that compiles untrusted sources under a time
// limit (a fuzzing harness) sets a smaller one.
void setcodebound(std::size_t bytes);
std::size_t codebound();

// Literal encoders and byte-list utilities.
bytelist addtolist(bytelist& lhs, bytelist rhs, int reversed);
byte getatindex(bytelist& lhs, int index);
bytelist compileint(std::int32_t target);
bytelist compilefloat(float target);
bytelist compilestring(std::string target);
bytelist compilelist(std::string target);
bytelist compiledict(std::string target);
bytelist bytestooperand(bytelist target, bool autoend);
bytelist compilefunc(std::string code, std::string args);

// Call code generation.
bytelist handlefunccall(std::string target);
bytelist handlemodernfunccall(std::string target);

// Variable access code generation.
bytelist handlerawget(std::string target);
bytelist handlegetattribute(std::string& target);
bytelist handlerawset(std::string name, std::string val, bool setval, int type);
bytelist handlegointo(std::string& target, int& wentin);

// Expression compiler.
bytelist compileexpression(std::string& target, bool single);
bytelist handleeval(std::string arg1, std::string op, std::string arg2);
bytelist handlesingleeval(std::string arg1, std::string op);

// Statement compiler: the bytes of a program or block text; `type` 1 compiles a class body.
bytelist compilecode(std::string target, int type);
// The bytes of compilecode for a whole program, with its source positions recorded in `map`
// beside them: `name` is how reports name the text, `firstline` the number of its first line.
// The program's body becomes `map.program`. Compile errors name the statement's place.
bytelist compileprogram(K4VM::positionmap& map, std::string name, std::string text,
                        std::uint32_t firstline = 1);

} // namespace K4Compiler
