// The tokenizer: cuts source text into lines of tokens. It knows only separators (space, tab,
// line feed) and four kinds of bracketing; a bracketed stretch stays whole inside one token.
#include "compiler/parser.h"

#include "compiler/internal.h"
#include "vm/process.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace K4Compiler {

namespace {

bool isblank(char c) {
    return c == ' ' || c == '\t';
}

// A carriage return before a line feed belongs to the line end, so files with CR LF line ends
// read as with LF.
bool isreturnbeforefeed(std::string_view text, std::size_t index) {
    return text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n';
}

// The four bracket counters and how one character moves them. A double-quoted text counts
// wherever it stands, and nothing inside it counts but its closing quote (a backslash escapes
// the character after it). Outside texts, the first bracket opened at top level decides what
// counts until every counter is back to 0: inside a block only braces, inside a group only
// parentheses. A single-quoted stretch counts at top level only.
struct markers {
    int codeblock = 0;
    int expression = 0;
    int string1 = 0;
    int string2 = 0;
    bool escaped = false;
    int open = 0; // the sum of the four counters, kept as they move

    int sum() const { return open; }

    void see(char c) {
        if (string1 > 0) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                string1 = 0;
                --open;
            }
            return;
        }
        if (string2 > 0) {
            if (c == '\'') {
                string2 = 0;
                --open;
            }
            return;
        }
        switch (c) {
        case '"':
            string1 = 1;
            ++open;
            break;
        case '\'':
            if (codeblock == 0 && expression == 0) {
                string2 = 1;
                ++open;
            }
            break;
        case '{':
            if (expression == 0) {
                ++codeblock;
                ++open;
            }
            break;
        case '}':
            if (codeblock > 0) {
                --codeblock;
                --open;
            }
            break;
        case '(':
            if (codeblock == 0) {
                ++expression;
                ++open;
            }
            break;
        case ')':
            if (expression > 0) {
                --expression;
                --open;
            }
            break;
        default:
            break;
        }
    }

    // A statement line can begin after the character just seen: at top level, or at the start
    // of a line of a block.
    bool atstatements() const { return string1 == 0 && string2 == 0 && expression == 0; }
};

// The index of the first character from `at` on that is no blank (or of the text's end).
// Indentation is skipped eight spaces at a time: every line of a block is indented, and its
// indentation is passed over once for each level of blocks around it.
std::size_t blanksend(std::string_view text, std::size_t at) {
    constexpr std::uint64_t eightspaces = 0x2020202020202020ULL;
    for (std::uint64_t word = 0; text.size() - at >= sizeof word; at += sizeof word) {
        std::memcpy(&word, text.data() + at, sizeof word);
        if (word != eightspaces) {
            break;
        }
    }
    while (at < text.size() && isblank(text[at])) {
        ++at;
    }
    return at;
}

// When a comment line (`frame` and whatever follows, up to the line feed) begins at `index`,
// after any blanks: the index of its line feed (or of the text's end). Otherwise `index`. A
// comment counts no bracket and no quote. `frame = value` is an assignment, not a comment.
// `at` is the first character from `index` on that is no blank.
std::size_t commentend(std::string_view text, std::size_t index, std::size_t at) {
    constexpr std::string_view keyword = "frame";
    // Most lines begin otherwise: their first character tells.
    if (at == text.size() || text[at] != keyword.front() ||
        text.substr(at, keyword.size()) != keyword) {
        return index;
    }
    std::size_t after = at + keyword.size();
    if (after < text.size() && !isblank(text[after]) && text[after] != '\n' &&
        text[after] != '\r') {
        return index;
    }
    while (after < text.size() && isblank(text[after])) {
        ++after;
    }
    if (after < text.size() && text[after] == '=' &&
        (after + 1 == text.size() || isblank(text[after + 1]) || text[after + 1] == '\n' ||
         text[after + 1] == '\r')) {
        return index;
    }
    const std::size_t end = text.find('\n', at);
    return end == std::string_view::npos ? text.size() : end;
}

std::size_t commentend(std::string_view text, std::size_t index) {
    return commentend(text, index, blanksend(text, index));
}

// The characters the tokenizer only appends to the token in progress in each state of the
// counters (outside a comment or in one, no escape pending): they move no counter, end no
// token and no line. The tokenizer takes runs of them at once.
struct plainchars {
    using table = std::array<bool, 256>;
    table attop{};      // nothing open: not what opens, the blanks that end tokens, a line end
    table block{};      // inside braces: only braces and quotes count, and line ends (comments)
    table group{};      // inside parentheses: only parentheses and quotes count
    table quoted{};     // inside double quotes: the closing quote, an escape, a line end
    table apostrophe{}; // inside single quotes: the closing one

    const table& of(const markers& marks) const {
        if (marks.string1 > 0) {
            return quoted;
        }
        if (marks.string2 > 0) {
            return apostrophe;
        }
        if (marks.codeblock > 0) {
            return block;
        }
        return marks.expression > 0 ? group : attop;
    }
};

const plainchars& plain() {
    static const plainchars tables = [] {
        plainchars out;
        const auto except = [](plainchars::table& table, std::initializer_list<char> special) {
            table.fill(true);
            for (const char c : special) {
                table[static_cast<unsigned char>(c)] = false;
            }
        };
        except(out.attop, {'"', '\'', '{', '(', '\n', ' ', '\t', '\r'});
        except(out.block, {'"', '{', '}', '\n'});
        except(out.group, {'"', '(', ')'});
        except(out.quoted, {'"', '\\', '\n'});
        except(out.apostrophe, {'\''});
        return out;
    }();
    return tables;
}

// The index of the first of the characters `stops` in `text` from `at` on (or of the text's
// end). Sixteen characters are tested at once where the machine can.
template <char... stops>
std::size_t findany(std::string_view text, std::size_t at) {
    const std::size_t size = text.size();
#if defined(__SSE2__)
    const char* const data = text.data();
    for (; size - at >= 16; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(chunk, _mm_set1_epi8(stops)))), ...);
        const int found = _mm_movemask_epi8(hits);
        if (found != 0) {
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
        }
    }
#endif
    while (at < size && ((text[at] != stops) && ...)) {
        ++at;
    }
    return at;
}

// One walk over a text by the tokenizer's rules, shared by parse and unclosed.
class walker {
  public:
    explicit walker(std::string_view source) : text(source) { comment = commentend(text, 0); }

    // Moves the counters for the character at `index`; the caller passes every index in
    // order. True when the character is counted (it stands outside a comment). What the
    // markers see of a character, and where it leaves a quote or bracket opened.
    bool step(std::size_t index) {
        if (index < comment) {
            return false;
        }
        const char c = text[index];
        if (marks.string1 > 0 || marks.string2 > 0) {
            const bool quoted = marks.string1 > 0;
            marks.see(c);
            // A text that takes in a line end most often shows a quote left open.
            if (c == '\n' && quoted && marks.string1 > 0 && spanningquote == nopos) {
                spanningquote = openquote;
            }
            return true;
        }
        const int opensum = marks.sum();
        switch (c) {
        case '"':
            openquote = index;
            break;
        case '\'':
        case '{':
        case '}':
        case '(':
        case ')':
            break;
        case '\n':
            // A statement line begins after it, unless a parenthesis is open.
            if (marks.atstatements()) {
                comment = commentend(text, index + 1);
            }
            return true;
        default:
            return true;
        }
        marks.see(c);
        if (opensum == 0 && marks.sum() > 0) {
            openedat = index;
        }
        return true;
    }

    // A '{' or '(' that opens a block or group stands at `open`, with nothing else open: finds
    // the bracket that closes it and yields its index, moving the walker as the steps over
    // every character up to it would (the counters end back at 0). Inside a block only braces,
    // double-quoted texts and comment lines count, inside a group only parentheses and texts,
    // so the stretch is passed over in one loop that stops at those alone. When the bracket is
    // never closed, yields nopos and moves nothing: the steps report it.
    std::size_t skipbracketed(std::size_t open) {
        if (open < comment) {
            return nopos; // a bracket in a comment line opens nothing
        }
        const bool block = text[open] == '{';
        std::size_t depth = 1;
        std::size_t lastquote = openquote;
        std::size_t firstspan = spanningquote;
        std::size_t nextcomment = comment;
        std::size_t at = open + 1;
        for (;; ++at) {
            at = block ? findany<'"', '{', '}', '\n'>(text, at) : findany<'"', '(', ')'>(text, at);
            if (at == text.size()) {
                return nopos;
            }
            const char c = text[at];
            if (at < nextcomment) {
                // A quote or brace in a comment line counts nothing; its line feed ends it.
                at = nextcomment - 1;
            } else if (c == '\n') {
                nextcomment = commentend(text, at + 1);
            } else if (c == '{' || c == '(') {
                ++depth;
            } else if (c == '}' || c == ')') {
                if (--depth == 0) {
                    break;
                }
            } else {
                lastquote = at;
                at = textend(at, firstspan);
                if (at == nopos) {
                    return nopos;
                }
            }
        }
        openedat = open;
        openquote = lastquote;
        spanningquote = firstspan;
        comment = nextcomment;
        return at;
    }

    // What a step over a line feed at `index` does with nothing open, when the next line's
    // first character that is no blank is at `first`.
    void linefeed(std::size_t index, std::size_t first) {
        comment = commentend(text, index + 1, first);
    }

    markers marks;
    static constexpr std::size_t nopos = std::string_view::npos;
    // Where the bracket that the open sum last rose from 0 with was opened: at the end, the
    // first bracket still open.
    std::size_t openedat = 0;
    // The last double quote that opened a text, and the first that opened one running over a
    // line feed: an unclosed quote most often shows as a text that takes in later lines.
    std::size_t openquote = nopos;
    std::size_t spanningquote = nopos;

  private:
    // The closing quote of the double-quoted text that opens at `open`, or nopos when the text
    // runs to the end. An escape takes the character after it whatever it is. A text that takes
    // in a line feed, escaped or not, sets `firstspan` to `open` when it is not set yet.
    std::size_t textend(std::size_t open, std::size_t& firstspan) const {
        for (std::size_t at = open + 1;; ++at) {
            at = findany<'"', '\\', '\n'>(text, at);
            if (at == text.size()) {
                return nopos;
            }
            if (text[at] == '"') {
                return at;
            }
            if (text[at] == '\\' && ++at == text.size()) {
                return nopos;
            }
            if (text[at] == '\n' && firstspan == nopos) {
                firstspan = open;
            }
        }
    }

    std::string_view text;
    std::size_t comment = 0;
};

// A double quote left open at the end: the text runs to the end of the program.
[[noreturn]] void unclosedquote(std::string_view text, const walker& walk) {
    const std::size_t at =
        walk.spanningquote != walker::nopos ? walk.spanningquote : walk.openquote;
    std::string_view shown = text.substr(at);
    shown = shown.substr(0, shown.find('\n'));
    internal::failat("text literal",
                     "the double quote is never closed (write \\\" for a quote inside a text)",
                     shown, at);
}

} // namespace

namespace internal {

// One pass over the text. A token is always a run of the text itself: the tokenizer drops only
// the blank or tab that ends a token, the line end (a carriage return before its line feed
// too) and the indentation after it. So each token is taken as a view, `start` and `end`
// bounding the run taken so far, and the cost is linear in the length of the text.
void cutlines(std::string_view target, int debug, tokenviews& out) {
    out.tokens.clear();
    out.lineends.clear();
    walker walk(target);
    markers& marks = walk.marks;
    auto markersum = [&] { return marks.sum(); };
    bool ignspace = false;
    std::size_t start = 0;
    std::size_t end = 0;
    // Ends the token in progress (kept even when empty); the next one begins at `next`.
    const auto endtoken = [&](std::size_t next) {
        out.tokens.push_back(target.substr(start, end - start));
        start = next;
        end = next;
    };

    if (debug == 1) {
        std::cout << "debugging mode is activated, printing debug information while parsing."
                  << '\n';
    }
    const plainchars& plainrun = plain();
    // The table of the counters' present state: only a step moves them.
    const plainchars::table* table = &plainrun.of(marks);
    for (std::size_t index = 0; index < target.size(); ++index) {
        if (debug == 0 && !marks.escaped) {
            // What the steps below do for each character of a run, at once: the indentation
            // of a line is skipped, and plain characters join the token.
            std::size_t run = index;
            if (ignspace && markersum() == 0) {
                run = blanksend(target, run);
                start = end = run;
            }
            const std::size_t plainstart = run;
            while (run < target.size() && (*table)[static_cast<unsigned char>(target[run])]) {
                ++run;
            }
            if (run > plainstart) {
                end = run;
                ignspace = false;
            }
            index = run;
            if (index == target.size()) {
                break;
            }
        }
        const char c = target[index];
        const int opensum = markersum();
        if (debug != 0) {
            std::cout << index << '/' << c << '\n';
        }
        if (opensum == 0 && isreturnbeforefeed(target, index)) {
            continue;
        }
        if (debug == 0 && opensum == 0) {
            // With nothing open, a blank moves no counter and ends the token in progress.
            if (isblank(c)) {
                if (ignspace) {
                    start = end = index + 1;
                } else {
                    endtoken(index + 1);
                }
                continue;
            }
            // A line feed ends the line; the next one begins after its indentation.
            if (c == '\n') {
                endtoken(index + 1);
                out.lineends.push_back(out.tokens.size());
                ignspace = true;
                const std::size_t first = blanksend(target, index + 1);
                walk.linefeed(index, first);
                start = end = first;
                index = first - 1;
                continue;
            }
            // A whole block or group joins the token at once: a block is cut when its own code
            // is compiled, a group is read as an expression.
            if (c == '{' || c == '(') {
                const std::size_t close = walk.skipbracketed(index);
                if (close != walker::nopos) {
                    index = close;
                    end = close + 1;
                    ignspace = false;
                    continue;
                }
            }
        }
        if (c == '\n') {
            if (debug != 0) {
                std::cout << "detected newline, reset" << '\n';
            }
            if (opensum == 0) {
                endtoken(index + 1);
                out.lineends.push_back(out.tokens.size());
                ignspace = true;
                walk.step(index);
                continue;
            }
        }

        walk.step(index);
        table = &plainrun.of(marks);

        if (isblank(c)) {
            if (ignspace) {
                start = end = index + 1;
                continue;
            }
            if (markersum() == 0) {
                endtoken(index + 1);
                continue;
            }
        }
        ignspace = false;
        end = index + 1;
    }
    endtoken(target.size());
    out.lineends.push_back(out.tokens.size());

    if (marks.string1 > 0) {
        unclosedquote(target, walk);
    }
    if (markersum() > 0) {
        std::cout.flush();
        std::cerr << "parser error, markers over 1, grammatically not valid." << marks.codeblock
                  << '/' << marks.expression << '/' << marks.string1 << '/' << marks.string2 << '/'
                  << 0 << "/\n";
        internal::record::writeparsed(std::cerr, walk.openedat);
        std::cerr << "  a " << target[walk.openedat] << " opened here is never closed\n";
        K4VM::endprocess(51);
    }
}

} // namespace internal

parsed parse(std::string target, int debug) {
    internal::tokenviews cut;
    internal::cutlines(target, debug, cut);
    parsed out;
    std::size_t first = 0;
    for (const std::size_t lineend : cut.lineends) {
        out.emplace_back(cut.tokens.begin() + static_cast<std::ptrdiff_t>(first),
                         cut.tokens.begin() + static_cast<std::ptrdiff_t>(lineend));
        first = lineend;
    }
    return out;
}

bool unclosed(std::string_view text) {
    walker walk(text);
    for (std::size_t index = 0; index < text.size(); ++index) {
        walk.step(index);
    }
    return walk.marks.sum() > 0;
}

} // namespace K4Compiler
