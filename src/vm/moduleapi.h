// The builtin function convention, library side, and the helpers builtins are written with.
//
// A builtin function (mfuncptr) receives `self`, the object it was last fetched from (null
// when it never was), and its arguments under "arg0", "arg1", ... as the very cells that stood
// on the data stack. It reads them with getarg and its object's host state with getparam, pushes
// exactly one cell on the data stack when it yields a value, and reports failures through error
// with `ismodule` set. After a report that `noterminate` survives, the helpers below yield null
// (or false) and change nothing; the builtin then stops at once and pushes nothing.
#pragma once

#include "machine.h"

#include <string>
#include <string_view>
#include <vector>

namespace K4VM {
namespace moduleapi {

// The argument under `name`; a missing one is reported ("No such arg: ") and yields null.
variable* getarg(const argmap& args, std::string_view name);
// The text form of the argument under `name` in `out`; false after a report (a missing
// argument, or a text form past the memory bound), so the builtin stops there.
bool textarg(const argmap& args, std::string_view name, std::string& out);

// The host object stored under `name` in an object's params; a missing one is reported
// ("No such param: ") and yields null.
template <typename T>
T* getparam(const std::map<std::string, void*>& params, const std::string& name) {
    auto found = params.find(name);
    if (found == params.end()) {
        error("No such param: " + name, true);
        return nullptr;
    }
    return static_cast<T*>(found->second);
}

// The element at `index`, the stored cell itself; out of bounds is reported and yields null.
variable* Lgetindex(const std::vector<variable*>& list, int index);
// Replaces the element at `index` by `value`; out of bounds is reported and changes nothing.
void Lsetindex(std::vector<variable*>& list, int index, variable* value);
// Converts `target` in place to "BUILTIN_STRING", "BUILTIN_INT" or "BUILTIN_FLOAT".
void varconv(variable& target, const std::string& newtype);
// True when some key equals `element` by value.
bool Dcontains(const dictmap& dict, const variable& element);
// The stored value of the first key equal to `key`; a missing key is reported, yields null.
variable* Dgetindex(const dictmap& dict, const variable& key);
// Replaces the value of the first key equal to `key` (that entry keeps its key cell and its
// place); when no key is equal, files `value` under the key cell itself, or under a copy
// of it when the key is a number or a text, so that a key never changes under its dict.
void Dsetindex(dictmap& dict, variable* key, variable* value);
// The same on a dict cell, passing the collector's write barrier: a new entry as a write that
// only adds.
void Dsetindex(variable& dict, variable* key, variable* value);
// A new cell sharing every container of `target` (a shallow duplicate).
variable* Duplicatevar(variable* target);

// A new builtin function value for `function`: kind "CUSTOM_FUNC" (the methods of lists,
// dicts and files, the root's functions) or "BUILTIN_MODULE" (getmodulevar), self unbound.
variable* makebuiltin(mfuncptr function, const std::string& kind = CUSTOM_FUNC);

// `self` of a method, or null after reporting "Method called without an object.".
variable* methodself(variable* self);

// What a new list or dict cell is given besides its kind: the methods it carries as
// attributes. The runtime library registers them (lib/lists.cpp); the machine makes list and
// dict cells through initlistvar and initdictvar without knowing the library.
using cellsetup = void (*)(variable& target);
void setcollectionsetup(cellsetup list, cellsetup dict);

} // namespace moduleapi

// Attach the registered list methods (none while none are registered).
void initlistvar(variable& target);
// Attach the registered dict methods (none while none are registered).
void initdictvar(variable& target);
} // namespace K4VM
