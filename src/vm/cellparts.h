// The parts a cell is built from, chosen so that a cell stays small: texts that many cells
// share (kind tags, object names) as one pointer to an interned copy, and containers most cells
// never use (attributes, dict entries, list elements, code, host params) allocated only once
// something is stored in them. Both read and assign like the std::string or container they
// stand for.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

namespace K4VM {

// A text from a small set that many cells share. Assigning interns the text (once per distinct
// text, for the life of the process), so copying and comparing cost one pointer; the kind tags
// intern to themselves, which makes testing a cell's kind a pointer comparison.
class sharedtext {
  public:
    explicit sharedtext(const std::string& initial) : text(intern(initial)) {}
    // The empty text, and the name of a cell nobody named.
    static sharedtext none() { return sharedtext(&notextvalue); }
    static sharedtext unnamed() { return sharedtext(&unnamedvalue); }
    sharedtext& operator=(const std::string& value) {
        text = intern(value);
        return *this;
    }
    sharedtext& operator=(const char* value) { return *this = std::string(value); }

    const std::string& str() const { return *text; }
    bool empty() const { return text->empty(); }
    operator const std::string&() const { return *text; }
    // True when the text is the interned `known` itself (a kind tag constant).
    bool is(const std::string& known) const { return text == &known; }

    friend bool operator==(const sharedtext& a, const sharedtext& b) { return a.text == b.text; }
    friend bool operator!=(const sharedtext& a, const sharedtext& b) { return a.text != b.text; }
    friend bool operator==(const sharedtext& a, const std::string& b) {
        return a.text == &b || *a.text == b;
    }
    friend bool operator!=(const sharedtext& a, const std::string& b) { return !(a == b); }
    friend bool operator==(const std::string& a, const sharedtext& b) { return b == a; }
    friend bool operator!=(const std::string& a, const sharedtext& b) { return !(b == a); }
    friend bool operator==(const sharedtext& a, const char* b) { return *a.text == b; }
    friend bool operator!=(const sharedtext& a, const char* b) { return *a.text != b; }
    friend std::string operator+(const std::string& a, const sharedtext& b) { return a + *b.text; }
    friend std::string operator+(const char* a, const sharedtext& b) { return a + *b.text; }
    friend std::ostream& operator<<(std::ostream& out, const sharedtext& t) {
        return out << *t.text;
    }

  private:
    const std::string* text;
    explicit sharedtext(const std::string* interned) : text(interned) {}
    static const std::string* intern(const std::string& value);
    static const std::string notextvalue;
    static const std::string unnamedvalue;
};

// A container that takes no room until something is stored in it. Reading an empty part
// (find, count, size, iteration, at) allocates nothing; anything that may store allocates.
template <typename T>
class lazypart {
  public:
    lazypart() = default;
    lazypart(const lazypart& other) : part(copyof(other)) {}
    lazypart(lazypart&&) noexcept = default;
    lazypart& operator=(const lazypart& other) {
        if (this != &other) {
            part = copyof(other);
        }
        return *this;
    }
    lazypart& operator=(lazypart&&) noexcept = default;
    lazypart& operator=(T value) {
        part = std::make_unique<T>(std::move(value));
        return *this;
    }
    ~lazypart() = default;

    // The container itself: allocated on first use for writing.
    T& get() {
        if (!part) {
            part = std::make_unique<T>();
        }
        return *part;
    }
    const T& get() const { return part ? *part : none(); }
    operator T&() { return get(); }
    operator const T&() const { return get(); }

    bool empty() const { return !part || part->empty(); }
    auto size() const { return part ? part->size() : none().size(); }

    // Templates, so that a part without iterators (the code stack) is not taken for a range.
    template <typename U = T>
    auto begin() -> decltype(std::declval<U&>().begin()) {
        return part ? part->begin() : spare().begin();
    }
    template <typename U = T>
    auto end() -> decltype(std::declval<U&>().end()) {
        return part ? part->end() : spare().end();
    }
    template <typename U = T>
    auto begin() const -> decltype(std::declval<const U&>().begin()) {
        return get().begin();
    }
    template <typename U = T>
    auto end() const -> decltype(std::declval<const U&>().end()) {
        return get().end();
    }

    template <typename K>
    auto find(const K& key) {
        return part ? part->find(key) : spare().find(key);
    }
    template <typename K>
    auto find(const K& key) const {
        return get().find(key);
    }
    template <typename K>
    auto count(const K& key) const {
        return get().count(key);
    }
    template <typename K>
    decltype(auto) at(const K& key) const {
        return get().at(keyof(key));
    }
    template <typename K>
    decltype(auto) at(const K& key) {
        return get().at(keyof(key));
    }
    template <typename K>
    decltype(auto) operator[](K&& key) {
        return get()[keyof(std::forward<K>(key))];
    }
    template <typename K>
    decltype(auto) operator[](const K& key) const {
        return get()[key];
    }
    template <typename... A>
    decltype(auto) emplace(A&&... args) {
        return get().emplace(std::forward<A>(args)...);
    }
    template <typename... A>
    decltype(auto) insert(A&&... args) {
        return get().insert(std::forward<A>(args)...);
    }
    template <typename K>
    decltype(auto) erase(K&& key) {
        return get().erase(std::forward<K>(key));
    }
    template <typename... A>
    decltype(auto) erase(A&&... args) {
        return get().erase(std::forward<A>(args)...);
    }
    void clear() {
        if (part) {
            part->clear();
        }
    }
    void swap(T& other) { get().swap(other); }

    // Sequences and the code stack.
    template <typename V>
    void push_back(V&& value) {
        get().push_back(std::forward<V>(value));
    }
    template <typename V>
    void push(V&& value) {
        get().push(std::forward<V>(value));
    }
    void pop() { get().pop(); }
    decltype(auto) top() const { return get().top(); }
    decltype(auto) back() const { return get().back(); }
    decltype(auto) front() const { return get().front(); }

    friend bool operator==(const lazypart& a, const lazypart& b) { return a.get() == b.get(); }
    friend bool operator!=(const lazypart& a, const lazypart& b) { return !(a == b); }
    friend bool operator==(const lazypart& a, const T& b) { return a.get() == b; }
    friend bool operator==(const T& a, const lazypart& b) { return a == b.get(); }

  private:
    std::unique_ptr<T> part;

    // An index into a sequence is a size; a key of a map stays as it is.
    template <typename K>
    static decltype(auto) keyof(K&& key) {
        if constexpr (std::is_integral_v<std::decay_t<K>>) {
            return static_cast<typename T::size_type>(key);
        } else {
            return std::forward<K>(key);
        }
    }

    static std::unique_ptr<T> copyof(const lazypart& other) {
        return other.empty() ? nullptr : std::make_unique<T>(*other.part);
    }
    static const T& none() {
        static const T empty;
        return empty;
    }
    // The iterators of an empty part come from here; nothing is ever stored in it.
    static T& spare() {
        static T empty;
        return empty;
    }
};

} // namespace K4VM
