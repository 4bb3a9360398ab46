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

void error(const std::string& message) {
    K4VM::flushstreams();
    std::cerr << "KOLV 4 experienced an error while compilation: " << message << std::endl;
    internal::record::writestatement(std::cerr);
    std::cerr.flush();
    if (compileerrorhandler != nullptr) {
        compileerrorhandler(message);
    }
    std::terminate();
}

} // namespace K4Compiler
