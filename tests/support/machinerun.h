// Running a compiled program to its real end on a fresh machine, as a host does, with what it
// writes through the root's "stdout" object and its reports captured.
#pragma once

#include "compiler/compiler.h"
#include "support/capture.h"
#include "vm/vm.h"

#include <catch2/catch.hpp>

#include <iostream>
#include <sstream>
#include <string>

namespace testsupport {

// Runs a byte program to its real end, as a host does: reset, load, build the root, cycle
// while any activation is left. Reports do not end the process; they are captured.
class machinerun {
  public:
    explicit machinerun(const K4Compiler::bytelist& program) {
        testsupport::reportcapture reports;
        K4VM::startprogram(program);
        stdoutobject = K4VM::progroot->attributes().at("stdout");
        K4VM::builtin::setstream(stdoutobject, output);
        while (!K4VM::codestack.empty()) {
            K4VM::execcycle();
        }
        errors = reports.text();
    }
    ~machinerun() { K4VM::builtin::setstream(stdoutobject, std::cout); }
    machinerun(const machinerun&) = delete;
    machinerun& operator=(const machinerun&) = delete;

    // The global `name`; a test that expects it fails when it is missing.
    K4VM::variable* global(const std::string& name) const {
        const auto* entry = K4VM::globalvars.find(name);
        REQUIRE(entry != nullptr);
        return entry->second;
    }

    std::stringstream output;
    std::string errors;

  private:
    K4VM::variable* stdoutobject = nullptr;
};

} // namespace testsupport
