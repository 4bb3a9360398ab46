// Helpers for the cell and runtime library tests: making lists and dicts, calling builtins the way
// the machine does, reading what they push, and small file helpers. Reports are caught with
// testsupport::reportcapture.
#pragma once

#include <catch2/catch.hpp>

#include "support/capture.h"
#include "vm/vm.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace librarytest {

using testsupport::modulereport;
using testsupport::reportcapture;

// A new cell of the kind `kind`, otherwise default.
inline K4VM::variable* makekind(const std::string& kind) {
    K4VM::variable* cell = K4VM::getallocvar();
    cell->identifier = kind;
    return cell;
}

// A new list holding `elements`, with the list methods.
inline K4VM::variable* makelist(std::vector<K4VM::variable*> elements) {
    K4VM::variable* list = K4VM::getallocvar();
    list->identifier = K4VM::BUILTIN_LIST;
    list->listval() = std::move(elements);
    K4VM::initlistvar(*list);
    return list;
}

// A new dict holding `entries`, with the dict methods.
inline K4VM::variable*
makedict(std::vector<std::pair<K4VM::variable*, K4VM::variable*>> entries = {}) {
    K4VM::variable* dict = K4VM::getallocvar();
    dict->identifier = K4VM::BUILTIN_DICT;
    for (auto& entry : entries) {
        dict->dictval()[entry.first] = entry.second;
    }
    K4VM::initdictvar(*dict);
    return dict;
}

inline std::vector<std::string> attributenames(K4VM::variable* object) {
    std::vector<std::string> names;
    for (const auto& entry : object->attributes()) {
        names.push_back(entry.first);
    }
    return names;
}

inline K4VM::argmap arguments(const std::vector<K4VM::variable*>& args) {
    K4VM::argmap map;
    for (K4VM::variable* arg : args) {
        map.push_back(arg);
    }
    return map;
}

// Calls the builtin `function` with `self` and the arguments "arg0", "arg1", ...
inline void call(K4VM::mfuncptr function, K4VM::variable* self,
                 const std::vector<K4VM::variable*>& args = {}) {
    function(self, arguments(args));
}

// Calls the method `name` of `object` as fetching it as an attribute and calling it does:
// the method is bound to the object first.
inline void callmethod(K4VM::variable* object, const std::string& name,
                       const std::vector<K4VM::variable*>& args = {}) {
    auto* found = object->attributes().find(name);
    REQUIRE(found != nullptr);
    K4VM::variable* method = found->second;
    REQUIRE(method->ismodule());
    method->self = object;
    method->modulefunc()(method->self, arguments(args));
}

// Takes the one cell a builtin pushed.
inline K4VM::variable* popresult() {
    REQUIRE(K4VM::datastack.size() == 1);
    K4VM::variable* top = K4VM::datastack.top();
    K4VM::datastack.pop();
    return top;
}

// What calling a method of a value's kind did: the text form (strings quoted) of the one cell
// it pushed, or "" when it pushed none, and everything reported meanwhile.
struct kindcall {
    std::string result;
    std::string report;
};

// Calls the method `name` of `value`'s kind as OP_GETATTR and OP_CALL do: a new function value
// from the kind's table, bound to `value`, called with "arg0", "arg1", ... Reports are
// captured; a method pushes at most one cell.
inline kindcall callkind(K4VM::variable* value, const std::string& name,
                         const std::vector<K4VM::variable*>& args = {}) {
    K4VM::resetstacks();
    K4VM::variable* method = K4VM::getkindmethod(*value, name);
    REQUIRE(method != nullptr);
    method->self = value;
    kindcall outcome;
    {
        reportcapture reports;
        method->modulefunc()(method->self, arguments(args));
        outcome.report = reports.text();
    }
    REQUIRE(K4VM::datastack.size() <= 1);
    if (!K4VM::datastack.empty()) {
        outcome.result = popresult()->getstring(true);
    }
    return outcome;
}

inline std::string filetext(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writetext(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace librarytest
