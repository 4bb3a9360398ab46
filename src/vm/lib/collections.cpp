// The methods of lists and dicts that come from their kinds' tables, beside the ones every
// list and dict carries (lists.cpp).
#include "methods.h"

#include "vm/limits.h"

#include <algorithm>
#include <cmath>

namespace K4VM {

const methodtable& listmethods() {
    static const methodtable table = {
        {"length", builtin::Llength, 1}, {"insert", builtin::Linsert, 0},
        {"pop", builtin::Lpop, 1},       {"slice", builtin::Lslice, 1},
        {"sort", builtin::Lsort, 0},     {"join", builtin::Ljoin, 1},
    };
    return table;
}

const methodtable& dictmethods() {
    static const methodtable table = {
        {"length", builtin::Dlength, 1},
        {"remove", builtin::Dremove, 1},
    };
    return table;
}

namespace {

std::vector<variable*>* listof(variable* self) {
    variable* object = methods::receiver(self, &variable::islist);
    return object ? &object->listval().get() : nullptr;
}

dictmap* dictof(variable* self) {
    variable* object = methods::receiver(self, &variable::isdict);
    return object ? &object->dictval().get() : nullptr;
}

// The same as constants, for methods that only read, so the write barrier does not remember
// the cell.
const std::vector<variable*>* readlistof(variable* self) {
    const variable* object = methods::receiver(self, &variable::islist);
    return object ? &object->listval() : nullptr;
}

const dictmap* readdictof(variable* self) {
    const variable* object = methods::receiver(self, &variable::isdict);
    return object ? &object->dictval() : nullptr;
}

// Numbers in order of value (integers compared exactly, a NaN after every other number).
bool numberbefore(const variable* a, const variable* b) {
    if (a->isint() && b->isint()) {
        return a->intval < b->intval;
    }
    double x = a->isint() ? a->intval : static_cast<double>(a->floatval);
    double y = b->isint() ? b->intval : static_cast<double>(b->floatval);
    if (std::isnan(x) || std::isnan(y)) {
        return !std::isnan(x) && std::isnan(y);
    }
    return x < y;
}

bool textbefore(const variable* a, const variable* b) {
    return a->stringval < b->stringval;
}

// The element that keeps the list from being sorted: the first one that is neither a number
// nor a text, or that is not of the same family as the first element. Null when there is none.
const variable* unsortable(const std::vector<variable*>& list) {
    if (list.empty()) {
        return nullptr;
    }
    bool numbers = list.front()->isnumber();
    for (const variable* element : list) {
        if (numbers ? !element->isnumber() : !element->isstring()) {
            return element;
        }
    }
    return nullptr;
}

} // namespace

namespace builtin {

void Llength(variable* self, argmap) {
    if (const std::vector<variable*>* list = readlistof(self)) {
        datastack.push(methods::makecount(list->size()));
    }
}

void Linsert(variable* self, argmap args) {
    std::vector<variable*>* list = listof(self);
    std::int32_t index = 0;
    if (list == nullptr || !methods::intarg(args, "arg0", index)) {
        return;
    }
    variable* value = moduleapi::getarg(args, "arg1");
    if (value == nullptr) {
        return;
    }
    // The length itself is a place to insert at: the end.
    if (!methods::inbounds(index, list->size() + 1)) {
        error(methods::boundsmessage("inserting at", index, "list", list->size()), true);
        return;
    }
    list->insert(list->begin() + index, value);
}

void Lpop(variable* self, argmap) {
    std::vector<variable*>* list = listof(self);
    if (list == nullptr) {
        return;
    }
    if (list->empty()) {
        error("Cannot pop from an empty list.", true);
        return;
    }
    variable* last = list->back();
    list->pop_back();
    datastack.push(last);
}

void Lslice(variable* self, argmap args) {
    const std::vector<variable*>* list = readlistof(self);
    methods::slicerange range{};
    if (list == nullptr || !methods::slicearg(args, list->size(), range)) {
        return;
    }
    datastack.push(methods::makelistof(
        std::vector<variable*>(list->begin() + static_cast<std::ptrdiff_t>(range.first),
                               list->begin() + static_cast<std::ptrdiff_t>(range.last))));
}

void Lsort(variable* self, argmap) {
    std::vector<variable*>* list = listof(self);
    if (list == nullptr) {
        return;
    }
    if (const variable* misfit = unsortable(*list)) {
        error("Can only sort a list of numbers or a list of texts, found " + misfit->identifier,
              true);
        return;
    }
    if (!list->empty() && list->front()->isnumber()) {
        std::stable_sort(list->begin(), list->end(), numberbefore);
    } else {
        std::stable_sort(list->begin(), list->end(), textbefore);
    }
}

void Ljoin(variable* self, argmap args) {
    const std::vector<variable*>* list = readlistof(self);
    std::string separator;
    if (list == nullptr || !moduleapi::textarg(args, "arg0", separator)) {
        return;
    }
    std::string text;
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i > 0) {
            text += separator;
        }
        text += (*list)[i]->getstring(false);
        if (stopped() || !roomfor(text.size())) {
            return;
        }
    }
    datastack.push(makestring(std::move(text)));
}

void Dlength(variable* self, argmap) {
    if (const dictmap* dict = readdictof(self)) {
        datastack.push(methods::makecount(dict->size()));
    }
}

void Dremove(variable* self, argmap args) {
    dictmap* dict = dictof(self);
    variable* key = dict ? moduleapi::getarg(args, "arg0") : nullptr;
    if (key == nullptr) {
        return;
    }
    auto entry = dict->findequal(*key);
    if (entry == dict->end()) {
        datastack.push(makeint(0));
        return;
    }
    dict->erase(entry);
    datastack.push(makeint(1));
}

} // namespace builtin
} // namespace K4VM
