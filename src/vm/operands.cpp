// Decoding operands into cells: the machine's side of the operand walk in operandreader.h.
#include "interpreter.h"

#include "moduleapi.h"
#include "operandreader.h"

namespace K4VM {

namespace {

void reporttruncated() {
    error("Unexpected end of code.", false);
}

} // namespace

void assignreadingvalue(variable& out, variable* top) {
    // A plain value kind bound to nothing reads as an exact copy of itself, so it needs no
    // cell in between.
    if (top->isvaluekind() && !(top->isplain() && top->self == nullptr)) {
        out = *top->getcopy();
    } else {
        out = *top;
    }
}

namespace {

// Builds the cells an operand stands for, reporting what stops the walk. Records whether any
// part was taken off the data stack.
struct cellbuilder {
    using node = variable*;
    bool sharescells = false;

    bool enter(variable*, int depth) {
        if (depth >= maxoperanddepth) {
            error("Maximum nesting depth exceeded.", false);
            return false;
        }
        return true;
    }
    void integer(variable* out, std::int32_t value) {
        out->identifier = BUILTIN_INT;
        out->intval = value;
    }
    void real(variable* out, float value) {
        out->identifier = BUILTIN_FLOAT;
        out->floatval = value;
    }
    std::string& begintext(variable* out) {
        out->identifier = BUILTIN_STRING;
        return out->stringval.edit();
    }
    void endtext(variable*) {}
    void object(variable* out) { out->identifier = CUSTOM_CLASS; }
    void begincollection(variable* out, bool isdict) {
        if (isdict) {
            out->identifier = BUILTIN_DICT;
            initdictvar(*out);
        } else {
            out->identifier = BUILTIN_LIST;
            initlistvar(*out);
        }
    }
    variable* entry(variable*, bool) { return getallocvar(); }
    void element(variable* list, variable* item) { list->listval().push_back(item); }
    variable* value(variable*) { return getallocvar(); }
    void pair(variable* dict, variable* key, variable* item) { dict->dictval().emplace(key, item); }
    void endcollection(variable*) {}
    // The first code byte ends at the bottom of `funccode`; a call reverses the order.
    void beginbody(variable* out) {
        out->identifier = CUSTOM_FUNC;
        out->setmodule(false);
    }
    void bodybyte(variable* out, byte code) { out->funccode().push(code); }
    void endbody(variable*) {}
    bool stacktop(variable* out) {
        variable* top = popcell();
        if (top == nullptr) {
            return false;
        }
        sharescells = true;
        assignreadingvalue(*out, top);
        return true;
    }
    void truncated(variable*, truncation) { reporttruncated(); }
    void badtag(variable*, byte) { error("Bad type when getting operand!", false); }
};

} // namespace

bool decodeoperand(codecursor& bytes, variable& out, bool* sharescells) {
    cellbuilder builder;
    bool done = readoperand(bytes, builder, &out);
    if (sharescells != nullptr) {
        *sharescells = builder.sharescells;
    }
    return done;
}

variable getop(codecursor& bytes) {
    variable value;
    if (!decodeoperand(bytes, value)) {
        return variable();
    }
    return value;
}

// Names are nearly always strings: those are read straight into the text, without a cell.
bool getopname(codecursor& bytes, std::string& name) {
    name.clear();
    if (!bytes.empty() && bytes.top() == TAG_STRING) {
        bytes.pop();
        if (!taketext(bytes, name)) {
            reporttruncated();
            return false;
        }
        return true;
    }
    variable value;
    if (!decodeoperand(bytes, value)) {
        return false;
    }
    name = value.getstring(false);
    return true;
}

bool getopcount(codecursor& bytes, std::int32_t& count) {
    if (!bytes.empty() && bytes.top() == TAG_INT) {
        bytes.pop();
        std::uint32_t word = 0;
        if (!takeword(bytes, word)) {
            reporttruncated();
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
