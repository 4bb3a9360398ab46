// Test helpers: capture what the machine writes to a standard stream, and run with the flags
// that keep the process alive after a report.
#pragma once

#include "vm/vm.h"

#include <iostream>
#include <sstream>
#include <string>

namespace testsupport {

// Redirects `stream` into a string for the lifetime of the object.
class streamcapture {
  public:
    explicit streamcapture(std::ostream& stream) : target(stream), saved(stream.rdbuf()) {
        stream.rdbuf(buffer.rdbuf());
    }
    ~streamcapture() { target.rdbuf(saved); }
    streamcapture(const streamcapture&) = delete;
    streamcapture& operator=(const streamcapture&) = delete;
    std::string text() const { return buffer.str(); }

  private:
    std::ostream& target;
    std::streambuf* saved;
    std::stringstream buffer;
};

// Sets `noterminate` (and `silent` as asked) and captures standard error, restoring both
// flags afterwards. `text()` is everything reported meanwhile.
class reportcapture {
  public:
    explicit reportcapture(bool quiet = true)
        : oldsilent(K4VM::silent), oldnoterminate(K4VM::noterminate), err(std::cerr) {
        K4VM::silent = quiet;
        K4VM::noterminate = true;
    }
    ~reportcapture() {
        K4VM::silent = oldsilent;
        K4VM::noterminate = oldnoterminate;
    }
    std::string text() const { return err.text(); }

  private:
    bool oldsilent;
    bool oldnoterminate;
    streamcapture err;
};

// The first line of a report, as written for `message` (not within a module).
inline std::string vmreport(const std::string& message) {
    return "KOLV 4 VM error: " + message + "\n";
}

// The first line of a report written on behalf of a builtin function.
inline std::string modulereport(const std::string& message) {
    return "KOLV 4 VM error within module: " + message + "\n";
}

} // namespace testsupport
