// KOLV_ASAN is defined when the build runs under AddressSanitizer: the heap of cells and the
// pools of small blocks then hand memory back in ways the sanitizer can check.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOLV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KOLV_ASAN)
#define KOLV_ASAN 1
#endif
