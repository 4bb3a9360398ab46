// The methods of a value's kind: texts, integers, floats, lists and dicts.
//
// Unlike the methods every list and dict carries as attributes (lists.h), these live in one
// table per kind. OP_GETATTR consults the table of the current object's kind when the object
// has no attribute of the name asked for, so nothing is stored in a value, and every fetch
// makes a new function value that the fetch binds to the value: a method kept in a variable
// stays bound to the value it was fetched from. A name that is in no table is reported as a
// missing attribute, as before.
//
// The methods follow the builtin convention (moduleapi.h): every method pushes exactly one
// cell, except list "insert" and "sort", which change their list in place and push nothing,
// as "append" does. Index and count
// arguments are read with getint, text arguments with getstring(false) (a number is its
// decimal text), exponents with getfloat.
#pragma once

#include "vm/moduleapi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace K4VM {

// One row of a kind's table: the name a program fetches and the builtin behind it.
struct kindmethod {
    const char* name;
    mfuncptr function;
};
using methodtable = std::vector<kindmethod>;

// The tables, one per kind.
const methodtable& textmethods();
const methodtable& integermethods();
const methodtable& floatmethods();
const methodtable& listmethods();
const methodtable& dictmethods();

// The table of `value`'s kind; null for kinds without one (functions, objects, the root).
const methodtable* methodsof(const variable& value);

// A new, unbound builtin function value for the method `name` of `value`'s kind, or null when
// the kind has no method of that name.
variable* getkindmethod(const variable& value, const std::string& name);

namespace methods {

// `self` of a method of the kind `is` tests for. Null after a report: "Method called without
// an object." when there is none, "Method called on a value of another kind: " and the kind
// when it was rebound to another value (fetched again from an object that stores it).
variable* receiver(variable* self, bool (variable::*is)() const);

// Arguments, read through getarg. Each yields false after a report.
bool intarg(const argmap& args, const char* name, std::int32_t& out);
bool floatarg(const argmap& args, const char* name, float& out);
bool textarg(const argmap& args, const char* name, std::string& out);

// The half-open range [first, last) of a slice from `start` up to `end` over `length` items:
// a negative bound counts from the end, and bounds outside are clamped.
struct slicerange {
    std::size_t first;
    std::size_t last;
};
slicerange slicebounds(std::int32_t start, std::int32_t end, std::size_t length);

// True when `index` names an item of a sequence of `length` items.
bool inbounds(std::int32_t index, std::size_t length);

// "Out of bounds. Tried <verb> index <index> at <what> with length of <length>", the form of
// the list's reports.
std::string boundsmessage(const std::string& verb, std::int32_t index, const std::string& what,
                          std::size_t length);

// A length or position as an integer cell.
variable* makecount(std::size_t count);

// A new list with the list methods, holding `elements`.
variable* makelistof(std::vector<variable*> elements);

} // namespace methods

namespace builtin {
// Texts.
void Slength(variable* self, argmap args);
void Sget(variable* self, argmap args);
void Sslice(variable* self, argmap args);
void Sfind(variable* self, argmap args);
void Scontains(variable* self, argmap args);
void Ssplit(variable* self, argmap args);
void Sreplace(variable* self, argmap args);
void Supper(variable* self, argmap args);
void Slower(variable* self, argmap args);
void Strim(variable* self, argmap args);
void Sstartswith(variable* self, argmap args);
void Sendswith(variable* self, argmap args);
void Snumber(variable* self, argmap args);
void Scode(variable* self, argmap args);
// Integers and floats.
void Ntext(variable* self, argmap args);
void Nmod(variable* self, argmap args);
void Nchar(variable* self, argmap args);
void Nabs(variable* self, argmap args);
void Nfloor(variable* self, argmap args);
void Nceil(variable* self, argmap args);
void Nround(variable* self, argmap args);
void Nsqrt(variable* self, argmap args);
void Npow(variable* self, argmap args);
// Lists.
void Llength(variable* self, argmap args);
void Linsert(variable* self, argmap args);
void Lpop(variable* self, argmap args);
void Lslice(variable* self, argmap args);
void Lsort(variable* self, argmap args);
void Ljoin(variable* self, argmap args);
// Dicts.
void Dlength(variable* self, argmap args);
void Dremove(variable* self, argmap args);
} // namespace builtin

} // namespace K4VM
