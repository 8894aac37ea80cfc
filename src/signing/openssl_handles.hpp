// Ownership of libcrypto's objects: `std::unique_ptr<T, Deleter<T_free>>` frees each with its
// own function, so every handle the signing code takes is let go on every path.
#pragma once

namespace quiverly::signing {

template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};

}  // namespace quiverly::signing
