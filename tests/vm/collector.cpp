// The collector: what each kind of root keeps alive, what pins keep alive, what is freed, and
// the file streams released with the last object that held them.
#include "librarytest.h"
#include "support/runner.h"
#include "support/scratchdir.h"

#include <functional>

using namespace K4VM;
using librarytest::call;
using librarytest::makedict;
using librarytest::makekind;
using librarytest::makelist;
using testsupport::assembler;
using testsupport::bareroot;
using testsupport::opint;
using testsupport::runmain;

// Each row puts the cell in one place. The cell must outlive a collection while it is there and be
// freed once the place is emptied, which shows that this root, and nothing else, was holding it.
TEST_CASE("a cell held only by one root survives a collection; an unreachable one is freed",
          "[collector]") {
    using placement = std::function<void(variable*)>;
    auto [root, place] = GENERATE(table<std::string, placement>({
        {"data stack", [](variable* cell) { datastack.push(cell); }},
        {"scope stack",
         [](variable* cell) {
             callstack.push(cell);
             // The pushed scope gets a local map of its own, so both stacks grow together here.
             databasestack.push(localmap());
         }},
        {"call trace", [](variable* cell) { calltrace.push(cell); }},
        {"memory stack", [](variable* cell) { memory.push(cell); }},
        {"globals", [](variable* cell) { globalvars["kept"] = cell; }},
        {"a local map", [](variable* cell) { databasestack.top()["kept"] = cell; }},
        {"a local map below the top",
         [](variable* cell) {
             // The second push buries the map that holds the cell, so a collector that looked at
             // the top map alone would free it.
             databasestack.top()["kept"] = cell;
             databasestack.push(localmap());
         }},
        {"progroot",
         [](variable* cell) {
             // With the globals emptied, they cannot be what keeps the new `progroot` alive.
             globalvars.clear();
             progroot = cell;
         }},
        {"a pin", [](variable* cell) { pincell(cell); }},
    }));
    CAPTURE(root);
    bareroot();
    variable* kept = makestring("kept");
    // The control: made like `kept` but put nowhere, it shows that the collection really frees
    // cells.
    variable* dropped = makestring("dropped");
    place(kept);
    collect();
    CHECK(isheapcell(kept));
    CHECK(kept->stringval == "kept");
    CHECK_FALSE(isheapcell(dropped));
    // Runs for every row, though just one of them pinned the cell. Together with the two lines
    // below it undoes whichever placement was made.
    unpincell(kept);
    resetstacks();
    progroot = nullptr;
    collect();
    CHECK_FALSE(isheapcell(kept));
}

TEST_CASE("the collector follows attributes, elements, keys, values and self", "[collector]") {
    bareroot();
    variable* attribute = makeint(1);
    variable* element = makeint(2);
    variable* key = makestring("k");
    variable* value = makeint(3);
    variable* bound = makedict();
    // `bound` is reachable through this method's `self` and in no other way, so its survival shows
    // that `self` is followed.
    variable* method = makekind(CUSTOM_FUNC);
    method->self = bound;
    variable* list = makelist({element});
    variable* dict = makedict({{key, value}});
    variable* object = makekind(CUSTOM_CLASS);
    object->attributes()["a"] = attribute;
    object->attributes()["l"] = list;
    object->attributes()["d"] = dict;
    object->attributes()["m"] = method;
    // A cycle is marked once and ends.
    list->listval().push_back(object);
    // The one link from a root to the whole graph. Erasing it later must free all nine cells,
    // including the list and the object that hold each other, since what counts is being reachable
    // and not being referred to.
    progroot->attributes()["object"] = object;
    collect();
    for (variable* cell : {attribute, element, key, value, bound, method, list, dict, object}) {
        CHECK(isheapcell(cell));
    }
    progroot->attributes().erase("object");
    collect();
    for (variable* cell : {attribute, element, key, value, bound, method, list, dict, object}) {
        CHECK_FALSE(isheapcell(cell));
    }
}

TEST_CASE("pins nest, and a list pin keeps every element alive", "[collector]") {
    bareroot();
    variable* cell = makeint(1);
    {
        const cellpin outer(cell);
        { const cellpin inner(cell); }
        collect();
        CHECK(isheapcell(cell));
    }
    std::vector<variable*> cells = {makeint(1), makeint(2)};
    {
        const listpin pinned(cells);
        // Added after the pin was made: the pin has to follow the vector itself and not a copy of
        // its first two elements.
        cells.push_back(makeint(3));
        collect();
        for (variable* held : cells) {
            CHECK(isheapcell(held));
        }
    }
    collect();
    CHECK_FALSE(isheapcell(cell));
    for (variable* held : cells) {
        CHECK_FALSE(isheapcell(held));
    }
}

TEST_CASE("a fixed list pin keeps its cells through young and full collections", "[collector]") {
    bareroot();
    std::vector<variable*> cells = {makeint(1), makestring("two")};
    {
        // Unlike in the test above, the vector stays as it is for as long as this pin lives.
        const listpin pinned(cells, true);
        // The sequence matters: the first young collection meets the cells as new ones, the second
        // as survivors, and the last follows a full collection. The pin must hold at each of these
        // stages.
        collectyoung();
        collectyoung();
        collect();
        collectyoung();
        for (variable* held : cells) {
            CHECK(isheapcell(held));
        }
        CHECK(cells[1]->stringval == "two");
    }
    collect();
    for (variable* held : cells) {
        CHECK_FALSE(isheapcell(held));
    }
}

TEST_CASE("a loop runs in constant memory, and switched off collection keeps everything",
          "[collector]") {
    bareroot();
    collect();
    // Counted straight after a collection, so garbage from the setup does not raise the baseline.
    const std::size_t before = heapcells();
    // Counting through a global: each pass makes several cells that no one keeps.
    runmain(
        assembler()
            .op(OP_PUSHCONST, opint(0))
            .op(OP_STOREGLOBAL, testsupport::opstring("i"))
            .op(OP_PUSHCONST, opint(1))
            .op(OP_WHILE, testsupport::opfunc(assembler()
                                                  .op(OP_PUSHCONST, opint(1))
                                                  .op(OP_LOADGLOBAL, testsupport::opstring("i"))
                                                  .op(OP_ADD)
                                                  .op(OP_STOREGLOBAL, testsupport::opstring("i"))
                                                  .op(OP_PUSHCONST, opint(100000))
                                                  .op(OP_LOADGLOBAL, testsupport::opstring("i"))
                                                  .op(OP_GT)))
            .code());
    REQUIRE_FALSE(stopped());
    CHECK(globalvars["i"]->intval == 100000);
    // 100000 passes at several cells each would go past this bound if nothing were freed while the
    // loop ran.
    CHECK(heapcells() < before + 100000);

    setcollection(false);
    collect();
    // Counted after a collection that was asked for while switched off, so the check below
    // compares against a heap that still has its garbage.
    const std::size_t kept = heapcells();
    runmain(assembler().op(OP_PUSHCONST, opint(1)).op(OP_POP).code());
    CHECK(heapcells() > kept);
    // The switch outlasts this test case, so it is set back for the ones that follow.
    setcollection(true);
}

TEST_CASE("an opened file no object holds any more is flushed and closed", "[collector]") {
    scratchdir scratch;
    bareroot();
    call(builtin::openfile, nullptr, {makestring("out.txt"), makestring("write")});
    REQUIRE(datastack.size() == 1);
    // Once popped, the file object is held by no root, just by this C++ pointer, which the
    // collector does not see.
    variable* file = librarytest::popresult();
    librarytest::callmethod(file, "write", {makestring("kept")});
    // A shallow duplicate shares the stream: the stream lives while either holds it.
    variable* duplicate = moduleapi::Duplicatevar(file);
    // Pins the duplicate alone, so the next collection may free the original while the stream has
    // to stay open for the write that follows.
    pincell(duplicate);
    collect();
    librarytest::callmethod(duplicate, "write", {makestring(" and more")});
    REQUIRE_FALSE(stopped());
    unpincell(duplicate);
    collect();
    // Reading both pieces back before `flushstreams` runs shows that the collection itself flushed
    // the stream.
    CHECK(librarytest::filetext("out.txt") == "kept and more");
    // The stream is gone from the streams flushed at exit, which would otherwise touch it.
    flushstreams();
}

TEST_CASE("the heap lists the cells made while asked to and counts afresh after a collection",
          "[collector]") {
    bareroot();
    std::vector<variable*> made;
    recordnewcells(&made);
    variable* one = makeint(1);
    variable* two = makestring("two");
    // Ends the recording, so the 3 made next must be missing from `made`.
    recordnewcells(nullptr);
    makeint(3);
    CHECK(made == std::vector<variable*>{one, two});
    collect();
    CHECK_FALSE(collectiondue());
}

// A young collection does not search every old cell, so a write that stores a young cell in an old
// one has to be noted when it happens. Each row stores `young` in another way; a way that went
// unnoted would get it freed while `old` still holds it.
TEST_CASE("a young collection keeps what an old cell came to hold, by every way of writing it",
          "[collector]") {
    using writing = std::function<void(variable * old, variable * young)>;
    auto [way, write] = GENERATE(table<std::string, writing>({
        {"list element", [](variable* old, variable* young) { old->listval().push_back(young); }},
        {"dict value",
         [](variable* old, variable* young) { old->dictval().emplace(makestring("k"), young); }},
        {"attribute", [](variable* old, variable* young) { old->attributes()["a"] = young; }},
        {"the whole cell assigned",
         [](variable* old, variable* young) { *old = *makelist({young}); }},
        // Writes that only add are followed no further than what they added.
        {"list element appended", [](variable* old, variable* young) { old->appendelement(young); }},
        {"dict entry added under a young key",
         [](variable* old, variable* young) { old->addentry(makestring("k"), young); }},
        {"dict entry added under an old key",
         [](variable* old, variable* young) {
             // Reads the old key through the const `listval`, because the other one gives write
             // access and could itself count as a write, hiding whether `addentry` notes the young
             // value.
             old->addentry(std::as_const(*old).listval()[0], young);
         }},
        {"an element replaced after an append",
         [](variable* old, variable* young) {
             // The append notes just the added tail. Replacing element 0 afterwards lies outside
             // that tail and has to be noted as well.
             old->appendelement(makeint(1));
             old->listval()[0] = young;
         }},
        {"an element appended after an entry was added",
         [](variable* old, variable* young) {
             // Two different kinds of addition to one cell: noting the entry must not make the
             // later append go unnoticed.
             old->addentry(makestring("k"), makeint(1));
             old->appendelement(young);
         }},
    }));
    CAPTURE(way);
    bareroot();
    // A list with an old element, so that an append leaves part of it as it was.
    variable* old = makelist({makeint(0)});
    datastack.push(old);
    // Surviving this collection is what makes `old` old; the data stack holds it through the rest
    // of the test.
    collect();
    // Made after `old` survived a collection, and held by nothing but `old`.
    variable* young = makestring("young");
    write(old, young);
    collectyoung();
    // Stops the test if the cell is gone, so the next line does not read a freed one.
    REQUIRE(isheapcell(young));
    CHECK(young->stringval == "young");
    // Kept by the next young collection too, once it is old itself.
    collectyoung();
    CHECK(isheapcell(young));
    resetstacks();
}

TEST_CASE("a function read through an attribute keeps the object it is bound to", "[collector]") {
    bareroot();
    variable* method = makekind(CUSTOM_FUNC);
    progroot->attributes()["method"] = method;
    // Makes `method` old before `object` exists, so that binding it later stores a young cell in
    // an old one.
    collect();
    // The object is younger than the method; once the root lets it go, only the method's
    // `self` holds it.
    variable* object = makekind(CUSTOM_CLASS);
    object->attributes()["m"] = method;
    progroot->attributes()["object"] = object;
    // Reading `m` through the object makes the interpreter set `method->self`, a write made inside
    // the VM that must be noted like those in the test above.
    runmain(assembler()
                .op(OP_GOINTOATTR, testsupport::opstring("object"))
                .op(OP_GETATTR, testsupport::opstring("m"))
                .op(OP_POP)
                .op(OP_GOOUT)
                .code());
    REQUIRE_FALSE(stopped());
    REQUIRE(method->self == object);
    progroot->attributes().erase("object");
    collectyoung();
    CHECK(isheapcell(object));
}

TEST_CASE("a young collection frees only young garbage; a full one frees the old too",
          "[collector]") {
    bareroot();
    variable* old = makestring("old");
    datastack.push(old);
    collect();
    // From here `old` is garbage, but it has already survived a collection, so the young one
    // leaves it for the full one.
    datastack.pop();
    variable* young = makestring("young");
    collectyoung();
    CHECK_FALSE(isheapcell(young));
    CHECK(isheapcell(old));
    collect();
    CHECK_FALSE(isheapcell(old));
}

TEST_CASE("a file whose young object a young collection frees is flushed and closed",
          "[collector]") {
    scratchdir scratch;
    bareroot();
    collect();
    call(builtin::openfile, nullptr, {makestring("young.txt"), makestring("write")});
    REQUIRE(datastack.size() == 1);
    variable* file = librarytest::popresult();
    librarytest::callmethod(file, "write", {makestring("written")});
    REQUIRE_FALSE(stopped());
    collectyoung();
    CHECK_FALSE(isheapcell(file));
    CHECK(librarytest::filetext("young.txt") == "written");
    // The stream was closed together with its object, so the flush at exit must no longer know of
    // it.
    flushstreams();
}

TEST_CASE("only cells made on the heap count as heap cells for the write barrier", "[collector]") {
    bareroot();
    variable* cell = makelist({makeint(1)});
    CHECK(cell->serial.onheap());
    datastack.push(cell);
    collect();
    // A cell built in place, as an operand read into a local is, passes the barrier untouched.
    variable local(*cell);
    // The copy takes over the list but not the standing of a heap cell, although the cell it is
    // copied from has it.
    CHECK_FALSE(local.serial.onheap());
    local.listval().push_back(makeint(2));
    // Assigning replaces the two elements with the single one of `cell`, and again must not make
    // the local count as a heap cell.
    local = *cell;
    CHECK_FALSE(local.serial.onheap());
    CHECK(local.listval().size() == 1);
    resetstacks();
}

TEST_CASE("copying large lists calls for a collection, however few cells it makes", "[collector]") {
    bareroot();
    // 2^17 pointers of 8 bytes are 1048576 bytes, the megabyte that each copy costs.
    std::vector<variable*> elements(std::size_t{1} << 17, nullptr);
    for (variable*& element : elements) {
        element = makeint(1);
    }
    variable* list = makelist(elements);
    datastack.push(list);
    collect();
    REQUIRE_FALSE(collectiondue());
    // Each copy makes a handful of cells but a megabyte of elements: the megabytes call for
    // the collection, long before the cells would.
    int copies = 0;
    // The limit of 100 just ends the loop if a collection never falls due; the checks after it
    // then fail.
    for (; copies < 100 && !collectiondue(); ++copies) {
        list->getcopy();
    }
    CHECK(collectiondue());
    CHECK(copies < 100);
    resetstacks();
}

TEST_CASE("texts made since the last full collection call for a full one", "[collector]") {
    bareroot();
    variable* old = makestring("old");
    datastack.push(old);
    collect();
    datastack.pop();
    // `old` is already garbage here, but a young collection does not free it, so its disappearance
    // later proves that a full one ran.
    collectyoung();
    REQUIRE(isheapcell(old));
    CHECK_FALSE(fullcollectiondue());
    // More text than any collection waits for, in cells that die young.
    for (int i = 0; i < 9; ++i) {
        // Nine texts of 2^20 characters make 9 MB in just nine cells, so the amount of text and
        // not the count of cells has to trigger the collection.
        makestring(std::string(std::size_t{1} << 20, 'x'));
    }
    // Making the texts only marks the collection as due; it runs when `safepointwork` is called.
    REQUIRE(fullcollectiondue());
    safepointwork();
    CHECK_FALSE(isheapcell(old));
    CHECK_FALSE(fullcollectiondue());
}

TEST_CASE("what the cells kept by young collections own calls for a full one", "[collector]") {
    bareroot();
    collect();
    variable* element = makeint(1);
    datastack.push(element);
    // Lists that each own 800 KB in one cell, every one kept by a young collection and then
    // dropped: much old garbage in few cells.
    std::vector<variable*> dropped;
    for (int i = 0; i < 12; ++i) {
        // 100000 pointers of 8 bytes are 800 KB, and twelve such lists come to 9.6 MB. All of them
        // share one element, so hardly any cells are added.
        variable* list = makelist(std::vector<variable*>(100000, element));
        datastack.push(list);
        // The list is on the data stack during this collection, so it survives as an old cell and
        // turns into old garbage with the pop that follows.
        collectyoung();
        datastack.pop();
        dropped.push_back(list);
    }
    // Later young collections have passed over the first list, so it takes a full one to free it.
    REQUIRE(isheapcell(dropped.front()));
    // Enough new cells for the next collection at a safe point, which must be full.
    for (int i = 0; i < 20000; ++i) {
        makeint(i);
    }
    safepointwork();
    for (variable* list : dropped) {
        CHECK_FALSE(isheapcell(list));
    }
    resetstacks();
}
