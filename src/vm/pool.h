// Small blocks of memory for the machine's many small objects of a few sizes: the entries of
// name maps and dicts, the rarely used parts of cells and the texts they hold.
//
// A collection frees thousands of them at once, far more than the general allocator keeps at
// hand for reuse, so each freed block goes onto a list of free blocks of its size here and the
// objects made after the collection take them back at the cost of a pointer. Blocks are carved
// from larger pieces that are never returned; the lists need no destruction, so an object
// freed while the process ends finds them intact. The machine runs on one thread.
//
// Under AddressSanitizer every block comes from the general allocator, so that a use after
// free is caught as it is everywhere else.
#pragma once

#include "sanitizer.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace K4VM {

namespace pool {

// Blocks come in multiples of `grain` bytes up to `largest`; larger objects are not pooled.
constexpr std::size_t grain = 16;
constexpr std::size_t largest = 256;
constexpr std::size_t classes = largest / grain;

constexpr bool pooled(std::size_t size) {
    return size != 0 && size <= largest;
}
constexpr std::size_t classof(std::size_t size) {
    return (size + grain - 1) / grain - 1;
}

struct freeblock {
    freeblock* next;
};

// The free blocks of each size. Zero-initialised and trivially destructible.
inline freeblock* freelists[classes];

// Carves a new piece into blocks of class `index` and returns one of them.
void* carve(std::size_t index);

inline void* take(std::size_t size) {
#ifdef KOLV_ASAN
    return ::operator new(size);
#else
    const std::size_t index = classof(size);
    freeblock* block = freelists[index];
    if (block == nullptr) {
        return carve(index);
    }
    freelists[index] = block->next;
    return block;
#endif
}

inline void give(void* memory, std::size_t size) noexcept {
#ifdef KOLV_ASAN
    ::operator delete(memory);
    static_cast<void>(size);
#else
    const std::size_t index = classof(size);
    auto* block = static_cast<freeblock*>(memory);
    block->next = freelists[index];
    freelists[index] = block;
#endif
}

} // namespace pool

// An allocator for node-based containers and for arrays that stay small: any request that fits
// a block (a node, a short array) comes from the pool, anything larger from the general
// allocator.
template <typename T>
struct poolallocator {
    using value_type = T;

    poolallocator() noexcept = default;
    template <typename U>
    poolallocator(const poolallocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) {
        if (pool::pooled(count * sizeof(T))) {
            return static_cast<T*>(pool::take(count * sizeof(T)));
        }
        return std::allocator<T>().allocate(count);
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        if (pool::pooled(count * sizeof(T))) {
            pool::give(memory, count * sizeof(T));
            return;
        }
        std::allocator<T>().deallocate(memory, count);
    }

    template <typename U>
    bool operator==(const poolallocator<U>& /*other*/) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const poolallocator<U>& /*other*/) const noexcept {
        return false;
    }
};

// One object of type T made in a pool block, and its deleter, for a unique_ptr.
template <typename T>
struct pooldelete {
    void operator()(T* object) const noexcept {
        object->~T();
        pool::give(object, sizeof(T));
    }
};
template <typename T>
using pooledptr = std::unique_ptr<T, pooldelete<T>>;

template <typename T, typename... A>
pooledptr<T> makepooled(A&&... args) {
    static_assert(pool::pooled(sizeof(T)), "a pooled object fits the largest block");
    void* memory = pool::take(sizeof(T));
    try {
        return pooledptr<T>(new (memory) T(std::forward<A>(args)...));
    } catch (...) {
        pool::give(memory, sizeof(T));
        throw;
    }
}

} // namespace K4VM
