// The list and dict methods. Each value gets its own set of method cells; a method works on
// the list or dict it was last fetched from (`self`).
#include "lists.h"

#include "methods.h"

#include <algorithm>

namespace K4VM {

namespace {

void attachall(variable& target, const methodtable& methods) {
    for (const kindmethod& row : methods) {
        target.attributes()[row.name] = moduleapi::makebuiltin(row.function);
    }
}

// The list a method works on, or null after a report. A method that only reads takes the
// list as a constant (`readlistof`), so the write barrier does not remember its cell.
std::vector<variable*>* listof(variable* self) {
    variable* object = moduleapi::methodself(self);
    return object ? &object->listval().get() : nullptr;
}

const std::vector<variable*>* readlistof(variable* self) {
    const variable* object = moduleapi::methodself(self);
    return object ? &object->listval() : nullptr;
}

const dictmap* readdictof(variable* self) {
    const variable* object = moduleapi::methodself(self);
    return object ? &object->dictval() : nullptr;
}

// The index of the first element equal by value to `value` (the element on the left), or -1.
int findequal(const std::vector<variable*>& list, const variable& value) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (*list[i] == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A new list with list methods holding shallow duplicates of the dict's keys or values.
variable* duplicatelist(const dictmap& dict, bool keys) {
    variable* result = getallocvar();
    result->identifier = BUILTIN_LIST;
    initlistvar(*result);
    for (auto& entry : dict) {
        result->listval().push_back(moduleapi::Duplicatevar(keys ? entry.first : entry.second));
    }
    return result;
}

} // namespace

const methodtable& attachedlistmethods() {
    static const methodtable table = {
        {"get", builtin::Lgetatindex, 1}, {"set", builtin::Lsetatindex, 0},
        {"append", builtin::Lappend, 0},  {"contains", builtin::Lcontains, 1},
        {"find", builtin::Lfind, 1},      {"remove", builtin::Lremove, 1},
        {"erase", builtin::Lerase, 0},    {"reverse", builtin::Lreverse, 0},
    };
    return table;
}

const methodtable& attacheddictmethods() {
    static const methodtable table = {
        {"get", builtin::Dgetindex, 1},      {"set", builtin::Dsetindex, 0},
        {"contains", builtin::Dcontains, 1}, {"keys", builtin::Dgetkeys, 1},
        {"values", builtin::Dgetvalues, 1},
    };
    return table;
}

namespace {

void attachlistmethods(variable& target) {
    attachall(target, attachedlistmethods());
}

void attachdictmethods(variable& target) {
    attachall(target, attacheddictmethods());
}

// Every list and dict made from here on carries its methods. Set while the process starts,
// before any cell is made.
[[maybe_unused]] const bool registered =
    (moduleapi::setcollectionsetup(attachlistmethods, attachdictmethods), true);

} // namespace

namespace builtin {

void Lgetatindex(variable* self, argmap args) {
    const std::vector<variable*>* list = readlistof(self);
    variable* index = list ? moduleapi::getarg(args, "arg0") : nullptr;
    if (index == nullptr) {
        return;
    }
    std::int32_t position = index->getint();
    variable* element = stopped() ? nullptr : moduleapi::Lgetindex(*list, position);
    if (element != nullptr) {
        datastack.push(element);
    }
}

void Lsetatindex(variable* self, argmap args) {
    std::vector<variable*>* list = listof(self);
    variable* value = list ? moduleapi::getarg(args, "arg1") : nullptr;
    variable* index = value ? moduleapi::getarg(args, "arg0") : nullptr;
    if (index == nullptr) {
        return;
    }
    std::int32_t position = index->getint();
    if (!stopped()) {
        moduleapi::Lsetindex(*list, position, value);
    }
}

void Lappend(variable* self, argmap args) {
    variable* list = moduleapi::methodself(self);
    variable* value = list ? moduleapi::getarg(args, "arg0") : nullptr;
    if (value != nullptr) {
        list->appendelement(value);
    }
}

void Lcontains(variable* self, argmap args) {
    const std::vector<variable*>* list = readlistof(self);
    variable* value = list ? moduleapi::getarg(args, "arg0") : nullptr;
    if (value != nullptr) {
        datastack.push(makeint(contains(*list, value) ? 1 : 0));
    }
}

void Lfind(variable* self, argmap args) {
    const std::vector<variable*>* list = readlistof(self);
    variable* value = list ? moduleapi::getarg(args, "arg0") : nullptr;
    if (value != nullptr) {
        datastack.push(makeint(findequal(*list, *value)));
    }
}

void Lremove(variable* self, argmap args) {
    std::vector<variable*>* list = listof(self);
    variable* value = list ? moduleapi::getarg(args, "arg0") : nullptr;
    if (value == nullptr) {
        return;
    }
    int position = findequal(*list, *value);
    if (position >= 0) {
        list->erase(list->begin() + position);
    }
    datastack.push(makeint(position));
}

void Lerase(variable* self, argmap args) {
    std::vector<variable*>* list = listof(self);
    variable* index = list ? moduleapi::getarg(args, "arg0") : nullptr;
    if (index == nullptr) {
        return;
    }
    // Read as every other index is: a text "1" is 1, a float is cut to its whole part.
    std::int32_t position = index->getint();
    if (stopped()) {
        return;
    }
    if (static_cast<std::uint32_t>(position) >= list->size()) {
        error("Out of bounds. Tried erasing lement at index: " + std::to_string(position) +
                  " even tho length is: " + std::to_string(list->size()),
              true);
        return;
    }
    list->erase(list->begin() + position);
}

void Lreverse(variable* self, argmap) {
    std::vector<variable*>* list = listof(self);
    if (list != nullptr) {
        std::reverse(list->begin(), list->end());
    }
}

void Dgetindex(variable* self, argmap args) {
    const dictmap* dict = readdictof(self);
    variable* key = dict ? moduleapi::getarg(args, "arg0") : nullptr;
    variable* value = key ? moduleapi::Dgetindex(*dict, *key) : nullptr;
    if (value != nullptr) {
        datastack.push(value);
    }
}

void Dsetindex(variable* self, argmap args) {
    variable* dict = moduleapi::methodself(self);
    variable* value = dict ? moduleapi::getarg(args, "arg1") : nullptr;
    variable* key = value ? moduleapi::getarg(args, "arg0") : nullptr;
    if (key != nullptr) {
        moduleapi::Dsetindex(*dict, key, value);
    }
}

void Dcontains(variable* self, argmap args) {
    const dictmap* dict = readdictof(self);
    variable* key = dict ? moduleapi::getarg(args, "arg0") : nullptr;
    if (key != nullptr) {
        datastack.push(makeint(moduleapi::Dcontains(*dict, *key) ? 1 : 0));
    }
}

void Dgetkeys(variable* self, argmap) {
    const dictmap* dict = readdictof(self);
    if (dict != nullptr) {
        datastack.push(duplicatelist(*dict, true));
    }
}

void Dgetvalues(variable* self, argmap) {
    const dictmap* dict = readdictof(self);
    if (dict != nullptr) {
        datastack.push(duplicatelist(*dict, false));
    }
}

} // namespace builtin
} // namespace K4VM
