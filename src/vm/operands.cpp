// Decoding operands: the only code that turns code bytes into values. The byte format of each
// tag is described with the tags in opcodes.h.
#include "interpreter.h"

#include "lib/lists.h"

namespace K4VM {

namespace {

void reporttruncated() {
    error("Unexpected end of code.", false);
}

// Takes one byte off `bytes`; a missing byte is reported.
bool takebyte(bytestack& bytes, byte& out) {
    if (bytes.empty()) {
        reporttruncated();
        return false;
    }
    out = bytes.top();
    bytes.pop();
    return true;
}

// Takes four bytes, most significant first; nothing is taken when fewer are left.
bool takeword(bytestack& bytes, std::uint32_t& out) {
    if (bytes.size() < 4) {
        reporttruncated();
        return false;
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        out = (out << 8) | bytes.top();
        bytes.pop();
    }
    return true;
}

// Tests the byte where a new list element or dict key would begin: false at OPERAND_END,
// which is taken off.
bool moreentries(bytestack& bytes, bool& more) {
    if (bytes.empty()) {
        reporttruncated();
        return false;
    }
    more = bytes.top() != OPERAND_END;
    if (!more) {
        bytes.pop();
    }
    return true;
}

// The value of a cell taken off the data stack: a field-by-field copy of its reading value.
void assignreadingvalue(variable& out, variable* top) {
    bool plain = top->attributes().empty() && top->dictval().empty() && top->self == nullptr;
    // A plain value kind reads as an exact copy of itself, so it needs no cell in between.
    if (top->isvaluekind() && !plain) {
        out = *top->getcopy();
    } else {
        out = *top;
    }
}

// Reads one operand, and recursively the elements, keys and values inside it. Records whether
// any part was taken off the data stack.
struct decoder {
    bytestack& bytes;
    bool sharescells = false;

    bool operand(variable& out, int depth);
    bool text(std::string& out);
    bool body(variable& out);
    bool collection(variable& out, int depth, bool isdict);
};

bool decoder::text(std::string& out) {
    while (!bytes.empty() && bytes.top() != 0) {
        out.push_back(static_cast<char>(bytes.top()));
        bytes.pop();
    }
    byte end = 0;
    return takebyte(bytes, end);
}

// Pairs of (flag, code byte) up to the pair whose flag is 0. The first code byte ends at the
// bottom of `funccode`; a call reverses the order.
bool decoder::body(variable& out) {
    out.identifier = CUSTOM_FUNC;
    out.setmodule(false);
    byte flag = 0;
    do {
        byte code = 0;
        if (!takebyte(bytes, flag) || !takebyte(bytes, code)) {
            return false;
        }
        out.funccode().push(code);
    } while (flag != 0);
    return true;
}

// A list's elements, or a dict's key and value pairs, up to OPERAND_END in the place where
// the next element or key would begin.
bool decoder::collection(variable& out, int depth, bool isdict) {
    if (isdict) {
        out.identifier = BUILTIN_DICT;
        initdictvar(out);
    } else {
        out.identifier = BUILTIN_LIST;
        initlistvar(out);
    }
    for (;;) {
        bool more = false;
        if (!moreentries(bytes, more)) {
            return false;
        }
        if (!more) {
            return true;
        }
        variable* item = getallocvar();
        if (!operand(*item, depth + 1)) {
            return false;
        }
        if (!isdict) {
            out.listval().push_back(item);
            continue;
        }
        variable* value = getallocvar();
        if (!operand(*value, depth + 1)) {
            return false;
        }
        out.dictval().emplace(item, value);
    }
}

bool decoder::operand(variable& out, int depth) {
    if (depth >= maxoperanddepth) {
        error("Maximum nesting depth exceeded.", false);
        return false;
    }
    byte tag = 0;
    if (!takebyte(bytes, tag)) {
        return false;
    }
    switch (tag) {
    case TAG_INT: {
        std::uint32_t word = 0;
        if (!takeword(bytes, word)) {
            return false;
        }
        out.identifier = BUILTIN_INT;
        out.intval = static_cast<std::int32_t>(word);
        return true;
    }
    case TAG_FLOAT: {
        std::uint32_t whole = 0;
        std::uint32_t fraction = 0;
        if (!takeword(bytes, whole) || !takeword(bytes, fraction)) {
            return false;
        }
        out.identifier = BUILTIN_FLOAT;
        out.floatval = operandfloat(whole, fraction);
        return true;
    }
    case TAG_STRING:
        out.identifier = BUILTIN_STRING;
        return text(out.stringval.edit());
    case TAG_CLASS:
        out.identifier = CUSTOM_CLASS;
        return true;
    case TAG_LIST:
    case TAG_DICT:
        return collection(out, depth, tag == TAG_DICT);
    case TAG_FUNC:
        return body(out);
    case TAG_STACKTOP: {
        variable* top = popcell();
        if (top == nullptr) {
            return false;
        }
        sharescells = true;
        assignreadingvalue(out, top);
        return true;
    }
    }
    error("Bad type when getting operand!", false);
    return false;
}

} // namespace

bool decodeoperand(bytestack& bytes, variable& out, bool* sharescells) {
    decoder reader{bytes};
    bool done = reader.operand(out, 0);
    if (sharescells != nullptr) {
        *sharescells = reader.sharescells;
    }
    return done;
}

variable getop(bytestack& bytes) {
    variable value;
    if (!decodeoperand(bytes, value)) {
        return variable();
    }
    return value;
}

// Names are nearly always strings: those are read straight into the text, without a cell.
bool getopname(bytestack& bytes, std::string& name) {
    name.clear();
    if (!bytes.empty() && bytes.top() == TAG_STRING) {
        bytes.pop();
        return decoder{bytes}.text(name);
    }
    variable value;
    if (!decodeoperand(bytes, value)) {
        return false;
    }
    name = value.getstring(false);
    return true;
}

bool getopcount(bytestack& bytes, std::int32_t& count) {
    if (!bytes.empty() && bytes.top() == TAG_INT) {
        bytes.pop();
        std::uint32_t word = 0;
        if (!takeword(bytes, word)) {
            return false;
        }
        count = static_cast<std::int32_t>(word);
        return true;
    }
    variable value;
    if (!decodeoperand(bytes, value)) {
        return false;
    }
    count = value.getint();
    return !stopped();
}

} // namespace K4VM
