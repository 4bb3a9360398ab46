// The methods of texts. A text is a sequence of bytes: positions count bytes from 0, as
// sizeof does, and upper and lower case change only the letters A to Z and a to z.
#include "methods.h"

#include "vm/limits.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace K4VM {

const methodtable& textmethods() {
    static const methodtable table = {
        {"length", builtin::Slength, 1},         {"get", builtin::Sget, 1},
        {"slice", builtin::Sslice, 1},           {"find", builtin::Sfind, 1},
        {"contains", builtin::Scontains, 1},     {"split", builtin::Ssplit, 1},
        {"replace", builtin::Sreplace, 1},       {"upper", builtin::Supper, 1},
        {"lower", builtin::Slower, 1},           {"trim", builtin::Strim, 1},
        {"startswith", builtin::Sstartswith, 1}, {"endswith", builtin::Sendswith, 1},
        {"number", builtin::Snumber, 1},         {"code", builtin::Scode, 1},
    };
    return table;
}

namespace {

// Blank, tab, line feed, carriage return, vertical tab and form feed.
bool iswhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isdigit(char c) {
    return c >= '0' && c <= '9';
}

// The text a method works on, or null after a report.
const std::string* textof(variable* self) {
    variable* object = methods::receiver(self, &variable::isstring);
    return object ? &object->stringval.str() : nullptr;
}

// The byte at the index in "arg0", or -1 after a report.
int byteat(variable* self, const argmap& args) {
    const std::string* text = textof(self);
    std::int32_t index = 0;
    if (text == nullptr || !methods::intarg(args, "arg0", index)) {
        return -1;
    }
    if (!methods::inbounds(index, text->size())) {
        error(methods::boundsmessage("getting", index, "text", text->size()), true);
        return -1;
    }
    return static_cast<unsigned char>((*text)[static_cast<std::size_t>(index)]);
}

// Pushes 1 or 0 for a test of the text against the text in "arg0".
template <typename Test>
void texttest(variable* self, const argmap& args, Test test) {
    const std::string* text = textof(self);
    std::string other;
    if (text != nullptr && moduleapi::textarg(args, "arg0", other)) {
        datastack.push(makeint(test(*text, other) ? 1 : 0));
    }
}

// Pushes the text with every byte passed through `change`.
template <typename Change>
void mapbytes(variable* self, Change change) {
    const std::string* text = textof(self);
    if (text == nullptr) {
        return;
    }
    std::string result = *text;
    for (char& c : result) {
        c = change(c);
    }
    datastack.push(makestring(std::move(result)));
}

std::string trimmed(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && iswhite(text[first])) {
        ++first;
    }
    while (last > first && iswhite(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

// Adds a piece of a split. Each piece is a cell of its own, so a split into so many pieces
// that their cells alone pass the memory bound is reported; false then.
bool addpiece(std::vector<variable*>& pieces, std::string piece) {
    if (!roomfor((pieces.size() + 1) * sizeof(variable))) {
        return false;
    }
    pieces.push_back(makestring(std::move(piece)));
    return true;
}

// The pieces of `text` between runs of white space; no piece is empty. False after a report.
bool splitwhite(const std::string& text, std::vector<variable*>& pieces) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && iswhite(text[pos])) {
            ++pos;
        }
        std::size_t start = pos;
        while (pos < text.size() && !iswhite(text[pos])) {
            ++pos;
        }
        if (pos > start && !addpiece(pieces, text.substr(start, pos - start))) {
            return false;
        }
    }
    return true;
}

// The pieces of `text` cut at every occurrence of `separator`; an empty separator cuts
// between every two bytes. False after a report.
bool splitat(const std::string& text, const std::string& separator,
             std::vector<variable*>& pieces) {
    if (separator.empty()) {
        for (char c : text) {
            if (!addpiece(pieces, std::string(1, c))) {
                return false;
            }
        }
        return true;
    }
    std::size_t start = 0;
    for (std::size_t found = text.find(separator); found != std::string::npos;
         found = text.find(separator, start)) {
        if (!addpiece(pieces, text.substr(start, found - start))) {
            return false;
        }
        start = found + separator.size();
    }
    return addpiece(pieces, text.substr(start));
}

// Every occurrence of `old` in `text` replaced by `replacement`, scanning left to right, in
// `result`. The empty text occurs before every byte and at the end. A result that grows past
// the memory bound (a long replacement at every byte of a long text) is reported; false then.
bool replaceall(const std::string& text, const std::string& old, const std::string& replacement,
                std::string& result) {
    if (old.empty()) {
        if (!roomfor((text.size() + 1) * replacement.size() + text.size())) {
            return false;
        }
        for (char c : text) {
            result += replacement;
            result += c;
        }
        result += replacement;
        return true;
    }
    std::size_t start = 0;
    for (std::size_t found = text.find(old); found != std::string::npos;
         found = text.find(old, start)) {
        result.append(text, start, found - start).append(replacement);
        if (!roomfor(result.size())) {
            return false;
        }
        start = found + old.size();
    }
    result.append(text, start, std::string::npos);
    return true;
}

// True when `text` is a whole decimal number: an optional sign, digits with at most one
// point among them (a digit on at least one side), and an optional exponent.
bool isnumbertext(const std::string& text) {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        ++pos;
    }
    std::size_t digits = 0;
    bool point = false;
    for (; pos < text.size(); ++pos) {
        if (isdigit(text[pos])) {
            ++digits;
        } else if (text[pos] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            ++pos;
        }
        std::size_t exponentdigits = 0;
        while (pos < text.size() && isdigit(text[pos])) {
            ++pos;
            ++exponentdigits;
        }
        if (exponentdigits == 0) {
            return false;
        }
    }
    return pos == text.size();
}

// The integer or float a whole text holds. A text that holds none, or one out of range, is
// reported as the conversions of the cell report it (not within module), so the message is the
// one getint or getfloat gives for a text.
variable* parsenumber(const std::string& text) {
    std::string number = trimmed(text);
    bool wellformed = isnumbertext(number);
    errno = 0;
    // A point anywhere makes the text meant as a float.
    if (number.find('.') != std::string::npos) {
        float value = wellformed ? std::strtof(number.c_str(), nullptr) : 0;
        if (!wellformed || (errno == ERANGE && std::isinf(value))) {
            error("Cannot convert to float: " + quotedtext(text), false);
            return nullptr;
        }
        return makefloat(value);
    }
    // An exponent without a point is no integer.
    bool integer = wellformed && number.find_first_of("eE") == std::string::npos;
    long long value = integer ? std::strtoll(number.c_str(), nullptr, 10) : 0;
    if (!integer || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        error("Cannot convert to int: " + quotedtext(text), false);
        return nullptr;
    }
    return makeint(static_cast<std::int32_t>(value));
}

} // namespace

namespace builtin {

void Slength(variable* self, argmap) {
    if (const std::string* text = textof(self)) {
        datastack.push(methods::makecount(text->size()));
    }
}

void Sget(variable* self, argmap args) {
    int byte = byteat(self, args);
    if (byte >= 0) {
        datastack.push(makestring(std::string(1, static_cast<char>(byte))));
    }
}

void Sslice(variable* self, argmap args) {
    const std::string* text = textof(self);
    methods::slicerange range{};
    if (text != nullptr && methods::slicearg(args, text->size(), range)) {
        datastack.push(makestring(text->substr(range.first, range.last - range.first)));
    }
}

void Sfind(variable* self, argmap args) {
    const std::string* text = textof(self);
    std::string other;
    if (text == nullptr || !moduleapi::textarg(args, "arg0", other)) {
        return;
    }
    std::size_t found = text->find(other);
    datastack.push(found == std::string::npos ? makeint(-1) : methods::makecount(found));
}

void Scontains(variable* self, argmap args) {
    texttest(self, args, [](const std::string& text, const std::string& other) {
        return text.find(other) != std::string::npos;
    });
}

void Ssplit(variable* self, argmap args) {
    const std::string* text = textof(self);
    if (text == nullptr) {
        return;
    }
    std::vector<variable*> pieces;
    if (args.count("arg0") == 0) {
        if (splitwhite(*text, pieces)) {
            datastack.push(methods::makelistof(std::move(pieces)));
        }
        return;
    }
    std::string separator;
    if (moduleapi::textarg(args, "arg0", separator) && splitat(*text, separator, pieces)) {
        datastack.push(methods::makelistof(std::move(pieces)));
    }
}

void Sreplace(variable* self, argmap args) {
    const std::string* text = textof(self);
    std::string old;
    std::string replacement;
    std::string result;
    if (text != nullptr && moduleapi::textarg(args, "arg0", old) &&
        moduleapi::textarg(args, "arg1", replacement) &&
        replaceall(*text, old, replacement, result)) {
        datastack.push(makestring(std::move(result)));
    }
}

void Supper(variable* self, argmap) {
    mapbytes(self, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

void Slower(variable* self, argmap) {
    mapbytes(self, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

void Strim(variable* self, argmap) {
    if (const std::string* text = textof(self)) {
        datastack.push(makestring(trimmed(*text)));
    }
}

void Sstartswith(variable* self, argmap args) {
    texttest(self, args, [](const std::string& text, const std::string& other) {
        return text.compare(0, other.size(), other) == 0;
    });
}

void Sendswith(variable* self, argmap args) {
    texttest(self, args, [](const std::string& text, const std::string& other) {
        return text.size() >= other.size() &&
               text.compare(text.size() - other.size(), other.size(), other) == 0;
    });
}

void Snumber(variable* self, argmap) {
    const std::string* text = textof(self);
    variable* number = text ? parsenumber(*text) : nullptr;
    if (number != nullptr) {
        datastack.push(number);
    }
}

void Scode(variable* self, argmap args) {
    int byte = byteat(self, args);
    if (byte >= 0) {
        datastack.push(makeint(byte));
    }
}

} // namespace builtin
} // namespace K4VM
