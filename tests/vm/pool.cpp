// The pools of small blocks: sizes kept apart, freed blocks taken again, and containers whose
// entries live in them.
#include <catch2/catch.hpp>

#include "vm/pool.h"

#include <map>
#include <string>
#include <vector>

using namespace K4VM;

// Classes are 16 bytes wide and count from 0, so a size's index is (size - 1) / 16: 16 gives 0, 17
// gives 1 and 256 gives 15. Size 0 and sizes above 256 are not pooled.
TEST_CASE("pool: a size's class holds every size up to its own", "[pool]") {
    struct row {
        std::size_t size;
        bool pooled;
        std::size_t index;
    };
    const std::vector<row> rows = {
        {0, false, 0}, {1, true, 0},    {16, true, 0},   {17, true, 1},
        {48, true, 2}, {255, true, 15}, {256, true, 15}, {257, false, 16},
    };
    for (const row& each : rows) {
        CAPTURE(each.size);
        CHECK(pool::pooled(each.size) == each.pooled);
        // The index in the rows for 0 and 257 is not compared, as those sizes have no class to ask
        // for.
        if (each.pooled) {
            CHECK(pool::classof(each.size) == each.index);
        }
    }
}

#ifndef KOLV_ASAN
// Sizes 40 and 48 share class 2, which spans 33 to 48, so the block given back as 40 serves the
// request for 48. Size 16 is in class 0 and must not get it.
TEST_CASE("pool: a freed block is the next taken of its class, and of no other", "[pool]") {
    void* first = pool::take(40);
    pool::give(first, 40);
    void* other = pool::take(16);
    CHECK(other != first);
    void* again = pool::take(48);
    CHECK(again == first);
    pool::give(again, 48);
    pool::give(other, 16);
}
#endif

TEST_CASE("pool: a map's entries come and go through the pool", "[pool]") {
    using pooledmap = std::map<std::string, int, std::less<std::string>,
                               poolallocator<std::pair<const std::string, int>>>;
    pooledmap numbers;
    for (int i = 0; i < 5000; ++i) {
        numbers.emplace("name number " + std::to_string(i), i);
    }
    for (int i = 0; i < 5000; i += 2) {
        numbers.erase("name number " + std::to_string(i));
    }
    // The copy needs entries of its own: adding the even names to it must leave them absent from
    // the source.
    pooledmap copy = numbers;
    for (int i = 0; i < 5000; i += 2) {
        copy.emplace("name number " + std::to_string(i), -i);
    }
    REQUIRE(numbers.size() == 2500);
    REQUIRE(copy.size() == 5000);
    CHECK(copy.at("name number 4998") == -4998);
    CHECK(copy.at("name number 4999") == 4999);
    CHECK(numbers.count("name number 4998") == 0);
}
