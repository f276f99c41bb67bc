/*
 * Checks that secrets are zeroed before their memory is given back, for key storage on the heap
 * and for a fixed-size secret in place. WatchingResource stands in as the default memory resource,
 * which WipingAllocator picks up when it is made, and inspects each block on its way back. It must
 * therefore be set up before the first key and outlive the last one.
 */
#include "crypto/ed25519/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory_resource>
#include <new>
#include <vector>

#include "crypto/ed25519/ed25519.h"
#include "crypto/entropy/testing/fixed_source.h"

namespace ed25519 {
namespace {

// The default memory resource while it lives; counts the blocks given back and
// those that still held a nonzero byte.
class WatchingResource : public std::pmr::memory_resource {
 public:
  WatchingResource() : previous_(std::pmr::set_default_resource(this)) {}
  ~WatchingResource() override { std::pmr::set_default_resource(previous_); }

  int released() const { return released_; }
  int dirty() const { return dirty_; }

 private:
  void* do_allocate(size_t bytes, size_t alignment) override {
    return previous_->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, size_t bytes, size_t alignment) override {
    const auto* data = static_cast<const uint8_t*>(p);
    ++released_;
    // The bytes must be inspected before the next line gives the block back, after which they may
    // not be read.
    if (std::any_of(data, data + bytes, [](uint8_t b) { return b != 0; })) ++dirty_;
    previous_->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::pmr::memory_resource* previous_;
  int released_ = 0;
  int dirty_ = 0;
};

TEST(SecretTest, PrivateKeyMemoryIsWipedWhenReleased) {
  WatchingResource watch;
  {
    // This vector and the temporaries below use the standard allocator, so their nonzero bytes
    // bypass the watch.
    const std::vector<uint8_t> seed(32, 0x77);
    entropy::testing::FixedSource source(seed);
    KeyPair pair = std::move(GenerateKey(&source)).value();
    PrivateKey copy = pair.private_key;
    PrivateKey assigned(std::vector<uint8_t>(10, 0x55));
    assigned = copy;  // grows over its old storage
    PrivateKey moved = std::move(copy);
    PrivateKey shrunk(std::vector<uint8_t>(200, 0x66));
    // The 200-byte block is large enough to be reused for 64 bytes, which can leave old 0x66 bytes
    // past the end. They are wiped as well, because a vector releases its whole capacity and not
    // just its size.
    shrunk = pair.private_key;
    EXPECT_EQ(moved.bytes().size(), kPrivateKeySize);
  }
  // Shows that the watch saw real traffic: with no blocks released, the dirty count would be 0 as
  // well.
  EXPECT_GE(watch.released(), 4);
  EXPECT_EQ(watch.dirty(), 0);
}

TEST(SecretTest, FixedSecretIsWipedWhenDestroyed) {
  // The object is built in a plain byte array so that its bytes can still be read after its
  // destructor has run.
  alignas(Secret<64>) uint8_t storage[sizeof(Secret<64>)];
  auto* secret = new (storage) Secret<64>;
  // The bytes start at zero, so without this fill the check would pass even if nothing were wiped.
  std::fill(secret->bytes.begin(), secret->bytes.end(), 0xab);
  secret->~Secret();
  EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace ed25519
