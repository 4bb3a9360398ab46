// Source positions beside the code, and how a report finds them for the running activations.
//
// The machine keeps nothing per instruction or per call for this. When a report is written,
// each byte stack on the code stack says how far its activation has run (its body's size less
// the bytes left), and its body is found from the bottom up: the program's body is known to
// the host; a block runs where its instruction's operand ends in the body below it; a called
// function's body is found by the hash of its bytes (the cell on the call trace holds them).
#include "positions.h"

#include "machine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

namespace K4VM {

positionmap positions;

namespace {

constexpr std::size_t shownchars = 120;

// A statement's or a line's text as reports show it: without blanks at its end, cut at 120
// characters.
std::string cut(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    std::string out(text.substr(0, shownchars));
    if (text.size() > shownchars) {
        out += "...";
    }
    return out;
}

// The index of the line that holds `offset`.
std::size_t lineindex(const sourcetext& source, std::uint32_t offset) {
    auto after = std::upper_bound(source.linestarts.begin(), source.linestarts.end(), offset);
    return after == source.linestarts.begin()
               ? 0
               : static_cast<std::size_t>(after - source.linestarts.begin()) - 1;
}

// Where the line `index` ends (its line feed, or the end of the text).
std::size_t lineend(const sourcetext& source, std::size_t index) {
    return index + 1 < source.linestarts.size() ? source.linestarts[index + 1] - 1
                                                : source.text.size();
}

bool validplace(const positionmap& map, std::uint32_t source, std::uint32_t offset) {
    return source < map.sources.size() && offset <= map.sources[source].text.size();
}

// The cell bound to `name` where a program names things at the top (scopes.h).
const variable* topbinding(const std::string& name) {
    return findtoplevel(databasestack, progroot, globalvars, name);
}

// How well a function body named `name` ("f" or "box.f") fits the running function `cell`,
// for telling byte-identical bodies apart: a method is bound under its name in the object it
// was fetched from, and that object under its class's name; a plain function under its name.
int bindingscore(const variable* cell, const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::string owner = dot == std::string::npos ? std::string() : name.substr(0, dot);
    const std::string own = dot == std::string::npos ? name : name.substr(dot + 1);
    int score = 0;
    if (cell->self != nullptr) {
        const auto* attribute = cell->self->attributes().find(own);
        if (attribute != nullptr && attribute->second == cell) {
            ++score;
        }
        if (!owner.empty() && topbinding(owner) == cell->self) {
            score += 2;
        }
    } else if (topbinding(own) == cell) {
        ++score;
    }
    return score;
}

// One running activation, as far as its source is known.
struct level {
    const bodyplaces* body = nullptr; // null when the code has no positions
    std::size_t ran = 0;              // bytes of the body taken so far
    bool call = true;                 // a function call (not a block)
};

// Finds the bodies of running activations; remembers bodies found by hash per cell.
class resolver {
  public:
    // `remember`: keep what each cell's hash found, for a report that meets one function at
    // many levels. Not across instructions: a collected cell's address may be used again.
    resolver(const positionmap& places, bool keep) : map(places), remember(keep) {}

    // The level of code stack entry `index` (0 = bottom) whose byte stack holds `left` bytes;
    // `cell` is its entry on the call trace (null when unknown), `below` the level under it.
    level resolve(std::size_t index, std::size_t left, const variable* cell, const level* below) {
        level found;
        if (index == 0 && map.program != positionmap::none && map.program < map.bodies.size()) {
            found.body = &map.bodies[map.program];
            found.call = false;
        } else if (below != nullptr && below->body != nullptr && (found.body = blockat(*below))) {
            found.call = false;
        } else if (cell != nullptr) {
            found.body = byhash(cell);
        }
        const std::size_t size = found.body != nullptr ? found.body->size : 0;
        found.ran = size > left ? size - left : 0;
        return found;
    }

  private:
    const positionmap& map;
    bool remember;
    std::unordered_map<const variable*, const bodyplaces*> known;

    // The blocks of a body are recorded as their operands end, so by ascending offset.
    const bodyplaces* blockat(const level& below) const {
        const auto& blocks = below.body->blocks;
        auto block = std::lower_bound(blocks.begin(), blocks.end(), below.ran,
                                      [](const std::pair<std::uint32_t, std::uint32_t>& entry,
                                         std::size_t at) { return entry.first < at; });
        if (block != blocks.end() && block->first == below.ran &&
            block->second < map.bodies.size()) {
            return &map.bodies[block->second];
        }
        return nullptr;
    }

    const bodyplaces* byhash(const variable* cell) {
        if (remember) {
            auto seen = known.find(cell);
            if (seen != known.end()) {
                return seen->second;
            }
        }
        const std::vector<byte>& code = cell->funccode().bytes();
        const std::uint64_t hash = codehash(code.data(), code.size());
        const bodyplaces* found = nullptr;
        int best = -1;
        auto range = map.functions.equal_range(hash);
        for (auto entry = range.first; entry != range.second; ++entry) {
            if (entry->second >= map.bodies.size() ||
                map.bodies[entry->second].size != code.size()) {
                continue;
            }
            const bodyplaces& candidate = map.bodies[entry->second];
            const int score = bindingscore(cell, candidate.name);
            if (score > best) {
                best = score;
                found = &candidate;
            }
        }
        if (remember) {
            known.emplace(cell, found);
        }
        return found;
    }
};

// The cells of the running bytecode activations, bottom first: the call trace without the
// builtins that are running. Null entries where the two stacks do not line up.
std::vector<const variable*> activationcells(std::size_t levels) {
    std::vector<const variable*> cells;
    for (const variable* cell : calltrace) {
        if (cell != nullptr && !cell->ismodule()) {
            cells.push_back(cell);
        }
    }
    // Line up from the top: the innermost activations are the ones a report is about.
    std::vector<const variable*> out(levels, nullptr);
    for (std::size_t i = 0; i < levels && i < cells.size(); ++i) {
        out[levels - 1 - i] = cells[cells.size() - 1 - i];
    }
    return out;
}

// The statement of the instruction that a level runs (or that started the level above it):
// the one that holds the last byte taken; before the first byte, the first statement.
const statementplace* running(const level& at) {
    return at.body != nullptr ? findstatement(*at.body, at.ran > 0 ? at.ran - 1 : 0) : nullptr;
}

std::string placeof(const positionmap& map, const level& at) {
    const statementplace* place = running(at);
    return place != nullptr ? describestatement(map, *place) : "?";
}

// The running activations, bottom first; none when the running code has no positions.
std::vector<level> runninglevels() {
    const positionmap& map = positions;
    const auto& code = codestack;
    std::vector<level> levels;
    if (map.bodies.empty() || code.empty()) {
        return levels;
    }
    const std::vector<const variable*> cells = activationcells(code.size());
    resolver find(map, true);
    levels.reserve(code.size());
    for (std::size_t i = 0; i < code.size(); ++i) {
        levels.push_back(
            find.resolve(i, code[i].size(), cells[i], i > 0 ? &levels[i - 1] : nullptr));
    }
    return levels;
}

void writeplacelines(std::ostream& out) {
    const positionmap& map = positions;
    const std::vector<level> levels = runninglevels();
    if (levels.empty()) {
        return;
    }
    const level& top = levels.back();
    if (const statementplace* place = running(top)) {
        out << "  at " << describestatement(map, *place) << '\n';
    }
    // A call repeated many times over (a deep recursion) is shown a few times and counted.
    constexpr int shownrepeats = 3;
    std::string previous;
    std::size_t repeats = 0;
    auto flushrepeats = [&] {
        if (repeats > shownrepeats) {
            out << "  (the line above repeats " << repeats - shownrepeats << " more times)\n";
        }
    };
    for (std::size_t i = levels.size() - 1; i > 0; --i) {
        if (!levels[i].call) {
            continue;
        }
        const std::string& name = levels[i].body != nullptr && !levels[i].body->name.empty()
                                      ? levels[i].body->name
                                      : std::string("?");
        std::string line = "  in " + name + ", called from " + placeof(map, levels[i - 1]);
        if (line == previous) {
            if (++repeats <= shownrepeats) {
                out << line << '\n';
            }
            continue;
        }
        flushrepeats();
        out << line << '\n';
        previous = std::move(line);
        repeats = 1;
    }
    flushrepeats();
}

} // namespace

std::uint32_t positionmap::addsource(std::string name, std::string text, std::uint32_t firstline) {
    sourcetext source;
    source.name = std::move(name);
    source.firstline = firstline;
    source.linestarts.push_back(0);
    // Line feeds found with memchr: the table of a large program is made in a fraction of the
    // time a loop over every character takes.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* at = begin; at != end;) {
        const auto* feed = static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
        if (feed == nullptr) {
            break;
        }
        source.linestarts.push_back(static_cast<std::uint32_t>(feed - begin + 1));
        at = feed + 1;
    }
    source.text = std::move(text);
    sources.push_back(std::move(source));
    return static_cast<std::uint32_t>(sources.size() - 1);
}

void positionmap::clear() {
    sources.clear();
    bodies.clear();
    functions.clear();
    program = none;
}

std::uint64_t codehash(const byte* code, std::size_t size, std::size_t stride) {
    std::uint64_t hash = codehashstart;
    const byte* at = code;
    // Four steps a round: the steps wait on each other, the loop's own work need not.
    for (std::size_t left = size / 4; left > 0; --left, at += 4 * stride) {
        hash = codehashstep(hash, at[0]);
        hash = codehashstep(hash, at[stride]);
        hash = codehashstep(hash, at[2 * stride]);
        hash = codehashstep(hash, at[3 * stride]);
    }
    for (std::size_t left = size % 4; left > 0; --left, at += stride) {
        hash = codehashstep(hash, *at);
    }
    return hash;
}

std::string placename(const positionmap& map, std::uint32_t source, std::uint32_t offset) {
    if (!validplace(map, source, offset)) {
        return "?";
    }
    const sourcetext& text = map.sources[source];
    return text.name + ":" + std::to_string(text.firstline + lineindex(text, offset));
}

std::string describestatement(const positionmap& map, const statementplace& place) {
    if (!validplace(map, place.source, place.start)) {
        return "?";
    }
    const sourcetext& source = map.sources[place.source];
    const std::size_t end = std::min<std::size_t>(lineend(source, lineindex(source, place.start)),
                                                  std::size_t{place.start} + place.length);
    const std::string_view text(source.text);
    return placename(map, place.source, place.start) + ": " +
           cut(text.substr(place.start, end > place.start ? end - place.start : 0));
}

std::string describeline(const positionmap& map, std::uint32_t source, std::uint32_t offset) {
    if (!validplace(map, source, offset)) {
        return "?";
    }
    const sourcetext& text = map.sources[source];
    const std::size_t index = lineindex(text, offset);
    std::size_t start = text.linestarts[index];
    const std::size_t end = lineend(text, index);
    while (start < end && (text.text[start] == ' ' || text.text[start] == '\t')) {
        ++start;
    }
    return placename(map, source, offset) + ": " +
           cut(std::string_view(text.text).substr(start, end - start));
}

const statementplace* findstatement(const bodyplaces& body, std::size_t offset) {
    auto after = std::upper_bound(
        body.statements.begin(), body.statements.end(), offset,
        [](std::size_t at, const statementplace& place) { return at < place.code; });
    return after == body.statements.begin() ? nullptr : &*(after - 1);
}

void writeplaces(std::ostream& out) {
    // A report of exhausted memory must still be written.
    try {
        writeplacelines(out);
    } catch (const std::bad_alloc&) {
    }
}

std::string runningcallname() {
    try {
        const std::vector<level> levels = runninglevels();
        if (!levels.empty() && levels.back().call && levels.back().body != nullptr) {
            return levels.back().body->name;
        }
    } catch (const std::bad_alloc&) {
    }
    return std::string();
}

std::string traceplace() {
    const positionmap& map = positions;
    const auto& code = codestack;
    if (map.bodies.empty() || code.empty()) {
        return std::string();
    }
    // The levels found so far, each with the serial of the cell it was found for. The levels
    // above the one that runs are gone; a level whose cell changed (another activation at the
    // same depth) is found again. A serial, not the cell's address: between instructions the
    // collector may free the cell and a new one take its address, but no two cells share a
    // serial. How far each level has run is read afresh every time.
    constexpr std::uint64_t nocell = UINT64_MAX;
    struct cached {
        std::uint64_t cell;
        level found;
    };
    static std::vector<cached> levels;
    static std::size_t bodiesseen = 0;
    if (bodiesseen != map.bodies.size()) {
        levels.clear();
        bodiesseen = map.bodies.size();
    }
    const scopestack& trace = calltrace;
    auto cellat = [&](std::size_t i) -> const variable* {
        return trace.size() == code.size() ? trace[i] : nullptr;
    };
    auto serialat = [&](std::size_t i) {
        const variable* cell = cellat(i);
        return cell != nullptr ? cell->serial.get() : nocell;
    };
    auto refresh = [&](std::size_t i) {
        level& found = levels[i].found;
        const std::size_t size = found.body != nullptr ? found.body->size : 0;
        found.ran = size > code[i].size() ? size - code[i].size() : 0;
    };
    if (levels.size() > code.size()) {
        levels.resize(code.size());
    }
    while (!levels.empty() && levels.back().cell != serialat(levels.size() - 1)) {
        levels.pop_back();
    }
    resolver find(map, false);
    while (levels.size() < code.size()) {
        const std::size_t i = levels.size();
        if (i > 0) {
            refresh(i - 1);
        }
        const level* below = i > 0 ? &levels[i - 1].found : nullptr;
        const level found = find.resolve(i, code[i].size(), cellat(i), below);
        levels.push_back({serialat(i), found});
    }
    refresh(levels.size() - 1);
    const level& top = levels.back().found;
    const statementplace* place = top.body != nullptr ? findstatement(*top.body, top.ran) : nullptr;
    return place != nullptr ? placename(map, place->source, place->start) : std::string("?");
}

} // namespace K4VM
