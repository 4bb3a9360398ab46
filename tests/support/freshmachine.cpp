// Every test case starts from a fresh machine: empty stacks and globals, no program root, the
// flags and run limits as a process starts with them. A test case runs once for each of its
// sections and generated values, so the machine is made fresh before each of those runs, not
// only before the first: no run sees what an earlier one left behind.

// The listener and reporter base classes are part of the framework's external interfaces.
#define CATCH_CONFIG_EXTERNAL_INTERFACES
#include <catch2/catch.hpp>

#include "vm/vm.h"

namespace {

void freshmachine() {
    K4VM::resetstacks();
    K4VM::progroot = nullptr;
    K4VM::silent = false;
    K4VM::noterminate = false;
    K4VM::setlimits(K4VM::runlimits());
}

struct freshmachinelistener : Catch::TestEventListenerBase {
    using TestEventListenerBase::TestEventListenerBase;

    // Each run of a test case opens with the test case's own section; its nested sections
    // start inside that run and must keep what it set up.
    void sectionStarting(const Catch::SectionInfo& section) override {
        TestEventListenerBase::sectionStarting(section);
        const Catch::TestCaseInfo& testcase = *currentTestCaseInfo;
        if (section.name == testcase.name && section.lineInfo == testcase.lineInfo) {
            freshmachine();
        }
    }
};

} // namespace

CATCH_REGISTER_LISTENER(freshmachinelistener)
