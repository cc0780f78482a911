// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <utility>

namespace morvela::io {

// An allocator whose resize() leaves new elements of trivial types unwritten: for lists
// that are filled right after they grow, where zeroing first would touch every page of a
// large fresh allocation twice (and on one thread).
template <class T>
class DefaultInitAllocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;

    template <class U>
    void construct(U* p) noexcept(noexcept(::new (static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

}  // namespace morvela::io
