// The parts a cell is built from, chosen so that a cell stays small: texts that many cells
// share (kind tags, object names) as one pointer to an interned copy, a text of its own behind
// one pointer that is allocated only when a text is stored, and the parts most cells never use
// (name, attributes, dict entries, list elements, code, host function and params) together in
// one block behind one pointer, allocated only once one of them is set. Each reads and assigns
// like the std::string or container it stands for; reading one that is not there allocates
// nothing.
#pragma once

#include "pool.h"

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
    // Assigns a kind tag constant, which interns to itself, without looking it up.
    void settag(const std::string& tag) { text = &tag; }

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

// One object of type B behind one pointer, made on first use for writing. Copying a cell
// copies the object (when there is one).
template <typename B>
class lazyblock {
  public:
    lazyblock() = default;
    lazyblock(const lazyblock& other) : block(copyof(other)) {}
    lazyblock(lazyblock&&) noexcept = default;
    lazyblock& operator=(const lazyblock& other) {
        if (this != &other) {
            block = copyof(other);
        }
        return *this;
    }
    lazyblock& operator=(lazyblock&&) noexcept = default;
    ~lazyblock() = default;

    // The object, or null when none was made.
    const B* peek() const { return block.get(); }
    B* peek() { return block.get(); }
    // The object, made now if there is none.
    B& get() {
        if (!block) {
            block = makepooled<B>();
        }
        return *block;
    }

  private:
    pooledptr<B> block;

    static pooledptr<B> copyof(const lazyblock& other) {
        return other.block ? makepooled<B>(*other.block) : nullptr;
    }
};

// A cell's own text. Most cells hold none, so it takes one pointer until a text is stored. The
// copies of a cell share its text until one of them changes or replaces it, so that copying a
// long text (as reading a text variable does) costs a count instead of the characters.
class lazytext {
  public:
    lazytext() = default;
    lazytext(const lazytext& other) noexcept : text(other.text) { retain(); }
    lazytext(lazytext&& other) noexcept : text(other.text) { other.text = nullptr; }
    lazytext& operator=(const lazytext& other) noexcept {
        if (text != other.text) {
            release();
            text = other.text;
            retain();
        }
        return *this;
    }
    lazytext& operator=(lazytext&& other) noexcept {
        if (this != &other) {
            release();
            text = other.text;
            other.text = nullptr;
        }
        return *this;
    }
    ~lazytext() { release(); }

    const std::string& str() const { return text != nullptr ? text->value : none(); }
    operator const std::string&() const { return str(); }
    // The text for changing in place, the cell's own from now on.
    std::string& edit() {
        if (text == nullptr) {
            text = made(std::string());
        } else if (text->owners > 1) {
            unshare(std::string(text->value));
        }
        return text->value;
    }
    lazytext& operator=(std::string value) {
        if (text != nullptr && text->owners > 1) {
            unshare(std::move(value));
        } else if (!value.empty() || text != nullptr) {
            edit() = std::move(value);
        }
        return *this;
    }

    bool empty() const { return str().empty(); }
    std::size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    // Whether a text block was made, for the memory accounting.
    bool allocated() const { return text != nullptr; }

    friend bool operator==(const lazytext& a, const lazytext& b) { return a.str() == b.str(); }
    friend bool operator==(const lazytext& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const lazytext& a, const char* b) { return a.str() == b; }
    friend bool operator<(const lazytext& a, const lazytext& b) { return a.str() < b.str(); }
    friend std::string operator+(const lazytext& a, const lazytext& b) { return a.str() + b.str(); }
    friend std::ostream& operator<<(std::ostream& out, const lazytext& t) { return out << t.str(); }

  private:
    struct shared {
        std::size_t owners;
        std::string value;
    };
    shared* text = nullptr;

    void retain() noexcept {
        if (text != nullptr) {
            ++text->owners;
        }
    }
    void release() noexcept {
        if (text != nullptr && --text->owners == 0) {
            text->~shared();
            pool::give(text, sizeof(shared));
        }
        text = nullptr;
    }
    static shared* made(std::string value) {
        return new (pool::take(sizeof(shared))) shared{1, std::move(value)};
    }
    // Leaves the shared text to its other owners and holds `value` alone.
    void unshare(std::string value) {
        shared* own = made(std::move(value));
        --text->owners;
        text = own;
    }
    static const std::string& none() {
        static const std::string empty;
        return empty;
    }
};

// One container T, a member of a cell's block B of rarely used parts, read and written in place
// of the container: reading an absent block (find, count, size, iteration, at) sees an empty
// container and allocates nothing; anything that may store makes the block.
template <typename B, typename T>
class partview {
  public:
    partview(lazyblock<B>& parts, T B::*which) : block(parts), member(which) {}

    // The container for writing: the block is made now if there is none.
    T& get() { return block.get().*member; }
    const T& read() const { return block.peek() != nullptr ? block.peek()->*member : none(); }
    operator const T&() const { return read(); }
    partview& operator=(T value) {
        get() = std::move(value);
        return *this;
    }

    bool empty() const { return read().empty(); }
    auto size() const { return read().size(); }

    // Templates, so that a part without iterators (the code stack) is not taken for a range.
    template <typename U = T>
    auto begin() -> decltype(std::declval<U&>().begin()) {
        return present() ? mine().begin() : spare().begin();
    }
    template <typename U = T>
    auto end() -> decltype(std::declval<U&>().end()) {
        return present() ? mine().end() : spare().end();
    }
    template <typename U = T>
    auto begin() const -> decltype(std::declval<const U&>().begin()) {
        return read().begin();
    }
    template <typename U = T>
    auto end() const -> decltype(std::declval<const U&>().end()) {
        return read().end();
    }

    template <typename K>
    auto find(const K& key) {
        return present() ? mine().find(key) : spare().find(key);
    }
    template <typename K>
    auto count(const K& key) const {
        return read().count(key);
    }
    template <typename K>
    decltype(auto) at(const K& key) const {
        return read().at(keyof(key));
    }
    template <typename K>
    decltype(auto) operator[](K&& key) {
        return get()[keyof(std::forward<K>(key))];
    }
    template <typename... A>
    decltype(auto) emplace(A&&... args) {
        return get().emplace(std::forward<A>(args)...);
    }
    template <typename... A>
    decltype(auto) insert(A&&... args) {
        return get().insert(std::forward<A>(args)...);
    }
    template <typename... A>
    decltype(auto) erase(A&&... args) {
        return get().erase(std::forward<A>(args)...);
    }
    void clear() {
        if (present()) {
            mine().clear();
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
    decltype(auto) top() const { return read().top(); }
    decltype(auto) back() const { return read().back(); }
    decltype(auto) front() const { return read().front(); }

    friend bool operator==(const partview& a, const T& b) { return a.read() == b; }
    friend bool operator==(const T& a, const partview& b) { return a == b.read(); }

  private:
    lazyblock<B>& block;
    T B::*member;

    bool present() const { return block.peek() != nullptr; }
    T& mine() { return block.peek()->*member; }

    // An index into a sequence is a size; a key of a map stays as it is.
    template <typename K>
    static decltype(auto) keyof(K&& key) {
        if constexpr (std::is_integral_v<std::decay_t<K>>) {
            return static_cast<typename T::size_type>(key);
        } else {
            return std::forward<K>(key);
        }
    }

    static const T& none() {
        static const T empty;
        return empty;
    }
    // The iterators of an absent part come from here; nothing is ever stored in it.
    static T& spare() {
        static T empty;
        return empty;
    }
};

} // namespace K4VM
