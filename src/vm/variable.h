// The one runtime cell of the machine, `variable`: every value, object and function is one.
//
// Value kinds and reference kinds. Integers, floats and strings are values: reading one
// (getvar) yields a fresh copy, so a later change to the copy never reaches the cell that was
// read. Every other kind (lists, dicts, functions, objects, the root) is a reference: reading
// yields the cell itself and every holder shares one object. A cell owns its texts and its
// containers, never the cells those containers point to, nor `self`, nor the host resources
// in `moduleparams`. Cells are made by getallocvar (or the helpers that call it) and live on
// the heap of cells (heap.h) until the collector (collector.h) finds that no program can reach
// them any more; stacks, maps,
// lists and attributes hold plain, non-owning pointers, and cells never move.
#pragma once

#ifdef KOLV_COMPILER_LAYER
// The compiler reaches the machine only through process.h, opcodes.h, positions.h, limits.h.
#error "a compiler source includes a machine header"
#endif

#include "arguments.h"
#include "cellparts.h"
#include "codeblock.h"
#include "dictmap.h"
#include "heap.h"
#include "namemap.h"
#include "opcodes.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace K4VM {

class variable;

// A builtin function: takes the object it was fetched from (or null) and its arguments.
using mfuncptr = void (*)(variable* self, argmap args);

// The kind tags.
extern const std::string BUILTIN_INT;
extern const std::string BUILTIN_FLOAT;
extern const std::string BUILTIN_STRING;
extern const std::string BUILTIN_LIST;
extern const std::string BUILTIN_DICT;
extern const std::string CUSTOM_FUNC;
extern const std::string CUSTOM_CLASS;
extern const std::string BUILTIN_MODULE;
extern const std::string BUILTIN_CLASS;
extern const std::string BUILTIN_FUNC;

// Every cell gets a serial number when it is constructed (a copy gets a new one; assignment
// keeps the target's). Dicts are ordered by the serial of their key cells, which makes the
// order of keys the same on every run. The same word tells whether the cell was made on the
// heap of cells: a cell the machine builds in place (an operand read into a local) is not, and
// the collector's write barrier must not look for it in a block of the heap.
class cellstamp {
  public:
    cellstamp() : word(next++) {}
    cellstamp(const cellstamp&) : cellstamp() {}
    cellstamp& operator=(const cellstamp&) { return *this; }
    std::uint64_t get() const { return word & ~heapbit; }
    // The serial number the next cell made will have.
    static std::uint64_t upcoming() { return next; }
    bool onheap() const { return (word & heapbit) != 0; }
    void setonheap() { word |= heapbit; }

  private:
    static constexpr std::uint64_t heapbit = std::uint64_t{1} << 63;
    std::uint64_t word;
    static std::uint64_t next;
};

using attributemap = namemap;
using parammap = std::map<std::string, void*>;

// The parts of a cell that most cells never use, allocated together when one is first set.
struct cellparts {
    sharedtext name = sharedtext::unnamed();
    attributemap attributes;
    dictmap dictval;
    std::vector<variable*> listval;
    funcbody funccode;
    mfuncptr modulefunc = nullptr;
    parammap moduleparams;
    bool ismodule = false;
};

// Assignment copies the fields one by one (variable.cpp): a new field is copied there too. A
// store into `self` of a cell that may have survived a collection passes the write barrier.
class variable {
  public:
    sharedtext identifier = sharedtext::none();
    variable* self = nullptr;
    std::int32_t intval = 0;
    float floatval = 0;
    lazytext stringval;
    cellstamp serial;

    variable() = default;
    variable(const variable&) = default;
    // Copies every field but the serial number, which stays the target's.
    variable& operator=(const variable& other);
    ~variable() = default;

    // The rarely used parts. Reading one that was never set allocates nothing; a const cell
    // reads them as plain containers. The writable views of the parts that refer to cells pass
    // the collector's write barrier (heap.h).
    partview<cellparts, attributemap> attributes() {
        writtencell(this);
        return {parts, &cellparts::attributes};
    }
    partview<cellparts, dictmap> dictval() {
        writtencell(this);
        return {parts, &cellparts::dictval};
    }
    partview<cellparts, std::vector<variable*>> listval() {
        writtencell(this);
        return {parts, &cellparts::listval};
    }
    // Writes that only add, which the write barrier follows no further than what they added:
    // `element` appended to the list, and an entry for a key that no entry's key equals.
    void appendelement(variable* element);
    void addentry(variable* key, variable* value);
    partview<cellparts, funcbody> funccode() { return {parts, &cellparts::funccode}; }
    partview<cellparts, parammap> moduleparams() { return {parts, &cellparts::moduleparams}; }
    const attributemap& attributes() const { return part(&cellparts::attributes); }
    const dictmap& dictval() const { return part(&cellparts::dictval); }
    const std::vector<variable*>& listval() const { return part(&cellparts::listval); }
    const funcbody& funccode() const { return part(&cellparts::funccode); }
    const parammap& moduleparams() const { return part(&cellparts::moduleparams); }
    // The cell's name (shown in traces), its host function and whether it is a builtin
    // module's function.
    const sharedtext& name() const;
    void setname(const std::string& text) { parts.get().name = text; }
    mfuncptr modulefunc() const {
        return parts.peek() != nullptr ? parts.peek()->modulefunc : nullptr;
    }
    void setmodulefunc(mfuncptr function) { parts.get().modulefunc = function; }
    bool ismodule() const { return parts.peek() != nullptr && parts.peek()->ismodule; }
    void setmodule(bool module) {
        if (module || parts.peek() != nullptr) {
            parts.get().ismodule = module;
        }
    }
    // Whether the block of rarely used parts was made, for the memory accounting.
    bool hasparts() const { return parts.peek() != nullptr; }

    // A new heap cell holding a deep copy: attributes, dict entries and the `self` of a
    // function are copied (each cell once, back references point to the copy), list elements
    // are shared. Any other kind's copy is bound to nothing: only a call reads `self`, so a
    // number or text read through an attribute never drags the object it came from along.
    variable* getcopy();
    // The value for reading: a fresh copy of an integer, float or string; otherwise this cell.
    variable* getvar();
    // Conversions. A kind that cannot convert, or a text that holds no number that fits, is
    // reported; if the machine goes on the result is -1 (an unsupported kind) or 0.
    std::int32_t getint();
    float getfloat();
    // The text form; `quot` puts double quotes around a string at the top level.
    std::string getstring(bool quot);
    // Equality by the kind's rule: numbers by value (two integers exactly, otherwise in
    // single precision), strings by text, lists and dicts by the
    // identity of their cells, functions by code, other kinds always equal.
    bool operator==(const variable& other) const;

    bool isint() const { return identifier.is(BUILTIN_INT); }
    bool isfloat() const { return identifier.is(BUILTIN_FLOAT); }
    bool isstring() const { return identifier.is(BUILTIN_STRING); }
    bool islist() const { return identifier.is(BUILTIN_LIST); }
    bool isdict() const { return identifier.is(BUILTIN_DICT); }
    bool isnumber() const { return isint() || isfloat(); }
    bool isvaluekind() const { return isint() || isfloat() || isstring(); }
    // True for the kinds a call binds to `self`: functions, builtin or bytecode.
    bool usesself() const;
    // True for a cell that refers to no cell a copy follows: no attributes, no dict entries
    // and no `self` that its kind uses. Its copy is a copy of its own fields, without `self`.
    bool isplain() const {
        return attributes().empty() && dictval().empty() && (self == nullptr || !usesself());
    }

  private:
    lazyblock<cellparts> parts;

    variable* getcopy(std::unordered_map<const variable*, variable*>& copies);
    template <typename T>
    const T& part(T cellparts::*member) const {
        static const T empty;
        return parts.peek() != nullptr ? parts.peek()->*member : empty;
    }
};

// A new default cell on the heap of cells (made in heap.cpp, which owns every cell).
variable* getallocvar();

// New cells of the value kinds.
variable* makeint(std::int32_t value);
variable* makefloat(float value);
variable* makestring(std::string value);

// True when some entry of `target` equals `element`.
template <typename I>
bool contains(const std::vector<I>& target, const I& element) {
    for (const I& entry : target) {
        if (entry == element) {
            return true;
        }
    }
    return false;
}

// `text` in double quotes as a program would write it, for reports: a line feed, tab and
// carriage return as \n, \t and \r, a double quote and a backslash as \" and \\, every other
// control byte as \xNN. Other bytes (those of UTF-8 texts too) stay as they are, unless
// `asciionly` asks for each byte above 0x7f as \xNN too (the form of listings).
std::string quotedtext(const std::string& text, bool asciionly = false);

// The text of a float as the machine writes it: fixed notation, six digits after the point.
std::string floattext(float value);

// The kind of `cell` as the guide names it to users: "integer", "float", "text", "list",
// "dict", "function" (builtin or bytecode) or "object" (classes and the builtin objects).
// Any other kind is named by its tag ("None" for a cell that has none).
std::string kindname(const variable& cell);

// A float truncated toward zero. NaN, an infinity or a value outside the 32-bit range is
// reported as "Integer out of range: " and gives 0.
std::int32_t truncatetoint(float value);

} // namespace K4VM
