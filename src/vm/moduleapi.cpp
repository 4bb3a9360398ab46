// The module API: argument and param access, list and dict indexing, in-place conversion and
// shallow duplication, shared by every builtin function.
#include "moduleapi.h"

namespace K4VM {

namespace {
moduleapi::cellsetup listsetup = nullptr;
moduleapi::cellsetup dictsetup = nullptr;
} // namespace

void initlistvar(variable& target) {
    if (listsetup != nullptr) {
        listsetup(target);
    }
}

void initdictvar(variable& target) {
    if (dictsetup != nullptr) {
        dictsetup(target);
    }
}

namespace moduleapi {

void setcollectionsetup(cellsetup list, cellsetup dict) {
    listsetup = list;
    dictsetup = dict;
}

variable* getarg(const argmap& args, std::string_view name) {
    variable* const* found = args.find(name);
    if (found == nullptr) {
        error("No such arg: " + std::string(name), true);
        return nullptr;
    }
    return *found;
}

bool textarg(const argmap& args, std::string_view name, std::string& out) {
    variable* argument = getarg(args, name);
    if (argument == nullptr) {
        return false;
    }
    out = argument->getstring(false);
    return !stopped();
}

namespace {
// The index is compared as an unsigned number, so a negative index is out of bounds too.
bool inbounds(const std::vector<variable*>& list, int index) {
    return static_cast<unsigned>(index) < list.size();
}

std::string boundsmessage(const char* verb, int index, std::size_t length) {
    return std::string("Out of bounds. Tried ") + verb + " index " + std::to_string(index) +
           " at list with length of " + std::to_string(length);
}
} // namespace

variable* Lgetindex(const std::vector<variable*>& list, int index) {
    if (!inbounds(list, index)) {
        error(boundsmessage("getting", index, list.size()), true);
        return nullptr;
    }
    return list[static_cast<std::size_t>(index)];
}

void Lsetindex(std::vector<variable*>& list, int index, variable* value) {
    if (!inbounds(list, index)) {
        error(boundsmessage("setting", index, list.size()), true);
        return;
    }
    list[static_cast<std::size_t>(index)] = value;
}

void varconv(variable& target, const std::string& newtype) {
    if (newtype == BUILTIN_STRING) {
        std::string text = target.getstring(false);
        target.identifier = BUILTIN_STRING;
        target.stringval = std::move(text);
    } else if (newtype == BUILTIN_INT) {
        std::int32_t value = target.getint();
        if (stopped()) {
            return;
        }
        target.identifier = BUILTIN_INT;
        target.intval = value;
    } else if (newtype == BUILTIN_FLOAT) {
        float value = target.getfloat();
        if (stopped()) {
            return;
        }
        target.identifier = BUILTIN_FLOAT;
        target.floatval = value;
    } else {
        error("Unsupported convert type: " + newtype, true);
    }
}

bool Dcontains(const dictmap& dict, const variable& element) {
    return dict.findequal(element) != dict.end();
}

variable* Dgetindex(const dictmap& dict, const variable& key) {
    auto found = dict.findequal(key);
    if (found == dict.end()) {
        error("Dict does not contain key: " + variable(key).getstring(false), true);
        return nullptr;
    }
    return found->second;
}

namespace {
// The key cell a new entry is filed under. A number or text is filed as a copy of its own: the
// cell passed in may be one a list or a variable still holds, and a change made to it there
// (varconv) must not change a key under its dict, whose index was built from the key's value.
variable* filedkey(variable* key) {
    return key->isvaluekind() ? key->getcopy() : key;
}
} // namespace

void Dsetindex(dictmap& dict, variable* key, variable* value) {
    auto found = dict.findequal(*key);
    if (found != dict.end()) {
        found->second = value;
        return;
    }
    dict.emplace(filedkey(key), value);
}

void Dsetindex(variable& dict, variable* key, variable* value) {
    const dictmap& entries = std::as_const(dict).dictval();
    if (entries.findequal(*key) != entries.end()) {
        Dsetindex(dict.dictval().get(), key, value);
        return;
    }
    dict.addentry(filedkey(key), value);
}

variable* Duplicatevar(variable* target) {
    variable* duplicate = getallocvar();
    *duplicate = *target;
    return duplicate;
}

variable* makebuiltin(mfuncptr function, const std::string& kind) {
    variable* cell = getallocvar();
    // The tag of a method fetched from a value, made at every fetch, without looking it up.
    if (&kind == &CUSTOM_FUNC) {
        cell->identifier.settag(CUSTOM_FUNC);
    } else {
        cell->identifier = kind;
    }
    cell->setmodule(true);
    cell->setmodulefunc(function);
    return cell;
}

variable* methodself(variable* self) {
    if (self == nullptr) {
        error("Method called without an object.", true);
    }
    return self;
}

} // namespace moduleapi
} // namespace K4VM
