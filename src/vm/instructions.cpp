// Executing instructions: the run cycle, the dispatch on the instruction byte and one small
// handler per instruction or group. a is the value taken off the data stack first, b the second.
#include "interpreter.h"

#include "collector.h"
#include "lib/methods.h"
#include "limits.h"

#include <limits>
#include <utility>
#include <vector>

namespace K4VM {

bool inrange(byte r1, byte r2, byte target) {
    return r1 <= target && target < r2;
}

float doarithmetic(float x1, float x2, const std::string& op) {
    if (op.size() == 1) {
        switch (op[0]) {
        case '+':
            return x1 + x2;
        case '-':
            return x1 - x2;
        case '*':
            return x1 * x2;
        case '/':
            return x1 / x2;
        }
    }
    return std::numeric_limits<float>::quiet_NaN();
}

namespace {

// Reports when the data stack holds fewer than `count` cells, before anything is taken.
bool havedata(std::size_t count) {
    if (datastack.size() < count) {
        error("Data stack is empty.", false);
        return false;
    }
    return true;
}

void push(variable* cell) {
    datastack.push(cell);
}

// An integer result computed exactly; one outside the 32-bit range is reported (null).
variable* exactint(std::int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX) {
        error("Integer out of range: " + std::to_string(value), false);
        return nullptr;
    }
    return makeint(static_cast<std::int32_t>(value));
}

// The operations of OP_ADD, OP_SUB, OP_MUL and OP_DIV, in that order.
enum class arithop { add, sub, mul, div };

// The numeric rule of the arithmetic instructions. When either side is a float both are
// combined in single precision; otherwise both convert to integers and are combined exactly,
// division truncating toward zero. Two texts added are joined. Null after a report.
variable* combine(arithop which, variable* a, variable* b) {
    std::int64_t x1 = 0;
    std::int64_t x2 = 0;
    if (a->isint() && b->isint()) {
        // Two integers, the common case: nothing to convert.
        x1 = a->intval;
        x2 = b->intval;
    } else {
        if (which == arithop::add && a->isstring() && b->isstring()) {
            return makestring(a->stringval + b->stringval);
        }
        if (a->isfloat() || b->isfloat()) {
            static const std::string ops[] = {"+", "-", "*", "/"};
            float f1 = a->getfloat();
            if (stopped()) {
                return nullptr;
            }
            float f2 = b->getfloat();
            return stopped() ? nullptr
                             : makefloat(doarithmetic(f1, f2, ops[static_cast<int>(which)]));
        }
        x1 = a->getint();
        if (stopped()) {
            return nullptr;
        }
        x2 = b->getint();
        if (stopped()) {
            return nullptr;
        }
    }
    switch (which) {
    case arithop::add:
        return exactint(x1 + x2);
    case arithop::sub:
        return exactint(x1 - x2);
    case arithop::mul:
        return exactint(x1 * x2);
    case arithop::div:
        if (x2 == 0) {
            error("Division by zero.", false);
            return nullptr;
        }
        return exactint(x1 / x2);
    }
    return nullptr;
}

void arithmetic(arithop which) {
    if (!havedata(2)) {
        return;
    }
    variable* a = popcell();
    variable* b = popcell();
    if (variable* result = combine(which, a, b)) {
        push(result);
    }
}

// OP_LT, OP_GT, OP_GE and OP_LE: the senses are those of docomparisment with a on the left,
// so OP_LT yields 1 when a > b.
void comparison(byte code) {
    if (!havedata(2)) {
        return;
    }
    // Reading values would be copies that are only read, so the cells themselves are used.
    variable* a = popcell();
    variable* b = popcell();
    if (a->isint() && b->isint()) {
        push(makeint(docomparisment(a->intval, b->intval, code - OP_LT) ? 1 : 0));
        return;
    }
    float x1 = a->getfloat();
    if (stopped()) {
        return;
    }
    float x2 = b->getfloat();
    if (!stopped()) {
        push(makeint(docomparisment(x1, x2, code - OP_LT) ? 1 : 0));
    }
}

void equality() {
    if (!havedata(2)) {
        return;
    }
    variable* a = popcell();
    variable* b = popcell();
    push(makeint(*b == *a ? 1 : 0));
}

// The logic instructions write their result into a, which is a fresh copy for the value
// kinds, the only kinds that convert.
void setint(variable* a, std::int32_t value) {
    a->identifier = BUILTIN_INT;
    a->intval = value;
    push(a);
}

void logicnot() {
    variable* a = moduleapi::gettopvar();
    if (a == nullptr) {
        return;
    }
    std::int32_t x = a->getint();
    if (!stopped()) {
        setint(a, x == 0 ? 1 : 0);
    }
}

// OP_NOR converts b before a.
void logicnor() {
    if (!havedata(2)) {
        return;
    }
    variable* a = moduleapi::gettopvar();
    variable* b = moduleapi::gettopvar();
    std::int32_t y = b->getint();
    if (stopped()) {
        return;
    }
    std::int32_t x = a->getint();
    if (!stopped()) {
        setint(a, logical_nor(x, y));
    }
}

// The operations of OP_AND, OP_OR and OP_XOR.
enum class logicop { both, either, exclusive };

void logic(logicop which) {
    if (!havedata(2)) {
        return;
    }
    variable* a = moduleapi::gettopvar();
    variable* b = moduleapi::gettopvar();
    std::int32_t x = a->getint();
    if (stopped()) {
        return;
    }
    // OP_AND converts b only when a is non-zero, OP_OR only when a is zero.
    bool needb = which == logicop::exclusive || (which == logicop::both && x != 0) ||
                 (which == logicop::either && x == 0);
    std::int32_t y = 0;
    if (needb) {
        y = b->getint();
        if (stopped()) {
            return;
        }
    }
    std::int32_t result = 0;
    switch (which) {
    case logicop::both:
        result = (x != 0 && y != 0) ? 1 : 0;
        break;
    case logicop::either:
        result = (x != 0 || y != 0) ? 1 : 0;
        break;
    case logicop::exclusive:
        result = x ^ y;
        break;
    }
    setint(a, result);
}

// The parameter that a def's prologue is about to fill when it reads `name`: the prologue
// copies each argument into its parameter, OP_LOADLOCAL "argK" then OP_STORELOCAL with the
// parameter's name. True, with the parameter's number (K + 1) and name, when `name` is an
// argument and the code continues with that store.
bool prologueparameter(const std::string& name, const codecursor& bytes, std::size_t& number,
                       std::string& parameter) {
    const std::string prefix = "arg";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.find_first_not_of("0123456789", prefix.size()) != std::string::npos ||
        name.size() > prefix.size() + 9) {
        return false;
    }
    // The next bytes: the store, a text operand, its characters, a zero.
    const std::vector<byte>& code = bytes.block()->bytes;
    std::size_t at = bytes.offset();
    if (bytes.size() < 3 || code[at] != OP_STORELOCAL || code[at + 1] != TAG_STRING) {
        return false;
    }
    parameter.clear();
    for (at += 2; at < code.size(); ++at) {
        if (code[at] == 0) {
            number = static_cast<std::size_t>(std::stoul(name.substr(prefix.size()))) + 1;
            return true;
        }
        parameter.push_back(static_cast<char>(code[at]));
    }
    return false;
}

// How many arguments the running call was given: "arg0", "arg1", ... among its locals.
std::size_t givenarguments() {
    std::size_t count = 0;
    while (findlocal(databasestack, "arg" + std::to_string(count)) != nullptr) {
        ++count;
    }
    return count;
}

// Each instruction with an operand has an action that takes the operand's value, and a reader
// that takes it from the bytes first. A decoded instruction runs its action on the operand
// read when its block was decoded; the bytes then stand after the operand, as after the reader.

// `lend`: push the stored cell itself, for an instruction that only reads it (see codeblock.h).
// `site`: the decoded instruction whose operand is the name, which keeps what it found.
void loadlocal(const std::string& name, const codecursor& bytes, bool lend = false,
               const decodedinstruction* site = nullptr) {
    variable* cell = nullptr;
    if (progroot != nullptr) {
        const variable& root = *progroot;
        if (const auto* attribute =
                findentry(root.attributes(), name, site != nullptr ? &site->found : nullptr)) {
            cell = attribute->second;
        }
    }
    if (cell == nullptr) {
        cell = findlocal(databasestack, name, site != nullptr ? &site->foundlocal : nullptr);
        if (cell == nullptr) {
            std::size_t number = 0;
            std::string parameter;
            if (prologueparameter(name, bytes, number, parameter)) {
                reportmissingargument("Local variable not found: " + name, givenarguments(), number,
                                      parameter);
            } else {
                error("Local variable not found: " + name, false);
            }
            return;
        }
    }
    push(lend ? cell : cell->getvar());
}

// At the outermost scope a local is also an attribute of the current object (the root); each
// store takes its own reading value. `fresh`: the top is a new cell nobody else holds, which
// the local may keep.
void storelocal(const std::string& name, bool fresh = false,
                const decodedinstruction* site = nullptr) {
    if (!havedata(1)) {
        return;
    }
    variable* top = datastack.top();
    bindname(databasestack.top(), name, fresh ? top : top->getvar(),
             site != nullptr ? &site->foundlocal : nullptr);
    if (callstack.size() == 1) {
        bindname(callstack.top()->attributes().get(), name, top->getvar(),
                 site != nullptr ? &site->found : nullptr);
    }
    datastack.pop();
}

// OP_SETATTR and OP_STOREGLOBAL with a data stack that holds the value.
void storeinto(const std::string& name, namemap& target, bool fresh = false,
               namesearch* cache = nullptr) {
    variable* top = datastack.top();
    variable* value = fresh ? top : top->getvar();
    bindname(target, name, value, cache);
    datastack.pop();
}

// The same from the bytes, which read the top before their name and take it off last.
void storeinto(codecursor& bytes, namemap& target) {
    if (!havedata(1)) {
        return;
    }
    variable* value = datastack.top()->getvar();
    std::string name;
    if (!getopname(bytes, name) || !havedata(1)) {
        return;
    }
    target[name] = value;
    datastack.pop();
}

void loadglobal(const std::string& name, bool lend = false,
                const decodedinstruction* site = nullptr) {
    const auto* found = findentry(globalvars, name, site != nullptr ? &site->found : nullptr);
    if (found == nullptr) {
        error("Global variable not found: " + name, false);
        return;
    }
    push(lend ? found->second : found->second->getvar());
}

// A name the current object lacks may be a method of its kind (lib/methods.h): a new function
// value for every fetch, so nothing is stored in the object. Any other name is reported by
// getattribute.
void getattr(const std::string& name) {
    variable* current = callstack.top();
    // Only read here: the object's attributes do not change.
    const attributemap& attributes = std::as_const(*current).attributes();
    const auto* attribute = attributes.find(name);
    variable* value =
        attribute != nullptr ? attribute->second->getvar() : getkindmethod(*current, name);
    if (value == nullptr) {
        moduleapi::getattribute(current, name);
        return;
    }
    // A function read from an attribute is the stored cell itself, which may be older than
    // the object it is now bound to.
    writtencell(value);
    value->self = current;
    push(value);
}

void gointoattr(const std::string& name) {
    variable* attribute = moduleapi::getattribute(callstack.top(), name);
    if (attribute != nullptr) {
        moduleapi::gointo(attribute);
    }
}

void gooutall() {
    while (callstack.size() > 1 && !stopped()) {
        moduleapi::goout();
    }
}

// A decoded constant is made of new cells and is pushed as it is. A constant with parts taken
// off the data stack (each part a new cell holding a field-by-field copy of the value it took)
// is pushed as getcopy makes it: its attributes, dict entries and bound self are copied once
// more, but list elements are not: a list or dict taken as a list element stays a new cell
// that holds the very element cells, or key and value cells, of the value it was taken from.
void pushconst(codecursor& bytes) {
    variable* value = getallocvar();
    bool sharescells = false;
    if (!decodeoperand(bytes, *value, &sharescells)) {
        return;
    }
    push(sharescells ? value->getcopy() : value);
}

// A constant read ahead: an integer, a float or a text, in a new cell as reading its bytes
// makes it; or the value taken off the data stack, pushed as a copy as the bytes push it.
void pushconst(const decodedinstruction& constant) {
    if (constant.tag == TAG_STACKTOP) {
        variable* top = popcell();
        if (top == nullptr) {
            return;
        }
        // A plain value bound to nothing reads as itself, so the copy pushed is its copy.
        if (top->isvaluekind() && top->isplain() && top->self == nullptr) {
            push(top->getcopy());
            return;
        }
        variable* value = getallocvar();
        assignreadingvalue(*value, top);
        push(value->getcopy());
        return;
    }
    variable* value = getallocvar();
    switch (constant.tag) {
    case TAG_INT:
        value->identifier.settag(BUILTIN_INT);
        value->intval = constant.integer;
        break;
    case TAG_FLOAT:
        value->identifier.settag(BUILTIN_FLOAT);
        value->floatval = constant.real;
        break;
    default: {
        value->identifier.settag(BUILTIN_STRING);
        value->stringval = constant.constant;
        break;
    }
    }
    push(value);
}

void dup() {
    if (havedata(1)) {
        push(datastack.top()->getcopy());
    }
}

void mempush() {
    variable* a = moduleapi::gettopvar();
    if (a != nullptr) {
        memory.push(a);
    }
}

void mempop() {
    variable* top = popmemory();
    if (top != nullptr) {
        push(top);
    }
}

void pop() {
    if (havedata(1)) {
        datastack.pop();
    }
}

// The body operand of a block instruction, in a cell of its own; null after a report.
variable* blockbody(codecursor& bytes) {
    variable* body = getallocvar();
    if (!decodeoperand(bytes, *body)) {
        return nullptr;
    }
    return isblockbody(body) ? body : nullptr;
}

// The same for a body read ahead: a cell that runs the decoded block.
variable* blockbody(const decodedinstruction& instruction) {
    variable* body = getallocvar();
    body->identifier.settag(CUSTOM_FUNC);
    body->funccode() = funcbody(instruction.body);
    return body;
}

// The condition of a block: getint of a, or false after a report.
bool condition(bool& holds) {
    variable* a = popcell();
    if (a == nullptr) {
        return false;
    }
    holds = a->getint() != 0;
    return !stopped();
}

// The current map for a body. A body that left more scopes than it entered may have taken
// the last one; that is the panic of the consistency check.
localmap* currentmap() {
    if (databasestack.empty()) {
        integritycheck();
        return nullptr;
    }
    return &databasestack.top();
}

// Bodies run on a layer over the current map: they see the locals around them, and what they
// store as locals is dropped when they end.
void runbody(variable* body) {
    if (currentmap() != nullptr) {
        runlayeredbody(body);
    }
}

void opif(variable* body) {
    bool holds = false;
    if (body != nullptr && condition(holds) && holds) {
        const cellpin pinned(body);
        runbody(body);
    }
}

// The condition of each pass is whatever the previous pass left on top.
void opwhile(variable* body) {
    if (body == nullptr) {
        return;
    }
    const cellpin pinned(body);
    bool holds = false;
    while (condition(holds) && holds) {
        runbody(body);
        if (stopped()) {
            return;
        }
    }
}

// One pass per key of a dict or element of a list, bound to the local "ELEMENT". The items are
// fixed before the first pass.
void opfor(variable* body) {
    if (body == nullptr) {
        return;
    }
    variable* a = moduleapi::gettopvar();
    if (a == nullptr) {
        return;
    }
    const cellpin pinnedbody(body);
    // The items stay alive even when a pass takes them out of the collection. They are fixed
    // before the first pass (no safe point comes before), and only read.
    std::vector<variable*> items;
    const variable& looped = *a;
    if (looped.isdict()) {
        items.reserve(looped.dictval().size());
        for (const auto& entry : looped.dictval()) {
            items.push_back(entry.first);
        }
    } else if (looped.islist()) {
        items = looped.listval();
    }
    const listpin pinneditems(items, true);
    for (variable* item : items) {
        if (currentmap() == nullptr) {
            return;
        }
        localmap layer = localmap::layer();
        layer["ELEMENT"] = item;
        runblockbody(body, std::move(layer));
        if (stopped()) {
            return;
        }
    }
}

// OP_LOCALSDICT, OP_GLOBALSDICT and OP_ATTRSDICT: a new dict from a new string key per name to
// the stored cell itself.
void namesdict(const namemap& names) {
    variable* dict = getallocvar();
    dict->identifier = BUILTIN_DICT;
    initdictvar(*dict);
    for (auto& entry : names) {
        dict->dictval().emplace(makestring(entry.first), entry.second);
    }
    push(dict);
}

void gointotop() {
    variable* a = moduleapi::gettopvar();
    if (a != nullptr) {
        moduleapi::gointo(a);
    }
}

// The instructions without an operand.
void operate(opcode code) {
    switch (code) {
    case OP_ADD:
        return arithmetic(arithop::add);
    case OP_SUB:
        return arithmetic(arithop::sub);
    case OP_MUL:
        return arithmetic(arithop::mul);
    case OP_DIV:
        return arithmetic(arithop::div);
    case OP_GOOUT:
        return moduleapi::goout();
    case OP_GOOUTALL:
        return gooutall();
    case OP_DUP:
        return dup();
    case OP_RETURN:
        return exitoutoffunc();
    case OP_EQ:
        return equality();
    case OP_LT:
    case OP_GT:
    case OP_GE:
    case OP_LE:
        return comparison(code);
    case OP_NOT:
        return logicnot();
    case OP_AND:
        return logic(logicop::both);
    case OP_OR:
        return logic(logicop::either);
    case OP_XOR:
        return logic(logicop::exclusive);
    case OP_NOR:
        return logicnor();
    case OP_MEMPUSH:
        return mempush();
    case OP_MEMPOP:
        return mempop();
    case OP_POP:
        return pop();
    case OP_LOCALSDICT:
        return namesdict(visiblelocals(databasestack, databasestack.size() - 1));
    case OP_GLOBALSDICT:
        return namesdict(globalvars);
    case OP_ATTRSDICT:
        return namesdict(callstack.top()->attributes());
    case OP_GOINTOTOP:
        return gointotop();
    default:
        // The instructions that do nothing.
        return;
    }
}

// An instruction with its operand read from the bytes.
void readandrun(opcode code, codecursor& bytes) {
    std::string name;
    switch (code) {
    case OP_LOADLOCAL:
        if (getopname(bytes, name)) {
            loadlocal(name, bytes);
        }
        return;
    case OP_STORELOCAL:
        if (getopname(bytes, name)) {
            storelocal(name);
        }
        return;
    case OP_GOINTOATTR:
        if (getopname(bytes, name)) {
            gointoattr(name);
        }
        return;
    case OP_CALL: {
        std::int32_t count = 0;
        if (getopcount(bytes, count)) {
            callfunc(count);
        }
        return;
    }
    case OP_GETATTR:
        if (getopname(bytes, name)) {
            getattr(name);
        }
        return;
    case OP_SETATTR:
        return storeinto(bytes, callstack.top()->attributes().get());
    case OP_LOADGLOBAL:
        if (getopname(bytes, name)) {
            loadglobal(name);
        }
        return;
    case OP_STOREGLOBAL:
        return storeinto(bytes, globalvars);
    case OP_PUSHCONST:
        return pushconst(bytes);
    case OP_IF:
        return opif(blockbody(bytes));
    case OP_WHILE:
        return opwhile(blockbody(bytes));
    case OP_FOR:
        return opfor(blockbody(bytes));
    default:
        return operate(code);
    }
}

// Whether a decoded instruction can run from its decoded form now: the data stack holds what
// it takes, and a name it takes off the data stack is a text, which is its own name. Otherwise
// its bytes decide, as they do for the order of the report.
[[gnu::always_inline]] inline bool runsready(const decodedinstruction& instruction) {
    if (datastack.size() >= instruction.needs) {
        return true;
    }
    if (instruction.needs != decodedinstruction::stacktop) {
        return false;
    }
    // Only the loads, the attribute instructions and a constant, which take nothing else.
    switch (instruction.code) {
    case OP_PUSHCONST:
        return !datastack.empty();
    case OP_LOADLOCAL:
    case OP_LOADGLOBAL:
    case OP_GETATTR:
    case OP_GOINTOATTR:
        return !datastack.empty() && datastack.top()->isstring();
    default:
        return false;
    }
}

// The name of a decoded instruction; one on the data stack is taken off. The cell taken stays
// on the heap until the next safe point, after the instruction.
const std::string& readyname(const decodedinstruction& instruction) {
    if (instruction.tag != TAG_STACKTOP) {
        return instruction.text;
    }
    variable* top = datastack.top();
    datastack.pop();
    return top->stringval.str();
}

// The instruction as the keeper of what the search for its name found: only one whose name is
// its operand, not one that takes a different name off the data stack at every run.
const decodedinstruction* namesite(const decodedinstruction& instruction) {
    return instruction.tag == TAG_STRING ? &instruction : nullptr;
}

// A decoded instruction, its operand read ahead; the bytes already stand after it.
[[gnu::always_inline]] inline void runready(const decodedinstruction& instruction,
                                            codecursor& bytes) {
    switch (instruction.code) {
    case OP_LOADLOCAL:
        return loadlocal(readyname(instruction), bytes, instruction.lend, namesite(instruction));
    case OP_STORELOCAL:
        return storelocal(instruction.text, instruction.fresh, &instruction);
    case OP_GOINTOATTR:
        return gointoattr(readyname(instruction));
    case OP_CALL:
        return callfunc(instruction.integer);
    case OP_GETATTR:
        return getattr(readyname(instruction));
    case OP_SETATTR:
        return storeinto(instruction.text, callstack.top()->attributes().get());
    case OP_LOADGLOBAL:
        return loadglobal(readyname(instruction), instruction.lend, namesite(instruction));
    case OP_STOREGLOBAL:
        return storeinto(instruction.text, globalvars, instruction.fresh, &instruction.found);
    case OP_PUSHCONST:
        return pushconst(instruction);
    case OP_IF:
        return opif(blockbody(instruction));
    case OP_WHILE:
        return opwhile(blockbody(instruction));
    case OP_FOR:
        return opfor(blockbody(instruction));
    default:
        return operate(instruction.code);
    }
}

} // namespace

variable* addvalues(variable* a, variable* b) {
    return combine(arithop::add, a, b);
}

namespace {

// The instruction at the top of `bytes`; an empty `bytes` ends the running activation. Runs
// only while no report has stopped the run.
[[gnu::always_inline]] inline void runinstruction(codecursor& bytes) {
    if (bytes.empty()) {
        exitoutoffunc();
        return;
    }
    if (const decodedinstruction* ready = bytes.current()) {
        if (runsready(*ready)) {
            // Nothing reads `ready` once it has run: an instruction that ends the activation
            // may have dropped the last hold on its block.
            bytes.advance(*ready);
            runready(*ready, bytes);
            return;
        }
    }
    byte code = bytes.top();
    bytes.pop();
    if (!inrange(OP_ADD, instructioncount, code)) {
        error("Unknown instruction.", false);
        return;
    }
    readandrun(static_cast<opcode>(code), bytes);
}

// One cycle: the host's hook, the safe point and the limits, then the running activation's
// next instruction.
void cycle() {
    if (cyclehook != nullptr) {
        cyclehook();
        // A hook that reported has stopped the run: no panic about the code it emptied.
        if (stopped()) {
            return;
        }
    }
    // Between instructions nothing but the roots and the pins holds a cell.
    safepoint();
    // A bound the run has reached (steps, or the live data that collection found) has reported.
    if (!withinlimits()) {
        return;
    }
    if (codestack.empty()) {
        integritycheck();
        return;
    }
    quickintegritycheck();
    if (!stopped()) {
        runinstruction(codestack.top());
    }
}

} // namespace

cycleobserver cyclehook = nullptr;

void execcycle() {
    cycle();
}

// Cycles until the code stack is back to `depth` activations. Most cycles have nothing to do but
// run the instruction: no hook is set, no flag needs attention, and the machine's stacks have
// the shape they had when they were last found intact (none of them empty), so the running
// activation is the same one and the code stack still holds more than `depth`. Every other
// cycle runs whole.
void runcycles(std::size_t depth) {
    codecursor* running = nullptr;
    std::uint64_t shape = 0;
    for (;;) {
        if (running == nullptr || shape != shapechanges) {
            if (codestack.size() <= depth) {
                return;
            }
            running = stacksintact() ? &codestack.top() : nullptr;
            shape = shapechanges;
        }
        if (running == nullptr || cyclehook != nullptr || attention.any()) {
            cycle();
        } else {
            runinstruction(*running);
        }
    }
}

} // namespace K4VM
