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
// as "append" does. Index and count arguments are read with getint, text arguments with
// getstring(false) (a number is its decimal text), exponents with getfloat. A method whose
// `self` is not a value of its kind is reported (receiver).
#pragma once

#include "vm/moduleapi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace K4VM {

// One row of a table of builtin methods: the name a program fetches, the builtin behind it,
// and how many values a call of it leaves on the data stack when it does not report.
struct kindmethod {
    const char* name;
    mfuncptr function;
    int results;
};
using methodtable = std::vector<kindmethod>;

// The tables, one per kind.
const methodtable& textmethods();
const methodtable& integermethods();
const methodtable& floatmethods();
const methodtable& listmethods();
const methodtable& dictmethods();

// The methods every list and every dict carries as attributes (lists.h), the methods of file
// objects (files.h), those of the file-system object and the root's functions (root.h).
const methodtable& attachedlistmethods();
const methodtable& attacheddictmethods();
const methodtable& filemethods();
const methodtable& filesystemmethods();
const methodtable& rootfunctions();

// Every table above and every kind's table: all the builtin functions a program can fetch by
// name, for tools that reason about a program without running it.
std::vector<const methodtable*> builtintables();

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

// Arguments, read through getarg. Each yields false after a report (texts:
// moduleapi::textarg).
bool intarg(const argmap& args, const char* name, std::int32_t& out);
bool floatarg(const argmap& args, const char* name, float& out);

// The half-open range [first, last) of a slice from `start` up to `end` over `length` items:
// a negative bound counts from the end, and bounds outside are clamped.
struct slicerange {
    std::size_t first;
    std::size_t last;
};
slicerange slicebounds(std::int32_t start, std::int32_t end, std::size_t length);
// The slice from "arg0" up to "arg1" over `length` items (slicebounds). False after a report.
bool slicearg(const argmap& args, std::size_t length, slicerange& out);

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
// Texts. Positions count bytes from 0; "arg0" and "arg1" are read as the comment at the top
// says, and a missing one is reported ("No such arg: ").

// Pushes the number of bytes.
void Slength(variable* self, argmap args);
// Pushes the one-byte text at index "arg0"; an index outside the text is reported.
void Sget(variable* self, argmap args);
// Pushes the text from "arg0" up to (not including) "arg1", bounds as slicebounds takes them.
void Sslice(variable* self, argmap args);
// Pushes the index of the first occurrence of "arg0", or -1.
void Sfind(variable* self, argmap args);
// Pushes 1 when "arg0" occurs in the text, else 0.
void Scontains(variable* self, argmap args);
// Pushes a list of the pieces between the occurrences of "arg0" (an empty one cuts between
// every two bytes), or without "arg0" between runs of white space (no empty piece); pieces
// whose cells pass the memory bound are reported.
void Ssplit(variable* self, argmap args);
// Pushes the text with every occurrence of "arg0" replaced by "arg1", left to right; a result
// past the memory bound is reported.
void Sreplace(variable* self, argmap args);
// Push the text with the letters a to z in upper case, or A to Z in lower case.
void Supper(variable* self, argmap args);
void Slower(variable* self, argmap args);
// Pushes the text without leading and trailing white space.
void Strim(variable* self, argmap args);
// Push 1 when the text begins, or ends, with "arg0", else 0.
void Sstartswith(variable* self, argmap args);
void Sendswith(variable* self, argmap args);
// Pushes the integer, or with a point anywhere the float, that the whole text holds (white
// space around it allowed); any other text is reported as getint or getfloat reports it.
void Snumber(variable* self, argmap args);
// Pushes the byte at index "arg0" as an integer 0 to 255; an index outside is reported.
void Scode(variable* self, argmap args);

// Integers and floats.

// Pushes the text form that write writes (a float with six decimals).
void Ntext(variable* self, argmap args);
// Integers: pushes the remainder by "arg0" with the sign of "arg0", so it lies between 0 and
// "arg0"; 0 is reported as a division by zero.
void Nmod(variable* self, argmap args);
// Integers: pushes the one-byte text of a code 0 to 255; any other is reported.
void Nchar(variable* self, argmap args);
// Pushes the absolute value, of the same kind; the smallest integer, whose absolute value no
// integer holds, is reported.
void Nabs(variable* self, argmap args);
// Floats: push the integer below, above or nearest (halves away from zero); one outside the
// 32-bit range is reported.
void Nfloor(variable* self, argmap args);
void Nceil(variable* self, argmap args);
void Nround(variable* self, argmap args);
// Pushes the square root as a float.
void Nsqrt(variable* self, argmap args);
// Pushes the number to the power "arg0" as a float.
void Npow(variable* self, argmap args);

// Lists.

// Pushes the number of elements.
void Llength(variable* self, argmap args);
// Puts the cell "arg1" before index "arg0" (the length appends); an index outside 0 to the
// length is reported. Pushes nothing.
void Linsert(variable* self, argmap args);
// Takes the last element off and pushes it; an empty list is reported.
void Lpop(variable* self, argmap args);
// Pushes a new list of the same element cells from "arg0" up to (not including) "arg1",
// bounds as slicebounds takes them.
void Lslice(variable* self, argmap args);
// Sorts a list of numbers by value or a list of texts by their bytes, stably (1 and 1.0 keep
// their order); any other list is reported and left as it was. Pushes nothing.
void Lsort(variable* self, argmap args);
// Pushes one text: the elements' text forms (texts without quotes) with "arg0" between; a
// text past the memory bound is reported.
void Ljoin(variable* self, argmap args);

// Dicts.

// Pushes the number of entries.
void Dlength(variable* self, argmap args);
// Removes the first entry, in the dict's order, whose key equals "arg0" by value (the stored
// key on the left, as lookups compare); pushes 1 when one was removed, else 0.
void Dremove(variable* self, argmap args);
} // namespace builtin

} // namespace K4VM
