// The container under a standard stack adapter, read in place: for code that walks a whole
// stack without changing it (reports, traces).
#pragma once

namespace K4VM {

template <typename S>
const typename S::container_type& containerof(const S& stack) {
    struct access : S {
        static const typename S::container_type& get(const S& s) { return s.*(&access::c); }
    };
    return access::get(stack);
}

} // namespace K4VM
