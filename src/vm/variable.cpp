// The cell: copying, conversions, text form and equality.
#include "variable.h"

#include "heap.h"
#include "limits.h"
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

std::uint64_t cellstamp::next = 0;

const sharedtext& variable::name() const {
    static const sharedtext unnamed = sharedtext::unnamed();
    return parts.peek() != nullptr ? parts.peek()->name : unnamed;
}

namespace {
// The kind tags are their own interned copies.
const std::string* const kindtags[] = {
    &BUILTIN_INT, &BUILTIN_FLOAT, &BUILTIN_STRING, &BUILTIN_LIST,  &BUILTIN_DICT,
    &CUSTOM_FUNC, &CUSTOM_CLASS,  &BUILTIN_MODULE, &BUILTIN_CLASS, &BUILTIN_FUNC};
} // namespace

const std::string sharedtext::notextvalue;
const std::string sharedtext::unnamedvalue = "Unnamed Variable";

const std::string* sharedtext::intern(const std::string& value) {
    for (const std::string* tag : kindtags) {
        if (tag == &value) {
            return tag;
        }
    }
    static std::unordered_map<std::string, const std::string*> interned = [] {
        std::unordered_map<std::string, const std::string*> seeded;
        for (const std::string* tag : kindtags) {
            seeded.emplace(*tag, tag);
        }
        seeded.emplace(notextvalue, &notextvalue);
        seeded.emplace(unnamedvalue, &unnamedvalue);
        return seeded;
    }();
    auto found = interned.find(value);
    if (found != interned.end()) {
        return found->second;
    }
    const std::string* copy = new std::string(value);
    interned.emplace(value, copy);
    return copy;
}

variable* makeint(std::int32_t value) {
    variable* cell = getallocvar();
    cell->identifier.settag(BUILTIN_INT);
    cell->intval = value;
    return cell;
}

variable* makefloat(float value) {
    variable* cell = getallocvar();
    cell->identifier.settag(BUILTIN_FLOAT);
    cell->floatval = value;
    return cell;
}

variable* makestring(std::string value) {
    variable* cell = getallocvar();
    cell->identifier.settag(BUILTIN_STRING);
    adoptbytes(value.capacity());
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

std::string quotedtext(const std::string& text, bool asciionly) {
    std::string out = "\"";
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (code < 0x20 || code == 0x7f || (asciionly && code > 0x7f)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", code);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::int32_t truncatetoint(float value) {
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
        error("Integer out of range: " + floattext(value), false);
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

namespace {
// The bytes of one entry of a dict: a tree node's links and colour, and the two cells.
constexpr std::size_t dictentrybytes = 4 * sizeof(void*) + 2 * sizeof(variable*);
} // namespace

variable& variable::operator=(const variable& other) {
    // The target may have survived a collection, and now refers to what `other` refers to.
    writtencell(this);
    identifier = other.identifier;
    self = other.self;
    intval = other.intval;
    floatval = other.floatval;
    stringval = other.stringval;
    parts = other.parts;
    // A copied list or dict takes new memory as a new text does, and is counted the same way,
    // so that a loop that copies a large container while making few cells is still collected.
    if (const cellparts* copied = parts.peek()) {
        adoptbytes(copied->listval.size() * sizeof(variable*) +
                   copied->dictval.size() * dictentrybytes);
    }
    return *this;
}

void variable::appendelement(variable* element) {
    std::vector<variable*>& list = parts.get().listval;
    writtentail(this, list.size());
    list.push_back(element);
}

void variable::addentry(variable* key, variable* value) {
    cellparts& mine = parts.get();
    // Entries under keys made since the last collection are the ones a young collection looks
    // at; a key older than that could sit anywhere among the entries.
    if (madesincecollection(key)) {
        writtentail(this, mine.listval.size());
    } else {
        writtencell(this);
    }
    mine.dictval.emplace(key, value);
}

bool variable::usesself() const {
    return ismodule() || identifier.is(CUSTOM_FUNC) || identifier.is(BUILTIN_FUNC);
}

variable* variable::getcopy() {
    // Scalars, the common case on the hot path, need no bookkeeping of what was copied. A number
    // or text without the rarely used parts refers to nothing and copies its few fields.
    if (isvaluekind() && !hasparts()) {
        variable* copy = getallocvar();
        copy->identifier = identifier;
        copy->intval = intval;
        copy->floatval = floatval;
        if (!stringval.empty()) {
            adoptbytes(stringval.size());
            copy->stringval = stringval;
        }
        return copy;
    }
    // Any other cell that refers to nothing a copy follows copies the whole cell.
    if (isplain()) {
        variable* copy = getallocvar();
        *copy = *this;
        copy->self = nullptr;
        return copy;
    }
    std::unordered_map<const variable*, variable*> copies;
    return getcopy(copies);
}

// Copies the structure reachable through attributes, dict entries and the `self` of functions
// without recursion, so a structure of any depth copies: each cell is copied once (back
// references point to its copy), and each copy's containers are redirected to copies in a
// second step.
variable* variable::getcopy(std::unordered_map<const variable*, variable*>& copies) {
    std::vector<variable*> pending;
    auto copyof = [&](const variable* cell) {
        auto known = copies.find(cell);
        if (known != copies.end()) {
            return known->second;
        }
        variable* copy = getallocvar();
        *copy = *cell;
        copies.emplace(cell, copy);
        pending.push_back(copy);
        return copy;
    };
    variable* root = copyof(this);
    while (!pending.empty()) {
        variable* copy = pending.back();
        pending.pop_back();
        // The copy still points where its original does; the list keeps the very elements.
        for (auto& attribute : copy->attributes()) {
            attribute.second = copyof(attribute.second);
        }
        if (!copy->dictval().empty()) {
            dictmap entries;
            entries.swap(copy->dictval().get());
            for (auto& entry : entries) {
                copy->dictval().emplace(copyof(entry.first), copyof(entry.second));
            }
        }
        if (copy->self != nullptr) {
            copy->self = copy->usesself() ? copyof(copy->self) : nullptr;
        }
    }
    return root;
}

std::string kindname(const variable& cell) {
    static const std::pair<const std::string*, const char*> names[] = {
        {&BUILTIN_INT, "integer"},     {&BUILTIN_FLOAT, "float"}, {&BUILTIN_STRING, "text"},
        {&BUILTIN_LIST, "list"},       {&BUILTIN_DICT, "dict"},   {&CUSTOM_FUNC, "function"},
        {&BUILTIN_MODULE, "function"}, {&CUSTOM_CLASS, "object"}, {&BUILTIN_CLASS, "object"},
    };
    for (const auto& name : names) {
        if (cell.identifier.is(*name.first)) {
            return name.second;
        }
    }
    const std::string tag = cell.identifier;
    return tag.empty() ? "None" : tag;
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
            error("Cannot convert to int: " + quotedtext(stringval), false);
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
            error("Cannot convert to float: " + quotedtext(stringval), false);
            return 0;
        }
        return value;
    }
    error("Unsupported type: " + identifier, false);
    return -1.0f;
}

namespace {

void writescalar(std::string& out, const variable& cell, bool quot) {
    if (cell.isstring()) {
        if (quot) {
            out += '"';
        }
        out += cell.stringval;
        if (quot) {
            out += '"';
        }
    } else if (cell.isint()) {
        out += std::to_string(cell.intval);
    } else if (cell.isfloat()) {
        out += floattext(cell.floatval);
    } else {
        out += "None";
    }
}

// A list or dict being written: the next element, or the next entry and whether its key has
// been written and its value is due.
struct writeframe {
    const variable* cell;
    std::size_t next;
    dictmap::const_iterator entry;
    bool valuedue;
};

} // namespace

// Lists and dicts are walked with a stack of their own, so nesting of any depth is written;
// one that contains itself, at any depth, is written «{L...}» or «{D...}» where it recurs.
// A list that holds one list many times, each holding another many times, writes a text that
// grows with the product of those counts: past the memory bound it is reported instead.
std::string variable::getstring(bool quot) {
    std::string out;
    std::vector<writeframe> frames;
    std::unordered_set<const variable*> open;
    auto enter = [&](const variable* cell, bool quoted) {
        if (!cell->islist() && !cell->isdict()) {
            writescalar(out, *cell, quoted);
            return;
        }
        out += cell->islist() ? "{L" : "{D";
        if (!open.insert(cell).second) {
            out += "...}";
            return;
        }
        frames.push_back({cell, 0, cell->dictval().begin(), false});
    };
    enter(this, quot);
    while (!frames.empty()) {
        if (!roomfor(out.size())) {
            return std::string();
        }
        writeframe& frame = frames.back();
        const variable* cell = frame.cell;
        const variable* child = nullptr;
        if (cell->islist() && frame.next < cell->listval().size()) {
            out += frame.next++ == 0 ? "" : ", ";
            child = cell->listval()[frame.next - 1];
        } else if (cell->isdict() && frame.valuedue) {
            out += ": ";
            frame.valuedue = false;
            child = (frame.entry++)->second;
        } else if (cell->isdict() && frame.entry != cell->dictval().end()) {
            out += frame.entry == cell->dictval().begin() ? "" : ", ";
            frame.valuedue = true;
            child = frame.entry->first;
        } else {
            out += '}';
            open.erase(cell);
            frames.pop_back();
            continue;
        }
        enter(child, true);
    }
    return out;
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
    if (isint()) {
        return intval == other.intval;
    }
    if (isfloat()) {
        return floatval == other.floatval;
    }
    if (isstring()) {
        return stringval == other.stringval;
    }
    if (islist()) {
        return listval() == other.listval();
    }
    if (isdict()) {
        return dictval().size() == other.dictval().size() &&
               std::equal(dictval().begin(), dictval().end(), other.dictval().begin());
    }
    if (identifier.is(CUSTOM_FUNC)) {
        return funccode() == other.funccode();
    }
    return true;
}

bool keyorder::operator()(const variable* a, const variable* b) const {
    return a->serial.get() < b->serial.get();
}

namespace dictkey {

const std::string* text(const variable& key) {
    return key.isstring() ? &key.stringval.str() : nullptr;
}

bool number(const variable& key, float& value) {
    if (!key.isnumber()) {
        return false;
    }
    value = numberof(key);
    return true;
}

bool equal(const variable& a, const variable& b) {
    return a == b;
}

} // namespace dictkey

} // namespace K4VM
