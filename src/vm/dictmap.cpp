// The dict's entries and their index of keys by value.
//
// Equality by value is not an equivalence across number kinds (an integer equals a float that
// two different integers both round to), so numbers are grouped by their single-precision
// value, which every pair of equal numbers shares, and the first key of the group that is equal
// by the cells' own rule wins. Texts are grouped by their text. Keys of other kinds are few in
// practice and are walked in order.
#include "dictmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace K4VM {

namespace {
// Below this size a walk over the entries is as quick as the index and costs no memory.
constexpr std::size_t indexfrom = 16;

using entryiterator = dictmap::iterator;

// The hash of a key's group: its text, or its number in single precision. The top bit tells
// numbers from texts, so keys of the two kinds never share a hash.
constexpr std::uint64_t numberbit = std::uint64_t{1} << 63;

// How the index keeps a key: by the hash of its group, in the walked list of other kinds, or
// not at all (a NaN, which equals nothing).
enum class keeping { hashed, walked, none };

keeping grouphash(const variable& key, std::uint64_t& hash) {
    if (const std::string* text = dictkey::text(key)) {
        hash = std::hash<std::string>()(*text) & ~numberbit;
        return keeping::hashed;
    }
    float value = 0;
    if (!dictkey::number(key, value)) {
        return keeping::walked;
    }
    if (std::isnan(value)) {
        return keeping::none;
    }
    // 0 and -0 are equal: one group.
    if (value == 0) {
        value = 0;
    }
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Spreads every bit over the word: the numbers a program uses differ in a few bits of the
    // mantissa, and the table's place is taken from the low bits.
    std::uint64_t mixed = bits;
    mixed ^= mixed >> 33;
    mixed *= 0xff51afd7ed558ccdull;
    mixed ^= mixed >> 33;
    mixed *= 0xc4ceb9fe1a85ec53ull;
    mixed ^= mixed >> 33;
    hash = mixed | numberbit;
    return keeping::hashed;
}
} // namespace

// Text and number keys are found by the hash of their group in an open-addressed table of
// entries (linear probing, at most half full); the entries of one group are all in the run of
// slots that follows its hash. Keys of other kinds are kept in entry order and walked.
struct dictmap::keyindex {
    struct slot {
        std::uint64_t hash = 0;
        entryiterator entry;
        bool used = false;
    };
    std::vector<slot> slots;
    std::size_t count = 0;
    std::vector<entryiterator> others;

    std::size_t mask() const { return slots.size() - 1; }

    void add(std::uint64_t hash, entryiterator entry) {
        if ((count + 1) * 2 > slots.size()) {
            grow();
        }
        place(hash, entry);
        ++count;
    }

    void place(std::uint64_t hash, entryiterator entry) {
        std::size_t at = hash & mask();
        while (slots[at].used) {
            at = (at + 1) & mask();
        }
        slots[at] = {hash, entry, true};
    }

    void grow() {
        std::vector<slot> old(std::max<std::size_t>(64, slots.size() * 2));
        old.swap(slots);
        for (const slot& kept : old) {
            if (kept.used) {
                place(kept.hash, kept.entry);
            }
        }
    }

    // The first entry in order whose key has this hash and equals `key`; null when none does.
    const entryiterator* firstequal(std::uint64_t hash, const variable& key) const {
        const entryiterator* best = nullptr;
        for (std::size_t at = hash & mask(); slots[at].used; at = (at + 1) & mask()) {
            const slot& candidate = slots[at];
            if (candidate.hash == hash && dictkey::equal(*candidate.entry->first, key) &&
                (best == nullptr || keyorder()(candidate.entry->first, (*best)->first))) {
                best = &candidate.entry;
            }
        }
        return best;
    }

    // Takes out the slot of the entry of the key cell `key`, moving back the slots after it
    // that would no longer be found past the gap.
    void remove(std::uint64_t hash, const variable* key) {
        std::size_t at = hash & mask();
        while (slots[at].used && slots[at].entry->first != key) {
            at = (at + 1) & mask();
        }
        if (!slots[at].used) {
            // The key's value is not the one it was indexed under: look at every slot.
            at = 0;
            while (at < slots.size() && !(slots[at].used && slots[at].entry->first == key)) {
                ++at;
            }
            if (at == slots.size()) {
                return;
            }
        }
        std::size_t gap = at;
        for (std::size_t next = (gap + 1) & mask(); slots[next].used; next = (next + 1) & mask()) {
            const std::size_t home = slots[next].hash & mask();
            // Whether `home` lies cyclically in (gap, next]: then the slot is found from its
            // home without passing the gap, and stays.
            const bool stays =
                gap <= next ? (home > gap && home <= next) : (home > gap || home <= next);
            if (!stays) {
                slots[gap] = slots[next];
                gap = next;
            }
        }
        slots[gap] = slot{};
        --count;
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
        indexkey(entry);
    }
}

void dictmap::indexkey(iterator entry) {
    if (!index) {
        if (cells.size() >= indexfrom) {
            buildindex();
        }
        return;
    }
    std::uint64_t hash = 0;
    const keeping kept = grouphash(*entry->first, hash);
    if (kept == keeping::hashed) {
        index->add(hash, entry);
    }
    if (kept != keeping::walked) {
        return;
    }
    auto& others = index->others;
    others.insert(std::upper_bound(others.begin(), others.end(), entry,
                                   [](const entryiterator& a, const entryiterator& b) {
                                       return keyorder()(a->first, b->first);
                                   }),
                  entry);
}

void dictmap::unindexkey(variable* key) {
    if (!index) {
        return;
    }
    std::uint64_t hash = 0;
    const keeping kept = grouphash(*key, hash);
    if (kept == keeping::hashed) {
        index->remove(hash, key);
    }
    if (kept != keeping::walked) {
        return;
    }
    auto& others = index->others;
    auto found = std::find_if(others.begin(), others.end(),
                              [key](const entryiterator& entry) { return entry->first == key; });
    if (found != others.end()) {
        others.erase(found);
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
    std::uint64_t hash = 0;
    const keeping kept = grouphash(key, hash);
    if (kept == keeping::hashed) {
        const iterator* found = index->firstequal(hash, key);
        return found == nullptr ? cells.end() : *found;
    }
    if (kept == keeping::none) {
        return cells.end();
    }
    for (const iterator& candidate : index->others) {
        if (dictkey::equal(*candidate->first, key)) {
            return candidate;
        }
    }
    return cells.end();
}

dictmap::const_iterator dictmap::findequal(const variable& key) const {
    // The search changes nothing.
    return const_cast<dictmap*>(this)->findequal(key);
}

} // namespace K4VM
