// The cell: copying, conversions, text form and equality.
#include "variable.h"

#include "machine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace K4VM {

const std::string BUILTIN_INT = "BUILTIN_INT";
const std::string BUILTIN_FLOAT = "BUILTIN_FLOAT";
const std::string BUILTIN_STRING = "BUILTIN_STRING";
const std::string BUILTIN_LIST = "BUILTIN_LIST";
const std::string BUILTIN_DICT = "BUILTIN_DICT";
const std::string CUSTOM_FUNC = "CUSTOM_FUNC";
const std::string CUSTOM_CLASS = "CUSTOM_CLASS";
const std::string BUILTIN_MODULE = "BUILTIN_MODULE";
const std::string BUILTIN_CLASS = "BUILTIN_CLASS";
const std::string BUILTIN_FUNC = "BUILTIN_FUNC";

std::uint64_t cellserial::next = 0;

variable* getallocvar() {
    return new variable();
}

variable* makeint(std::int32_t value) {
    variable* cell = getallocvar();
    cell->identifier = BUILTIN_INT;
    cell->intval = value;
    return cell;
}

variable* makefloat(float value) {
    variable* cell = getallocvar();
    cell->identifier = BUILTIN_FLOAT;
    cell->floatval = value;
    return cell;
}

variable* makestring(std::string value) {
    variable* cell = getallocvar();
    cell->identifier = BUILTIN_STRING;
    cell->stringval = std::move(value);
    return cell;
}

std::string floattext(float value) {
    char buffer[64];
    int length = std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof buffer) {
        return std::string(buffer, static_cast<std::size_t>(length));
    }
    // Values near the float maximum need more room: 39 digits before the point.
    std::vector<char> large(static_cast<std::size_t>(length) + 1);
    std::snprintf(large.data(), large.size(), "%f", static_cast<double>(value));
    return std::string(large.data(), static_cast<std::size_t>(length));
}

std::int32_t truncatetoint(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
        error("Integer out of range: " + floattext(value), false);
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

variable* variable::getcopy() {
    // Scalars, the common case on the hot path, need no bookkeeping of what was copied.
    if (attributes.empty() && dictval.empty() && self == nullptr) {
        variable* copy = getallocvar();
        *copy = *this;
        return copy;
    }
    return deepcopy();
}

// Structures nest to any depth (a chain of objects, each the attribute of the next), so the
// cells are found with a stack of their own rather than by recursion. Each cell reachable
// through attributes, dict entries and `self` is copied once, in the order a depth-first walk
// meets it (attributes by name, then each key before its value, then `self`), so the key
// copies of every dict are made in dict order. Then every copy is pointed at the copies.
variable* variable::deepcopy() {
    std::unordered_map<const variable*, variable*> copies;
    std::vector<variable*> pending{this};
    while (!pending.empty()) {
        variable* cell = pending.back();
        pending.pop_back();
        if (cell == nullptr || copies.count(cell) != 0) {
            continue;
        }
        variable* copy = getallocvar();
        *copy = *cell;
        copies.emplace(cell, copy);
        // Pushed last to first, so they are taken off first to last.
        pending.push_back(cell->self);
        for (auto entry = cell->dictval.rbegin(); entry != cell->dictval.rend(); ++entry) {
            pending.push_back(entry->second);
            pending.push_back(entry->first);
        }
        for (auto attribute = cell->attributes.rbegin(); attribute != cell->attributes.rend();
             ++attribute) {
            pending.push_back(attribute->second);
        }
    }
    auto copyof = [&copies](variable* cell) {
        auto found = copies.find(cell);
        return found != copies.end() ? found->second : cell;
    };
    for (auto& pair : copies) {
        const variable* original = pair.first;
        variable* copy = pair.second;
        for (auto& attribute : copy->attributes) {
            attribute.second = copyof(attribute.second);
        }
        copy->dictval.clear();
        for (auto& entry : original->dictval) {
            copy->dictval.emplace(copyof(entry.first), copyof(entry.second));
        }
        // The list keeps the very element cells (assignment already copied the pointers).
        copy->self = copyof(original->self);
    }
    return copies.at(this);
}

variable* variable::getvar() {
    return isvaluekind() ? getcopy() : this;
}

std::int32_t variable::getint() {
    if (isint()) {
        return intval;
    }
    if (isfloat()) {
        return truncatetoint(floatval);
    }
    if (isstring()) {
        const char* start = stringval.c_str();
        char* end = nullptr;
        errno = 0;
        long long value = std::strtoll(start, &end, 10);
        if (end == start || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
            error("Cannot convert to int: " + stringval, false);
            return 0;
        }
        return static_cast<std::int32_t>(value);
    }
    error("Unsupported type: " + identifier, false);
    return -1;
}

float variable::getfloat() {
    if (isint()) {
        return static_cast<float>(intval);
    }
    if (isfloat()) {
        return floatval;
    }
    if (isstring()) {
        const char* start = stringval.c_str();
        char* end = nullptr;
        errno = 0;
        float value = std::strtof(start, &end);
        if (end == start || (errno == ERANGE && std::isinf(value))) {
            error("Cannot convert to float: " + stringval, false);
            return 0;
        }
        return value;
    }
    error("Unsupported type: " + identifier, false);
    return -1.0f;
}

std::string variable::getstring(bool quot) {
    std::string out;
    if (islist() || isdict()) {
        writenested(out);
    } else {
        writescalar(out, quot);
    }
    return out;
}

void variable::writescalar(std::string& out, bool quot) const {
    if (isstring()) {
        if (quot) {
            out += '"';
        }
        out += stringval;
        if (quot) {
            out += '"';
        }
    } else if (isint()) {
        out += std::to_string(intval);
    } else if (isfloat()) {
        out += floattext(floatval);
    } else {
        out += "None";
    }
}

namespace {

// The lists and dicts whose closing brace is still to be written, innermost last. Mostly a
// few are open and are searched in order; deeper nesting is looked up in a hash set.
class openlists {
  public:
    openlists() { path.reserve(shallow); }
    bool has(const variable* cell) const {
        if (deep.empty()) {
            return std::find(path.begin(), path.end(), cell) != path.end();
        }
        return deep.count(cell) != 0;
    }
    void open(const variable* cell) {
        path.push_back(cell);
        if (!deep.empty()) {
            deep.insert(cell);
        } else if (path.size() > shallow) {
            deep.insert(path.begin(), path.end());
        }
    }
    void close() {
        deep.erase(path.back());
        path.pop_back();
    }

  private:
    static constexpr std::size_t shallow = 32;
    std::vector<const variable*> path;
    std::unordered_set<const variable*> deep;
};

} // namespace

// Lists and dicts nest to any depth, so they are written from a stack of pieces of their own
// rather than by recursion. A piece is a cell to write (quoted, as inside a list or dict) after
// the separator `before`, or the closing brace of the list or dict `cell` (`closes`). `open`
// holds the lists and dicts whose brace is not closed yet, so one that contains itself is
// written "{L...}" or "{D...}".
void variable::writenested(std::string& out) const {
    struct piece {
        const variable* cell;
        const char* before;
        bool closes;
    };
    std::vector<piece> pending;
    pending.reserve(16);
    pending.push_back({this, "", false});
    openlists open;
    while (!pending.empty()) {
        piece next = pending.back();
        pending.pop_back();
        const variable* cell = next.cell;
        if (next.closes) {
            out += '}';
            open.close();
            continue;
        }
        out += next.before;
        if (cell == nullptr) {
            out += "None";
            continue;
        }
        if (!cell->islist() && !cell->isdict()) {
            cell->writescalar(out, true);
            continue;
        }
        out += cell->islist() ? "{L" : "{D";
        if (open.has(cell)) {
            out += "...}";
            continue;
        }
        open.open(cell);
        // Pushed last to first, so they are written first to last.
        pending.push_back({cell, "", true});
        if (cell->islist()) {
            for (std::size_t i = cell->listval.size(); i-- > 0;) {
                pending.push_back({cell->listval[i], i > 0 ? ", " : "", false});
            }
        } else {
            for (auto entry = cell->dictval.rbegin(); entry != cell->dictval.rend(); ++entry) {
                pending.push_back({entry->second, ": ", false});
                bool first = std::next(entry) == cell->dictval.rend();
                pending.push_back({entry->first, first ? "" : ", ", false});
            }
        }
    }
}

namespace {
float numberof(const variable& cell) {
    return cell.isint() ? static_cast<float>(cell.intval) : cell.floatval;
}
} // namespace

bool variable::operator==(const variable& other) const {
    if (identifier != other.identifier) {
        return isnumber() && other.isnumber() && numberof(*this) == numberof(other);
    }
    if (isnumber()) {
        return numberof(*this) == numberof(other);
    }
    if (isstring()) {
        return stringval == other.stringval;
    }
    if (islist()) {
        return listval == other.listval;
    }
    if (isdict()) {
        return dictval.size() == other.dictval.size() &&
               std::equal(dictval.begin(), dictval.end(), other.dictval.begin());
    }
    if (identifier == CUSTOM_FUNC) {
        return funccode == other.funccode;
    }
    return true;
}

} // namespace K4VM
