// Source positions, kept beside the code and never in it: where each statement's code begins
// and which file and line it came from. A host that compiles source fills `positions`; the
// machine reads it only when it writes a report or a trace, never while it runs. Code without
// source (bytes run by `exec`) has no positions, and its reports name no lines.
#pragma once

#include "opcodes.h"

#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace K4VM {

// A text that code was compiled from: a program file, a module, an entry of an interactive
// session.
struct sourcetext {
    std::string name; // as reports show it: "prog.kolv", "stdcon", "<repl>"
    std::string text;
    std::uint32_t firstline = 1;           // the number of the text's first line
    std::vector<std::uint32_t> linestarts; // the offset where each line begins
};

// Where the code of one statement begins, and where its source is.
struct statementplace {
    std::uint32_t code;   // offset of its first byte in the body's code
    std::uint32_t source; // index into positionmap::sources
    std::uint32_t start;  // offset of its first character in that text
    std::uint32_t length; // characters up to the end of its last token
};

enum class bodykind : std::uint8_t {
    program,  // the code a host loads and runs
    function, // the body of a def: runs as an activation of its own when called
    block,    // the body of an if, while or for: runs nested inside the instruction
};

// The code of one activation, as the compiler laid it down.
struct bodyplaces {
    bodykind kind = bodykind::program;
    std::string name;       // a function's name as defined: "print", or "box.area" in a class
    std::uint64_t hash = 0; // codehash of the body's bytes, to find a running function's body
    std::uint32_t size = 0; // the number of those bytes
    std::vector<statementplace> statements; // by code offset, ascending
    // The block bodies started by instructions of this body: the offset where the block's
    // operand ends (where this body stands while the block runs), and the block's body; by
    // ascending offset.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
};

struct positionmap {
    static constexpr std::uint32_t none = UINT32_MAX;
    // A deque: a text stays where it is while the compiler holds views into it.
    std::deque<sourcetext> sources;
    std::vector<bodyplaces> bodies;
    // Function bodies by the hash of their bytes.
    std::unordered_multimap<std::uint64_t, std::uint32_t> functions;
    // The body of the program being run, at the bottom of the code stack.
    std::uint32_t program = none;

    // Adds a text with its line table; yields its index.
    std::uint32_t addsource(std::string name, std::string text, std::uint32_t firstline = 1);
    void clear();
};

// The positions of the code being run.
extern positionmap positions;

// FNV-1a over `size` bytes; the start value and one step, for code gathered piece by piece.
constexpr std::uint64_t codehashstart = 14695981039346656037ULL;
constexpr std::uint64_t codehashstep(std::uint64_t hash, byte b) {
    return (hash ^ b) * 1099511628211ULL;
}
// The codehash of `size` bytes, the i-th at code[i * stride] (a packed body's code is every
// second byte of its operand).
std::uint64_t codehash(const byte* code, std::size_t size, std::size_t stride = 1);

// "name:line" of the character at `offset` in the text `source`.
std::string placename(const positionmap& map, std::uint32_t source, std::uint32_t offset);
// "name:line: text" of a statement: its text up to its end or the end of its first line,
// cut at 120 characters.
std::string describestatement(const positionmap& map, const statementplace& place);
// "name:line: text" of the whole line that holds the character at `offset`, without its
// indentation, cut at 120 characters.
std::string describeline(const positionmap& map, std::uint32_t source, std::uint32_t offset);
// The statement whose code holds the byte at `offset` of `body`; null when none does.
const statementplace* findstatement(const bodyplaces& body, std::size_t offset);

// The position lines of a report, written on `out` after its message: "  at " and the
// statement that was running in the innermost activation, then "  in NAME, called from "
// and the calling statement for each running function call, innermost first. Writes nothing
// when the running code has no positions. Reads the machine's stacks without changing them.
void writeplaces(std::ostream& out);

// The name of the function whose call is the innermost running activation, as it was
// defined ("area", "box.area"); empty when that code has no positions or the innermost
// activation is a block.
std::string runningcallname();

// "name:line" of the statement that the next instruction belongs to, for a trace; empty
// when unknown. Remembers what it found between calls, so each call costs little.
std::string traceplace();

} // namespace K4VM
