// The machine's stacks: a stack over a plain container that the code walking it (reports,
// traces, the collector's roots) reads in place, bottom first, like any sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace K4VM {

// Counts the changes in size of the stacks that give the machine its shape: the code, object
// scope, map and call stacks (`Shaping`). While it stays the same, none of them has grown or
// shrunk, so the run loop need not look at them again before the next instruction.
inline std::uint64_t shapechanges = 0;

// Pushed and popped at the top (the container's back); iterated and indexed bottom first.
// `Container` is any sequence with push_back, pop_back, back and random access.
template <typename T, typename Container = std::vector<T>, bool Shaping = false>
class stackof {
  public:
    using container_type = Container;
    using value_type = T;
    using const_iterator = typename Container::const_iterator;
    using const_reverse_iterator = typename Container::const_reverse_iterator;

    stackof() = default;
    stackof(const stackof& other) : items(other.items) {}
    // The stack moved from is left empty: a change of its size.
    stackof(stackof&& other) noexcept : items(std::move(other.items)) { changed(); }
    stackof& operator=(const stackof& other) {
        items = other.items;
        changed();
        return *this;
    }
    stackof& operator=(stackof&& other) noexcept {
        items = std::move(other.items);
        changed();
        return *this;
    }
    ~stackof() = default;

    bool empty() const { return items.empty(); }
    std::size_t size() const { return items.size(); }
    T& top() { return items.back(); }
    const T& top() const { return items.back(); }
    void push(const T& item) {
        items.push_back(item);
        changed();
    }
    void push(T&& item) {
        items.push_back(std::move(item));
        changed();
    }
    // Pushes an item made in place from `args`.
    template <typename... A>
    T& emplace(A&&... args) {
        T& made = items.emplace_back(std::forward<A>(args)...);
        changed();
        return made;
    }
    void pop() {
        items.pop_back();
        changed();
    }
    void clear() {
        items.clear();
        changed();
    }

    // The item `index` places above the bottom.
    T& operator[](std::size_t index) { return items[index]; }
    const T& operator[](std::size_t index) const { return items[index]; }
    const T& bottom() const { return items.front(); }
    const_iterator begin() const { return items.begin(); }
    const_iterator end() const { return items.end(); }
    const_reverse_iterator rbegin() const { return items.rbegin(); }
    const_reverse_iterator rend() const { return items.rend(); }

  private:
    Container items;

    static void changed() {
        if constexpr (Shaping) {
            ++shapechanges;
        }
    }
};

} // namespace K4VM
