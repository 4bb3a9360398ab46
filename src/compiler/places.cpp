// Source positions recorded beside the code. The statement compiler hands its tokens on as
// views into the text it compiles, and a block's text is a view into the same text, so the
// place of every statement is the distance of its first token from the start of its text.
#include "compiler/compiler.h"
#include "compiler/internal.h"

#include <algorithm>
#include <utility>

namespace K4Compiler {

namespace internal::record {

namespace {

constexpr std::uint32_t none = K4VM::positionmap::none;

// What is being recorded; `map` is null when nothing is.
struct recorder {
    K4VM::positionmap* map = nullptr;
    std::uint32_t source = 0; // the text being compiled
    std::string_view text;
    std::uint32_t body = none;     // the body whose code is being gathered
    const codelist* out = nullptr; // the byte list it is gathered in
    std::size_t base = 0;          // the body offset of that list's first byte
    const place* statement = nullptr;
    std::string classname;
    std::string_view parsing;
};

recorder state;

// The offset of `piece` in the text being compiled, when it is a view into it.
bool offsetin(std::string_view piece, std::uint32_t& offset) {
    const char* begin = state.text.data();
    const char* at = piece.data();
    if (begin == nullptr || at == nullptr || at < begin || at > begin + state.text.size()) {
        return false;
    }
    offset = static_cast<std::uint32_t>(at - begin);
    return true;
}

K4VM::bodyplaces* currentbody() {
    return state.map != nullptr && state.body < state.map->bodies.size()
               ? &state.map->bodies[state.body]
               : nullptr;
}

void addentry(K4VM::bodyplaces& body, std::size_t code, const place& at) {
    body.statements.push_back({static_cast<std::uint32_t>(code), at.source, at.start, at.length});
}

} // namespace

statement::statement(const codelist& code, std::string_view first, std::string_view last)
    : out(&code), previous(state.statement) {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (state.map == nullptr || !offsetin(first, start) || !offsetin(last, end)) {
        // A place that is not known is not named: no stale one either.
        state.statement = nullptr;
        return;
    }
    end += static_cast<std::uint32_t>(last.size());
    own = {&code, state.source, start, end > start ? end - start : 0};
    state.statement = &own;
    if (&code == state.out) {
        if (K4VM::bodyplaces* body = currentbody()) {
            firstentry = body->statements.size();
            addentry(*body, state.base + code.size(), own);
            recorded = true;
        }
    }
}

// Places at the end of the code name statements that emitted nothing (comments) or nothing
// more; they are dropped. Code that the enclosing statement emits after this one (the
// OP_GOOUT of a `$@` block) belongs to it again.
statement::~statement() {
    state.statement = previous;
    if (!recorded) {
        return;
    }
    K4VM::bodyplaces* body = currentbody();
    if (body == nullptr || state.out != out) {
        return;
    }
    const std::size_t end = state.base + out->size();
    while (body->statements.size() > firstentry && body->statements.back().code == end) {
        body->statements.pop_back();
    }
    if (previous != nullptr && previous->out == out) {
        addentry(*body, end, *previous);
    }
}

void expectstatements(const codelist& code, std::size_t count) {
    K4VM::bodyplaces* body = &code == state.out ? currentbody() : nullptr;
    if (body == nullptr) {
        return;
    }
    std::vector<K4VM::statementplace>& places = body->statements;
    if (places.capacity() < places.size() + count) {
        places.reserve(std::max(places.size() + count, 2 * places.capacity()));
    }
}

body::body(const codelist& parent, K4VM::bodykind kind, std::string name)
    : operandstart(parent.size()) {
    if (state.map == nullptr) {
        return;
    }
    index = static_cast<std::uint32_t>(state.map->bodies.size());
    state.map->bodies.emplace_back();
    state.map->bodies.back().kind = kind;
    state.map->bodies.back().name = std::move(name);
    savedbody = state.body;
    savedout = state.out;
    savedbase = state.base;
}

body::~body() {
    if (index == none) {
        return;
    }
    state.body = savedbody;
    state.out = savedout;
    state.base = savedbase;
}

void body::begin(const codelist& code, bool headed) {
    if (index == none || savedout == nullptr) {
        return;
    }
    // Each body byte packed so far into the operand took two bytes of the parent.
    const std::size_t packed = (savedout->size() - operandstart) / 2;
    state.body = index;
    state.out = &code;
    state.base = packed;
    if (headed && state.statement != nullptr) {
        addentry(state.map->bodies[index], 0, *state.statement);
    }
}

// The body's bytes are the second byte of every pair of the operand just packed. Only a
// function's body is ever found by its hash (positionmap::functions), so only a function's
// is computed: hashing is a long chain of dependent steps over every byte.
void body::close(const codelist& parent) {
    if (index == none || state.map == nullptr) {
        return;
    }
    K4VM::bodyplaces& done = state.map->bodies[index];
    done.size = static_cast<std::uint32_t>((parent.size() - operandstart + 1) / 2);
    if (done.kind == K4VM::bodykind::function) {
        done.hash =
            K4VM::codehash(parent.data() + operandstart + 1, (parent.size() - operandstart) / 2, 2);
        state.map->functions.emplace(done.hash, index);
    } else if (savedout == &parent && savedbody < state.map->bodies.size()) {
        const std::size_t end = savedbase + parent.size();
        state.map->bodies[savedbody].blocks.emplace_back(static_cast<std::uint32_t>(end), index);
    }
}

module::module(std::string name, std::string_view text) :view(text), savedsource(state.source),
    savedtext(state.text) {
    if (state.map == nullptr) {
        return;
    }
    state.source = state.map->addsource(std::move(name), std::string(text));
    state.text = state.map->sources[state.source].text;
    view = state.text;
}

module::~module() {
    state.source = savedsource;
    state.text = savedtext;
}

classbody::classbody(std::string_view name) : saved(std::move(state.classname)) {
    state.classname = std::string(name);
}

classbody::~classbody() {
    state.classname = std::move(saved);
}

parsing::parsing(std::string_view text) : saved(state.parsing) {
    state.parsing = text;
}

parsing::~parsing() {
    state.parsing = saved;
}

std::string functionname(std::string_view name, int type) {
    if (type > 0 && !state.classname.empty()) {
        return state.classname + "." + std::string(name);
    }
    return std::string(name);
}

void writestatement(std::ostream& out) {
    if (state.map == nullptr || state.statement == nullptr) {
        return;
    }
    const place& at = *state.statement;
    out << "  at " << K4VM::describestatement(*state.map, {0, at.source, at.start, at.length})
        << '\n';
}

void writeparsed(std::ostream& out, std::size_t index) {
    std::uint32_t start = 0;
    if (state.map == nullptr || !offsetin(state.parsing, start) || index > state.parsing.size()) {
        return;
    }
    out << "  at "
        << K4VM::describeline(*state.map, state.source, start + static_cast<std::uint32_t>(index))
        << '\n';
}

// The whole recording of one program: its text, its body, and the state to restore after.
class program {
  public:
    program(K4VM::positionmap& map, std::string name, std::string text, std::uint32_t firstline)
        : saved(std::move(state)) {
        state = recorder();
        state.map = &map;
        state.source = map.addsource(std::move(name), std::move(text), firstline);
        state.text = map.sources[state.source].text;
        index = static_cast<std::uint32_t>(map.bodies.size());
        map.bodies.emplace_back();
        map.bodies.back().kind = K4VM::bodykind::program;
    }
    ~program() { state = std::move(saved); }
    program(const program&) = delete;
    program& operator=(const program&) = delete;

    std::string_view text() const { return state.text; }
    void begin(const codelist& out) {
        state.body = index;
        state.out = &out;
        state.base = 0;
    }
    void close(const codelist& out) {
        K4VM::bodyplaces& done = state.map->bodies[index];
        // The program is never found by its hash (see body::close).
        done.size = static_cast<std::uint32_t>(out.size());
        state.map->program = index;
    }

  private:
    recorder saved;
    std::uint32_t index = none;
};

} // namespace internal::record

bytelist compileprogram(K4VM::positionmap& map, std::string name, std::string text,
                        std::uint32_t firstline) {
    internal::record::program recording(map, std::move(name), std::move(text), firstline);
    internal::codelist out;
    recording.begin(out);
    internal::code(out, recording.text(), 0);
    recording.close(out);
    return out.release();
}

} // namespace K4Compiler
