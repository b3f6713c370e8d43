#pragma once
// Buffers for keys and plaintext vault state: their memory is overwritten with zeros before it
// is released, also when a vector grows and moves its contents.
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace quorvel::db {

// Overwrites the bytes with zeros in a way the compiler does not remove.
void wipe(void* data, std::size_t size);

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecureBytes secure_copy(std::span<const std::uint8_t> bytes) { return SecureBytes(bytes.begin(), bytes.end()); }

// Wipes a plain vector's bytes in place (for buffers a library hands us as std::vector).
inline void wipe(std::vector<std::uint8_t>& bytes) { wipe(bytes.data(), bytes.size()); }

}  // namespace quorvel::db
