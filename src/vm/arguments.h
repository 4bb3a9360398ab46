// The arguments a builtin function receives: the cells of a call in order, read by the names
// "arg0", "arg1", ... that a bytecode function's map would give them. A call passes them
// without building a map, and the first few without allocating.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace K4VM {

class variable;

class argmap {
  public:
    argmap() = default;
    argmap(std::initializer_list<variable*> cells) {
        for (variable* cell : cells) {
            push_back(cell);
        }
    }

    // Appends the next argument: "arg0" first.
    void push_back(variable* cell) {
        if (used < inlinecells) {
            first[used] = cell;
        } else {
            rest.push_back(cell);
        }
        ++used;
    }
    std::size_t size() const { return used; }
    bool empty() const { return used == 0; }

    // The slot of the argument named `name`, or null when no argument has that name: a name is
    // "arg" and the index in decimal, written as std::to_string writes it.
    variable* const* find(std::string_view name) const {
        std::size_t index = 0;
        return indexof(name, index) ? &slot(index) : nullptr;
    }
    variable** find(std::string_view name) {
        std::size_t index = 0;
        return indexof(name, index) ? &slot(index) : nullptr;
    }
    std::size_t count(std::string_view name) const { return find(name) != nullptr ? 1 : 0; }
    variable* at(std::string_view name) const {
        variable* const* found = find(name);
        if (found == nullptr) {
            throw std::out_of_range("argmap::at: " + std::string(name));
        }
        return *found;
    }

  private:
    static constexpr std::size_t inlinecells = 4;
    variable* first[inlinecells] = {};
    std::vector<variable*> rest;
    std::size_t used = 0;

    variable* const& slot(std::size_t index) const {
        return index < inlinecells ? first[index] : rest[index - inlinecells];
    }
    variable*& slot(std::size_t index) {
        return index < inlinecells ? first[index] : rest[index - inlinecells];
    }
    bool indexof(std::string_view name, std::size_t& index) const {
        constexpr std::size_t prefix = 3;
        // "arg0" to "arg9", the names builtins ask for, at a glance.
        if (name.size() == prefix + 1 && name[0] == 'a' && name[1] == 'r' && name[2] == 'g' &&
            name[prefix] >= '0' && name[prefix] <= '9') {
            index = static_cast<std::size_t>(name[prefix] - '0');
            return index < used;
        }
        if (name.size() <= prefix || name[0] != 'a' || name[1] != 'r' || name[2] != 'g' ||
            (name[prefix] == '0' && name.size() > prefix + 1) || name.size() > prefix + maxdigits) {
            return false;
        }
        index = 0;
        for (std::size_t at = prefix; at < name.size(); ++at) {
            if (name[at] < '0' || name[at] > '9') {
                return false;
            }
            index = index * 10 + static_cast<std::size_t>(name[at] - '0');
        }
        return index < used;
    }
    // More digits than any count of arguments has.
    static constexpr std::size_t maxdigits = 18;
};

} // namespace K4VM
