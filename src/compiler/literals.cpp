// Literal encoders: the operand payloads of integers, floats and texts, the code of list and
// dict literals, packed function bodies, and the byte-list utilities every generator uses.
#include "compiler/compiler.h"
#include "compiler/internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace K4Compiler {

namespace internal {

void codetoolong(std::string_view construct, std::string_view text) {
    fail(construct,
         "the code grows beyond " + std::to_string(codebound()) +
             " bytes (each nested body or copy doubles the code inside it)",
         text);
}

// The stretch from the first block on is copied aside, and the blocks are copied back from
// the last to the first.
void reverseblocks(codelist& out, const std::vector<std::size_t>& starts) {
    if (starts.size() < 2) {
        return;
    }
    const std::size_t first = starts.front();
    lent<codelist> aside;
    put(*aside, out.data() + first, out.size() - first);
    byte* to = out.data() + first;
    std::size_t end = out.size();
    for (std::size_t i = starts.size(); i-- > 0;) {
        const std::size_t length = end - starts[i];
        std::memcpy(to, aside->data() + (starts[i] - first), length);
        to += length;
        end = starts[i];
    }
}

namespace {

// True when `target` begins with `closer`; a closer of 0 is the end of `target`.
bool atcloser(std::string_view target, char closer) {
    return closer == 0 ? target.empty() : !target.empty() && target.front() == closer;
}

// After an item: takes the comma that follows it, or reports what stands there instead of the
// closer.
void afteritem(std::string_view& target, char closer, char opener, std::string_view construct) {
    skipblanks(target);
    if (!target.empty() && target.front() == ',') {
        target.remove_prefix(1);
        skipblanks(target);
    } else if (!atcloser(target, closer)) {
        if (closer == 0) {
            expectend(target, construct);
        }
        expect(target, closer, opener, construct);
    }
}

} // namespace

std::int32_t itemsreversed(codelist& out, std::string_view& target, char closer, char opener,
                           std::string_view construct) {
    lent<std::vector<std::size_t>> starts;
    skipblanks(target);
    while (!atcloser(target, closer)) {
        if (!target.empty() && target.front() == ',') {
            fail(construct, "an empty item; write an expression between two commas",
                 shownexpression(target));
        }
        starts->push_back(out.size());
        expression(out, target);
        afteritem(target, closer, opener, construct);
    }
    if (closer != 0) {
        target.remove_prefix(1);
    }
    reverseblocks(out, *starts);
    return static_cast<std::int32_t>(starts->size());
}

// A list literal's code:
//   <code of element n> ... <code of element 1>
//   OP_PUSHCONST TAG_LIST TAG_STACKTOP x n OPERAND_END
// The first element's value ends on top, and the operand takes the top first, so the list
// holds the elements in source order.
void list(codelist& out, std::string_view& target, char closer) {
    const std::int32_t count = itemsreversed(out, target, closer, '{', "list literal");
    emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_LIST);
    out.append(static_cast<std::size_t>(count), K4VM::TAG_STACKTOP);
    out.push_back(K4VM::OPERAND_END);
}

// A dict literal's code, entries in source order:
//   <code of value 1> <code of key 1> ... <code of value n> <code of key n>
//   OP_PUSHCONST TAG_DICT TAG_STACKTOP x 2n OPERAND_END
// The operand reads a key and then a value for each entry, taking the top first: the last
// entry's key, then its value, and so on down.
void dict(codelist& out, std::string_view& target, char closer) {
    constexpr std::string_view construct = "dict literal";
    std::size_t entries = 0;
    skipblanks(target);
    while (!atcloser(target, closer)) {
        if (!target.empty() && (target.front() == ',' || target.front() == ':')) {
            fail(construct, "an entry lacks its key; an entry is written \"key\": value",
                 shownexpression(target));
        }
        lent<codelist> key;
        expression(*key, target);
        skipblanks(target);
        if (target.empty() || target.front() != ':') {
            fail(construct,
                 "an entry lacks \":\" after its key; an entry is written \"key\": value",
                 shownexpression(target));
        }
        target.remove_prefix(1);
        skipblanks(target);
        if (target.empty() || target.front() == ',' || atcloser(target, closer)) {
            fail(construct, "an entry lacks its value after \":\"", shownexpression(target));
        }
        expression(out, target);
        append(out, *key);
        ++entries;
        afteritem(target, closer, '{', construct);
    }
    if (closer != 0) {
        target.remove_prefix(1);
    }
    emit(out, K4VM::OP_PUSHCONST, K4VM::TAG_DICT);
    out.append(2 * entries, K4VM::TAG_STACKTOP);
    out.push_back(K4VM::OPERAND_END);
}

// Pairs (continuation flag, body byte); the last pair's flag is 0 when the operand ends
// here, 1 when a further packed body continues it. A body must hold a byte, so an empty one
// becomes a single OP_NOP: it runs and does nothing.
void pack(codelist& out, const codelist& body, bool autoend) {
    if (body.empty()) {
        out.push_back(autoend ? 0 : 1);
        out.push_back(K4VM::OP_NOP);
        return;
    }
    byte* pairs = out.extend(2 * body.size());
    const byte* code = body.data();
    const byte* const end = code + body.size();
#if defined(__SSE2__)
    // Every byte of a body is packed again at each level it is nested in: sixteen bytes are
    // interleaved with their flags at once.
    const __m128i flags = _mm_set1_epi8(1);
    for (; end - code >= 16; code += 16, pairs += 32) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(code));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs), _mm_unpacklo_epi8(flags, bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + 16), _mm_unpackhi_epi8(flags, bytes));
    }
#endif
    for (; code != end; ++code, pairs += 2) {
        pairs[0] = 1;
        pairs[1] = *code;
    }
    pairs[-2] = autoend ? 0 : 1;
}

// A function body: one load-and-store pair per parameter, which copies the call's arguments
// "arg0", "arg1", ... into locals named after the parameters, then the block's code.
//   OP_LOADLOCAL "arg<i>" OP_STORELOCAL "<parameter i>" ... <code of the block>
// The parameters' code belongs to the def statement in source positions.
void func(codelist& out, std::string_view code, std::string_view args, std::string_view name) {
    record::body place(out, K4VM::bodykind::function, std::string(name));
    const std::string_view whole = args;
    lent<codelist> body;
    place.begin(*body, true);
    int argnum = 0;
    skipblanks(args);
    while (!args.empty()) {
        const std::string_view parameter = namerun(args);
        skipblanks(args);
        if (parameter.empty() || (!args.empty() && args.front() != ',')) {
            fail("parameter list", "parameters are names separated by commas, as in f(a, b)",
                 whole);
        }
        if (!args.empty()) {
            args.remove_prefix(1);
            skipblanks(args);
        }
        emitname(*body, K4VM::OP_LOADLOCAL, "arg" + std::to_string(argnum));
        emitname(*body, K4VM::OP_STORELOCAL, parameter);
        ++argnum;
    }
    internal::code(*body, code, 0);
    pack(out, *body, true);
    place.close(out);
}

// The whole part (truncated toward zero), then the tenths digit taken from the product with
// 10 in single precision, truncated, without sign: the sign lives in the whole part alone.
floatwords floatpayload(float value) {
    const float product = value * 10.0f;
    // The product of a value in range fits 64 bits, so the digit is defined for every whole
    // part that fits 32 bits.
    const auto tenths = static_cast<std::int64_t>(product);
    const auto digit = static_cast<std::int32_t>((tenths < 0 ? -tenths : tenths) % 10);
    return {static_cast<std::int32_t>(std::trunc(static_cast<double>(value))), digit};
}

bool wholepartfits(float value) {
    const double whole = std::trunc(static_cast<double>(value));
    return std::isfinite(value) && whole >= std::numeric_limits<std::int32_t>::min() &&
           whole <= std::numeric_limits<std::int32_t>::max();
}

} // namespace internal

bytelist addtolist(bytelist& lhs, bytelist rhs, int reversed) {
    if (reversed == 0) {
        lhs.insert(lhs.end(), rhs.begin(), rhs.end());
        return lhs;
    }
    rhs.insert(rhs.end(), lhs.begin(), lhs.end());
    return rhs;
}

byte getatindex(bytelist& lhs, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= lhs.size()) {
        error("byte list: index " + std::to_string(index) + " is outside a list of " +
              std::to_string(lhs.size()) + " bytes");
    }
    return lhs[static_cast<std::size_t>(index)];
}

bytelist compileint(std::int32_t target) {
    return internal::generated(internal::emitint, target);
}

// The two words of floatpayload, for a value whose whole part fits.
bytelist compilefloat(float target) {
    if (!internal::wholepartfits(target)) {
        error("float literal: the whole part is outside the 32-bit range: \"" +
              std::to_string(target) + "\"");
    }
    const internal::floatwords words = internal::floatpayload(target);
    internal::codelist out;
    internal::emitint(out, words.whole);
    internal::emitint(out, words.digit);
    return out.release();
}

bytelist compilestring(std::string target) {
    return internal::generated(internal::emitstring, target);
}

bytelist compilelist(std::string target) {
    return internal::generated(
        [](internal::codelist& out, std::string_view rest) { internal::list(out, rest, 0); },
        target);
}

bytelist compiledict(std::string target) {
    return internal::generated(
        [](internal::codelist& out, std::string_view rest) { internal::dict(out, rest, 0); },
        target);
}

bytelist bytestooperand(bytelist target, bool autoend) {
    internal::codelist body;
    internal::put(body, target.data(), target.size());
    return internal::generated(internal::pack, body, autoend);
}

bytelist compilefunc(std::string code, std::string args) {
    return internal::generated(internal::func, code, args, std::string_view());
}

namespace internal {
std::size_t boundofcode = maxcodesize;

void codelist::grow(std::size_t count) {
    constexpr std::size_t least = 64;
    const std::size_t larger = std::max({2 * room, used + count, least});
    void* const moved = std::realloc(store.get(), larger);
    if (moved == nullptr) {
        throw std::bad_alloc();
    }
    static_cast<void>(store.release());
    store.reset(static_cast<byte*>(moved));
    room = larger;
}

bytelist codelist::release() {
    bytelist out(begin(), end());
    store.reset();
    used = 0;
    room = 0;
    return out;
}

void codelist::freer::operator()(byte* bytes) const {
    std::free(bytes);
}
} // namespace internal

void setcodebound(std::size_t bytes) {
    internal::boundofcode = bytes;
}

std::size_t codebound() {
    return internal::boundofcode;
}

} // namespace K4Compiler
