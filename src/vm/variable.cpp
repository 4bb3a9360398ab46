// The cell: copying, conversions, text form and equality.
#include "variable.h"

#include "machine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

std::vector<variable*>* cellregistry = nullptr;

variable* getallocvar() {
    variable* cell = new variable();
    if (cellregistry != nullptr) {
        cellregistry->push_back(cell);
    }
    return cell;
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
    std::unordered_map<const variable*, variable*> copies;
    return getcopy(copies);
}

variable* variable::getcopy(std::unordered_map<const variable*, variable*>& copies) {
    auto known = copies.find(this);
    if (known != copies.end()) {
        return known->second;
    }
    variable* copy = getallocvar();
    copies.emplace(this, copy);
    *copy = *this;
    for (auto& attribute : attributes) {
        copy->attributes[attribute.first] = attribute.second->getcopy(copies);
    }
    copy->dictval.clear();
    for (auto& entry : dictval) {
        copy->dictval.emplace(entry.first->getcopy(copies), entry.second->getcopy(copies));
    }
    // The list keeps the very element cells (assignment already copied the pointers).
    if (self != nullptr) {
        copy->self = self->getcopy(copies);
    }
    return copy;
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
    std::vector<const variable*> open;
    writestring(out, quot, open);
    return out;
}

// `open` holds the lists and dicts being written, so one that contains itself ends.
void variable::writestring(std::string& out, bool quot, std::vector<const variable*>& open) const {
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
    } else if (islist() || isdict()) {
        const char* marker = islist() ? "{L" : "{D";
        out += marker;
        if (std::find(open.begin(), open.end(), this) != open.end()) {
            out += "...}";
            return;
        }
        open.push_back(this);
        bool first = true;
        if (islist()) {
            for (const variable* element : listval) {
                out += first ? "" : ", ";
                first = false;
                element->writestring(out, true, open);
            }
        } else {
            for (auto& entry : dictval) {
                out += first ? "" : ", ";
                first = false;
                entry.first->writestring(out, true, open);
                out += ": ";
                entry.second->writestring(out, true, open);
            }
        }
        open.pop_back();
        out += '}';
    } else {
        out += "None";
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
