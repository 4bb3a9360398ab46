// The compile-and-run tests: sample programs compiled from source, run on a freshly reset
// machine with a new program root, and the first line they write through the console output
// object compared with the expected text.
#include <catch2/catch.hpp>

#include "compiler/compiler.h"
#include "vm/vm.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

// The sample programs. Every blank counts, trailing ones included.
// clang-format off
std::map<std::string, std::string> codes = {
    {"also",
     "\n"
     "also stdcon\n"
     "$(print)$(\"Hello, World!\")      \n"},
    {"class",
     "\n"
     "also stdcon\n"
     "class messager {\n"
     "    message = \"Hello, World!\"\n"
     "    def printout() {\n"
     "        $(print)$(\"Hello, World!\")\n"
     "    }\n"
     "}\n"
     "$(messager[\"printout\"])\n"
     "$(messager[\"printout\"])        \n"},
    {"dict",
     "\n"
     "testdict = {D\"message\": \"Hello, World!\"}\n"
     "$(@stdout[\"write\"])$($(testdict[\"get\"])$(\"message\"))        \n"},
    {"forloop",
     "\n"
     "for ({L0, 1, 2, 3}) {\n"
     "    $@ @stdout {\n"
     "        $(@write)$(\"Hello, World!\\n\")\n"
     "    }\n"
     "}\n"},
    {"funcdef",
     "\n"
     "def print(message) {\n"
     "    Gtemp = message\n"
     "    $@ Gprogroot[\"stdout\"] {\n"
     "        $(@write)$(Gtemp)\n"
     "    }\n"
     "}\n"
     "$(print)$(\"Hello, World!\") \n"},
    {"helloworld",
     "\n"
     "$@ @stdout {\n"
     "    $(@write)$(\"Hello, World!\")\n"
     "}\n"},
    {"if",
     "\n"
     "$@ @stdout {\n"
     "    $(@write)$(\"should I say Hello, World?\\n\")\n"
     "}\n"
     "Gtemp = \"yes\"\n"
     "if (Gtemp!!==!\"yes\") {\n"
     "    $@ @stdout {\n"
     "        $(@write)$(\"Hello, World!\")\n"
     "    }\n"
     "}\n"},
    {"if2",
     "\n"
     "    $@ @stdout {\n"
     "        $(@write)$(\"should I say Hello, World?\\n\")\n"
     "    }\n"
     "    Gtemp = \"no\"\n"
     "    if (Gtemp!!==!\"yes\") {\n"
     "        $@ @stdout {\n"
     "            $(@write)$(\"Hello, World!\")\n"
     "        }\n"
     "    }\n"
     "    "},
    {"list",
     "\n"
     "testlist = {L\"message for you\", \"Hello, World!\"}\n"
     "$(@stdout[\"write\"])$($(testlist[\"get\"])$(1))\n"
     "$(@stdout[\"write\"])$(\"\\n\")\n"
     "$(@stdout[\"write\"])$(testlist)        \n"},
    {"modernfunccall",
     "\n"
     "also stdcon\n"
     "$(print)$(\"something\"))\n"
     "print(\"something\")\n"},
    {"whileloop",
     "\n"
     "Gtempnum = 0\n"
     "Gtarget = 10\n"
     "while (Gtempnum!!>!Gtarget) {\n"
     "    Gprogroot[\"stdout\"][\"write\"](\"Hello, World!\\n\")\n"
     "    Gtempnum = (Gtempnum+1)\n"
     "}  \n"},
};
// clang-format on

// Compiles `targetcode`, runs it until its main byte stack is exhausted with silent and
// noterminate set and the console output bound to a string stream, and returns the first line
// written to it.
std::string setupandrun(std::string targetcode) {
    std::vector<K4VM::byte> code = K4Compiler::compilecode(targetcode, 0);
    K4VM::startprogram(code);
    K4VM::silent = true;
    K4VM::noterminate = true;
    std::stringstream redirected;
    K4VM::builtin::setstream(K4VM::progroot->attributes()["stdout"], redirected);
    while (!K4VM::codestack.empty() && !K4VM::codestack.top().empty()) {
        K4VM::execcycle();
    }
    std::string temp;
    std::getline(redirected, temp);
    return temp;
}

TEST_CASE("also.kolv", "[CC_ALSO]") {
    REQUIRE(setupandrun(codes["also"]) == "Hello, World!");
}

TEST_CASE("class.kolv", "[CC_CLASS]") {
    REQUIRE(setupandrun(codes["class"]) == "Hello, World!");
}

TEST_CASE("dict.kolv", "[CC_DICT]") {
    REQUIRE(setupandrun(codes["dict"]) == "Hello, World!");
}

TEST_CASE("forloop.kolv", "[CC_FOR]") {
    REQUIRE(setupandrun(codes["forloop"]) == "Hello, World!");
}

TEST_CASE("funcdef.kolv", "[CC_FUNCDEF]") {
    REQUIRE(setupandrun(codes["funcdef"]) == "Hello, World!");
}

TEST_CASE("helloworld.kolv", "[CC_HELLOWORLD]") {
    REQUIRE(setupandrun(codes["helloworld"]) == "Hello, World!");
}

TEST_CASE("if.kolv", "[CC_IF]") {
    REQUIRE(setupandrun(codes["if"]) == "should I say Hello, World?");
    REQUIRE(setupandrun(codes["if2"]) == "should I say Hello, World?");
}

TEST_CASE("list.kolv", "[CC_LIST]") {
    REQUIRE(setupandrun(codes["list"]) == "Hello, World!");
}

TEST_CASE("modernfunccall.kolv", "[CC_MODFUNCCALL]") {
    REQUIRE(setupandrun(codes["modernfunccall"]) == "something");
}

TEST_CASE("whileloop.kolv", "[CC_WHILE]") {
    REQUIRE(setupandrun(codes["whileloop"]) == "Hello, World!");
}

// Not a check: writes each sample program to the folder named by KOLV_FUZZ_SEEDS as
// "sample-NAME.kolv", to seed the fuzz targets (scripts/fuzzseeds.sh).
TEST_CASE("write the sample programs as fuzz seeds", "[.fuzzseeds]") {
    const char* folder = std::getenv("KOLV_FUZZ_SEEDS");
    REQUIRE(folder != nullptr);
    for (const auto& sample : codes) {
        std::ofstream file(std::string(folder) + "/sample-" + sample.first + ".kolv",
                           std::ios::binary);
        file << sample.second;
        REQUIRE(file.good());
    }
}
