// The static check. Three steps: the bodies of the program are decoded (the program's, and
// every block and function body in its operands) and matched with their recorded positions;
// the bindings are gathered (which name holds which function, class or value); then every body
// is walked in the order it runs, with a model of the data stack whose entries say what is
// known of each value, and the findings are read off the walk.
#include "check.h"

#include "interpreter.h"
#include "lib/methods.h"
#include "lib/root.h"
#include "operandreader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace K4VM {

namespace {

constexpr std::uint32_t none = positionmap::none;
constexpr int nobody = -1;
// No name: an operand without a text, a value loaded from no local.
constexpr int noname = -1;
// No object: the current object, or one reached by a computed key. An object entered by a
// name is the number 2 * name for a local, 2 * name + 1 for a global.
constexpr int noobject = -1;

// Every text the pass meets gets a number of its own, so the walk compares and looks up
// numbers instead of texts.
class nametable {
  public:
    int intern(std::string_view text) {
        const std::uint64_t key = keyof(text);
        if (2 * (keys.size() + 1) > slots.size()) {
            grow();
        }
        const std::size_t mask = slots.size() - 1;
        std::size_t at = slotof(key) & mask;
        while (slots[at] != 0) {
            const auto id = static_cast<std::size_t>(slots[at] - 1);
            if (keys[id] == key && lengths[id] == text.size() &&
                (text.size() <= 8 || texts[id] == text)) {
                return static_cast<int>(id);
            }
            at = (at + 1) & mask;
        }
        texts.emplace_back(text);
        keys.push_back(key);
        lengths.push_back(text.size());
        slots[at] = static_cast<int>(keys.size());
        return static_cast<int>(keys.size() - 1);
    }
    // The number of a text of at most eight characters, given by its key (the text's bytes in
    // one number, see keyof) and its length; -1 when the text has none yet.
    int find(std::uint64_t key, std::size_t length) const {
        if (slots.empty()) {
            return -1;
        }
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = slotof(key) & mask; slots[at] != 0; at = (at + 1) & mask) {
            const auto id = static_cast<std::size_t>(slots[at] - 1);
            if (keys[id] == key && lengths[id] == length) {
                return static_cast<int>(id);
            }
        }
        return -1;
    }
    const std::string& text(int id) const { return texts[static_cast<std::size_t>(id)]; }
    std::size_t size() const { return texts.size(); }

  private:
    // Open addressing over a key of each text: a text of at most eight characters (most names)
    // is its own key, its bytes in one number, so two of the same length are equal when their
    // keys are (operand texts hold no 0); a longer one's key is its FNV-1a hash. Each slot
    // holds a number plus one, or 0 when free.
    static std::uint64_t keyof(std::string_view text) {
        std::uint64_t key = 0;
        if (text.size() <= 8) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                key |= std::uint64_t{static_cast<byte>(text[i])} << (8 * i);
            }
            return key;
        }
        key = codehashstart;
        for (const char c : text) {
            key = codehashstep(key, static_cast<byte>(c));
        }
        return key;
    }
    // Every bit of the key moves the low bits a slot is taken from.
    static std::size_t slotof(std::uint64_t key) {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return static_cast<std::size_t>(key);
    }
    void grow() {
        std::vector<int> larger(slots.empty() ? 256 : 2 * slots.size(), 0);
        const std::size_t mask = larger.size() - 1;
        for (std::size_t id = 0; id < keys.size(); ++id) {
            std::size_t at = slotof(keys[id]) & mask;
            while (larger[at] != 0) {
                at = (at + 1) & mask;
            }
            larger[at] = static_cast<int>(id + 1);
        }
        slots.swap(larger);
    }
    std::deque<std::string> texts;
    std::vector<std::uint64_t> keys;  // by number
    std::vector<std::size_t> lengths; // by number: the probes compare them without the texts
    std::vector<int> slots;
};

// A flag or number for each name; names numbered after the table was sized read as `absent`.
template <typename T>
T byname(const std::vector<T>& table, int id, T absent) {
    return id >= 0 && static_cast<std::size_t>(id) < table.size()
               ? table[static_cast<std::size_t>(id)]
               : absent;
}

// ---------------------------------------------------------------------------------------------
// Decoding.

// A body's bytes as the operand walk reads them, first byte first.
// A body is read where it stands in the program: the code bytes of a packed body are every
// second byte of its operand, so a body nested in a body nested in the program has its
// bytes at every fourth byte, and so on. `base` is its first byte, `stride` the distance
// from one to the next.
struct bodybytes {
    const byte* base = nullptr;
    std::size_t stride = 1;
    std::size_t length = 0;
    byte operator[](std::size_t i) const { return base[i * stride]; }
};

struct cursor {
    bodybytes bytes;
    std::size_t pos = 0;
    bool empty() const { return pos >= bytes.length; }
    std::size_t size() const { return bytes.length - pos; }
    byte top() const { return bytes[pos]; }
    void pop() { ++pos; }
};

// What the pass keeps of an operand: the tag of the operand itself, its text, and how many
// values TAG_STACKTOP parts take anywhere inside it. The bytes of a function body it is go
// to the decoder apart.
struct operandfacts {
    bool present = false;
    byte tag = 0;
    bool broken = false;
    std::int32_t integer = 0;
    int text = noname;
    int stacktops = 0;
};

// Builds operandfacts; node 0 is the operand itself, node 1 anything nested in it.
struct factbuilder {
    using node = int;
    operandfacts& out;
    nametable& names;
    std::string& text;    // the bytes of a TAG_STRING operand
    std::string& scratch; // the texts nested in it

    bool enter(node, int depth) {
        if (depth >= maxoperanddepth) {
            out.broken = true;
            return false;
        }
        return true;
    }
    void mark(node n, byte tag) {
        if (n == 0) {
            out.present = true;
            out.tag = tag;
        }
    }
    void integer(node n, std::int32_t value) {
        mark(n, TAG_INT);
        if (n == 0) {
            out.integer = value;
        }
    }
    void real(node n, float) { mark(n, TAG_FLOAT); }
    void object(node n) { mark(n, TAG_CLASS); }
    std::string& begintext(node n) {
        std::string& into = n == 0 ? text : scratch;
        into.clear();
        return into;
    }
    void endtext(node n) {
        if (n == 0) {
            out.text = names.intern(text);
        }
        mark(n, TAG_STRING);
    }
    void begincollection(node n, bool isdict) { mark(n, isdict ? TAG_DICT : TAG_LIST); }
    node entry(node, bool) { return 1; }
    void element(node, node) {}
    node value(node) { return 1; }
    void pair(node, node, node) {}
    void endcollection(node) {}
    void beginbody(node n) { mark(n, TAG_FUNC); }
    // The decoder reads a body that is the operand itself (plainoperand, unpackbody): the
    // builder sees only bodies nested in lists and dicts, whose bytes the pass does not keep.
    void bodybyte(node, byte) {}
    void endbody(node) {}
    bool stacktop(node n) {
        mark(n, TAG_STACKTOP);
        ++out.stacktops;
        return true;
    }
    void truncated(node, truncation) { out.broken = true; }
    void badtag(node, byte) { out.broken = true; }
};

// Whether one of the flags in the eight bytes at `bytes` is 0: the bytes of a packed body
// (`stride` 1) or of one packed inside a packed body (`stride` 2), whose flags stand every
// second or every fourth byte from `bytes` on. Each flag is taken into a lane of its own,
// wide enough that subtracting 1 from a lane borrows into its top bit only when the lane is 0.
bool zeroflag(const byte* bytes, std::size_t stride) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word >>= 8 * (2 * stride - 1); // the byte at the lowest address of each lane, at its bottom
#endif
    const std::uint64_t low = stride == 1 ? 0x0001000100010001ULL : 0x0000000100000001ULL;
    const std::uint64_t lanes = word & (low * 0xff);
    const std::uint64_t top = low << (16 * stride - 1);
    return ((lanes - low) & ~lanes & top) != 0;
}

// The code bytes of a TAG_FUNC operand whose tag `at` has taken: the (flag, code byte) pairs
// up to the pair whose flag is 0, as the operand walk reads them. False when the code ends
// first.
bool unpackbody(cursor& at, bodybytes& out) {
    const std::size_t pairs = at.size() / 2; // that are whole
    const std::size_t step = 2 * at.bytes.stride;
    const byte* flag = at.bytes.base + at.pos * at.bytes.stride;
    std::size_t count = 0;
    if (at.bytes.stride <= 2) {
        // The bodies in the program's code and in theirs hold most of the bytes: their flags
        // are tested a word at a time, up to the word that holds a 0 flag.
        // A word (or sixteen bytes) is read only where all of its bytes lie within the code: the
        // bytes of `left` positions of a body packed inside another span (left - 1) * stride + 1.
        const std::size_t perword = 4 / at.bytes.stride;
        auto fits = [&](std::size_t bytes) {
            const std::size_t left = at.size() - 2 * count;
            return (left - 1) * at.bytes.stride + 1 >= bytes;
        };
        auto wordfits = [&] { return fits(sizeof(std::uint64_t)); };
#if defined(__SSE2__)
        // Sixteen bytes at once where the machine can: the flags are the bytes at every second
        // (or fourth) position of each sixteen.
        const int flagbits = at.bytes.stride == 1 ? 0x5555 : 0x1111;
        const std::size_t perchunk = 2 * perword;
        while (count + perchunk <= pairs && fits(16)) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flag));
            const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128()));
            if ((zeros & flagbits) != 0) {
                break;
            }
            count += perchunk;
            flag += 16;
        }
#endif
        while (count + perword <= pairs && wordfits() && !zeroflag(flag, at.bytes.stride)) {
            count += perword;
            flag += 8;
        }
    }
    while (count < pairs && *flag != 0) {
        ++count;
        flag += step;
    }
    if (count == pairs) {
        return false;
    }
    ++count;
    out.base = at.bytes.base + (at.pos + 1) * at.bytes.stride;
    out.stride = 2 * at.bytes.stride;
    out.length = count;
    at.pos += 2 * count;
    return true;
}

// The codehash of each body, four at a time: every step of a hash waits on the one before,
// so hashing four side by side takes little longer than hashing one.
void codehashes(const std::vector<const bodybytes*>& lists, std::vector<std::uint64_t>& out) {
    out.assign(lists.size(), codehashstart);
    const auto hashfrom = [](const bodybytes& list, std::size_t from, std::uint64_t hash) {
        for (std::size_t i = from; i < list.length; ++i) {
            hash = codehashstep(hash, list[i]);
        }
        return hash;
    };
    std::size_t first = 0;
    for (; first + 4 <= lists.size(); first += 4) {
        const bodybytes& a = *lists[first];
        const bodybytes& b = *lists[first + 1];
        const bodybytes& c = *lists[first + 2];
        const bodybytes& d = *lists[first + 3];
        const std::size_t common = std::min({a.length, b.length, c.length, d.length});
        std::uint64_t ha = codehashstart;
        std::uint64_t hb = codehashstart;
        std::uint64_t hc = codehashstart;
        std::uint64_t hd = codehashstart;
        for (std::size_t i = 0; i < common; ++i) {
            ha = codehashstep(ha, a[i]);
            hb = codehashstep(hb, b[i]);
            hc = codehashstep(hc, c[i]);
            hd = codehashstep(hd, d[i]);
        }
        const std::uint64_t partial[] = {ha, hb, hc, hd};
        for (std::size_t k = 0; k < 4; ++k) {
            out[first + k] = hashfrom(*lists[first + k], common, partial[k]);
        }
    }
    for (; first < lists.size(); ++first) {
        out[first] = hashfrom(*lists[first], 0, codehashstart);
    }
}

// A TAG_STRING or TAG_INT operand, which most instructions that have one carry, read as the
// operand walk reads it but without a builder. False when the next operand is of another kind;
// else `whole` says whether the code held all of it.
bool plainoperand(cursor& at, operandfacts& out, nametable& names, std::string& buffer,
                  bool& whole) {
    const byte tag = at.top();
    if (tag == TAG_STRING) {
        const std::size_t left = at.size() - 1;
        std::size_t length = 0;
        // A text of at most eight characters (most names) is looked up by its bytes alone.
        std::uint64_t key = 0;
        for (byte c = 0; length < left && (c = at.bytes[at.pos + 1 + length]) != 0; ++length) {
            if (length < 8) {
                key |= std::uint64_t{c} << (8 * length);
            }
        }
        whole = length < left;
        const int known = whole && length <= 8 ? names.find(key, length) : -1;
        if (known >= 0) {
            out.text = known;
            out.present = true;
            out.tag = TAG_STRING;
            at.pos += length + 2;
        } else if (whole) {
            std::string_view text;
            if (at.bytes.stride == 1) {
                text = std::string_view(reinterpret_cast<const char*>(at.bytes.base + at.pos + 1),
                                        length);
            } else {
                buffer.resize(length);
                for (std::size_t i = 0; i < length; ++i) {
                    buffer[i] = static_cast<char>(at.bytes[at.pos + 1 + i]);
                }
                text = buffer;
            }
            out.text = names.intern(text);
            out.present = true;
            out.tag = TAG_STRING;
            at.pos += length + 2;
        }
        return true;
    }
    if (tag == TAG_INT) {
        whole = at.size() >= 5;
        if (whole) {
            std::uint32_t word = 0;
            for (std::size_t i = 1; i <= 4; ++i) {
                word = (word << 8) | at.bytes[at.pos + i];
            }
            out.integer = static_cast<std::int32_t>(word);
            out.present = true;
            out.tag = TAG_INT;
            at.pos += 5;
        }
        return true;
    }
    return false;
}

// What the pass keeps of one instruction. There are as many as the program has, so its
// operand's facts share one number: a TAG_INT operand's value, a TAG_STRING operand's text,
// or how many values the TAG_STACKTOP parts of any other operand take (none for the first two).
struct instruction {
    std::uint32_t offset = 0; // of the instruction byte in its body
    int child = nobody;       // the body its TAG_FUNC operand holds
    std::int32_t number = 0;
    byte op = 0;
    byte tag = 0;         // of its operand, when it has one
    bool present = false; // it has an operand

    void keep(const operandfacts& facts) {
        present = facts.present;
        tag = facts.tag;
        number = tag == TAG_INT ? facts.integer : tag == TAG_STRING ? facts.text : facts.stacktops;
    }
    std::int32_t integer() const { return number; }
    int name() const { return number; }
    int stacktops() const { return tag == TAG_INT || tag == TAG_STRING ? 0 : number; }
};

// A body's instructions, where the pass keeps them (see checker::keep).
struct instructions {
    const instruction* first = nullptr;
    std::size_t count = 0;
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const instruction& operator[](std::size_t i) const { return first[i]; }
    const instruction* begin() const { return first; }
    const instruction* end() const { return first + count; }
};

struct bodyinfo {
    bodykind kind = bodykind::program;
    std::uint32_t place = none; // in positionmap::bodies
    bodybytes bytes;            // in the program being checked
    instructions code;
    bool readable = true;       // every byte decoded
    bool placesinorder = false; // its recorded statements ascend by code offset
    int parent = nobody;
    std::size_t owner = 0; // the instruction of the parent that holds it
};

bool nametext(const instruction& in) {
    return in.present && in.tag == TAG_STRING;
}

// ---------------------------------------------------------------------------------------------
// Bindings.

struct functioninfo {
    int body = nobody;
    std::string name; // as positions name it ("f", "box.area"), else as it is stored
    std::vector<int> parameters;
    // What a call leaves: 0 or 1 when known, -1 while not known.
    int results = -1;
};

// A def or a class statement's store, and where it stands.
struct definition {
    int function = nobody;
    int body = nobody;
    std::size_t at = 0;   // the store instruction
    int scope = noobject; // the object it is stored in (noobject: the current object)
    char how = 'L';       // how it is stored: 'L' local, 'G' global, 'A' attribute
    int name = noname;
};

// How a name is stored across the program.
struct namestores {
    std::vector<int> functions; // defs
    int classes = 0;            // class statements
    int values = 0;             // every other store
};

// What the walk knows of a value on its model of the data stack.
struct value {
    enum class is : std::uint8_t { unknown, function, builtin, classobject, method, text };
    is what = is::unknown;
    bool certain = true; // false: a value assumed to be there (the result of an unknown call)
    int function = nobody;
    int results = 1;       // of a builtin function
    int name = noname;     // a text constant, a method's name
    int object = noobject; // a class object: how it was entered
    int owner = noobject;  // a method's object: the class, or noobject when not known
    int loaded = noname;   // the local it was loaded from
};

// One step of a body tree's walk, in the order the code runs, for the findings about spelled.
struct event {
    enum class is : std::uint8_t { call, load, store };
    is what = is::call;
    bool atroot = false;   // at the current object of the activation (no object entered)
    int function = nobody; // the callee
    int name = noname;
    int body = nobody;
    std::uint32_t offset = 0;
    // The locals the arguments were loaded from (noname where none): in the walk's list of
    // arguments, from `firstargument` on.
    std::uint32_t firstargument = 0;
    std::uint32_t argumentcount = 0;
};

// Lists kept end to end in one vector: the pass keeps one list for each function or part of
// the call graph, and a vector apiece would cost an allocation apiece. Items are added to the
// last list, which `close` ends; the lists are read by their number.
template <typename T>
class lists {
  public:
    struct range {
        const T* first;
        const T* last;
        const T* begin() const { return first; }
        const T* end() const { return last; }
        std::size_t size() const { return static_cast<std::size_t>(last - first); }
        const T& operator[](std::size_t i) const { return first[i]; }
    };
    void clear() {
        items.clear();
        ends.clear();
    }
    void add(const T& item) { items.push_back(item); }
    // Sorts the last list and drops its repeats.
    void makeascending() {
        const auto first = items.begin() + static_cast<std::ptrdiff_t>(openstart());
        std::sort(first, items.end());
        items.erase(std::unique(first, items.end()), items.end());
    }
    void close() { ends.push_back(items.size()); }
    std::size_t size() const { return ends.size(); }
    range operator[](std::size_t i) const {
        const std::size_t first = i == 0 ? 0 : ends[i - 1];
        return {items.data() + first, items.data() + ends[i]};
    }

  private:
    std::size_t openstart() const { return ends.empty() ? 0 : ends.back(); }
    std::vector<T> items;
    std::vector<std::size_t> ends;
};

struct placeref {
    std::uint32_t source = none;
    std::uint32_t start = 0;
};

class checker {
  public:
    checker(const positionmap& positions, const checkoptions& opts)
        : map(positions), options(opts) {
        for (const methodtable* table : builtintables()) {
            for (const kindmethod& row : *table) {
                auto known = builtinresults.find(row.name);
                if (known == builtinresults.end()) {
                    builtinresults[row.name] = row.results;
                } else if (known->second != row.results) {
                    known->second = -1;
                }
            }
        }
        for (const kindmethod& row : rootfunctions()) {
            rootresults[row.name] = row.results;
        }
        // The names the walk looks up by number: numbered before the program's own.
        for (const auto& [name, results] : builtinresults) {
            setbyname(builtinof, spelled.intern(name), results, absentresults);
        }
        for (const auto& [name, results] : rootresults) {
            setbyname(rootof, spelled.intern(name), results, absentresults);
        }
        for (const std::string& name : options.boundnames) {
            setbyname(isbound, spelled.intern(name), true, false);
        }
        emptyname = spelled.intern("");
        for (const std::string& name : rootobjects()) {
            spelled.intern(name);
        }
        for (const char* name : {"ELEMENT", "self", "progroot"}) {
            spelled.intern(name);
        }
    }

    std::vector<finding> run(const std::vector<byte>& program) {
        if (map.program == none || map.program >= map.bodies.size()) {
            return {};
        }
        decodeall(program);
        gather();
        summarize();
        walktrees();
        names();
        std::sort(found.begin(), found.end(), [](const finding& a, const finding& b) {
            if (a.source != b.source) {
                return a.source < b.source;
            }
            if (a.offset != b.offset) {
                return a.offset < b.offset;
            }
            return a.kind < b.kind;
        });
        return std::move(found);
    }

  private:
    const positionmap& map;
    const checkoptions& options;
    nametable spelled; // every name and text of the program, numbered
    std::vector<bodyinfo> bodies;
    std::vector<functioninfo> functions;
    std::vector<int> functionofbody; // the function whose body a body is, or nobody
    std::vector<finding> found;
    std::map<std::string, int> builtinresults; // -1 where tables disagree
    std::map<std::string, int> rootresults;
    // The same by name number; absentresults where a name is none of them.
    static constexpr int absentresults = -2;
    std::vector<int> builtinof;
    std::vector<int> rootof;
    std::vector<bool> isbound; // bound before the code runs (options.boundnames)
    int emptyname = noname;

    template <typename T>
    static void setbyname(std::vector<T>& table, int id, T value, T absent) {
        const auto at = static_cast<std::size_t>(id);
        if (table.size() <= at) {
            table.resize(at + 1, absent);
        }
        table[at] = value;
    }

    // ---- decoding

    void decodeall(const std::vector<byte>& program) {
        std::vector<bool> usedplace(map.bodies.size(), false);
        bodies.emplace_back();
        bodies.back().bytes = {program.data(), 1, program.size()};
        bodies.back().place = map.program;
        bodies.back().placesinorder = inorder(map.program);
        usedplace[map.program] = true;
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            decode(static_cast<int>(b), usedplace);
        }
        functionofbody.assign(bodies.size(), nobody);
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            if (bodies[b].kind == bodykind::function) {
                functioninfo info;
                info.body = static_cast<int>(b);
                functionofbody[b] = static_cast<int>(functions.size());
                functions.push_back(info);
            }
        }
    }

    // A TAG_FUNC operand of the body being decoded: the instruction that holds it, where the
    // operand ends, and its code bytes with their codehash.
    struct heldbody {
        std::size_t instruction;
        std::uint32_t end;
        bodybytes bytes;
        std::uint64_t hash;
    };

    // Every body's instructions, in blocks that never move once made: a body's are one stretch
    // of one block, and most blocks hold many bodies, so the pass allocates them a few times.
    std::vector<std::vector<instruction>> kept;

    instructions keep(const std::vector<instruction>& list) {
        if (kept.empty() || kept.back().capacity() - kept.back().size() < list.size()) {
            constexpr std::size_t block = 1 << 16;
            kept.emplace_back();
            kept.back().reserve(std::max(block, list.size()));
        }
        std::vector<instruction>& into = kept.back();
        const std::size_t first = into.size();
        into.insert(into.end(), list.begin(), list.end());
        return {into.data() + first, list.size()};
    }

    // Lists of the body being decoded, reused from body to body.
    std::vector<instruction> decoding;
    std::vector<heldbody> held;
    std::vector<const bodybytes*> hashed;
    std::vector<std::uint64_t> hashes;

    void decode(int index, std::vector<bool>& usedplace) {
        cursor at{bodies[static_cast<std::size_t>(index)].bytes};
        decoding.clear();
        held.clear();
        bool readable = true;
        while (!at.empty()) {
            instruction in;
            in.offset = static_cast<std::uint32_t>(at.pos);
            in.op = at.top();
            at.pop();
            const instructioninfo* info = findinstruction(in.op);
            if (info == nullptr) {
                readable = false;
                break;
            }
            if (info->operand != operandkind::none) {
                bool whole = true;
                operandfacts facts;
                if (!at.empty() && at.top() == TAG_FUNC) {
                    // Most of a program's bytes are in function and block bodies: they are
                    // unpacked in one loop rather than a byte at a time through a builder.
                    at.pop();
                    facts.present = true;
                    facts.tag = TAG_FUNC;
                    heldbody body{decoding.size(), 0, {}, 0};
                    whole = unpackbody(at, body.bytes);
                    body.end = static_cast<std::uint32_t>(at.pos);
                    if (whole) {
                        held.push_back(std::move(body));
                    }
                } else if (at.empty() || !plainoperand(at, facts, spelled, textbuffer, whole)) {
                    factbuilder builder{facts, spelled, textbuffer, scratchbuffer};
                    whole = readoperand(at, builder, 0) && !facts.broken;
                }
                if (!whole) {
                    readable = false;
                    break;
                }
                in.keep(facts);
            }
            decoding.push_back(in);
        }
        // Function bodies are found by their hashes.
        hashed.clear();
        for (const heldbody& body : held) {
            if (decoding[body.instruction].op == OP_PUSHCONST) {
                hashed.push_back(&body.bytes);
            }
        }
        codehashes(hashed, hashes);
        std::size_t nexthash = 0;
        for (heldbody& body : held) {
            if (decoding[body.instruction].op == OP_PUSHCONST) {
                body.hash = hashes[nexthash++];
            }
        }
        // Children are found after the walk: `bodies` grows while they are added.
        const std::uint32_t parentplace = bodies[static_cast<std::size_t>(index)].place;
        for (heldbody& body : held) {
            instruction& in = decoding[body.instruction];
            const bool block = in.op == OP_IF || in.op == OP_WHILE || in.op == OP_FOR;
            if (!block && in.op != OP_PUSHCONST) {
                continue;
            }
            bodyinfo child;
            child.kind = block ? bodykind::block : bodykind::function;
            child.parent = index;
            child.owner = body.instruction;
            child.place = block ? blockplace(parentplace, body.end)
                                : functionplace(body.hash, body.bytes.length, usedplace);
            child.bytes = body.bytes;
            if (child.place != none) {
                usedplace[child.place] = true;
                child.placesinorder = inorder(child.place);
            }
            in.child = static_cast<int>(bodies.size());
            bodies.push_back(std::move(child));
        }
        bodyinfo& decoded = bodies[static_cast<std::size_t>(index)];
        // A list of its own, without room to spare: the pass keeps every body's.
        decoded.code = keep(decoding);
        decoded.readable = readable;
    }

    // Buffers of the operand texts being decoded.
    std::string textbuffer;
    std::string scratchbuffer;

    std::uint32_t blockplace(std::uint32_t parent, std::uint32_t end) const {
        if (parent == none || parent >= map.bodies.size()) {
            return none;
        }
        for (const auto& block : map.bodies[parent].blocks) {
            if (block.first == end && block.second < map.bodies.size()) {
                return block.second;
            }
        }
        return none;
    }

    // Function bodies are recorded by the hash of their bytes; of the bodies with these bytes,
    // the first not yet taken (the walk meets them in the order they were compiled).
    std::uint32_t functionplace(std::uint64_t hash, std::size_t size,
                                const std::vector<bool>& usedplace) const {
        std::uint32_t best = none;
        auto range = map.functions.equal_range(hash);
        for (auto it = range.first; it != range.second; ++it) {
            const std::uint32_t candidate = it->second;
            // A body of this program is recorded after the program's own (a session's
            // position map holds the bodies of its earlier entries too).
            if (candidate < map.bodies.size() && candidate > map.program && !usedplace[candidate] &&
                map.bodies[candidate].size == size && candidate < best) {
                best = candidate;
            }
        }
        return best;
    }

    // ---- positions

    bool inorder(std::uint32_t place) const {
        const std::vector<statementplace>& list = map.bodies[place].statements;
        return std::is_sorted(
            list.begin(), list.end(),
            [](const statementplace& a, const statementplace& b) { return a.code < b.code; });
    }

    const statementplace* statementat(int body, std::uint32_t offset) const {
        const bodyinfo& b = bodies[static_cast<std::size_t>(body)];
        if (b.place == none) {
            return nullptr;
        }
        return findstatement(map.bodies[b.place], offset);
    }

    placeref placeat(int body, std::uint32_t offset) const {
        const statementplace* place = statementat(body, offset);
        if (place == nullptr) {
            return {};
        }
        return {place->source, place->start};
    }

    std::uint32_t lineof(const placeref& at) const {
        if (at.source >= map.sources.size()) {
            return 0;
        }
        const sourcetext& text = map.sources[at.source];
        auto after = std::upper_bound(text.linestarts.begin(), text.linestarts.end(), at.start);
        const auto index = after == text.linestarts.begin()
                               ? 0
                               : static_cast<std::uint32_t>(after - text.linestarts.begin()) - 1;
        return text.firstline + index;
    }

    // "line N", or "NAME:N" for a place in another text than `from`.
    std::string linename(const placeref& at, const placeref& from) const {
        if (at.source != from.source && at.source < map.sources.size()) {
            return map.sources[at.source].name + ":" + std::to_string(lineof(at));
        }
        return "line " + std::to_string(lineof(at));
    }

    void report(findingkind kind, const placeref& at, std::string message) {
        if (at.source == none) {
            return;
        }
        findingsink->push_back({kind, at.source, at.start, std::move(message)});
    }

    // The text of the statement at `at`, when it is one short line.
    std::string statementtext(int body, std::uint32_t offset) const {
        const statementplace* place = statementat(body, offset);
        if (place == nullptr || place->source >= map.sources.size()) {
            return "...";
        }
        const std::string& text = map.sources[place->source].text;
        if (place->start > text.size()) {
            return "...";
        }
        std::string piece = text.substr(place->start, place->length);
        if (piece.empty() || piece.size() > 80 || piece.find('\n') != std::string::npos) {
            return "...";
        }
        return piece;
    }

    // A raw statement writes its bytes by hand: what they leave is meant.
    bool rawbytes(int body, std::uint32_t offset) const {
        const statementplace* place = statementat(body, offset);
        if (place == nullptr || place->source >= map.sources.size()) {
            return false;
        }
        const std::string& text = map.sources[place->source].text;
        return text.compare(place->start, 4, "raw ") == 0 ||
               text.compare(place->start, 4, "raw\t") == 0;
    }

    // ---- bindings

    // By name number, sized once the program is decoded.
    std::vector<namestores> locals;  // STORELOCAL names
    std::vector<namestores> globals; // STOREGLOBAL names
    std::vector<bool> storedlocal;   // a name of `locals` that some store names
    std::vector<bool> storedglobal;
    std::vector<bool> rootattribute; // SETATTR with no object entered
    std::vector<bool> attributename; // every name SETATTR stores
    // Attributes stored inside an object entered by a name: defs and other stores.
    std::map<std::pair<int, int>, namestores> objectattributes; // (object, name)
    std::vector<definition> definitions;
    bool dynamicstores = false; // a store whose name is computed when it runs
    bool dynamicglobals = false;

    static int enteredobject(const instructions& code, std::size_t i) {
        if (i == 0 || !nametext(code[i - 1])) {
            return noobject;
        }
        if (code[i - 1].op == OP_LOADLOCAL) {
            return 2 * code[i - 1].name();
        }
        if (code[i - 1].op == OP_LOADGLOBAL) {
            return 2 * code[i - 1].name() + 1;
        }
        return noobject;
    }

    void gather() {
        const std::size_t count = spelled.size();
        locals.assign(count, {});
        globals.assign(count, {});
        storedlocal.assign(count, false);
        storedglobal.assign(count, false);
        rootattribute.assign(count, false);
        attributename.assign(count, false);
        std::vector<int> scopes;
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            const instructions& code = bodies[b].code;
            scopes.clear();
            for (std::size_t i = 0; i < code.size(); ++i) {
                const instruction& in = code[i];
                const instruction* before = i > 0 ? &code[i - 1] : nullptr;
                const bool def = before != nullptr && before->op == OP_PUSHCONST &&
                                 before->tag == TAG_FUNC && before->child != nobody;
                const bool cls =
                    before != nullptr && before->op == OP_PUSHCONST && before->tag == TAG_CLASS;
                const int fn =
                    def ? functionofbody[static_cast<std::size_t>(before->child)] : nobody;
                switch (in.op) {
                case OP_GOINTOTOP:
                    scopes.push_back(enteredobject(code, i));
                    break;
                case OP_GOINTOATTR:
                    scopes.push_back(noobject);
                    break;
                case OP_GOOUT:
                    if (!scopes.empty()) {
                        scopes.pop_back();
                    }
                    break;
                case OP_GOOUTALL:
                    scopes.clear();
                    break;
                case OP_STORELOCAL:
                case OP_STOREGLOBAL: {
                    const bool global = in.op == OP_STOREGLOBAL;
                    if (!nametext(in)) {
                        (global ? dynamicglobals : dynamicstores) = true;
                        break;
                    }
                    const auto name = static_cast<std::size_t>(in.name());
                    (global ? storedglobal : storedlocal)[name] = true;
                    namestores& stores = (global ? globals : locals)[name];
                    if (fn != nobody) {
                        stores.functions.push_back(fn);
                        define(fn, static_cast<int>(b), i, scopes, global ? 'G' : 'L', in.name());
                    } else if (cls) {
                        ++stores.classes;
                    } else {
                        ++stores.values;
                    }
                    break;
                }
                case OP_SETATTR:
                    if (!nametext(in)) {
                        dynamicstores = true;
                        break;
                    }
                    attributename[static_cast<std::size_t>(in.name())] = true;
                    if (scopes.empty()) {
                        rootattribute[static_cast<std::size_t>(in.name())] = true;
                    } else if (scopes.back() != noobject) {
                        namestores& stores = objectattributes[{scopes.back(), in.name()}];
                        if (fn != nobody) {
                            stores.functions.push_back(fn);
                        } else {
                            ++stores.values;
                        }
                    }
                    if (fn != nobody) {
                        define(fn, static_cast<int>(b), i, scopes, 'A', in.name());
                    }
                    break;
                default:
                    break;
                }
            }
        }
        for (functioninfo& f : functions) {
            const instructions& code = bodies[static_cast<std::size_t>(f.body)].code;
            // The prologue: parameter k is stored from "arg<k>" by the instructions 2k and
            // 2k + 1. It is measured first, so the list is allocated once.
            const auto isparameter = [&](std::size_t k) {
                const std::size_t i = 2 * k;
                return i + 1 < code.size() && code[i].op == OP_LOADLOCAL && nametext(code[i]) &&
                       spelled.text(code[i].name()) == "arg" + std::to_string(k) &&
                       code[i + 1].op == OP_STORELOCAL && nametext(code[i + 1]);
            };
            std::size_t parametercount = 0;
            while (isparameter(parametercount)) {
                ++parametercount;
            }
            f.parameters.reserve(parametercount);
            for (std::size_t k = 0; k < parametercount; ++k) {
                f.parameters.push_back(code[2 * k + 1].name());
            }
            const bodyinfo& body = bodies[static_cast<std::size_t>(f.body)];
            if (body.place != none && !map.bodies[body.place].name.empty()) {
                f.name = map.bodies[body.place].name;
            }
        }
    }

    void define(int fn, int body, std::size_t at, const std::vector<int>& scopes, char how,
                int name) {
        functioninfo& f = functions[static_cast<std::size_t>(fn)];
        if (f.name.empty()) {
            f.name = spelled.text(name);
        }
        definitions.push_back({fn, body, at, scopes.empty() ? noobject : scopes.back(), how, name});
    }

    // The value a load of the local `name` pushes, as far as the bindings tell.
    value loadlocal(int name) const {
        value v;
        v.loaded = name;
        const auto at = static_cast<std::size_t>(name);
        const bool storedroot = rootattribute[at];
        if (!storedlocal[at]) {
            if (storedroot || byname(isbound, name, false)) {
                return v;
            }
            const int root = byname(rootof, name, absentresults);
            if (root != absentresults) {
                v.what = value::is::builtin;
                v.results = root;
            }
            return v;
        }
        const namestores& s = locals[at];
        if (storedroot || s.values != 0) {
            return v;
        }
        if (s.functions.size() == 1 && s.classes == 0) {
            v.what = value::is::function;
            v.function = s.functions.front();
        } else if (s.functions.empty() && s.classes == 1) {
            v.what = value::is::classobject;
            v.object = 2 * name;
        }
        return v;
    }

    value loadglobal(int name) const {
        value v;
        const auto at = static_cast<std::size_t>(name);
        if (!storedglobal[at]) {
            return v;
        }
        const namestores& s = globals[at];
        if (s.values == 0 && s.classes == 0 && s.functions.size() == 1) {
            v.what = value::is::function;
            v.function = s.functions.front();
        } else if (s.values == 0 && s.functions.empty() && s.classes == 1) {
            v.what = value::is::classobject;
            v.object = 2 * name + 1;
        }
        return v;
    }

    // How many values a call of `callee` leaves: 0 or 1, or -1 when not known.
    int resultsof(const value& callee) {
        switch (callee.what) {
        case value::is::function:
            return resultsoffunction(callee.function);
        case value::is::builtin:
            return callee.results;
        case value::is::method: {
            if (callee.owner != noobject) {
                const int fn = methodof(callee);
                return fn == nobody ? -1 : resultsoffunction(fn);
            }
            // A builtin method by its name alone, when every builtin of that name leaves the
            // same and no object of the program has an attribute of that name.
            const int results = byname(builtinof, callee.name, absentresults);
            if (results == absentresults || byname(attributename, callee.name, false)) {
                return -1;
            }
            return results;
        }
        default:
            return -1;
        }
    }

    // What a call of function `fn` leaves, as far as it is known yet (see summarize).
    int resultsoffunction(int fn) {
        const int results = functions[static_cast<std::size_t>(fn)].results;
        if (results < 0) {
            consultedunknown = true;
        }
        return results;
    }

    // The function a method of a class object is, when its class binds it once.
    int methodof(const value& callee) const {
        if (callee.what == value::is::function) {
            return callee.function;
        }
        if (callee.what != value::is::method || callee.owner == noobject) {
            return nobody;
        }
        auto attribute = objectattributes.find({callee.owner, callee.name});
        if (attribute == objectattributes.end() || attribute->second.values != 0 ||
            attribute->second.functions.size() != 1) {
            return nobody;
        }
        return attribute->second.functions.front();
    }

    // ---- the walk

    // Where a value left in a body lands.
    struct landing {
        enum class is : std::uint8_t { program, function, loop } where = is::program;
        std::uint32_t whileline = 0;
    };

    // What one walk of a body tree gathers.
    struct walkstate {
        std::vector<value> stack;
        std::vector<value> memory;
        std::vector<value> scopes;
        bool lost = false;   // the model no longer follows the stack
        bool report = false; // findings and events are gathered (else only the results)
        // Loads are among the events: the findings about names read them in the program's
        // tree, and in a function's only when it calls itself (see alleventsof).
        bool loadevents = false;
        int tree = nobody; // the function whose tree this is; nobody for the program
        // For a function's results.
        bool returnedtop = false;
        bool returnedinblock = false;
        bool leftunknown = false;
        bool leftcertain = false;
        std::vector<std::pair<placeref, std::string>> programleft; // values left at the top

        // Ready for a walk of `tree`; the lists keep their memory from walk to walk.
        void reset(int walked, bool reporting, bool loads) {
            loadevents = loads;
            stack.clear();
            memory.clear();
            scopes.clear();
            lost = false;
            report = reporting;
            tree = walked;
            returnedtop = false;
            returnedinblock = false;
            leftunknown = false;
            leftcertain = false;
            programleft.clear();
        }
    };

    value pop(walkstate& s) {
        if (s.stack.empty()) {
            s.lost = true;
            value v;
            v.certain = false;
            return v;
        }
        const value v = s.stack.back();
        s.stack.pop_back();
        return v;
    }

    // Finishes the statement chunk that began with `first` at the depth `startdepth`: a value
    // it leaves and nothing takes is a finding. `returned`: it ended with a return, whose value
    // is the activation's; `condition`: it is a while's condition, which leaves one on purpose;
    // `last`: nothing follows it in its body, so at the end of a function's own body what it
    // leaves is what the function gives its caller.
    void endchunk(walkstate& s, int body, const instruction& first, std::size_t startdepth,
                  bool returned, const landing& where, bool condition, bool last = false) {
        if (s.lost) {
            markleft(s, body, false);
            return;
        }
        if (s.stack.size() <= startdepth) {
            if (s.stack.size() < startdepth && !returned) {
                markleft(s, body, false);
            }
            return;
        }
        if (returned || condition || rawbytes(body, first.offset)) {
            return;
        }
        bool certain = false;
        for (std::size_t i = startdepth; i < s.stack.size(); ++i) {
            certain = certain || s.stack[i].certain;
        }
        markleft(s, body, certain);
        const bool result =
            last && s.tree != nobody && body == functions[static_cast<std::size_t>(s.tree)].body;
        if (!certain || !s.report || result) {
            return;
        }
        const placeref at = placeat(body, first.offset);
        const std::string how =
            " (store it if it is not needed: unused = " + statementtext(body, first.offset) + ")";
        switch (where.where) {
        case landing::is::program:
            if (!options.session) {
                s.programleft.emplace_back(at, how);
            }
            return;
        case landing::is::function:
            report(findingkind::valueleft, at,
                   "nothing takes the value of this line: it stays on the stack" + how);
            return;
        case landing::is::loop:
            report(findingkind::valueleft, at,
                   "nothing takes the value of this line: it becomes the condition of the next "
                   "pass of the while at line " +
                       std::to_string(where.whileline) + how);
            return;
        }
    }

    // A chunk of a function's tree changed the depth: the function's results are known only
    // when that happened at the top of its body and surely.
    void markleft(walkstate& s, int body, bool certain) {
        if (s.tree == nobody) {
            return;
        }
        const bool top = body == functions[static_cast<std::size_t>(s.tree)].body;
        if (top && certain) {
            s.leftcertain = true;
        } else {
            s.leftunknown = true;
        }
    }

    void call(walkstate& s, int body, const instruction& in) {
        const value callee = pop(s);
        if (!in.present || in.tag != TAG_INT || in.stacktops() != 0) {
            // A count the code computes: what the call takes is not known.
            for (int i = 0; i < in.stacktops(); ++i) {
                pop(s);
            }
            s.lost = true;
            return;
        }
        const std::int32_t count = in.integer();
        const int fn = methodof(callee);
        event e;
        e.what = event::is::call;
        e.body = body;
        e.offset = in.offset;
        e.atroot = s.scopes.empty();
        e.function = fn;
        const bool recorded = s.report && fn != nobody;
        e.firstargument = static_cast<std::uint32_t>(arguments.size());
        for (std::int32_t i = 0; i < count; ++i) {
            const int loaded = pop(s).loaded;
            if (recorded) {
                // A value loaded from no local reads as a local named "".
                arguments.push_back(loaded == noname ? emptyname : loaded);
            }
        }
        e.argumentcount = static_cast<std::uint32_t>(arguments.size()) - e.firstargument;
        if (fn != nobody) {
            if (recorded) {
                eventsink->push_back(e);
            }
            const functioninfo& f = functions[static_cast<std::size_t>(fn)];
            if (s.report && f.parameters.size() != static_cast<std::size_t>(std::max(count, 0)) &&
                paramsknown(fn)) {
                argumentcount(body, in, f, count);
            }
        }
        const int results = resultsof(callee);
        value result;
        result.certain = results >= 0;
        if (results != 0) {
            s.stack.push_back(result);
        }
    }

    // A function's parameters are known when its prologue is all of its parameter stores.
    bool paramsknown(int fn) const {
        const functioninfo& f = functions[static_cast<std::size_t>(fn)];
        return bodies[static_cast<std::size_t>(f.body)].readable;
    }

    void argumentcount(int body, const instruction& in, const functioninfo& f, std::int32_t count) {
        std::string list;
        for (const int p : f.parameters) {
            list += (list.empty() ? "" : ", ") + spelled.text(p);
        }
        const std::size_t want = f.parameters.size();
        const std::string takes = f.name + " takes " + std::to_string(want) +
                                  (want == 1 ? " argument" : " arguments") +
                                  (list.empty() ? "" : " (" + list + ")") + " but is called with " +
                                  std::to_string(count);
        const std::string how =
            static_cast<std::size_t>(count) < want
                ? " (pass all of them: a missing one fails only when " + f.name + " reads it)"
                : " (the extra ones are ignored; pass " + std::to_string(want) + ")";
        report(findingkind::argumentcount, placeat(body, in.offset), takes + how);
    }

    // Walks `body` from the state `s`; the findings of its statements go to `found`.
    // `returned` says whether it ended by a return of its own.
    bool walkbody(walkstate& s, int body, const landing& where) {
        const bodyinfo& b = bodies[static_cast<std::size_t>(body)];
        const instructions& code = b.code;
        const statementplace* current = nullptr;
        std::size_t chunkstart = 0;
        std::size_t startdepth = s.stack.size();
        const statementplace* ownerplace = nullptr;
        if (b.kind == bodykind::block && b.parent != nobody) {
            const instruction& owner = bodies[static_cast<std::size_t>(b.parent)].code[b.owner];
            ownerplace = statementat(b.parent, owner.offset);
        }
        auto iscondition = [&](const statementplace* place) {
            return ownerplace != nullptr && place != nullptr && where.where == landing::is::loop &&
                   place->source == ownerplace->source && place->start == ownerplace->start &&
                   b.parent != nobody &&
                   bodies[static_cast<std::size_t>(b.parent)].code[b.owner].op == OP_WHILE;
        };
        // The statement of each instruction: the instructions ascend, so when the statements do
        // too, each is found by moving on from the last instead of by a search.
        const std::vector<statementplace>* places =
            b.placesinorder ? &map.bodies[b.place].statements : nullptr;
        std::size_t nextplace = 0;
        for (std::size_t i = 0; i < code.size(); ++i) {
            const instruction& in = code[i];
            const statementplace* place = nullptr;
            if (places != nullptr) {
                while (nextplace < places->size() && (*places)[nextplace].code <= in.offset) {
                    ++nextplace;
                }
                place = nextplace == 0 ? nullptr : &(*places)[nextplace - 1];
            } else {
                place = statementat(body, in.offset);
            }
            if (i == 0 || place != current) {
                if (i > 0) {
                    endchunk(s, body, code[chunkstart], startdepth, false, where,
                             iscondition(current));
                }
                current = place;
                chunkstart = i;
                startdepth = s.stack.size();
            }
            if (in.op == OP_RETURN) {
                endchunk(s, body, code[chunkstart], startdepth, true, where, false);
                returnfound(s, body, i);
                return true;
            }
            step(s, body, in, where);
        }
        if (!code.empty()) {
            endchunk(s, body, code[chunkstart], startdepth, false, where, iscondition(current),
                     true);
        }
        return false;
    }

    void returnfound(walkstate& s, int body, std::size_t at) {
        const bodyinfo& b = bodies[static_cast<std::size_t>(body)];
        if (b.kind != bodykind::block) {
            s.returnedtop = true;
        } else {
            s.returnedinblock = true;
        }
        if (!s.report) {
            return;
        }
        const placeref here = placeat(body, b.code[at].offset);
        // Statements after it in the same body never run.
        const statementplace* returnplace = statementat(body, b.code[at].offset);
        for (std::size_t j = at + 1; j < b.code.size(); ++j) {
            const statementplace* later = statementat(body, b.code[j].offset);
            if (later != nullptr && returnplace != nullptr &&
                later->source == returnplace->source && later->start > returnplace->start) {
                const std::string ends = b.kind == bodykind::block      ? blockword(body) + " block"
                                         : b.kind == bodykind::function ? "function"
                                                                        : "program";
                report(findingkind::unreachable, {later->source, later->start},
                       "this line never runs: the return at " +
                           linename(here, {later->source, later->start}) + " ends the " + ends +
                           " first (remove it, or move it before the return)");
                break;
            }
        }
        if (b.kind == bodykind::block) {
            returninblock(body, here, s.tree != nobody);
        }
    }

    std::string blockword(int body) const {
        const bodyinfo& b = bodies[static_cast<std::size_t>(body)];
        const byte op = bodies[static_cast<std::size_t>(b.parent)].code[b.owner].op;
        return op == OP_WHILE ? "while" : op == OP_FOR ? "for" : "if";
    }

    // A return in a block ends that block only: the code after the block still runs.
    void returninblock(int body, const placeref& here, bool infunction) {
        const std::string word = blockword(body);
        // The first statement that runs after the innermost block, found outwards.
        int inner = body;
        while (bodies[static_cast<std::size_t>(inner)].kind == bodykind::block) {
            const bodyinfo& b = bodies[static_cast<std::size_t>(inner)];
            const bodyinfo& parent = bodies[static_cast<std::size_t>(b.parent)];
            const statementplace* ownerplace = statementat(b.parent, parent.code[b.owner].offset);
            if (ownerplace == nullptr) {
                return;
            }
            if (parent.code[b.owner].op == OP_WHILE && inner == body) {
                report(findingkind::returninblock, here,
                       "return ends only this pass of the while block; its value becomes the "
                       "condition of the next pass (keep the result in a variable and return it "
                       "on the last line)");
                return;
            }
            for (std::size_t j = b.owner + 1; j < parent.code.size(); ++j) {
                const statementplace* later = statementat(b.parent, parent.code[j].offset);
                if (later != nullptr && later->source == ownerplace->source &&
                    later->start > ownerplace->start) {
                    report(findingkind::returninblock, here,
                           "return ends the " + word + " block only; the " +
                               (infunction ? "function" : "program") + " goes on at " +
                               linename({later->source, later->start}, here) +
                               " (keep the result in a variable and return it on the last "
                               "line)");
                    return;
                }
            }
            inner = b.parent;
        }
    }

    void addevent(const walkstate& s, event::is what, int name, int body, std::uint32_t offset) {
        event e;
        e.what = what;
        e.atroot = s.scopes.empty();
        e.name = name;
        e.body = body;
        e.offset = offset;
        eventsink->push_back(e);
    }

    void step(walkstate& s, int body, const instruction& in, const landing& where) {
        const instructioninfo& info = *findinstruction(in.op);
        const bool text = nametext(in);
        // The operand's TAG_STACKTOP parts come off first: the first taken is the top.
        value firsttaken;
        bool takencertain = true;
        for (int i = 0; i < in.stacktops(); ++i) {
            const value v = pop(s);
            if (i == 0) {
                firsttaken = v;
            }
            takencertain = takencertain && v.certain;
        }
        const bool taken = in.stacktops() > 0;
        switch (in.op) {
        case OP_LOADLOCAL: {
            const value v = text ? loadlocal(in.name()) : value{};
            if (text && s.report && s.loadevents) {
                addevent(s, event::is::load, in.name(), body, in.offset);
            }
            s.stack.push_back(v);
            return;
        }
        case OP_LOADGLOBAL:
            s.stack.push_back(text ? loadglobal(in.name()) : value{});
            return;
        case OP_STORELOCAL:
        case OP_SETATTR:
            pop(s);
            if (text && s.report && (in.op == OP_STORELOCAL || s.scopes.empty())) {
                addevent(s, event::is::store, in.name(), body, in.offset);
            }
            return;
        case OP_PUSHCONST: {
            value v;
            if (text) {
                v.what = value::is::text;
                v.name = in.name();
            }
            s.stack.push_back(v);
            return;
        }
        case OP_GETATTR: {
            value v;
            int name = noname;
            if (text) {
                name = in.name();
            } else if (taken && firsttaken.what == value::is::text) {
                name = firsttaken.name;
            }
            if (name != noname && !spelled.text(name).empty()) {
                v.what = value::is::method;
                v.name = name;
                if (!s.scopes.empty() && s.scopes.back().what == value::is::classobject) {
                    v.owner = s.scopes.back().object;
                }
            }
            s.stack.push_back(v);
            return;
        }
        case OP_GOINTOTOP:
            s.scopes.push_back(pop(s));
            return;
        case OP_GOINTOATTR:
            s.scopes.emplace_back();
            return;
        case OP_GOOUT:
            if (!s.scopes.empty()) {
                s.scopes.pop_back();
            }
            return;
        case OP_GOOUTALL:
            s.scopes.clear();
            return;
        case OP_MEMPUSH:
            s.memory.push_back(pop(s));
            return;
        case OP_MEMPOP:
            if (s.memory.empty()) {
                s.lost = true;
                s.stack.emplace_back();
            } else {
                s.stack.push_back(s.memory.back());
                s.memory.pop_back();
            }
            return;
        case OP_DUP: {
            const value v = pop(s);
            s.stack.push_back(v);
            s.stack.push_back(v);
            return;
        }
        case OP_CALL:
            call(s, body, in);
            return;
        case OP_IF:
        case OP_FOR:
        case OP_WHILE:
            pop(s);
            block(s, in, where, body);
            return;
        default:
            break;
        }
        bool certain = takencertain;
        for (int i = 0; i < info.takes; ++i) {
            certain = pop(s).certain && certain;
        }
        for (int i = 0; i < info.gives; ++i) {
            value v;
            v.certain = certain;
            s.stack.push_back(v);
        }
    }

    // A block runs on the stack as it stands; what it leaves is reported inside it, and the
    // code after it goes on as if it had left nothing.
    void block(walkstate& s, const instruction& in, const landing& where, int body) {
        if (in.child == nobody) {
            s.lost = true;
            return;
        }
        landing inner = where;
        if (in.op == OP_WHILE) {
            inner.where = landing::is::loop;
            inner.whileline = lineof(placeat(body, in.offset));
        }
        // The state to go on from, kept in lists that blocks at this depth reuse.
        const std::size_t depth = blockdepth;
        if (saved.size() <= depth) {
            saved.emplace_back();
        }
        saved[depth].stack = s.stack;
        saved[depth].memory = s.memory;
        saved[depth].scopes = s.scopes;
        const bool lost = s.lost;
        if (!bodies[static_cast<std::size_t>(in.child)].readable) {
            s.lost = true;
        }
        ++blockdepth;
        walkbody(s, in.child, inner);
        blockdepth = depth;
        // Blocks nested deeper may have moved the saved states.
        const savedstate& before = saved[depth];
        s.stack = before.stack;
        s.memory = before.memory;
        s.scopes = before.scopes;
        s.lost = lost;
    }

    struct savedstate {
        std::vector<value> stack;
        std::vector<value> memory;
        std::vector<value> scopes;
    };
    std::vector<savedstate> saved;
    std::size_t blockdepth = 0;

    // ---- function results, then the findings of every tree

    void walktree(walkstate& s, int tree, bool report, bool loads = false) {
        s.reset(tree, report, loads || tree == nobody);
        const int body = tree == nobody ? 0 : functions[static_cast<std::size_t>(tree)].body;
        landing where;
        where.where = tree == nobody ? landing::is::program : landing::is::function;
        if (!bodies[static_cast<std::size_t>(body)].readable) {
            s.lost = true;
        }
        walkbody(s, body, where);
    }

    // A function leaves one value when its body returns at its own level, nothing when nothing
    // in it returns or leaves a value; else what it leaves is not known. Callees are known
    // from round to round.
    //
    // Whether a value is reported changes nothing the walk itself follows, and the walk reads
    // nothing that changes between rounds but what calls leave. So each walk here gathers the
    // findings and events of its function as well: when the last walk of a function found what
    // every call it met leaves already known, the findings pass takes them as they are instead
    // of walking the function again.
    bool consultedunknown = false;
    struct walked {
        bool final = false; // no call of the walk met a function whose results were not known
        std::size_t firstfinding = 0;
        std::size_t findingcount = 0;
        std::size_t firstevent = 0;
        std::size_t eventcount = 0;
    };
    std::vector<walked> lastwalks; // by function
    std::vector<finding> walkedfindings;
    std::vector<event> walkedevents;

    void summarize() {
        walkstate s;
        lastwalks.assign(functions.size(), {});
        eventsink = &walkedevents;
        for (int round = 0; round < 16; ++round) {
            bool changed = false;
            for (std::size_t f = 0; f < functions.size(); ++f) {
                if (functions[f].results >= 0) {
                    continue;
                }
                consultedunknown = false;
                walked& last = lastwalks[f];
                last.firstevent = walkedevents.size();
                walktree(s, static_cast<int>(f), true);
                last.final = !consultedunknown;
                last.firstfinding = walkedfindings.size();
                last.findingcount = found.size();
                walkedfindings.insert(walkedfindings.end(), found.begin(), found.end());
                found.clear();
                last.eventcount = walkedevents.size() - last.firstevent;
                int results = -1;
                if (s.returnedtop && !s.lost) {
                    results = 1;
                } else if (!s.returnedinblock && !s.leftunknown && !s.lost) {
                    results = s.leftcertain ? 1 : 0;
                }
                if (results >= 0) {
                    functions[f].results = results;
                    changed = true;
                }
            }
            if (!changed) {
                break;
            }
        }
        eventsink = &events;
    }

    // The events of every tree's walk: the program's (tree 0), then each function's (f + 1),
    // each a stretch of `events` or, as the summary's walk left them, of `walkedevents`; and
    // the arguments of the calls among them.
    std::vector<event> events;
    struct stretch {
        const std::vector<event>* list;
        std::size_t first;
        std::size_t last;
    };
    std::vector<stretch> treeevents;
    std::vector<int> arguments;
    std::vector<event>* eventsink = &events;    // where the walk records its events
    std::vector<finding>* findingsink = &found; // and where report puts findings

    struct eventrange {
        const event* first;
        const event* last;
        const event* begin() const { return first; }
        const event* end() const { return last; }
    };
    // The events of the program's tree (0) or of function f's (f + 1).
    eventrange eventsof(std::size_t tree) const {
        const stretch& at = treeevents[tree];
        return {at.list->data() + at.first, at.list->data() + at.last};
    }

    void walktrees() {
        walkstate s;
        std::vector<std::pair<placeref, std::string>> left;
        for (std::size_t tree = 0; tree <= functions.size(); ++tree) {
            const walked* last = tree == 0 ? nullptr : &lastwalks[tree - 1];
            if (last != nullptr && last->final) {
                const auto from = [](const auto& list, std::size_t first) {
                    return list.begin() + static_cast<std::ptrdiff_t>(first);
                };
                found.insert(found.end(), from(walkedfindings, last->firstfinding),
                             from(walkedfindings, last->firstfinding + last->findingcount));
                treeevents.push_back(
                    {&walkedevents, last->firstevent, last->firstevent + last->eventcount});
                continue;
            }
            const std::size_t first = events.size();
            walktree(s, tree == 0 ? nobody : static_cast<int>(tree - 1), true);
            treeevents.push_back({&events, first, events.size()});
            if (tree == 0) {
                left = std::move(s.programleft);
            }
        }
        std::vector<finding>().swap(walkedfindings);
        // The last value the top level leaves is the one on top at the end.
        for (std::size_t i = 0; i < left.size(); ++i) {
            const bool last = i + 1 == left.size();
            report(findingkind::valueleft, left[i].first,
                   std::string("nothing takes the value of this line: it ") +
                       (last ? "becomes the exit status" : "stays on the stack") + left[i].second);
        }
        definedtwice();
        recursion();
    }

    void definedtwice() {
        // The definitions outside blocks, grouped by what they define (body, scope, how and
        // name), in program order within each group.
        const auto defines = [&](std::size_t d) {
            const definition& def = definitions[d];
            return std::make_tuple(def.body, def.scope, def.how, def.name);
        };
        std::vector<std::size_t> order;
        for (std::size_t d = 0; d < definitions.size(); ++d) {
            if (bodies[static_cast<std::size_t>(definitions[d].body)].kind != bodykind::block) {
                order.push_back(d);
            }
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return defines(a) < defines(b); });
        const auto placeof = [&](const definition& def) {
            return placeat(def.body,
                           bodies[static_cast<std::size_t>(def.body)].code[def.at].offset);
        };
        // Each later definition of a group replaces the last one before it that has a place:
        // (the definition, the one it replaces), reported in program order.
        std::vector<std::pair<std::size_t, std::size_t>> replacing;
        for (std::size_t first = 0; first < order.size();) {
            std::size_t earlier = order[first];
            std::size_t next = first + 1;
            for (; next < order.size() && defines(order[next]) == defines(order[first]); ++next) {
                if (placeof(definitions[earlier]).source == none) {
                    continue;
                }
                replacing.emplace_back(order[next], earlier);
                earlier = order[next];
            }
            first = next;
        }
        std::sort(replacing.begin(), replacing.end());
        for (const auto& [d, replaced] : replacing) {
            const definition& def = definitions[d];
            const placeref here = placeof(def);
            const placeref there = placeof(definitions[replaced]);
            const std::string name = functions[static_cast<std::size_t>(def.function)].name;
            report(findingkind::definedtwice, here,
                   name + " is defined again: this definition replaces the one at " +
                       linename(there, here) + " for every caller (give one of them another name)");
        }
    }

    // The functions each function calls at the current object it runs with, and the names it
    // stores there.
    // Each list ascending, without repeats.
    lists<int> calls;
    lists<int> rootstores;

    // The strongly connected parts of the call graph: `component` of each function, and the
    // functions of each part, in an order where a part comes after every part it calls into.
    // A function reaches another exactly when the other is in its part (a part of one
    // function only when it calls itself) or in a part its part calls into.
    std::vector<int> component;
    lists<int> members;

    void components() {
        const std::size_t n = functions.size();
        component.assign(n, -1);
        members.clear();
        std::vector<int> index(n, -1);
        std::vector<int> low(n, 0);
        std::vector<bool> onstack(n, false);
        std::vector<int> stack;
        int counter = 0;
        struct frame {
            int f;
            std::size_t next; // in calls[f]
        };
        const auto visit = [&](int f, std::vector<frame>& frames) {
            const auto u = static_cast<std::size_t>(f);
            index[u] = low[u] = counter++;
            stack.push_back(f);
            onstack[u] = true;
            frames.push_back({f, 0});
        };
        std::vector<frame> frames;
        for (std::size_t start = 0; start < n; ++start) {
            if (index[start] != -1) {
                continue;
            }
            visit(static_cast<int>(start), frames);
            while (!frames.empty()) {
                const int f = frames.back().f;
                const auto u = static_cast<std::size_t>(f);
                if (frames.back().next != calls[u].size()) {
                    const int g = calls[u][frames.back().next++];
                    const auto v = static_cast<std::size_t>(g);
                    if (index[v] == -1) {
                        visit(g, frames);
                    } else if (onstack[v]) {
                        low[u] = std::min(low[u], index[v]);
                    }
                    continue;
                }
                frames.pop_back();
                if (!frames.empty()) {
                    const auto parent = static_cast<std::size_t>(frames.back().f);
                    low[parent] = std::min(low[parent], low[u]);
                }
                if (low[u] == index[u]) {
                    const int part = static_cast<int>(members.size());
                    int m = 0;
                    do {
                        m = stack.back();
                        stack.pop_back();
                        onstack[static_cast<std::size_t>(m)] = false;
                        component[static_cast<std::size_t>(m)] = part;
                        members.add(m);
                    } while (m != f);
                    members.close();
                }
            }
        }
    }

    bool recursive(std::size_t f) const {
        return members[static_cast<std::size_t>(component[f])].size() > 1 ||
               std::binary_search(calls[f].begin(), calls[f].end(), static_cast<int>(f));
    }

    // Of each name stored on the root by the functions a part reaches (its own included): the
    // two of them with the highest numbers (-1 where there is no second); by ascending name.
    using storedname = std::pair<int, std::pair<int, int>>;
    lists<storedname> reachedstores;

    void storesreached() {
        // Parts are done in order, so the parts one calls into have their lists already.
        reachedstores.clear();
        std::vector<storedname> into;
        // Every (name, function) that stores it, as reached; the highest two of each name are
        // kept, which do not depend on the order they come in.
        std::vector<std::pair<int, int>> stored;
        for (std::size_t part = 0; part < members.size(); ++part) {
            stored.clear();
            for (const int m : members[part]) {
                const auto u = static_cast<std::size_t>(m);
                for (const int name : rootstores[u]) {
                    stored.emplace_back(name, m);
                }
                for (const int g : calls[u]) {
                    const auto other =
                        static_cast<std::size_t>(component[static_cast<std::size_t>(g)]);
                    if (other == part) {
                        continue;
                    }
                    for (const auto& [name, owners] : reachedstores[other]) {
                        stored.emplace_back(name, owners.first);
                        if (owners.second >= 0) {
                            stored.emplace_back(name, owners.second);
                        }
                    }
                }
            }
            std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
                return a.first != b.first ? a.first < b.first : a.second > b.second;
            });
            into.clear();
            for (const auto& [name, f] : stored) {
                if (into.empty() || into.back().first != name) {
                    into.push_back({name, {f, -1}});
                } else if (into.back().second.second < 0 && into.back().second.first != f) {
                    into.back().second.second = f;
                }
            }
            for (const storedname& entry : into) {
                reachedstores.add(entry);
            }
            reachedstores.close();
        }
    }

    void recursion() {
        calls.clear();
        rootstores.clear();
        for (std::size_t f = 0; f < functions.size(); ++f) {
            for (const event& e : eventsof(f + 1)) {
                if (e.what == event::is::call && e.atroot && e.function != nobody) {
                    calls.add(e.function);
                }
            }
            calls.makeascending();
            calls.close();
            for (const event& e : eventsof(f + 1)) {
                if (e.what == event::is::store && e.atroot) {
                    rootstores.add(e.name);
                }
            }
            rootstores.makeascending();
            rootstores.close();
        }
        // The functions that can run with the root as the current object.
        std::vector<bool> atroot(functions.size(), false);
        std::vector<int> work;
        for (const event& e : eventsof(0)) {
            if (e.what == event::is::call && e.atroot && e.function != nobody) {
                work.push_back(e.function);
            }
        }
        while (!work.empty()) {
            const int f = work.back();
            work.pop_back();
            if (atroot[static_cast<std::size_t>(f)]) {
                continue;
            }
            atroot[static_cast<std::size_t>(f)] = true;
            for (int g : calls[static_cast<std::size_t>(f)]) {
                work.push_back(g);
            }
        }
        components();
        storesreached();
        for (std::size_t f = 0; f < functions.size(); ++f) {
            if (atroot[f] && recursive(f)) {
                sharednames(static_cast<int>(f));
            }
        }
        replacednames();
    }

    // Reads of f's own names after a call that comes back into f.
    // Every event of function f's tree, loads too: its walk once more, without its findings
    // (they were gathered already).
    std::vector<event> alleventsof(int f) {
        std::vector<event> all;
        std::vector<finding> again;
        eventsink = &all;
        findingsink = &again;
        walkstate s;
        walktree(s, f, true, true);
        eventsink = &events;
        findingsink = &found;
        return all;
    }

    void sharednames(int f) {
        const functioninfo& fn = functions[static_cast<std::size_t>(f)];
        const lists<int>::range own = rootstores[static_cast<std::size_t>(f)];
        std::map<int, placeref> replaced;
        std::set<int> reported;
        for (const event& e : alleventsof(f)) {
            // A call comes back into f when its callee is f or in f's part.
            if (e.what == event::is::call && e.atroot && e.function != nobody &&
                (e.function == f || component[static_cast<std::size_t>(e.function)] ==
                                        component[static_cast<std::size_t>(f)])) {
                for (const int name : own) {
                    replaced[name] = placeat(e.body, e.offset);
                }
            } else if (e.what == event::is::store && e.atroot) {
                replaced.erase(e.name);
            } else if (e.what == event::is::load) {
                auto it = replaced.find(e.name);
                if (it == replaced.end() || !reported.insert(e.name).second) {
                    continue;
                }
                const placeref at = placeat(e.body, e.offset);
                const std::string& name = spelled.text(e.name);
                report(findingkind::sharedrecursion, at,
                       name + " is shared by every call of " + fn.name + "; after the call at " +
                           linename(it->second, at) + " it holds what the inner call left (read " +
                           name +
                           " before the call, or pass what the rest of the work needs as "
                           "arguments)");
            }
        }
    }

    // Reads at the top level of names that a call just stored on the root.
    void replacednames() {
        struct replacement {
            placeref call;
            int callee;
            int owner;
        };
        // By name number: stored by the top level on the root, so far.
        std::vector<bool> stored(spelled.size(), false);
        std::map<int, replacement> replaced;
        std::set<std::pair<std::uint32_t, int>> reported;
        for (const event& e : eventsof(0)) {
            if (e.what == event::is::store && e.atroot) {
                setbyname(stored, e.name, true, false);
                replaced.erase(e.name);
            } else if (e.what == event::is::call && e.atroot && e.function != nobody) {
                const auto g = static_cast<std::size_t>(e.function);
                const lists<storedname>::range reached =
                    reachedstores[static_cast<std::size_t>(component[g])];
                for (const auto& [name, owners] : reached) {
                    if (byname(stored, name, false) && !passedback(e, name, owners)) {
                        replaced[name] = {placeat(e.body, e.offset), e.function, owners.first};
                    }
                }
            } else if (e.what == event::is::load) {
                auto it = replaced.find(e.name);
                if (it == replaced.end()) {
                    continue;
                }
                const placeref at = placeat(e.body, e.offset);
                if (!reported.insert({at.start, e.name}).second) {
                    continue;
                }
                const functioninfo& callee = functions[static_cast<std::size_t>(it->second.callee)];
                const functioninfo& owner = functions[static_cast<std::size_t>(it->second.owner)];
                const bool parameter = std::find(owner.parameters.begin(), owner.parameters.end(),
                                                 e.name) != owner.parameters.end();
                const std::string& name = spelled.text(e.name);
                report(findingkind::replacedbycall, at,
                       "the call of " + callee.name + " at " + linename(it->second.call, at) +
                           " replaces " + name + " (" + owner.name + "'s " +
                           (parameter ? "parameter " : "local ") + name +
                           " is stored on the root) (give the top-level " + name + " and " +
                           owner.name + "'s " + (parameter ? "parameter" : "local") +
                           " different names)");
            }
        }
    }

    // A call that passes the top-level `name` itself as the parameter of that name, where
    // nothing else the call runs stores it, leaves it as it was.
    bool passedback(const event& e, int name, const std::pair<int, int>& owners) const {
        const auto g = static_cast<std::size_t>(e.function);
        const functioninfo& f = functions[g];
        std::size_t index = 0;
        while (index < f.parameters.size() && f.parameters[index] != name) {
            ++index;
        }
        if (index >= f.parameters.size() || index >= e.argumentcount ||
            arguments[e.firstargument + index] != name) {
            return false;
        }
        int stores = 0;
        for (const event& inner : eventsof(g + 1)) {
            stores += inner.what == event::is::store && inner.atroot && inner.name == name;
        }
        // Another function the call reaches stores it too.
        const int self = static_cast<int>(g);
        if (owners.first != self || (owners.second >= 0 && owners.second != self)) {
            return false;
        }
        return stores == 1;
    }

    // ---- names read but never stored

    static std::size_t distance(const std::string& a, const std::string& b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) {
            row[j] = j;
        }
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t above = row[j];
                row[j] = std::min(
                    {row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = above;
            }
        }
        return row[b.size()];
    }

    static std::string suggestion(const std::string& name, const std::set<std::string>& known) {
        std::string best;
        std::size_t bestdistance = 3;
        for (const std::string& candidate : known) {
            const std::size_t d = distance(name, candidate);
            if (d < bestdistance && d < name.size() && d < candidate.size()) {
                best = candidate;
                bestdistance = d;
            }
        }
        return best;
    }

    // Only a name a program can spell is suspected of a typo.
    static bool plainname(const std::string& name) {
        return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_';
        });
    }

    static bool argumentname(const std::string& name) {
        if (name.size() < 4 || name.compare(0, 3, "arg") != 0) {
            return false;
        }
        return std::all_of(name.begin() + 3, name.end(),
                           [](char c) { return c >= '0' && c <= '9'; });
    }

    void names() {
        // What a load may read without a store in the program, by name number.
        std::vector<bool> localknown(spelled.size(), false);
        std::vector<bool> globalknown(spelled.size(), false);
        const auto known = [&](std::vector<bool>& into, const std::string& name) {
            into[static_cast<std::size_t>(spelled.intern(name))] = true;
        };
        for (std::size_t id = 0; id < spelled.size(); ++id) {
            localknown[id] = storedlocal[id] || attributename[id];
            globalknown[id] = storedglobal[id];
        }
        for (const auto& row : rootresults) {
            known(localknown, row.first);
        }
        for (const std::string& name : rootobjects()) {
            known(localknown, name);
        }
        known(localknown, "ELEMENT");
        known(localknown, "self");
        known(globalknown, "progroot");
        for (const std::string& name : options.boundnames) {
            known(localknown, name);
            known(globalknown, name);
        }
        // The same as texts, in order, for suggestions; made when the first one is needed.
        std::set<std::string> localnames;
        std::set<std::string> globalnames;
        bool listed = false;
        std::set<std::string> reported;
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            for (const instruction& in : bodies[b].code) {
                const bool global = in.op == OP_LOADGLOBAL;
                if ((in.op != OP_LOADLOCAL && !global) || !nametext(in) ||
                    (global ? dynamicglobals : dynamicstores)) {
                    continue;
                }
                const std::string& name = spelled.text(in.name());
                const auto id = static_cast<std::size_t>(in.name());
                if ((global ? globalknown : localknown)[id] || !plainname(name) ||
                    (!global && argumentname(name))) {
                    continue;
                }
                const std::string shown = (global ? "G" : "") + name;
                if (!reported.insert(shown).second) {
                    continue;
                }
                if (!listed) {
                    for (std::size_t n = 0; n < spelled.size(); ++n) {
                        if (localknown[n]) {
                            localnames.insert(spelled.text(static_cast<int>(n)));
                        }
                        if (globalknown[n]) {
                            globalnames.insert(spelled.text(static_cast<int>(n)));
                        }
                    }
                    listed = true;
                }
                const std::string similar = suggestion(name, global ? globalnames : localnames);
                report(findingkind::neverstored, placeat(static_cast<int>(b), in.offset),
                       similar.empty() ? shown + " is read but never set (set it before it is read)"
                                       : shown + " is read but never set; did you mean " +
                                             (global ? "G" : "") + similar + "?");
            }
        }
    }
};

std::string jsontext(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// The line of `found` (its number and the offset where it begins).
std::pair<std::uint32_t, std::uint32_t> linestart(const positionmap& map, const finding& found) {
    const sourcetext& text = map.sources[found.source];
    auto after = std::upper_bound(text.linestarts.begin(), text.linestarts.end(), found.offset);
    const auto index = after == text.linestarts.begin()
                           ? 0
                           : static_cast<std::uint32_t>(after - text.linestarts.begin()) - 1;
    const std::uint32_t start = index < text.linestarts.size() ? text.linestarts[index] : 0;
    return {text.firstline + index, start};
}

} // namespace

std::vector<finding> checkprogram(const std::vector<byte>& program, const positionmap& map,
                                  const checkoptions& options) {
    return checker(map, options).run(program);
}

std::string findingcode(findingkind kind) {
    char code[8];
    std::snprintf(code, sizeof code, "K%03d", static_cast<int>(kind) + 1);
    return code;
}

std::string findingtext(const positionmap& map, const finding& found) {
    if (found.source >= map.sources.size()) {
        return "?: warning: " + found.message + "\n";
    }
    const sourcetext& text = map.sources[found.source];
    const auto [line, start] = linestart(map, found);
    std::size_t end = text.text.find('\n', start);
    if (end == std::string::npos) {
        end = text.text.size();
    }
    std::string shown = text.text.substr(start, end - start);
    const std::size_t first = shown.find_first_not_of(" \t");
    shown = first == std::string::npos ? std::string() : shown.substr(first);
    while (!shown.empty() &&
           (shown.back() == ' ' || shown.back() == '\t' || shown.back() == '\r')) {
        shown.pop_back();
    }
    return text.name + ":" + std::to_string(line) + ": warning: " + found.message + "\n    " +
           shown + "\n";
}

std::string findingjson(const positionmap& map, const finding& found) {
    std::string file = "?";
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    if (found.source < map.sources.size()) {
        file = map.sources[found.source].name;
        const auto [number, start] = linestart(map, found);
        line = number;
        column = found.offset - start + 1;
    }
    return "{\"file\": " + jsontext(file) + ", \"line\": " + std::to_string(line) +
           ", \"column\": " + std::to_string(column) + ", \"code\": \"" + findingcode(found.kind) +
           "\", \"message\": " + jsontext(found.message) + "}";
}

} // namespace K4VM
