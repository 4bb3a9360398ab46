// The entries of a dict: key cells to value cells, in the order the key cells were made, with
// an index that finds the first key equal by value to a given one without walking every entry.
#pragma once

#include "pool.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace K4VM {

class variable;

// What the dict reads of its key cells is defined with the cells (variable.cpp): their order
// and the few facts below; it needs nothing else of them.

// Orders dict entries by the identity of their key cells: by their serial numbers.
struct keyorder {
    bool operator()(const variable* a, const variable* b) const;
};

namespace dictkey {
// The text of a text key; null for a key of another kind.
const std::string* text(const variable& key);
// Whether `key` is a number, with its value in single precision in `value` when it is.
bool number(const variable& key, float& value);
// Equality by the cells' rule (variable::operator==).
bool equal(const variable& a, const variable& b);
} // namespace dictkey

class dictmap {
    using entries = std::map<variable*, variable*, keyorder,
                             poolallocator<std::pair<variable* const, variable*>>>;

  public:
    using iterator = entries::iterator;
    using const_iterator = entries::const_iterator;
    using value_type = entries::value_type;

    dictmap();
    dictmap(const dictmap& other);
    dictmap(dictmap&&) noexcept;
    dictmap& operator=(const dictmap& other);
    dictmap& operator=(dictmap&&) noexcept;
    ~dictmap();

    iterator begin() { return cells.begin(); }
    iterator end() { return cells.end(); }
    const_iterator begin() const { return cells.begin(); }
    const_iterator end() const { return cells.end(); }
    std::size_t size() const { return cells.size(); }
    bool empty() const { return cells.empty(); }

    // By the identity of the key cell.
    iterator find(variable* key) { return cells.find(key); }
    const_iterator find(variable* key) const { return cells.find(key); }
    std::size_t count(variable* key) const { return cells.count(key); }
    variable*& operator[](variable* key);
    std::pair<iterator, bool> emplace(variable* key, variable* value);
    iterator erase(iterator entry);
    std::size_t erase(variable* key);
    void clear();
    void swap(dictmap& other);

    // The first entry, in order, whose key equals `key` by the cells' equality (numbers by
    // value, texts by text, other kinds by their rule), or end().
    iterator findequal(const variable& key);
    const_iterator findequal(const variable& key) const;

    friend bool operator==(const dictmap& a, const dictmap& b) { return a.cells == b.cells; }

  private:
    struct keyindex;
    entries cells;
    // Built once the dict is large enough that walking it would cost more than keeping it.
    std::unique_ptr<keyindex> index;

    void buildindex();
    void indexkey(iterator entry);
    void unindexkey(variable* key);
    // Whether `key` comes after every key in the dict (or the dict is empty).
    bool afterall(const variable* key) const;
};

} // namespace K4VM
