// Agreement with libsodium and OpenSSL on random keys and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "crypto/ed25519/ed25519.h"
#include "crypto/ed25519/testing/oracles.h"
#include "crypto/entropy/testing/fixed_source.h"

namespace ed25519 {
namespace {

using testing::OpenSsl;
using testing::Seed;
using testing::Sodium;

// Turns a span of run-time length into one of fixed length, as the oracles' parameters require.
// The length is not compared with N, so the caller must pass at least N bytes.
template <size_t N>
std::span<const uint8_t, N> Fixed(std::span<const uint8_t> bytes) {
  return std::span<const uint8_t, N>(bytes.data(), N);
}

// Checks `count` random cases seeded by `seed`; gives the number that agreed.
int CheckRandomCases(uint64_t seed, int count) {
  // The generator's sequence is fixed by the C++ standard, so a failing case can be run again from
  // the seed and case number in its message. Adding or reordering draws below changes the cases
  // that follow.
  std::mt19937_64 rng(seed);
  int agreed = 0;
  for (int i = 0; i < count; ++i) {
    Seed key_seed;
    for (auto& b : key_seed) b = static_cast<uint8_t>(rng());
    // Lengths run from 0 to 199, so empty messages occur too.
    std::vector<uint8_t> message(rng() % 200);
    for (auto& b : message) b = static_cast<uint8_t>(rng());

    entropy::testing::FixedSource source(key_seed);
    base::Result<KeyPair> pair = GenerateKey(&source);
    // Stopping early leaves the count below `count`, which makes the final total fail.
    if (!pair.ok()) return agreed;
    const auto public_key = pair->public_key.bytes();
    const auto sodium_public = Sodium::PublicKey(key_seed);
    const auto openssl_public = OpenSsl::PublicKey(key_seed);
    const bool same_keys = std::ranges::equal(public_key, sodium_public) &&
                           std::ranges::equal(public_key, openssl_public);

    // Ed25519 signatures are deterministic, so three implementations can be compared byte for
    // byte.
    const base::Bytes signature = Sign(pair->private_key, message);
    const auto sodium_signature = Sodium::Sign(key_seed, message);
    const auto openssl_signature = OpenSsl::Sign(key_seed, message);
    const bool same_signatures = std::ranges::equal(signature, sodium_signature) &&
                                 std::ranges::equal(signature, openssl_signature);

    const bool all_accept = Verify(pair->public_key, message, signature) &&
                            Sodium::Verify(sodium_public, message, sodium_signature) &&
                            OpenSsl::Verify(openssl_public, message, openssl_signature);

    base::Bytes mutated = signature;
    // Picks one of the 512 bits and flips it: bit 259, for example, is in byte 32 (259 / 8) with
    // mask 8 (1 << 3), the first byte of S.
    const size_t bit = rng() % (8 * mutated.size());
    mutated[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
    const bool all_reject = !Verify(pair->public_key, message, mutated) &&
                            !Sodium::Verify(sodium_public, message, Fixed<64>(mutated)) &&
                            !OpenSsl::Verify(openssl_public, message, Fixed<64>(mutated));

    if (same_keys && same_signatures && all_accept && all_reject) {
      ++agreed;
    } else {
      ADD_FAILURE() << "case " << i << " of seed " << seed << ": keys " << same_keys
                    << ", signatures " << same_signatures << ", accepted " << all_accept
                    << ", mutation rejected " << all_reject;
    }
  }
  return agreed;
}

TEST(OracleTest, KeysAndSignaturesMatchLibsodiumAndOpenSsl) {
  constexpr int kCases = 10000;
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
  // thread.
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
  std::vector<int> agreed(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The first kCases % threads workers take one case more: 3 threads get 3334, 3333 and 3333.
    const int count = kCases / threads + (t < kCases % threads ? 1 : 0);
    // The vector has its full size before any thread starts, and each worker writes its own
    // element, so no lock is needed. t is captured by value because the loop goes on changing it.
    workers.emplace_back([&agreed, t, count] { agreed[t] = CheckRandomCases(1000 + t, count); });
  }
  // The counts may be read only once the workers have ended.
  for (auto& w : workers) w.join();
  int total = 0;
  for (int a : agreed) total += a;
  EXPECT_EQ(total, kCases);
}

}  // namespace
}  // namespace ed25519
