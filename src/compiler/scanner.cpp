// The compiler's scanning primitive, its number test and its error report.
#include "compiler/compiler.h"
#include "compiler/internal.h"

#include "vm/process.h"

#include <cstddef>
#include <exception>
#include <iostream>

namespace K4Compiler {

// Consumes `target` from the front by moving the view's start, one character at a time.
// A double quote toggles the string state and a "$" opens a dollar call that only the next
// ")" closes (also one inside a string); neither state lets a stop character end the scan.
// An escape never stops the scan nor changes a state; a backslash with nothing after it is
// kept as it is.
std::string scanuntil(std::string_view stops, std::string_view& target) {
    std::string out;
    bool insidestring = false;
    bool insidefunc = false;
    std::size_t pos = 0;
    const std::size_t size = target.size();
    while (pos < size) {
        const char c = target[pos];
        if (c == '\\') {
            if (pos + 1 == size) {
                out += c;
                ++pos;
                break;
            }
            const char escapedchar = target[pos + 1];
            pos += 2;
            out += escapedchar == 'n' ? '\n' : escapedchar == 'r' ? '\r' : escapedchar;
            continue;
        }
        if (c == '"') {
            insidestring = !insidestring;
        }
        if (!insidestring && !insidefunc && stops.find(c) != std::string_view::npos) {
            break;
        }
        if (c == '$') {
            insidefunc = true;
        } else if (c == ')') {
            insidefunc = false;
        }
        out += c;
        ++pos;
    }
    target.remove_prefix(pos);
    return out;
}

std::string seekstring(std::vector<std::string> blacklist, std::string& target) {
    std::string stops;
    for (const std::string& entry : blacklist) {
        if (entry.size() == 1) {
            stops += entry[0];
        }
    }
    std::string_view rest(target);
    std::string out = scanuntil(stops, rest);
    target.erase(0, target.size() - rest.size());
    return out;
}

namespace internal {

// A backslash escapes the character after it: n is a line feed, r a carriage return, and any
// other character stands for itself.
std::string textliteral(std::string_view& target) {
    const std::string_view whole = target;
    std::string out;
    std::size_t pos = 1; // the opening quote
    while (pos < target.size() && target[pos] != '"') {
        char c = target[pos];
        if (c == '\\' && pos + 1 < target.size()) {
            ++pos;
            c = target[pos] == 'n' ? '\n' : target[pos] == 'r' ? '\r' : target[pos];
        }
        out += c;
        ++pos;
    }
    if (pos >= target.size()) {
        fail("text literal",
             "the double quote is never closed (write \\\" for a quote inside a text)",
             shownexpression(whole));
    }
    target.remove_prefix(pos + 1);
    return out;
}

void expect(std::string_view& target, char closer, char opener, std::string_view construct) {
    if (!target.empty() && target.front() == closer) {
        target.remove_prefix(1);
        return;
    }
    const std::string open(1, opener);
    const std::string close(1, closer);
    if (target.empty()) {
        fail(construct, "a " + open + " is never closed; close it with " + close,
             shownexpression(target));
    }
    const char found = target.front();
    if (found == ')' || found == ']' || found == '}') {
        fail(construct,
             "a " + open + " is closed by " + std::string(1, found) + "; close it with " + close,
             shownexpression(target));
    }
    fail(construct,
         std::string("unexpected \"") + found + "\" where " + close + " should close the " + open,
         shownexpression(target));
}

numbershape shapeofnumber(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    int points = 0;
    int digits = 0;
    bool innerminus = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            ++digits;
        } else if (c == '.') {
            ++points;
        } else if (c == '-') {
            innerminus = true;
        } else {
            return {numeral::none, false};
        }
    }
    const bool wellformed = !innerminus && digits > 0 && points <= 1;
    return {points == 0 ? numeral::integer : numeral::real, wellformed};
}

} // namespace internal

bool isnumeric(const std::string& target, bool allowfloat) {
    const internal::numeral kind = internal::shapeofnumber(target).kind;
    return kind == internal::numeral::integer || (allowfloat && kind == internal::numeral::real);
}

// Program output written so far is flushed first, so it is not lost and comes before the
// report; then the process ends abnormally.
errorhandler compileerrorhandler = nullptr;

namespace {

// The one compile error report: the message, then the place, given by the character at
// `parsedindex` of the text being cut by the tokenizer or, without one, by the statement
// being compiled.
[[noreturn]] void report(const std::string& message, std::size_t parsedindex) {
    K4VM::flushstreams();
    std::cerr << "KOLV 4 experienced an error while compilation: " << message << std::endl;
    if (parsedindex == std::string_view::npos) {
        internal::record::writestatement(std::cerr);
    } else {
        internal::record::writeparsed(std::cerr, parsedindex);
    }
    std::cerr.flush();
    if (compileerrorhandler != nullptr) {
        compileerrorhandler(message);
    }
    std::terminate();
}

} // namespace

void error(const std::string& message) {
    report(message, std::string_view::npos);
}

namespace internal {

std::string failmessage(std::string_view construct, std::string_view problem,
                        std::string_view text) {
    // A whole block can be the offending text: show its start, enough to find it.
    constexpr std::size_t shown = 120;
    std::string message;
    message.append(construct).append(": ").append(problem).append(": \"");
    message.append(text.substr(0, shown)).append(text.size() > shown ? "\"..." : "\"");
    return message;
}

void fail(std::string_view construct, std::string_view problem, std::string_view text) {
    error(failmessage(construct, problem, text));
}

void failat(std::string_view construct, std::string_view problem, std::string_view text,
            std::size_t parsedindex) {
    report(failmessage(construct, problem, text), parsedindex);
}

namespace {
// The outermost expression being read, shown in its reports.
std::string_view outermost;
} // namespace

readingexpression::readingexpression(std::string_view whole) : saved(outermost) {
    if (outermost.empty()) {
        outermost = whole;
    }
}

readingexpression::~readingexpression() {
    outermost = saved;
}

std::string_view shownexpression(std::string_view fallback) {
    return outermost.empty() ? fallback : outermost;
}

} // namespace internal

} // namespace K4Compiler
