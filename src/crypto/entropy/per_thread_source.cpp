/*
 * Serves random bytes from a thread-local Mersenne Twister, so the one shared PerThreadSource
 * holds no state of its own and needs no lock. Read seeds the calling thread's generator on first
 * use, then copies out its words.
 */
#include "crypto/entropy/per_thread_source.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>

namespace entropy {
namespace {

// The standard library's 64-bit Mersenne Twister, seeded with 256 bits from
// the system's source.
class Generator {
 public:
  base::Error Seed() {
    std::array<uint8_t, 32> seed{};
    if (base::Error err = ReadFull(System(), seed)) return err;
    std::seed_seq sequence(seed.begin(), seed.end());
    engine_.seed(sequence);
    // Set last, so a failed seeding leaves the flag false and the next read tries again.
    seeded_ = true;
    return {};
  }
  bool seeded() const { return seeded_; }
  uint64_t Next() { return engine_(); }

 private:
  std::mt19937_64 engine_;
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
      // The last word may be cut: 22 bytes take 8, 8 and 6.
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
