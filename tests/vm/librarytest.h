// Helpers for the runtime library's tests: calling builtins the way the machine does, reading
// what they push, and catching the reports they make.
#pragma once

#include <catch2/catch.hpp>

#include "vm/vm.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace librarytest {

inline K4VM::argmap arguments(const std::vector<K4VM::variable*>& args) {
    K4VM::argmap map;
    for (std::size_t i = 0; i < args.size(); ++i) {
        map["arg" + std::to_string(i)] = args[i];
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
    auto found = object->attributes.find(name);
    REQUIRE(found != object->attributes.end());
    K4VM::variable* method = found->second;
    REQUIRE(method->ismodule);
    method->self = object;
    method->modulefunc(method->self, arguments(args));
}

// Takes the one cell a builtin pushed.
inline K4VM::variable* popresult() {
    REQUIRE(K4VM::datastack.size() == 1);
    K4VM::variable* top = K4VM::datastack.top();
    K4VM::datastack.pop();
    return top;
}

inline std::string filetext(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writetext(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// For tests that expect a report: the machine survives reports and writes only their first
// line, which lands in `text()`. Restores the flags and std::cerr afterwards.
class reportcapture {
  public:
    reportcapture()
        : oldsilent(K4VM::silent), oldnoterminate(K4VM::noterminate),
          oldbuffer(std::cerr.rdbuf(captured.rdbuf())) {
        K4VM::silent = true;
        K4VM::noterminate = true;
    }
    ~reportcapture() {
        std::cerr.rdbuf(oldbuffer);
        K4VM::silent = oldsilent;
        K4VM::noterminate = oldnoterminate;
    }
    reportcapture(const reportcapture&) = delete;
    reportcapture& operator=(const reportcapture&) = delete;

    std::string text() const { return captured.str(); }

  private:
    std::ostringstream captured;
    bool oldsilent;
    bool oldnoterminate;
    std::streambuf* oldbuffer;
};

// The first line of a report made within a builtin function.
inline std::string modulereport(const std::string& message) {
    return "KOLV 4 VM error within module: " + message + "\n";
}

} // namespace librarytest
