// The tokenizer: cuts source text into lines of tokens. It knows only separators (space, tab,
// line feed) and four kinds of bracketing; a bracketed stretch stays whole inside one token.
#include "compiler/parser.h"

#include "compiler/internal.h"
#include "vm/process.h"

#include <cstddef>
#include <iostream>
#include <utility>

namespace K4Compiler {

namespace {

bool isblank(char c) {
    return c == ' ' || c == '\t';
}

// The four bracket counters and how one character moves them (steps 4 and 5 of the
// tokenizer): openers first, then, when something was open before the character, closers.
struct markers {
    int codeblock = 0;
    int expression = 0;
    int string1 = 0;
    int string2 = 0;

    int sum() const { return codeblock + expression + string1 + string2; }

    void see(char c, int opensum) {
        if (c == '"' && string1 == 0) {
            string1 = 1;
        }
        if (c == '\'' && string2 == 0) {
            string2 = 1;
        }
        if (c == '{' && string1 == 0 && string2 == 0 && expression == 0) {
            ++codeblock;
        }
        if (c == '(' && string1 == 0 && string2 == 0 && codeblock == 0) {
            ++expression;
        }
        if (opensum > 0) {
            if (c == '}' && string1 == 0 && string2 == 0 && expression == 0) {
                --codeblock;
            }
            if (c == ')' && string1 == 0 && string2 == 0 && codeblock == 0) {
                --expression;
            }
            if (c == '"') {
                --string1;
            }
            if (c == '\'') {
                --string2;
            }
        }
    }
};

// Ends the token in progress (kept even when empty) and starts the next one.
void endtoken(std::string& token, std::vector<std::string>& line) {
    line.push_back(std::move(token));
    token.clear();
}

} // namespace

// One pass over the text, appending to the token in progress, so the cost is linear in the
// length of the text. The first bracket opened at top level decides what counts until every
// counter is back to 0: inside a block only braces count, inside a group only parentheses,
// inside a top-level string only its own quote. A quote inside a block or group opens and
// closes in the same character, so it is not tracked.
parsed parse(std::string target, int debug) {
    markers marks;
    auto markersum = [&] { return marks.sum(); };
    bool ignspace = false;
    // Where the bracket that the open sum last rose from 0 with was opened: at the end, the
    // first bracket still open.
    std::size_t openedat = 0;
    std::string token;
    std::vector<std::string> line;
    parsed out;

    if (debug == 1) {
        std::cout << "debugging mode is activated, printing debug information while parsing."
                  << '\n';
    }
    for (std::size_t index = 0; index < target.size(); ++index) {
        const char c = target[index];
        const int opensum = markersum();
        if (debug != 0) {
            std::cout << index << '/' << c << '\n';
        }
        if (c == '\n') {
            if (debug != 0) {
                std::cout << "detected newline, reset" << '\n';
            }
            if (opensum == 0) {
                endtoken(token, line);
                out.push_back(std::move(line));
                line.clear();
                ignspace = true;
                continue;
            }
        }

        marks.see(c, opensum);
        if (opensum == 0 && markersum() > 0) {
            openedat = index;
        }

        if (isblank(c) && ignspace) {
            continue;
        }
        ignspace = false;
        if (markersum() == 0 && isblank(c)) {
            endtoken(token, line);
        } else {
            token += c;
        }
    }
    endtoken(token, line);
    out.push_back(std::move(line));

    if (markersum() > 0) {
        std::cout.flush();
        std::cerr << "parser error, markers over 1, grammatically not valid." << marks.codeblock
                  << '/' << marks.expression << '/' << marks.string1 << '/' << marks.string2 << '/'
                  << 0 << "/\n";
        internal::record::writeparsed(std::cerr, openedat);
        K4VM::endprocess(51);
    }
    return out;
}

bool unclosed(std::string_view text) {
    markers marks;
    for (const char c : text) {
        marks.see(c, marks.sum());
    }
    return marks.sum() > 0;
}

} // namespace K4Compiler
