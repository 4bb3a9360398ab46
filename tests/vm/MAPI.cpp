// Module API tests: the operand stack and scope navigation, driven on the machine's globals
// directly, without the compiler and without a program root.
#include <catch2/catch.hpp>

#include "vm/vm.h"

// Drives the module API on the global stacks and checks their sizes as well as the values, which
// relies on the stacks being empty when a test case starts. The same cell is pushed three times
// here with a new value each time.
TEST_CASE("moduleapi::gettopvar gets functional top var", "[MAPI_TOPVAR]") {
    K4VM::variable* temp = K4VM::getallocvar();
    temp->identifier = "BUILTIN_INT";
    temp->intval = 42;
    K4VM::datastack.push(temp);
    REQUIRE(K4VM::datastack.size() == 1);
    REQUIRE(K4VM::moduleapi::gettopvar()->getint() == 42);
    temp->intval = -1;
    K4VM::datastack.push(temp);
    // Still 1 after a second push, so gettopvar took the earlier entry off; had it merely looked,
    // this would be 2.
    REQUIRE(K4VM::datastack.size() == 1);
    REQUIRE(K4VM::moduleapi::gettopvar()->getint() == -1);
    temp->intval = 355346;
    K4VM::datastack.push(temp);
    REQUIRE(K4VM::datastack.size() == 1);
    REQUIRE(K4VM::moduleapi::gettopvar()->getint() == 355346);
}

TEST_CASE("moduleapi::gointo goes into given variable pointer.", "[MAPI_GOINTO]") {
    K4VM::variable* temp = K4VM::getallocvar();
    K4VM::moduleapi::gointo(temp);
    REQUIRE(K4VM::callstack.size() == 1);
    // gointo enters a scope by putting the very pointer on the call stack.
    REQUIRE(K4VM::callstack.top() == temp);
}

TEST_CASE("moduleapi::goout successfully goes out of the current class.", "[MAPI_GOOUT]") {
    K4VM::variable* temp = K4VM::getallocvar();
    K4VM::moduleapi::gointo(temp);
    K4VM::moduleapi::goout();
    REQUIRE(K4VM::callstack.size() == 0);
}

TEST_CASE("moduleapi::getattribute gives same pointer.", "[MAPI_GETATTR]") {
    K4VM::variable* temp = K4VM::getallocvar();
    K4VM::variable* temp2 = K4VM::getallocvar();
    temp->attributes()["test"] = temp2;
    // Pointers are compared, so an equal copy would fail.
    REQUIRE(K4VM::moduleapi::getattribute(temp, "test") == temp2);
}
