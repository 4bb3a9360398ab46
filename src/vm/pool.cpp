// The pieces the pools carve their blocks from.
#include "pool.h"

#include <cstdlib>

namespace K4VM {

namespace pool {

namespace {
// Each piece holds this many bytes of blocks of one size.
constexpr std::size_t piecebytes = std::size_t{1} << 14;
} // namespace

void* carve(std::size_t index) {
    const std::size_t size = (index + 1) * grain;
    const std::size_t count = piecebytes / size;
    auto* piece = static_cast<unsigned char*>(std::malloc(count * size));
    if (piece == nullptr) {
        throw std::bad_alloc();
    }
    // The first block is handed out; the others go onto the free list in address order.
    for (std::size_t i = count - 1; i >= 1; --i) {
        auto* block = reinterpret_cast<freeblock*>(piece + i * size);
        block->next = freelists[index];
        freelists[index] = block;
    }
    return piece;
}

} // namespace pool

} // namespace K4VM
