// Internal forms of the compiler's code generators. They consume their texts through
// std::string_view (constant time per character read) and append their bytes to the caller's
// list, so compiling stays linear in the size of the source; the functions of compiler.h are
// thin wrappers around them.
#pragma once

#include "compiler/compiler.h"
#include "vm/positions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace K4Compiler::internal {

using K4VM::opcode;
using K4VM::operandtag;

// The code a generator appends to: a byte list whose appends are inline. The generators
// append a byte or a few at a time, millions of times for a large program, and a
// std::vector's push_back is a call each time. Room grows by realloc, which moves a large
// block without copying it and touches none of the room not yet used.
class codelist {
  public:
    codelist() = default;
    codelist(codelist&& other) noexcept
        : store(std::move(other.store)), used(std::exchange(other.used, 0)),
          room(std::exchange(other.room, 0)) {}
    codelist& operator=(codelist&& other) noexcept {
        store = std::move(other.store);
        used = std::exchange(other.used, 0);
        room = std::exchange(other.room, 0);
        return *this;
    }
    ~codelist() = default;
    codelist(const codelist&) = delete;
    codelist& operator=(const codelist&) = delete;

    std::size_t size() const { return used; }
    bool empty() const { return used == 0; }
    byte* data() { return store.get(); }
    const byte* data() const { return store.get(); }
    byte* begin() { return data(); }
    byte* end() { return data() + used; }
    const byte* begin() const { return data(); }
    const byte* end() const { return data() + used; }
    byte& operator[](std::size_t i) { return data()[i]; }
    byte operator[](std::size_t i) const { return data()[i]; }
    void clear() { used = 0; }

    void push_back(byte b) {
        if (used == room) {
            grow(1);
        }
        data()[used++] = b;
    }
    // Makes the code `count` bytes longer; yields where they begin, for the caller to fill.
    byte* extend(std::size_t count) {
        if (room - used < count) {
            grow(count);
        }
        byte* const at = data() + used;
        used += count;
        return at;
    }
    // Appends `count` copies of `b`.
    void append(std::size_t count, byte b) {
        byte* const at = extend(count);
        for (std::size_t i = 0; i < count; ++i) {
            at[i] = b;
        }
    }
    // The code as a list of its own; this one is left empty, with no room.
    bytelist release();

  private:
    // Room for `count` more bytes at least, twice the room there was at least.
    void grow(std::size_t count);
    struct freer {
        void operator()(byte* bytes) const;
    };
    std::unique_ptr<byte, freer> store;
    std::size_t used = 0;
    std::size_t room = 0;
};

// The bytes `generate` appends for `args`, as a list of their own: the public functions of
// compiler.h are this over a generator.
template <typename Generate, typename... A>
bytelist generated(Generate generate, A&&... args) {
    codelist out;
    generate(out, std::forward<A>(args)...);
    return out.release();
}
// The same for a generator that consumes the front of its text: `target` keeps what it leaves.
template <typename Generate, typename... A>
bytelist consumed(Generate generate, std::string& target, A&&... args) {
    codelist out;
    std::string_view rest = target;
    generate(out, rest, std::forward<A>(args)...);
    target.erase(0, target.size() - rest.size());
    return out.release();
}

// A buffer lent from a pool for as long as it lives, and given back cleared with the memory it
// grew: the generators nest deeply and each needs its own lists (of code, tokens, places), and
// taking them from the pool instead of allocating them anew keeps compiling from spending its
// time in the allocator.
template <typename T>
class lent {
  public:
    lent() {
        if (!pool.empty()) {
            item = std::move(pool.back());
            pool.pop_back();
        }
    }
    ~lent() {
        item.clear();
        pool.push_back(std::move(item));
    }
    lent(const lent&) = delete;
    lent& operator=(const lent&) = delete;
    T& operator*() { return item; }
    T* operator->() { return &item; }

  private:
    // A static member rather than a static local: it is made before the program starts, so
    // the generators, which lend millions of times, do not test each time whether it is made.
    static inline std::vector<T> pool;
    T item;
};

// Appends `count` bytes from `bytes`: a short run byte by byte, a long one with memcpy.
inline void put(codelist& out, const byte* bytes, std::size_t count) {
    byte* const at = out.extend(count);
    if (count > 8) {
        std::memcpy(at, bytes, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        at[i] = bytes[i];
    }
}
// Appends `piece` (a code list or a byte list) to the end of `out`.
template <typename Code>
void append(codelist& out, const Code& piece) {
    put(out, piece.data(), piece.size());
}
// Appends an instruction byte.
inline void emit(codelist& out, opcode op) {
    out.push_back(op);
}
// Appends an instruction byte followed by an operand tag.
inline void emit(codelist& out, opcode op, operandtag tag) {
    out.push_back(op);
    out.push_back(tag);
}
// Appends the payload of a TAG_INT operand: four bytes, most significant first.
inline void emitint(codelist& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    const byte word[] = {static_cast<byte>(bits >> 24), static_cast<byte>(bits >> 16),
                         static_cast<byte>(bits >> 8), static_cast<byte>(bits)};
    put(out, word, 4);
}
// Appends the payload of a TAG_STRING operand: the text's bytes, then 0.
inline void emitstring(codelist& out, std::string_view text) {
    put(out, reinterpret_cast<const byte*>(text.data()), text.size());
    out.push_back(0);
}
// Appends `op` with a TAG_STRING operand holding `name`.
inline void emitname(codelist& out, opcode op, std::string_view name) {
    emit(out, op, K4VM::TAG_STRING);
    emitstring(out, name);
}
// Appends OP_PUSHCONST with a TAG_INT operand.
inline void emitpushint(codelist& out, std::int32_t value) {
    emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_INT);
    emitint(out, value);
}

// How a term that may be a number is written. Its characters alone give the kind: only digits
// and "-" an integer, only digits, "-" and "." (at least one) a real, anything else none. A
// literal of its kind is well formed with "-" at most once, in front, at least one digit and,
// in a real, exactly one ".".
enum class numeral { none, integer, real };
struct numbershape {
    numeral kind;
    bool wellformed;
};
numbershape shapeofnumber(std::string_view text);
// True when `value` is finite and its whole part (truncated toward zero) is a 32-bit integer,
// as the whole part of a TAG_FLOAT payload must be.
bool wholepartfits(float value);
// The two words of the TAG_FLOAT payload of `value`, whose whole part fits.
struct floatwords {
    std::int32_t whole;
    std::int32_t digit;
};
floatwords floatpayload(float value);

// Reports a compile error: "<construct>: <problem>: "<text>"", the text cut after its first
// 120 characters (then followed by "..."). Does not return.
[[noreturn]] void fail(std::string_view construct, std::string_view problem, std::string_view text);
// The same, placed at the character `parsedindex` of the text the tokenizer is cutting.
[[noreturn]] void failat(std::string_view construct, std::string_view problem,
                         std::string_view text, std::size_t parsedindex);

// While alive: `whole` is the text reports of the expression being read show, unless an
// enclosing expression is being read already (then that one is shown).
class readingexpression {
  public:
    explicit readingexpression(std::string_view whole);
    ~readingexpression();
    readingexpression(const readingexpression&) = delete;
    readingexpression& operator=(const readingexpression&) = delete;

  private:
    std::string_view saved;
};
// The text of the outermost expression being read, or `fallback` when none is.
std::string_view shownexpression(std::string_view fallback);

// The reading of expressions. Blanks (space, tab, line feed, carriage return) may stand
// anywhere inside brackets; brackets of every kind nest, and a double-quoted text holds its
// characters whatever they are.
namespace characters {
// What a character is to the reading of expressions, one bit for each kind.
enum : std::uint8_t {
    blank = 1,     // space, tab, line feed, carriage return
    ender = 2,     // a closing bracket, a comma or a colon: where an expression ends
    operation = 4, // + - * / and ! (also of a word !!name!)
    opener = 8,    // ( [ { " $: what begins a group, key, literal, text or call
};
constexpr std::array<std::uint8_t, 256> kinds = [] {
    std::array<std::uint8_t, 256> out{};
    const auto mark = [&](const char* chars, std::uint8_t kind) {
        for (; *chars != 0; ++chars) {
            out[static_cast<unsigned char>(*chars)] |= kind;
        }
    };
    mark(" \t\n\r", blank);
    mark(")]},:", ender);
    mark("+-*/!", operation);
    mark("([{\"$", opener);
    return out;
}();
inline bool is(char c, std::uint8_t kind) {
    return (kinds[static_cast<unsigned char>(c)] & kind) != 0;
}
} // namespace characters

inline bool isblankspace(char c) {
    return characters::is(c, characters::blank);
}
inline void skipblanks(std::string_view& target) {
    std::size_t pos = 0;
    while (pos < target.size() && isblankspace(target[pos])) {
        ++pos;
    }
    target.remove_prefix(pos);
}
// A closing bracket, a comma or a colon: where an expression ends.
inline bool endsexpression(char c) {
    return characters::is(c, characters::ender);
}
// The characters that begin an operator: + - * / and ! (also of a word !!name!).
inline bool isoperatorchar(char c) {
    return characters::is(c, characters::operation);
}
// The characters of a name or of a number literal: any but those above.
inline bool isnamechar(char c) {
    return characters::kinds[static_cast<unsigned char>(c)] == 0;
}
// Takes the run of name characters off the front of `target`.
inline std::string_view namerun(std::string_view& target) {
    std::size_t pos = 0;
    while (pos < target.size() && isnamechar(target[pos])) {
        ++pos;
    }
    const std::string_view run = target.substr(0, pos);
    target.remove_prefix(pos);
    return run;
}
// `target` begins with a double quote: takes the whole text literal off its front and yields
// its characters, escapes resolved.
std::string textliteral(std::string_view& target);
// Takes `closer`, which closes `opener`, off the front of `target`; anything else there is
// reported: a bracket of the wrong kind, an unexpected character, or nothing left.
void expect(std::string_view& target, char closer, char opener, std::string_view construct);

// The tokenizer's lines as views into the text it cut: every token, line after line, and for
// each line the index in `tokens` just after its last token. parse() is this with copies.
struct tokenviews {
    std::vector<std::string_view> tokens;
    std::vector<std::size_t> lineends;
    void clear() {
        tokens.clear();
        lineends.clear();
    }
};
void cutlines(std::string_view target, int debug, tokenviews& out);

// Turns round the order of the blocks of `out` that begin at `starts` (in increasing order;
// the last block runs to the end of `out`).
void reverseblocks(codelist& out, const std::vector<std::size_t>& starts);
// Reads items separated by commas up to `closer` (0: up to the end of `target`), the closer
// taken too, and appends the code of every item's expression, last item first, so the first
// item's value ends on top. A comma may follow the last item; an empty item elsewhere is
// reported. Yields the number of items. `construct` names the list or call in reports.
std::int32_t itemsreversed(codelist& out, std::string_view& target, char closer, char opener,
                           std::string_view construct);

// How deeply terms may nest inside terms (groups, literals, calls, keys): deeper source is
// reported instead of exhausting the compiler's own stack.
constexpr int maxtermdepth = 256;
// How deeply blocks may nest inside blocks (statement blocks, function bodies, modules pulled
// in by `also`): deeper source is reported instead of exhausting the compiler's own stack.
constexpr int maxblockdepth = 256;
// How many bytes a program may compile to. Code can grow much faster than its source: a
// packed body takes two bytes for every byte of code, so each nested block doubles the code
// inside it, and a copy ("%") of a group compiles the group twice. Growth beyond this is
// reported instead of exhausting memory. This is the default of codebound().
constexpr std::size_t maxcodesize = std::size_t{1} << 25;
// Reports `out` once it holds more than codebound() bytes; `construct` and `text` name what
// was being compiled.
// The bound that codebound() yields.
extern std::size_t boundofcode;
[[noreturn]] void codetoolong(std::string_view construct, std::string_view text);
inline void checksize(const codelist& out, std::string_view construct, std::string_view text) {
    if (out.size() > boundofcode) {
        codetoolong(construct, text);
    }
}
// The same for the code of an expression, whose report shows the expression being read.
inline void checkexpressionsize(const codelist& out, std::string_view construct,
                                std::string_view target) {
    if (out.size() > boundofcode) {
        codetoolong(construct, shownexpression(target));
    }
}

// compileexpression: consumes one expression from the front of `target`: terms joined by
// operators, up to a closing bracket, a comma, a colon or the end, which stays in `target`.
void expression(codelist& out, std::string_view& target);
// The code of an expression that must take the whole of `target`; `construct` names it in
// reports.
void wholeexpression(codelist& out, std::string_view target, std::string_view construct);
// Reports what is left of an expression's text once the expression has been read: a closing
// bracket with nothing open, or a comma or colon where none belongs.
void expectend(std::string_view target, std::string_view construct);
// `target` begins with an opening bracket: consumes it, the expression inside and `closer`,
// and writes the expression's code. An empty pair of brackets is reported with `empty`.
void enclosed(codelist& out, std::string_view& target, char closer, std::string_view construct,
              std::string_view empty);
// Consumes one term (a name, literal, group, call or copy, with its keys and argument lists).
void readterm(codelist& out, std::string_view& target);
// handlerawget: the code that pushes the value of the term `target`, which it takes whole.
void term(codelist& out, std::string_view target);
// The code of a name literal or number term: a load, or a constant (`target` is a name or
// number run, with its sigil).
void nameterm(codelist& out, std::string_view& target);
// Consumes the keys and argument lists that follow a value already pushed.
void postfix(codelist& out, std::string_view& target);
// handlegetattribute: consumes a bracket chain from the front of `target`.
void attributechain(codelist& out, std::string_view& target);
// handlegointo: consumes a bracket chain, entering every key.
void gointo(codelist& out, std::string_view& target, int& wentin);
// handlerawset: the store of an assignment.
void rawset(codelist& out, std::string_view name, std::string_view val, bool setval, int type);
// handlefunccall: consumes a dollar call from the front of `target`.
void funccall(codelist& out, std::string_view& target);
// A statement that begins with a dollar call: an expression, which may be followed by one
// surplus ")".
void callstatement(codelist& out, std::string_view target);
// handlemodernfunccall: consumes the argument list and writes the call of a callee already
// pushed; nothing when `target` does not begin with "(".
void modernfunccall(codelist& out, std::string_view& target);
// compilelist and compiledict: the text between the braces, after the marker.
// Each consumes the items up to `closer` (0: to the end of `target`) and the closer.
void list(codelist& out, std::string_view& target, char closer);
void dict(codelist& out, std::string_view& target, char closer);
// bytestooperand: the packed body of `body`; an empty body packs one OP_NOP.
void pack(codelist& out, const codelist& body, bool autoend);
// compilefunc: the packed body of a function with the parameter text `args`; `name` is the
// function's name as source positions show it.
void func(codelist& out, std::string_view code, std::string_view args, std::string_view name = {});
// compilecode: the statements of a program or block text.
void code(codelist& out, std::string_view target, int type);

// Source positions recorded beside the code while compileprogram runs: where each statement's
// code begins, for the program and for every packed body, and which text and line it came
// from. Each scope below does nothing when no program is being compiled with a position map,
// and none of them changes a byte of the code.
namespace record {

// Where a statement stands in the text being compiled.
struct place {
    const codelist* out; // the byte list its code goes to
    std::uint32_t source;
    std::uint32_t start;
    std::uint32_t length;
};

// While alive: the statement whose first and last tokens are `first` and `last` (views into
// the text being compiled) is being compiled, its code appended to `out`. It is the statement
// that a compile error names.
class statement {
  public:
    statement(const codelist& code, std::string_view first, std::string_view last);
    ~statement();
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

  private:
    const codelist* out;
    place own{};
    const place* previous;
    bool recorded = false;
    std::size_t firstentry = 0;
};

// While alive: a block or function body is being compiled, to be packed into a TAG_FUNC
// operand that begins at the end of `parent`. `begin` says where its code is gathered (code
// of the body taken before it, such as a while's condition, counts toward its offsets), and
// `headed` records the running statement at the body's start (the condition of a while, the
// parameters of a def). `close` is called once the operand is packed into `parent`.
class body {
  public:
    body(const codelist& parent, K4VM::bodykind kind, std::string name);
    ~body();
    body(const body&) = delete;
    body& operator=(const body&) = delete;
    void begin(const codelist& code, bool headed);
    void close(const codelist& parent);

  private:
    std::uint32_t index = K4VM::positionmap::none;
    std::size_t operandstart = 0;
    std::uint32_t savedbody = K4VM::positionmap::none;
    const codelist* savedout = nullptr;
    std::size_t savedbase = 0;
};

// While alive: the code comes from the module text `text`, named `name` in reports. `text()`
// is the text to compile: a view into the recorded copy when recording, else `text` itself.
class module {
  public:
    module(std::string name, std::string_view text);
    ~module();
    module(const module&) = delete;
    module& operator=(const module&) = delete;
    std::string_view text() const { return view; }

  private:
    std::string_view view;
    std::uint32_t savedsource = 0;
    std::string_view savedtext;
};

// While alive: a class body named `name` is being compiled (methods are named after it).
class classbody {
  public:
    explicit classbody(std::string_view name);
    ~classbody();
    classbody(const classbody&) = delete;
    classbody& operator=(const classbody&) = delete;

  private:
    std::string saved;
};

// While alive: the tokenizer cuts `text` (a view into the text being compiled).
class parsing {
  public:
    explicit parsing(std::string_view text);
    ~parsing();
    parsing(const parsing&) = delete;
    parsing& operator=(const parsing&) = delete;

  private:
    std::string_view saved;
};

// `code` is about to take the code of `count` more statements at most: room for their places.
void expectstatements(const codelist& code, std::size_t count);

// The name a def gives its function: "name", or "class.name" in the body of a class
// (`type` above 0).
std::string functionname(std::string_view name, int type);

// Writes "  at " and the place of the statement being compiled on `out`, when it is known.
void writestatement(std::ostream& out);
// Writes "  at " and the line of the character at `index` of the text being cut by the
// tokenizer, when it is known.
void writeparsed(std::ostream& out, std::size_t index);

} // namespace record

} // namespace K4Compiler::internal
