// Names to cells, iterated in the order of their names, with a stamp that tells whether the set
// of names changed.
//
// Most maps of names are small and short-lived: the locals of a call, the layer of a block
// body, the scope of an object entered for one method call. Each entry is a block of its own
// that stays where it is while the map lives, and the map keeps a vector of pointers to them
// in no particular order; a small map finds a name by walking that vector, a larger one through
// a table hashed by name. Iterating puts the vector in the order of the names first (a map
// that did not change since is already in order), so entries come out ordered as texts are
// ordered, and only iteration pays for the order.
//
// The machine looks a name up at almost every instruction. An instruction that found a name
// keeps the stamp of the map it searched and the entry it found there, and while the map's
// stamp is the same the entry is still the one a search would find (or a search would still
// find nothing). Stamps come from one counter that never goes back, so no two maps, and no two
// states of one map, ever share a stamp; a map gets a new one when it is made and whenever it
// gains or loses a name. Changing the cell a name is bound to keeps the stamp: the entry stays.
#pragma once

#include "pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace K4VM {

class variable;

// Orders names as texts are ordered (byte by byte as unsigned values, a prefix first), comparing
// the few bytes of a name in place.
struct nameorder {
    bool operator()(const std::string& a, const std::string& b) const noexcept {
        const std::size_t common = a.size() < b.size() ? a.size() : b.size();
        const char* x = a.data();
        const char* y = b.data();
        for (std::size_t i = 0; i < common; ++i) {
            if (x[i] != y[i]) {
                return static_cast<unsigned char>(x[i]) < static_cast<unsigned char>(y[i]);
            }
        }
        return a.size() < b.size();
    }
};

class namemap {
  public:
    using key_type = std::string;
    using mapped_type = variable*;
    using value_type = std::pair<const std::string, variable*>;
    using size_type = std::size_t;

    // Walks the entries in the order of their names.
    template <typename Entry>
    class basic_iterator {
      public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = namemap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = Entry*;
        using reference = Entry&;

        basic_iterator() = default;
        explicit basic_iterator(value_type* const* place) : at(place) {}
        // A walk that may change the cells can be read as one that does not.
        template <typename Other, typename = std::enable_if_t<std::is_const<Entry>::value &&
                                                              !std::is_same<Other, Entry>::value>>
        basic_iterator(const basic_iterator<Other>& other) : at(other.place()) {}

        reference operator*() const { return **at; }
        pointer operator->() const { return *at; }
        basic_iterator& operator++() {
            ++at;
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator before = *this;
            ++at;
            return before;
        }
        basic_iterator& operator--() {
            --at;
            return *this;
        }
        basic_iterator operator--(int) {
            basic_iterator before = *this;
            --at;
            return before;
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) {
            return a.at == b.at;
        }
        friend bool operator!=(const basic_iterator& a, const basic_iterator& b) {
            return a.at != b.at;
        }
        value_type* const* place() const { return at; }

      private:
        value_type* const* at = nullptr;
    };
    using iterator = basic_iterator<value_type>;
    using const_iterator = basic_iterator<const value_type>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    namemap() = default;
    namemap(std::initializer_list<value_type> list) {
        for (const value_type& entry : list) {
            emplace(entry.first, entry.second);
        }
    }
    namemap(const namemap& other) { copyentries(other); }
    namemap(namemap&& other) noexcept
        : items(std::move(other.items)), slots(std::move(other.slots)) {
        // A vector moved from is left empty.
        other.restamp();
    }
    namemap& operator=(const namemap& other) {
        if (this != &other) {
            namemap copy(other);
            adopt(copy);
        }
        restamp();
        return *this;
    }
    namemap& operator=(namemap&& other) noexcept {
        if (this != &other) {
            adopt(other);
        }
        restamp();
        other.restamp();
        return *this;
    }
    ~namemap() { freeentries(); }

    std::uint64_t stamp() const { return mark; }

    iterator begin() {
        ordered();
        return iterator(items.data());
    }
    iterator end() { return iterator(items.data() + items.size()); }
    const_iterator begin() const {
        ordered();
        return const_iterator(items.data());
    }
    const_iterator end() const { return const_iterator(items.data() + items.size()); }
    reverse_iterator rbegin() {
        ordered();
        return reverse_iterator(end());
    }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const {
        ordered();
        return const_reverse_iterator(end());
    }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    bool empty() const { return items.empty(); }
    size_type size() const { return items.size(); }

    // Calls `visit` with every entry, in no particular order: for those who add up or mark
    // what the entries hold.
    template <typename F>
    void eachentry(F&& visit) const {
        for (const value_type* entry : items) {
            visit(*entry);
        }
    }

    // The entry of `name`, or null when the map has none.
    value_type* find(std::string_view name) { return lookup(name); }
    const value_type* find(std::string_view name) const { return lookup(name); }
    // The same, as a call: for paths that search only now and then and should stay small.
    const value_type* search(std::string_view name) const;
    size_type count(std::string_view name) const { return lookup(name) != nullptr ? 1 : 0; }
    variable* const& at(std::string_view name) const { return found(name)->second; }
    variable*& at(std::string_view name) { return found(name)->second; }

    variable*& operator[](const std::string& name) { return bind(name); }
    variable*& operator[](std::string&& name) { return bind(std::move(name)); }
    // Makes the entry from `args` as a pair is made, and keeps it unless the name is bound.
    template <typename... A>
    std::pair<iterator, bool> emplace(A&&... args) {
        value_type* made = makeentry(std::forward<A>(args)...);
        if (value_type* bound = lookup(made->first)) {
            freeentry(made);
            return {placeof(bound), false};
        }
        add(made);
        return {iterator(items.data() + items.size() - 1), true};
    }
    // Binds `name` to the cell made from `args` unless it is bound already.
    template <typename K, typename... A>
    std::pair<iterator, bool> try_emplace(K&& name, A&&... args) {
        if (value_type* bound = lookup(name)) {
            return {placeof(bound), false};
        }
        add(makeentry(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(name)),
                      std::forward_as_tuple(std::forward<A>(args)...)));
        return {iterator(items.data() + items.size() - 1), true};
    }
    std::pair<iterator, bool> insert(const value_type& entry) {
        return try_emplace(entry.first, entry.second);
    }
    size_type erase(std::string_view name) {
        value_type* bound = lookup(name);
        if (bound == nullptr) {
            return 0;
        }
        items.erase(std::find(items.begin(), items.end(), bound));
        freeentry(bound);
        reindex();
        restamp();
        return 1;
    }
    // Takes out the entry at `at`; yields the place of the entry after it.
    iterator erase(const_iterator at) {
        const std::size_t index = static_cast<std::size_t>(at.place() - items.data());
        value_type* entry = items[index];
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
        freeentry(entry);
        reindex();
        restamp();
        return iterator(items.data() + index);
    }
    void clear() {
        freeentries();
        items.clear();
        slots.clear();
        restamp();
    }
    void swap(namemap& other) noexcept {
        items.swap(other.items);
        slots.swap(other.slots);
        restamp();
        other.restamp();
    }

    bool operator==(const namemap& other) const {
        return size() == other.size() &&
               std::equal(begin(), end(), other.begin(), [](const auto& a, const auto& b) {
                   return a.first == b.first && a.second == b.second;
               });
    }
    bool operator!=(const namemap& other) const { return !(*this == other); }

  private:
    // The entries, each a pool block, in no particular order until a walk orders them.
    mutable std::vector<value_type*, poolallocator<value_type*>> items;
    // A table of the entries by the hash of their names, kept once a map has more than
    // `walked` names: a power of two of slots, at most half of them used, empty ones null.
    std::vector<value_type*, poolallocator<value_type*>> slots;
    std::uint64_t mark = nextstamp();

    static constexpr std::size_t walked = 8;
    // Room for the first names of a map, which most maps never outgrow.
    static constexpr std::size_t firstcapacity = 4;

    static std::uint64_t nextstamp() {
        static std::uint64_t counter = 0;
        return ++counter;
    }
    void restamp() { mark = nextstamp(); }

    // Names are short: comparing them in place costs less than a call.
    static bool named(const value_type& entry, std::string_view name) {
        if (entry.first.size() != name.size()) {
            return false;
        }
        const char* a = entry.first.data();
        const char* b = name.data();
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (a[i] != b[i]) {
                return false;
            }
        }
        return true;
    }
    static std::size_t hashof(std::string_view name) { return std::hash<std::string_view>()(name); }

    value_type* lookup(std::string_view name) const {
        if (slots.empty()) {
            for (value_type* entry : items) {
                if (named(*entry, name)) {
                    return entry;
                }
            }
            return nullptr;
        }
        const std::size_t mask = slots.size() - 1;
        for (std::size_t slot = hashof(name) & mask;; slot = (slot + 1) & mask) {
            value_type* entry = slots[slot];
            if (entry == nullptr || named(*entry, name)) {
                return entry;
            }
        }
    }
    value_type* found(std::string_view name) const {
        value_type* entry = lookup(name);
        if (entry == nullptr) {
            throw std::out_of_range("namemap::at: " + std::string(name));
        }
        return entry;
    }
    iterator placeof(const value_type* entry) const {
        return iterator(&*std::find(items.begin(), items.end(), entry));
    }

    template <typename... A>
    static value_type* makeentry(A&&... args) {
        void* memory = pool::take(sizeof(value_type));
        try {
            return new (memory) value_type(std::forward<A>(args)...);
        } catch (...) {
            pool::give(memory, sizeof(value_type));
            throw;
        }
    }
    static void freeentry(value_type* entry) noexcept {
        entry->~value_type();
        pool::give(entry, sizeof(value_type));
    }
    void freeentries() noexcept {
        for (value_type* entry : items) {
            freeentry(entry);
        }
    }

    // The cell bound to `name`, bound to null first when the map has no entry for it.
    template <typename K>
    variable*& bind(K&& name) {
        if (value_type* bound = lookup(name)) {
            return bound->second;
        }
        value_type* made =
            makeentry(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(name)),
                      std::forward_as_tuple(nullptr));
        add(made);
        return made->second;
    }
    // Keeps `entry`, whose name the map does not have.
    void add(value_type* entry) {
        try {
            if (items.capacity() == 0) {
                items.reserve(firstcapacity);
            }
            items.push_back(entry);
        } catch (...) {
            freeentry(entry);
            throw;
        }
        if (items.size() > walked) {
            if (slots.size() < 2 * items.size()) {
                reindex();
            } else {
                place(entry);
            }
        }
        restamp();
    }
    void place(value_type* entry) {
        const std::size_t mask = slots.size() - 1;
        std::size_t slot = hashof(entry->first) & mask;
        while (slots[slot] != nullptr) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = entry;
    }
    // Makes the table anew for the entries there are, or drops it for a map small enough to walk.
    void reindex() {
        slots.clear();
        if (items.size() <= walked) {
            return;
        }
        std::size_t wanted = 4 * walked;
        while (wanted < 2 * items.size()) {
            wanted *= 2;
        }
        slots.assign(wanted, nullptr);
        for (value_type* entry : items) {
            place(entry);
        }
    }
    // Puts the entries in the order of their names, unless they are in it.
    void ordered() const {
        auto before = [](const value_type* a, const value_type* b) {
            return nameorder()(a->first, b->first);
        };
        if (!std::is_sorted(items.begin(), items.end(), before)) {
            std::sort(items.begin(), items.end(), before);
        }
    }
    void copyentries(const namemap& other) {
        items.reserve(other.items.size());
        try {
            for (const value_type* entry : other.items) {
                items.push_back(nullptr);
                items.back() = makeentry(*entry);
            }
        } catch (...) {
            items.pop_back();
            freeentries();
            items.clear();
            throw;
        }
        reindex();
    }
    // Frees this map's entries and takes over those of `other`, which is left empty.
    void adopt(namemap& other) noexcept {
        freeentries();
        items = std::move(other.items);
        slots = std::move(other.slots);
        other.items.clear();
        other.slots.clear();
    }
};

} // namespace K4VM
