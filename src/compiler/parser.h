// The tokenizer: cuts source text into lines of tokens, keeping bracketed stretches whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace K4Compiler {

// The tokenizer's result: lines of tokens, in text order. A line has at least one token.
using parsed = std::vector<std::vector<std::string>>;

// Cuts `target` into lines and tokens. `debug` non-zero traces every character to standard
// output (1 also prints a banner). Unbalanced brackets end the process with status 51.
parsed parse(std::string target, int debug);

// True when a bracket or quote of `text` is still open by the tokenizer's rules, so that
// parse would report it: the text is not yet a whole statement.
bool unclosed(std::string_view text);

} // namespace K4Compiler
