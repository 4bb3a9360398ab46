// The dict's index finds the same first equal key as a walk over the entries, whatever mix of
// kinds the keys are, as entries come and go.
#include "librarytest.h"

#include <cmath>
#include <functional>

using namespace K4VM;

namespace {

using maker = std::function<variable*()>;

// Keys that are equal by value across kinds, differ only beyond single precision, or equal
// nothing at all.
std::vector<maker> keymakers() {
    return {
        [] { return makeint(16777217); },
        [] { return makefloat(16777216.0f); },
        [] { return makeint(16777216); },
        [] { return makestring("a"); },
        [] { return makestring("a"); },
        [] { return makestring("b"); },
        [] { return makefloat(std::nanf("")); },
        [] { return makefloat(-0.0f); },
        [] { return makeint(0); },
        [] { return makeint(1); },
        [] { return makefloat(1.0f); },
        [] { return librarytest::makekind(CUSTOM_CLASS); },
        [] { return librarytest::makekind(BUILTIN_LIST); },
    };
}

// The first key, in order, that equals `key`: what the index must agree with.
variable* walkfind(const dictmap& dict, const variable& key) {
    for (const auto& entry : dict) {
        if (*entry.first == key) {
            return entry.first;
        }
    }
    return nullptr;
}

void requiresameasawalk(dictmap& dict) {
    for (const maker& make : keymakers()) {
        variable* probe = make();
        INFO(probe->identifier << " " << probe->getstring(true));
        auto found = dict.findequal(*probe);
        variable* expected = walkfind(dict, *probe);
        REQUIRE((found == dict.end() ? nullptr : found->first) == expected);
    }
}

} // namespace

TEST_CASE("a dict finds the first key equal by value, small or indexed", "[dicts]") {
    // Below and above the size from which the index is kept.
    const int rounds = GENERATE(1, 5);
    dictmap dict;
    for (int round = 0; round < rounds; ++round) {
        for (const maker& make : keymakers()) {
            dict.emplace(make(), makeint(round));
        }
    }
    requiresameasawalk(dict);
    // Taking out the first of several equal keys uncovers the next one.
    dict.erase(dict.findequal(*makestring("a")));
    dict.erase(dict.findequal(*makeint(16777216)));
    dict.erase(dict.findequal(*makefloat(0.0f)));
    requiresameasawalk(dict);
    // A copy and a swapped dict index the same keys, and a copy keeps its own index when the
    // original changes or goes.
    dictmap copy = dict;
    requiresameasawalk(copy);
    {
        dictmap original = copy;
        copy = original;
        original.erase(original.findequal(*makestring("b")));
    }
    requiresameasawalk(copy);
    dictmap swapped;
    swapped.swap(copy);
    requiresameasawalk(swapped);
    dict.clear();
    REQUIRE(dict.findequal(*makestring("a")) == dict.end());
    dict[makestring("a")] = makeint(1);
    requiresameasawalk(dict);
}

TEST_CASE("keys made before those in the dict take their place in the order", "[dicts]") {
    const int count = GENERATE(3, 40);
    std::vector<variable*> keys;
    for (int i = 0; i < count; ++i) {
        keys.push_back(makestring(std::to_string(i % 7)));
    }
    dictmap dict;
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
        dict[*key] = makeint(1);
    }
    std::vector<variable*> order;
    for (const auto& entry : dict) {
        order.push_back(entry.first);
    }
    REQUIRE(order == keys);
    requiresameasawalk(dict);
    REQUIRE(dict.findequal(*makestring("2"))->first == keys[2]);
}

TEST_CASE("the index finds every key while many come and go", "[dicts]") {
    // Texts and numbers, some of them equal to others, so that the index's runs of slots hold
    // several keys of one value and entries are taken out of the middle of those runs.
    std::vector<variable*> keys;
    for (int i = 0; i < 600; ++i) {
        keys.push_back(i % 2 == 0 ? makestring(std::to_string(i % 250))
                                  : makeint(i % 3 == 0 ? i % 170 : i));
    }
    dictmap dict;
    for (variable* key : keys) {
        dict.emplace(key, makeint(1));
    }
    const auto requirefound = [&] {
        for (variable* key : keys) {
            auto found = dict.findequal(*key);
            REQUIRE((found == dict.end() ? nullptr : found->first) == walkfind(dict, *key));
        }
    };
    requirefound();
    // Every third key by a stride that visits the keys out of their order, then all the rest.
    for (std::size_t step = 0; step < keys.size(); ++step) {
        const std::size_t at = (step * 7) % keys.size();
        if (at % 3 == 0) {
            dict.erase(keys[at]);
        }
    }
    requirefound();
    for (variable* key : keys) {
        dict.erase(key);
    }
    REQUIRE(dict.empty());
    requirefound();
}
