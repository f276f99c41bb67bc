// Holders that wipe the secrets they held when the memory goes back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>

#include "base/nullable.h"

namespace ed25519 {

// An allocator that zeroes memory before releasing it, so that no copy of a
// secret outlives its container, whether the container is destroyed, grown or
// assigned over. It draws on the memory resource that is the default when the
// allocator is made.
template <typename T>
class WipingAllocator {
 public:
  using value_type = T;

  WipingAllocator() noexcept : resource_(std::pmr::get_default_resource()) {}
  template <typename U>
  WipingAllocator(const WipingAllocator<U>& other) noexcept  // NOLINT: rebinding.
      : resource_(other.resource()) {}

  T* allocate(size_t n) {
    return static_cast<T*>(resource_->allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    base::SecureWipe(p, n * sizeof(T));
    resource_->deallocate(p, n * sizeof(T), alignof(T));
  }

  std::pmr::memory_resource* resource() const noexcept { return resource_; }

  friend bool operator==(const WipingAllocator& a, const WipingAllocator& b) noexcept {
    return a.resource_ == b.resource_;
  }

 private:
  std::pmr::memory_resource* resource_;
};

// A fixed-size secret on the stack, wiped when it goes out of scope.
template <size_t N>
struct Secret {
  std::array<uint8_t, N> bytes{};

  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { base::SecureWipe(bytes.data(), N); }
};

}  // namespace ed25519
