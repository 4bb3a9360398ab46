// Decoding a block once, and the shared bodies and cursors that run it.
#include "codeblock.h"

#include "operandreader.h"

namespace K4VM {

namespace {

// A block's bytes from one offset on, as a byte source for the operand walk.
struct bytesfrom {
    const std::vector<byte>* bytes;
    std::size_t pos;
    bool empty() const { return pos >= bytes->size(); }
    std::size_t size() const { return pos < bytes->size() ? bytes->size() - pos : 0; }
    byte top() const { return (*bytes)[pos]; }
    void pop() { ++pos; }
};

// Walks an operand without building anything, to find where it ends. Refuses what the machine
// would refuse or report while reading it: nesting too deep, a truncation, a bad tag.
struct skipper {
    using node = int;
    std::string spare;

    bool enter(int, int depth) const { return depth < maxoperanddepth; }
    void integer(int, std::int32_t) {}
    void real(int, float) {}
    std::string& begintext(int) {
        spare.clear();
        return spare;
    }
    void endtext(int) {}
    void object(int) {}
    void begincollection(int, bool) {}
    int entry(int, bool) { return 0; }
    void element(int, int) {}
    int value(int) { return 0; }
    void pair(int, int, int) {}
    void endcollection(int) {}
    void beginbody(int) {}
    void bodybyte(int, byte) {}
    void endbody(int) {}
    bool stacktop(int) { return true; }
    void truncated(int, truncation) {}
    void badtag(int, byte) {}
};

// What a vector grows to when `count` bytes are pushed one at a time.
std::size_t grownto(std::size_t count) {
    std::size_t capacity = 0;
    while (capacity < count) {
        capacity = capacity == 0 ? 1 : capacity * 2;
    }
    return capacity;
}

// What a text grows to when its characters are appended one at a time, as reading a text
// operand appends them.
std::size_t appendedcapacity(std::size_t length) {
    std::size_t capacity = std::string().capacity();
    while (capacity < length) {
        capacity *= 2;
    }
    return capacity;
}

// Reads the operand of `out` at `source` when it has a form the machine reads ahead, setting
// `ready`. Yields false when the operand cannot be read at all (decoding stops there).
bool readahead(bytesfrom& source, operandkind kind, decodedinstruction& out) {
    if (kind == operandkind::none) {
        out.ready = true;
        return true;
    }
    const std::size_t begin = source.pos;
    if (!source.empty()) {
        const byte tag = source.top();
        bytesfrom probe = source;
        probe.pop();
        if (tag == TAG_STRING && (kind == operandkind::name || kind == operandkind::value)) {
            std::string text;
            if (taketext(probe, text)) {
                out.tag = TAG_STRING;
                out.text = std::move(text);
                if (kind == operandkind::value) {
                    // With the room its characters take when a text operand's bytes are read one
                    // at a time, as the memory measure counts it.
                    std::string& held = out.constant.edit();
                    held.reserve(appendedcapacity(out.text.size()));
                    held = out.text;
                }
                out.ready = true;
                source = probe;
                return true;
            }
        } else if (tag == TAG_INT && (kind == operandkind::count || kind == operandkind::value)) {
            std::uint32_t word = 0;
            if (takeword(probe, word)) {
                out.tag = TAG_INT;
                out.integer = static_cast<std::int32_t>(word);
                out.ready = true;
                source = probe;
                return true;
            }
        } else if (tag == TAG_FLOAT && kind == operandkind::value) {
            std::uint32_t whole = 0;
            std::uint32_t fraction = 0;
            if (takeword(probe, whole) && takeword(probe, fraction)) {
                out.tag = TAG_FLOAT;
                out.real = operandfloat(whole, fraction);
                out.ready = true;
                source = probe;
                return true;
            }
        } else if (tag == TAG_STACKTOP &&
                   (kind == operandkind::name || kind == operandkind::value)) {
            // A name or value taken off the data stack when the instruction runs (a key
            // computed by the program, a value returned).
            out.tag = TAG_STACKTOP;
            out.ready = true;
            source = probe;
            return true;
        } else if (tag == TAG_FUNC && kind == operandkind::body) {
            auto body = std::make_shared<codeblock>();
            byte flag = 0;
            bool complete = true;
            do {
                byte code = 0;
                if (!takebyte(probe, flag) || !takebyte(probe, code)) {
                    complete = false;
                    break;
                }
                body->bytes.push_back(code);
            } while (flag != 0);
            if (complete) {
                out.tag = TAG_FUNC;
                out.body = std::move(body);
                out.ready = true;
                source = probe;
                return true;
            }
        }
    }
    // Any other operand runs from its bytes; decoding goes on after it when it is whole.
    source.pos = begin;
    skipper skip;
    return readoperand(source, skip, 0);
}

} // namespace

void codeblock::decode() {
    decoded = true;
    program.clear();
    starts.assign(bytes.size(), -1);
    bytesfrom source{&bytes, 0};
    while (!source.empty()) {
        const std::size_t start = source.pos;
        const instructioninfo* info = findinstruction(source.top());
        if (info == nullptr) {
            break;
        }
        source.pop();
        decodedinstruction instruction;
        instruction.code = static_cast<opcode>(info->code);
        instruction.start = static_cast<std::uint32_t>(start);
        if (!readahead(source, info->operand, instruction)) {
            break;
        }
        instruction.next = static_cast<std::uint32_t>(source.pos);
        if (instruction.ready) {
            instruction.needs = instruction.tag == TAG_STACKTOP
                                    ? decodedinstruction::stacktop
                                    : static_cast<std::size_t>(info->takes);
        }
        starts[start] = static_cast<std::int32_t>(program.size());
        program.push_back(std::move(instruction));
    }
    program.shrink_to_fit();
    markcopies();
}

// Follows the values that the instructions of a straight run push and take, to find the
// copies nobody could tell apart from the cell they copy. Only instructions whose effect on the
// data stack is known are followed; any other starts the run afresh, and a value pushed before
// the run began is never marked.
void codeblock::markcopies() {
    // The instructions whose values are on the data stack, the newest last.
    std::vector<std::size_t> pushed;
    // Takes the newest value off: the instruction that pushed it, or null when it was pushed
    // before the run began.
    auto producer = [&]() -> decodedinstruction* {
        if (pushed.empty()) {
            return nullptr;
        }
        decodedinstruction* made = &program[pushed.back()];
        pushed.pop_back();
        return made;
    };
    auto isload = [](const decodedinstruction* made) {
        return made != nullptr && (made->code == OP_LOADLOCAL || made->code == OP_LOADGLOBAL);
    };
    for (std::size_t index = 0; index < program.size(); ++index) {
        decodedinstruction& instruction = program[index];
        if (!instruction.ready) {
            pushed.clear();
            continue;
        }
        if (instruction.tag == TAG_STACKTOP) {
            // The name it takes off the data stack first.
            producer();
        }
        switch (instruction.code) {
        case OP_LOADLOCAL:
        case OP_LOADGLOBAL:
        case OP_PUSHCONST:
            pushed.push_back(index);
            break;
        case OP_ADD:
        case OP_SUB:
        case OP_MUL:
        case OP_DIV:
        case OP_EQ:
        case OP_LT:
        case OP_GT:
        case OP_GE:
        case OP_LE:
            // These read both values and keep neither.
            for (int i = 0; i < 2; ++i) {
                decodedinstruction* made = producer();
                if (isload(made)) {
                    made->lend = true;
                }
            }
            pushed.push_back(index);
            break;
        case OP_NOT:
        case OP_AND:
        case OP_OR:
        case OP_XOR:
        case OP_NOR: {
            // These write their result into a copy of the value they take.
            const int takes = instructiontable[instruction.code].takes;
            for (int i = 0; i < takes; ++i) {
                producer();
            }
            pushed.push_back(index);
            break;
        }
        case OP_STORELOCAL:
        case OP_STOREGLOBAL: {
            // A load that is not lent pushed a copy of a value (or the very cell of any other
            // kind, which a store keeps as it is); the other producers made a new cell.
            const decodedinstruction* made = producer();
            instruction.fresh = made != nullptr;
            break;
        }
        case OP_POP:
            producer();
            break;
        default:
            pushed.clear();
            break;
        }
    }
}

funcbody::funcbody(std::shared_ptr<codeblock> code)
    : shared(std::move(code)), measured(grownto(bytes().size())) {}

funcbody::funcbody(std::vector<byte> code)
    : shared(std::make_shared<codeblock>()), measured(code.size()) {
    shared->bytes = std::move(code);
}

funcbody::funcbody(const funcbody& other) : shared(other.shared), measured(other.size()) {}

funcbody& funcbody::operator=(const funcbody& other) {
    if (this != &other) {
        shared = other.shared;
        measured = other.size();
    }
    return *this;
}

const std::vector<byte>& funcbody::bytes() const {
    static const std::vector<byte> none;
    return shared ? shared->bytes : none;
}

codeblock& funcbody::own() {
    if (!shared) {
        shared = std::make_shared<codeblock>();
    } else if (shared.use_count() > 1) {
        auto copy = std::make_shared<codeblock>();
        copy->bytes = shared->bytes;
        shared = std::move(copy);
    } else {
        shared->forget();
    }
    return *shared;
}

void funcbody::push(byte code) {
    std::vector<byte>& bytes = own().bytes;
    bytes.push_back(code);
    measured = bytes.capacity();
}

void funcbody::pop() {
    std::vector<byte>& bytes = own().bytes;
    if (!bytes.empty()) {
        bytes.pop_back();
    }
}

const std::shared_ptr<codeblock>& funcbody::block() {
    if (!shared) {
        shared = std::make_shared<codeblock>();
    }
    return shared;
}

codecursor::codecursor(std::shared_ptr<codeblock> block)
    : code(std::move(block)), data(code->bytes.data()), length(code->bytes.size()) {}

codecursor codecursor::of(std::vector<byte> program) {
    auto block = std::make_shared<codeblock>();
    block->bytes = std::move(program);
    return codecursor(std::move(block));
}

} // namespace K4VM
