// Finding the method of a value's kind, and the helpers the kinds' methods share.
#include "methods.h"

#include "lists.h"

#include <algorithm>

namespace K4VM {

// Maps a value to the method table of its kind, makes a function value from the row that bears a
// name, and gives the methods their shared checks and conversions. A fetch enters at
// getkindmethod, which picks the table with methodsof and scans it. A running method gets its
// object from receiver and its numbers from intarg or floatarg; null or false from these means it
// must return without pushing.
const methodtable* methodsof(const variable& value) {
    if (value.isstring()) {
        return &textmethods();
    }
    if (value.isint()) {
        return &integermethods();
    }
    if (value.isfloat()) {
        return &floatmethods();
    }
    if (value.islist()) {
        return &listmethods();
    }
    if (value.isdict()) {
        return &dictmethods();
    }
    return nullptr;
}

// The result holds pointers to the tables, not copies. A new table has to be added here by hand,
// or tools that read this list will not know its functions.
std::vector<const methodtable*> builtintables() {
    return {&attachedlistmethods(), &attacheddictmethods(), &filemethods(),    &filesystemmethods(),
            &rootfunctions(),       &textmethods(),         &integermethods(), &floatmethods(),
            &listmethods(),         &dictmethods()};
}

variable* getkindmethod(const variable& value, const std::string& name) {
    const methodtable* table = methodsof(value);
    if (table == nullptr) {
        return nullptr;
    }
    // An empty name needs no test of its own: name[0] is then the null character, which matches no
    // row whose name has a letter.
    for (const kindmethod& row : *table) {
        // The first letters differ for most rows: compare the whole names only where they agree.
        if (name[0] == row.name[0] && name == row.name) {
            return moduleapi::makebuiltin(row.function);
        }
    }
    return nullptr;
}

namespace methods {

variable* receiver(variable* self, bool (variable::*is)() const) {
    variable* object = moduleapi::methodself(self);
    // methodself has already reported a null object, so only a wrong kind is reported here.
    if (object != nullptr && !(object->*is)()) {
        error("Method called on a value of another kind: " + object->identifier, true);
        return nullptr;
    }
    return object;
}

bool intarg(const argmap& args, const char* name, std::int32_t& out) {
    variable* argument = moduleapi::getarg(args, name);
    if (argument == nullptr) {
        return false;
    }
    out = argument->getint();
    // The converted number counts only while the machine is not stopped, so a caller does not go
    // on with `out` after a stopping report.
    return !stopped();
}

bool floatarg(const argmap& args, const char* name, float& out) {
    variable* argument = moduleapi::getarg(args, name);
    if (argument == nullptr) {
        return false;
    }
    out = argument->getfloat();
    return !stopped();
}

slicerange slicebounds(std::int32_t start, std::int32_t end, std::size_t length) {
    auto clamp = [length](std::int32_t bound) {
        // Widened so that adding the length happens in 64 bits. With a length of 5, -2 becomes 3,
        // -9 becomes -4 and then 0, and 8 is cut to 5.
        long long position = bound;
        if (position < 0) {
            position += static_cast<long long>(length);
        }
        // Raising to 0 must come before the unsigned cast, where a negative position would turn
        // huge and end up at the length.
        position = std::max(position, 0LL);
        return std::min(static_cast<std::size_t>(position), length);
    };
    std::size_t first = clamp(start);
    // An end before the start gives an empty range, so last - first cannot wrap around: 4 up to 1
    // over 5 items is {4, 4}.
    return {first, std::max(first, clamp(end))};
}

bool slicearg(const argmap& args, std::size_t length, slicerange& out) {
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (!intarg(args, "arg0", start) || !intarg(args, "arg1", end)) {
        return false;
    }
    out = slicebounds(start, end, length);
    return true;
}

bool inbounds(std::int32_t index, std::size_t length) {
    // Unlike a slice bound, a negative index does not count from the end, and a length of 0 has no
    // valid index.
    return index >= 0 && static_cast<std::size_t>(index) < length;
}

std::string boundsmessage(const std::string& verb, std::int32_t index, const std::string& what,
                          std::size_t length) {
    return "Out of bounds. Tried " + verb + " index " + std::to_string(index) + " at " + what +
           " with length of " + std::to_string(length);
}

variable* makecount(std::size_t count) {
    return makeint(static_cast<std::int32_t>(count));
}

variable* makelistof(std::vector<variable*> elements) {
    variable* list = getallocvar();
    list->identifier = BUILTIN_LIST;
    // The element cells are not duplicated: a caller that passes cells of another list shares them
    // with the new one.
    list->listval() = std::move(elements);
    initlistvar(*list);
    return list;
}

} // namespace methods
} // namespace K4VM
