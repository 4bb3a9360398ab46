// The dict's entries and their index of keys by value.
//
// Equality by value is not an equivalence across number kinds (an integer equals a float that
// two different integers both round to), so numbers are grouped by their single-precision
// value, which every pair of equal numbers shares, and the first key of the group that is equal
// by the cells' own rule wins. Texts are grouped by their text. Keys of other kinds are few in
// practice and are walked in order. Each group keeps its keys in entry order.
#include "dictmap.h"

#include <algorithm>
#include <cmath>

namespace K4VM {

namespace {
// Below this size a walk over the entries is as quick as the index and costs no memory.
constexpr std::size_t indexfrom = 16;

using entryiterator = dictmap::iterator;
// The entries whose keys share a value, in entry order; most often one.
using entrygroup = std::vector<entryiterator, poolallocator<entryiterator>>;

bool entrybefore(const entryiterator& a, const entryiterator& b) {
    return keyorder()(a->first, b->first);
}

void insertinorder(entrygroup& group, entryiterator entry) {
    group.insert(std::upper_bound(group.begin(), group.end(), entry, entrybefore), entry);
}

void removefrom(entrygroup& group, const variable* key) {
    auto found = std::find_if(group.begin(), group.end(),
                              [key](const entryiterator& entry) { return entry->first == key; });
    if (found != group.end()) {
        group.erase(found);
    }
}

const entryiterator* firstequal(const entrygroup& group, const variable& key) {
    for (const entryiterator& candidate : group) {
        if (dictkey::equal(*candidate->first, key)) {
            return &candidate;
        }
    }
    return nullptr;
}
} // namespace

// Each group holds the entries themselves, so that a key found by value needs no second search
// by identity.
struct dictmap::keyindex {
    using group = entrygroup;
    template <typename K>
    using groups = std::unordered_map<K, group, std::hash<K>, std::equal_to<K>,
                                      poolallocator<std::pair<const K, group>>>;
    groups<std::string> texts;
    groups<float> numbers;
    group others;

    // The group a key of this value belongs to; null for a NaN, which equals nothing.
    group* groupof(const variable& key, bool create) {
        if (const std::string* text = dictkey::text(key)) {
            if (!create) {
                auto found = texts.find(*text);
                return found == texts.end() ? nullptr : &found->second;
            }
            return &texts[*text];
        }
        float value = 0;
        if (dictkey::number(key, value)) {
            if (std::isnan(value)) {
                return nullptr;
            }
            // 0 and -0 are equal: one group.
            if (value == 0) {
                value = 0;
            }
            if (!create) {
                auto found = numbers.find(value);
                return found == numbers.end() ? nullptr : &found->second;
            }
            return &numbers[value];
        }
        return &others;
    }
};

// A copy's index is built anew: the original's refers to the original's entries.
dictmap::dictmap(const dictmap& other) : cells(other.cells) {
    if (other.index) {
        buildindex();
    }
}

dictmap& dictmap::operator=(const dictmap& other) {
    if (this != &other) {
        cells = other.cells;
        index.reset();
        if (other.index) {
            buildindex();
        }
    }
    return *this;
}

dictmap::dictmap() = default;
dictmap::dictmap(dictmap&&) noexcept = default;
dictmap& dictmap::operator=(dictmap&&) noexcept = default;
dictmap::~dictmap() = default;

void dictmap::buildindex() {
    index = std::make_unique<keyindex>();
    for (auto entry = cells.begin(); entry != cells.end(); ++entry) {
        if (keyindex::group* group = index->groupof(*entry->first, true)) {
            group->push_back(entry);
        }
    }
}

void dictmap::indexkey(iterator entry) {
    if (!index) {
        if (cells.size() >= indexfrom) {
            buildindex();
        }
        return;
    }
    if (keyindex::group* group = index->groupof(*entry->first, true)) {
        insertinorder(*group, entry);
    }
}

void dictmap::unindexkey(variable* key) {
    if (!index) {
        return;
    }
    if (keyindex::group* group = index->groupof(*key, false)) {
        removefrom(*group, key);
    }
}

bool dictmap::afterall(const variable* key) const {
    return cells.empty() || keyorder()(std::prev(cells.end())->first, key);
}

variable*& dictmap::operator[](variable* key) {
    return emplace(key, nullptr).first->second;
}

std::pair<dictmap::iterator, bool> dictmap::emplace(variable* key, variable* value) {
    // A key is most often a cell made just now, which comes after every key in the dict.
    if (afterall(key)) {
        auto entry = cells.emplace_hint(cells.end(), key, value);
        indexkey(entry);
        return {entry, true};
    }
    auto placed = cells.try_emplace(key, value);
    if (placed.second) {
        indexkey(placed.first);
    }
    return placed;
}

dictmap::iterator dictmap::erase(iterator entry) {
    unindexkey(entry->first);
    return cells.erase(entry);
}

std::size_t dictmap::erase(variable* key) {
    auto found = cells.find(key);
    if (found == cells.end()) {
        return 0;
    }
    erase(found);
    return 1;
}

void dictmap::clear() {
    cells.clear();
    index.reset();
}

void dictmap::swap(dictmap& other) {
    cells.swap(other.cells);
    index.swap(other.index);
}

dictmap::iterator dictmap::findequal(const variable& key) {
    if (!index) {
        return std::find_if(cells.begin(), cells.end(), [&](const value_type& entry) {
            return dictkey::equal(*entry.first, key);
        });
    }
    const keyindex::group* group = index->groupof(key, false);
    const iterator* found = group == nullptr ? nullptr : firstequal(*group, key);
    return found == nullptr ? cells.end() : *found;
}

dictmap::const_iterator dictmap::findequal(const variable& key) const {
    // The search changes nothing.
    return const_cast<dictmap*>(this)->findequal(key);
}

} // namespace K4VM
