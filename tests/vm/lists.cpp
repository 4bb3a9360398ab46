// The module API helpers and the list and dict methods, called through the builtin
// convention: self plus a map of arguments.
#include <catch2/catch.hpp>

#include "librarytest.h"

#include <functional>

using namespace K4VM;
using librarytest::makedict;
using librarytest::makelist;
using testsupport::modulereport;
using testsupport::reportcapture;

namespace {

// Calls the method `name` of `object` as a fetched method would be called; yields what it
// pushed, or null when it pushed nothing.
variable* call(variable* object, const std::string& name, std::vector<variable*> cells) {
    // The size is noted first because datastack may already hold cells; only the difference tells
    // a pushed result from none.
    std::size_t before = datastack.size();
    librarytest::callmethod(object, name, cells);
    if (datastack.size() == before) {
        return nullptr;
    }
    // A method may push one cell at most. Popping it restores the old size, so the next call in
    // the same test does not find a leftover result.
    REQUIRE(datastack.size() == before + 1);
    variable* top = datastack.top();
    datastack.pop();
    return top;
}

} // namespace

TEST_CASE("lists and dicts carry their methods", "[lists]") {
    std::vector<std::string> listmethods;
    for (auto& attribute : makelist({})->attributes()) {
        listmethods.push_back(attribute.first);
        REQUIRE(attribute.second->ismodule());
        REQUIRE(attribute.second->identifier == CUSTOM_FUNC);
    }
    // The comparison depends on order and the expected names stand alphabetically, so a new method
    // belongs at its sorted place, not at the end.
    REQUIRE(listmethods == std::vector<std::string>{"append", "contains", "erase", "find", "get",
                                                    "remove", "reverse", "set"});
    REQUIRE(makedict()->attributes().size() == 5);
    // Two lists must hold different cells for the same method; the comparison is of pointers.
    REQUIRE(makelist({})->attributes().at("get") != makelist({})->attributes().at("get"));
}

TEST_CASE("list get and set work on the stored elements", "[lists]") {
    variable* message = makestring("message for you");
    variable* hello = makestring("Hello, World!");
    variable* list = makelist({message, hello});
    // Pointers are compared here too: get yields the stored cell itself, not a copy of it.
    REQUIRE(call(list, "get", {makeint(1)}) == hello);
    REQUIRE(call(list, "get", {makestring("0")}) == message);

    variable* replacement = makeint(5);
    REQUIRE(call(list, "set", {makeint(0), replacement}) == nullptr);
    // set files the very cell it was given. Slot 0 now holds replacement instead of message, and
    // the length stays 2.
    REQUIRE(list->listval() == std::vector<variable*>{replacement, hello});

    // message left the list with the set above, so this puts it back at the end and the length
    // goes from 2 to 3.
    REQUIRE(call(list, "append", {message}) == nullptr);
    REQUIRE(list->listval().size() == 3);
    REQUIRE(list->listval().back() == message);
}

TEST_CASE("list lookups: contains by identity, find and remove by value", "[lists]") {
    variable* a = makestring("a");
    variable* list = makelist({a, makestring("b"), makestring("a")});
    // A new cell with the text "a" is not contained, although two elements have that text; only
    // the cell a itself answers 1 on the next line.
    REQUIRE(call(list, "contains", {makestring("a")})->intval == 0);
    REQUIRE(call(list, "contains", {a})->intval == 1);
    // The text "a" stands at 0 and 2, and find yields the first match.
    REQUIRE(call(list, "find", {makestring("a")})->intval == 0);
    REQUIRE(call(list, "find", {makestring("b")})->intval == 1);
    // A search without a match still pushes a number, -1. Pushing nothing would make call yield
    // null, and reading intval would crash.
    REQUIRE(call(makelist({}), "find", {makeint(1)})->intval == -1);

    // remove yields the index where it found the value, here 1, and takes out that element, which
    // leaves the two texts "a".
    REQUIRE(call(list, "remove", {makestring("b")})->intval == 1);
    REQUIRE(list->getstring(false) == "{L\"a\", \"a\"}");
    REQUIRE(call(list, "remove", {makestring("zz")})->intval == -1);
    REQUIRE(list->listval().size() == 2);
}

TEST_CASE("list erase and reverse change the list in place", "[lists]") {
    variable* list = makelist({makeint(1), makeint(2), makeint(3)});
    // reverse pushes nothing, so its effect has to be read from the list itself.
    REQUIRE(call(list, "reverse", {}) == nullptr);
    REQUIRE(list->getstring(false) == "{L3, 2, 1}");
    // erase takes an index where remove takes a value: index 0 of the reversed {3, 2, 1} is the 3.
    REQUIRE(call(list, "erase", {makeint(0)}) == nullptr);
    REQUIRE(list->getstring(false) == "{L2, 1}");
    // The index is read as every index argument is: a text by its number, a float cut.
    variable* four = makelist({makeint(1), makeint(2), makeint(3), makeint(4)});
    REQUIRE(call(four, "erase", {makestring("1")}) == nullptr);
    REQUIRE(four->getstring(false) == "{L1, 3, 4}");
    // 1.7 is cut to 1, which in {1, 3, 4} is the 3. Rounding to 2 would have taken the 4 and left
    // {1, 3}.
    REQUIRE(call(four, "erase", {makefloat(1.7f)}) == nullptr);
    REQUIRE(four->getstring(false) == "{L1, 4}");
}

TEST_CASE("list methods report bad indices and missing arguments", "[lists]") {
    struct row {
        std::string method;
        std::vector<variable*> arguments;
        std::string message;
    };
    // The list has length 2, so 2 is the first index past the end, and -1 is out of bounds rather
    // than counted from the back. set without arguments names arg1, not arg0, because the missing
    // value is reported before the missing index.
    std::vector<row> rows = {
        {"get", {makeint(2)}, "Out of bounds. Tried getting index 2 at list with length of 2"},
        {"get", {makeint(-1)}, "Out of bounds. Tried getting index -1 at list with length of 2"},
        {"set",
         {makeint(2), makeint(0)},
         "Out of bounds. Tried setting index 2 at list with length of 2"},
        {"set", {}, "No such arg: arg1"},
        {"get", {}, "No such arg: arg0"},
        {"erase",
         {makeint(5)},
         "Out of bounds. Tried erasing lement at index: 5 even tho length is: 2"},
    };
    for (const row& r : rows) {
        INFO(r.message);
        // A report changes the state of the machine, so each row starts from reset stacks, its own
        // list and its own capture.
        resetstacks();
        variable* list = makelist({makeint(1), makeint(2)});
        reportcapture reports;
        REQUIRE(call(list, r.method, r.arguments) == nullptr);
        REQUIRE(reports.text() == modulereport(r.message));
        // A rejected call must leave the list as it was, for set and erase above all.
        REQUIRE(list->getstring(false) == "{L1, 2}");
    }
}

TEST_CASE("a method that was never fetched from an object is reported", "[lists]") {
    reportcapture reports;
    variable* method = makelist({})->attributes().at("append");
    // The null takes the place of self. Reading the method straight from attributes() skips the
    // fetch that ties it to an object.
    method->modulefunc()(nullptr, librarytest::arguments({makeint(1)}));
    REQUIRE(reports.text() == modulereport("Method called without an object."));
    REQUIRE(datastack.empty());
}

TEST_CASE("dict get finds by value, set replaces the value of an equal key", "[dicts]") {
    variable* dict = makedict();
    variable* key = makestring("message");
    variable* value = makestring("Hello, World!");
    call(dict, "set", {key, value});
    // The key is a new cell with an equal text, while the result is compared by pointer: the dict
    // hands out the stored value cell.
    REQUIRE(call(dict, "get", {makestring("message")}) == value);
    REQUIRE(call(dict, "contains", {makestring("message")})->intval == 1);
    REQUIRE(call(dict, "contains", {makestring("other")})->intval == 0);

    // An equal key keeps its cell and its place; only the value changes.
    call(dict, "set", {makestring("other"), makeint(1)});
    call(dict, "set", {makestring("message"), makeint(2)});
    variable* keys = call(dict, "keys", {});
    REQUIRE(keys->getstring(false) == "{L\"message\", \"other\"}");
    REQUIRE(keys->listval().at(0) != key);
    // A text key is filed as a copy: the cell passed in may change later, the key must not.
    REQUIRE(dict->dictval().begin()->first != key);
    key->stringval = "changed";
    REQUIRE(call(dict, "contains", {makestring("message")})->intval == 1);
    REQUIRE(call(dict, "get", {makestring("message")})->intval == 2);
    // The values come in the order of the keys: 2 belongs to "message", 1 to "other".
    REQUIRE(call(dict, "values", {})->getstring(false) == "{L2, 1}");
    // Keys equal by value across number kinds are one key, as for get.
    call(dict, "set", {makeint(5), makestring("five")});
    // 5.0 equals 5, so this replaces "five" instead of adding an entry. The three keys are
    // "message", "other" and 5.
    call(dict, "set", {makefloat(5.0f), makestring("FIVE")});
    REQUIRE(dict->dictval().size() == 3);
    REQUIRE(call(dict, "get", {makeint(5)})->stringval == "FIVE");
    // The module API must match keys as the set method does, or this third write to 5 would make a
    // fourth entry.
    moduleapi::Dsetindex(dict->dictval().get(), makeint(5), makestring("module"));
    REQUIRE(call(dict, "get", {makeint(5)})->stringval == "module");
    REQUIRE(dict->dictval().size() == 3);

    // A dict without entries yields an empty list, not null, and that list carries its methods
    // like one built by makelist.
    variable* emptykeys = call(makedict(), "keys", {});
    REQUIRE(emptykeys->listval().empty());
    REQUIRE(emptykeys->attributes().count("get") == 1);

    reportcapture reports;
    REQUIRE(call(dict, "get", {makestring("nope")}) == nullptr);
    REQUIRE(reports.text() == modulereport("Dict does not contain key: nope"));
    REQUIRE(call(dict, "set", {}) == nullptr);
    // One capture spans both calls, so its text holds both reports in the order they were made.
    REQUIRE(reports.text() ==
            modulereport("Dict does not contain key: nope") + modulereport("No such arg: arg1"));
    REQUIRE(dict->dictval().size() == 3);
}

TEST_CASE("varconv converts in place and Duplicatevar shares containers", "[moduleapi]") {
    variable* number = makeint(42);
    moduleapi::varconv(*number, BUILTIN_STRING);
    REQUIRE(number->stringval == "42");
    // Converting to text fills stringval and leaves the old number in intval.
    REQUIRE(number->intval == 42);
    variable* text = makestring("7");
    moduleapi::varconv(*text, BUILTIN_INT);
    REQUIRE((text->isint() && text->intval == 7));
    variable* whole = makeint(2);
    moduleapi::varconv(*whole, BUILTIN_FLOAT);
    REQUIRE((whole->isfloat() && whole->floatval == 2.0f));
    {
        reportcapture reports;
        // A list is no valid target: the request is reported and the cell stays the float that the
        // conversion before made it.
        moduleapi::varconv(*whole, BUILTIN_LIST);
        REQUIRE(reports.text() == modulereport("Unsupported convert type: BUILTIN_LIST"));
        REQUIRE(whole->isfloat());
    }

    variable* element = makeint(1);
    variable* list = makelist({element});
    variable* duplicate = moduleapi::Duplicatevar(list);
    REQUIRE(duplicate != list);
    // The duplicate is another cell but reaches the same elements, so the 9 written through it
    // shows up in list.
    duplicate->listval().at(0)->intval = 9;
    REQUIRE(list->listval().at(0)->intval == 9);
}

TEST_CASE("Module API lookups yield stored cells and report what is missing", "[moduleapi]") {
    variable* first = makeint(1);
    variable* second = makeint(2);
    argmap args = librarytest::arguments({first, second});
    REQUIRE(moduleapi::getarg(args, "arg0") == first);
    REQUIRE(moduleapi::getarg(args, "arg1") == second);

    std::vector<variable*> three = {makeint(1), makeint(2), makeint(3)};
    variable* replacement = makeint(9);
    // Built before the call from the same pointers, this also serves the table below as proof that
    // a rejected set changed nothing.
    std::vector<variable*> expected = {three[0], replacement, three[2]};
    moduleapi::Lsetindex(three, 1, replacement);
    REQUIRE(three == expected);
    REQUIRE(moduleapi::Lgetindex(three, 1) == replacement);

    variable* key = makestring("a");
    variable* value = makeint(5);
    dictmap dict;
    moduleapi::Dsetindex(dict, key, value);
    REQUIRE(moduleapi::Dcontains(dict, *makestring("a")));
    REQUIRE(moduleapi::Dgetindex(dict, *makestring("a")) == value);

    std::vector<variable*> empty;
    std::map<std::string, void*> params;
    struct row {
        std::function<bool()> lookup; // true when it yielded nothing and changed nothing
        std::string message;
    };
    // The lookups refer to the locals above and run only inside the loop, once its capture is
    // open; run here, their reports would escape it.
    std::vector<row> rows = {
        {[&] { return moduleapi::getarg(args, "arg2") == nullptr; }, "No such arg: arg2"},
        {[&] { return moduleapi::getparam<std::string>(params, "file") == nullptr; },
         "No such param: file"},
        {[&] { return moduleapi::Lgetindex(empty, 0) == nullptr; },
         "Out of bounds. Tried getting index 0 at list with length of 0"},
        {[&] { return moduleapi::Lgetindex(three, -1) == nullptr; },
         "Out of bounds. Tried getting index -1 at list with length of 3"},
        {[&] {
             // Valid indices of three are 0 to 2. Setting at 3 must neither extend the vector nor
             // touch an element.
             moduleapi::Lsetindex(three, 3, value);
             return three == expected;
         },
         "Out of bounds. Tried setting index 3 at list with length of 3"},
        {[&] { return moduleapi::Dgetindex(dict, *makestring("b")) == nullptr; },
         "Dict does not contain key: b"},
    };
    for (const row& r : rows) {
        INFO(r.message);
        resetstacks();
        reportcapture reports;
        // The lookup has to run before the text is read, since it is what makes the report.
        REQUIRE(r.lookup());
        REQUIRE(reports.text() == modulereport(r.message));
    }
}
