#include "crypto/entropy/per_thread_source.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

namespace entropy {
namespace {

// xoshiro256**: fast, 256 bits of state, no short cycles from a nonzero seed.
class Generator {
 public:
  base::Error Seed() {
    std::array<uint8_t, sizeof(state_)> seed{};
    if (base::Error err = ReadFull(System(), seed)) return err;
    std::memcpy(state_.data(), seed.data(), seed.size());
    state_[0] |= 1;  // an all-zero state would stay zero
    seeded_ = true;
    return {};
  }
  bool seeded() const { return seeded_; }

  uint64_t Next() {
    const uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }

 private:
  static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::array<uint64_t, 4> state_{};
  bool seeded_ = false;
};

class PerThreadSource : public Source {
 public:
  base::Result<size_t> Read(std::span<uint8_t> out) override {
    thread_local Generator generator;
    if (!generator.seeded()) {
      if (base::Error err = generator.Seed()) return err;
    }
    for (size_t at = 0; at < out.size(); at += sizeof(uint64_t)) {
      const uint64_t word = generator.Next();
      std::memcpy(out.data() + at, &word, std::min(sizeof(word), out.size() - at));
    }
    return out.size();
  }
};

}  // namespace

Source& PerThread() {
  static auto* source = new PerThreadSource;
  return *source;
}

}  // namespace entropy
