// Names to cells, ordered by name, with a stamp that tells whether the set of names changed.
//
// The machine looks a name up at almost every instruction. An instruction that found a name
// keeps the stamp of the map it searched and the entry it found there, and while the map's
// stamp is the same the entry is still the one a search would find (or a search would still
// find nothing). Stamps come from one counter that never goes back, so no two maps, and no two
// states of one map, ever share a stamp; a map gets a new one when it is made and whenever it
// gains or loses a name. Changing the cell a name is bound to keeps the stamp: the entry stays.
#pragma once

#include "pool.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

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
    using entries = std::map<std::string, variable*, nameorder,
                             poolallocator<std::pair<const std::string, variable*>>>;

  public:
    using key_type = entries::key_type;
    using mapped_type = entries::mapped_type;
    using value_type = entries::value_type;
    using size_type = entries::size_type;
    using iterator = entries::iterator;
    using const_iterator = entries::const_iterator;
    using reverse_iterator = entries::reverse_iterator;
    using const_reverse_iterator = entries::const_reverse_iterator;

    namemap() = default;
    namemap(std::initializer_list<value_type> list) : bound(list) {}
    template <typename I>
    namemap(I first, I last) : bound(first, last) {}
    namemap(const namemap& other) : bound(other.bound) {}
    namemap(namemap&& other) noexcept : bound(std::move(other.bound)) { other.restamp(); }
    namemap& operator=(const namemap& other) {
        bound = other.bound;
        restamp();
        return *this;
    }
    namemap& operator=(namemap&& other) noexcept {
        bound = std::move(other.bound);
        restamp();
        other.restamp();
        return *this;
    }
    ~namemap() = default;

    std::uint64_t stamp() const { return mark; }

    iterator begin() { return bound.begin(); }
    iterator end() { return bound.end(); }
    const_iterator begin() const { return bound.begin(); }
    const_iterator end() const { return bound.end(); }
    reverse_iterator rbegin() { return bound.rbegin(); }
    reverse_iterator rend() { return bound.rend(); }
    const_reverse_iterator rbegin() const { return bound.rbegin(); }
    const_reverse_iterator rend() const { return bound.rend(); }
    bool empty() const { return bound.empty(); }
    size_type size() const { return bound.size(); }

    iterator find(const std::string& name) { return bound.find(name); }
    const_iterator find(const std::string& name) const { return bound.find(name); }
    size_type count(const std::string& name) const { return bound.count(name); }
    variable* const& at(const std::string& name) const { return bound.at(name); }
    variable*& at(const std::string& name) { return bound.at(name); }

    variable*& operator[](const std::string& name) {
        auto placed = bound.try_emplace(name, nullptr);
        if (placed.second) {
            restamp();
        }
        return placed.first->second;
    }
    variable*& operator[](std::string&& name) {
        auto placed = bound.try_emplace(std::move(name), nullptr);
        if (placed.second) {
            restamp();
        }
        return placed.first->second;
    }
    template <typename... A>
    std::pair<iterator, bool> emplace(A&&... args) {
        return stamped(bound.emplace(std::forward<A>(args)...));
    }
    template <typename... A>
    std::pair<iterator, bool> try_emplace(A&&... args) {
        return stamped(bound.try_emplace(std::forward<A>(args)...));
    }
    std::pair<iterator, bool> insert(const value_type& entry) {
        return stamped(bound.insert(entry));
    }
    std::pair<iterator, bool> insert(value_type&& entry) {
        return stamped(bound.insert(std::move(entry)));
    }
    template <typename I>
    void insert(I first, I last) {
        bound.insert(first, last);
        restamp();
    }
    size_type erase(const std::string& name) {
        const size_type erased = bound.erase(name);
        if (erased != 0) {
            restamp();
        }
        return erased;
    }
    iterator erase(const_iterator at) {
        restamp();
        return bound.erase(at);
    }
    iterator erase(iterator at) {
        restamp();
        return bound.erase(at);
    }
    void clear() {
        bound.clear();
        restamp();
    }
    void swap(namemap& other) noexcept {
        bound.swap(other.bound);
        restamp();
        other.restamp();
    }

    bool operator==(const namemap& other) const { return bound == other.bound; }
    bool operator!=(const namemap& other) const { return bound != other.bound; }

  private:
    entries bound;
    std::uint64_t mark = nextstamp();

    static std::uint64_t nextstamp() {
        static std::uint64_t counter = 0;
        return ++counter;
    }
    void restamp() { mark = nextstamp(); }
    std::pair<iterator, bool> stamped(std::pair<iterator, bool> placed) {
        if (placed.second) {
            restamp();
        }
        return placed;
    }
};

} // namespace K4VM
