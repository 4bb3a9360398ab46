// The static check of a compiled program: what the language allows but a program rarely means,
// found in the compiled code with the source positions beside it, without running anything.
//
// The pass reads every body with the operand walk the machine decodes with (operandreader.h),
// takes each instruction's effect on the data stack from the instruction table (opcodes.h) and
// what builtin functions leave from the library's method tables, and so knows the depth of the
// data stack at the end of every statement. Where it cannot know (a call of a value it cannot
// name), it assumes the common case of one result and says nothing: a finding must be right
// when it speaks.
#pragma once

#include "opcodes.h"
#include "positions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace K4VM {

// The kinds of findings, each with a stable code for editors and CI: K001 for the first, and
// so on in this order. New kinds go at the end.
enum class findingkind : std::uint8_t {
    valueleft,       // a statement leaves a value nobody takes
    returninblock,   // return inside a block, with code after the block
    sharedrecursion, // a recursive function reads a name the inner call replaced
    replacedbycall,  // a call replaces a name the top level reads after it
    definedtwice,    // a function defined again at the same level
    argumentcount,   // a known function called with another number of arguments
    neverstored,     // a name read but never stored anywhere
    unreachable,     // statements after a return at the same level
};

struct finding {
    findingkind kind;
    std::uint32_t source; // index into positionmap::sources
    std::uint32_t offset; // the first character of the statement it is about
    std::string message;  // what was found, then how to write it instead, in parentheses
};

struct checkoptions {
    // An entry of an interactive session: the values its top level leaves are shown to the
    // user, not lost.
    bool session = false;
    // Names already bound when the code runs (by the earlier entries of a session).
    std::vector<std::string> boundnames;
};

// The findings in `program`, compiled with its positions in `map` (map.program is its body),
// ordered by text and place. Code without positions yields none.
std::vector<finding> checkprogram(const std::vector<byte>& program, const positionmap& map,
                                  const checkoptions& options = {});

// "K001" and on.
std::string findingcode(findingkind kind);
// "NAME:LINE: warning: MESSAGE" and a line end, then the source line, indented by four blanks,
// and a line end.
std::string findingtext(const positionmap& map, const finding& found);
// One JSON object on one line (without the line end): "file", "line", "column", "code",
// "message".
std::string findingjson(const positionmap& map, const finding& found);

} // namespace K4VM
