// The dict's entries and their index of keys by value.
//
// Equality by value is not an equivalence across number kinds (an integer equals a float that
// two different integers both round to), so numbers are grouped by their single-precision
// value, which every pair of equal numbers shares, and the first key of the group that is equal
// by the cells' own rule wins. Texts are grouped by their text. Keys of other kinds are few in
// practice and are walked in order. Each group keeps its keys in entry order.
#include "dictmap.h"

#include "variable.h"

#include <algorithm>
#include <cmath>

namespace K4VM {

namespace {
// Below this size a walk over the entries is as quick as the index and costs no memory.
constexpr std::size_t indexfrom = 16;

void insertinorder(std::vector<variable*>& group, variable* key) {
    group.insert(std::upper_bound(group.begin(), group.end(), key, keyorder()), key);
}

void removefrom(std::vector<variable*>& group, variable* key) {
    auto found = std::find(group.begin(), group.end(), key);
    if (found != group.end()) {
        group.erase(found);
    }
}

float numbervalue(const variable& cell) {
    return cell.isint() ? static_cast<float>(cell.intval) : cell.floatval;
}

variable* firstequal(const std::vector<variable*>& group, const variable& key) {
    for (variable* candidate : group) {
        if (*candidate == key) {
            return candidate;
        }
    }
    return nullptr;
}
} // namespace

struct dictmap::keyindex {
    std::unordered_map<std::string, std::vector<variable*>> texts;
    std::unordered_map<float, std::vector<variable*>> numbers;
    std::vector<variable*> others;

    // The group a key of this value belongs to; null for a NaN, which equals nothing.
    std::vector<variable*>* groupof(const variable& key, bool create) {
        if (key.isstring()) {
            if (!create) {
                auto found = texts.find(key.stringval);
                return found == texts.end() ? nullptr : &found->second;
            }
            return &texts[key.stringval];
        }
        if (key.isnumber()) {
            float value = numbervalue(key);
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

dictmap::dictmap(const dictmap& other) : cells(other.cells) {
    if (other.index) {
        index = std::make_unique<keyindex>(*other.index);
    }
}

dictmap& dictmap::operator=(const dictmap& other) {
    if (this != &other) {
        cells = other.cells;
        index = other.index ? std::make_unique<keyindex>(*other.index) : nullptr;
    }
    return *this;
}

dictmap::dictmap() = default;
dictmap::dictmap(dictmap&&) noexcept = default;
dictmap& dictmap::operator=(dictmap&&) noexcept = default;
dictmap::~dictmap() = default;

void dictmap::indexkey(variable* key) {
    if (!index) {
        if (cells.size() < indexfrom) {
            return;
        }
        index = std::make_unique<keyindex>();
        for (const auto& entry : cells) {
            if (std::vector<variable*>* group = index->groupof(*entry.first, true)) {
                group->push_back(entry.first);
            }
        }
        return;
    }
    if (std::vector<variable*>* group = index->groupof(*key, true)) {
        insertinorder(*group, key);
    }
}

void dictmap::unindexkey(variable* key) {
    if (!index) {
        return;
    }
    if (std::vector<variable*>* group = index->groupof(*key, false)) {
        removefrom(*group, key);
    }
}

variable*& dictmap::operator[](variable* key) {
    auto found = cells.find(key);
    if (found != cells.end()) {
        return found->second;
    }
    return emplace(key, nullptr).first->second;
}

std::pair<dictmap::iterator, bool> dictmap::emplace(variable* key, variable* value) {
    auto placed = cells.emplace(key, value);
    if (placed.second) {
        indexkey(key);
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

dictmap::const_iterator dictmap::findequal(const variable& key) const {
    if (!index) {
        return std::find_if(cells.begin(), cells.end(),
                            [&](const value_type& entry) { return *entry.first == key; });
    }
    const std::vector<variable*>* group = index->groupof(key, false);
    variable* found = group == nullptr ? nullptr : firstequal(*group, key);
    return found == nullptr ? cells.end() : cells.find(found);
}

dictmap::iterator dictmap::findequal(const variable& key) {
    const_iterator found = static_cast<const dictmap&>(*this).findequal(key);
    return found == cells.end() ? cells.end() : cells.find(found->first);
}

} // namespace K4VM
