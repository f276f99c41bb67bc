// The floor of readying a block for its put: libsodium's secretbox of the
// plain bytes and a SHA-256 of the sealed result, as bytes per second.
#pragma once

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace bench {

inline void SealAndHash(benchmark::State& state, size_t n) {
  if (sodium_init() < 0) std::abort();
  std::vector<uint8_t> plain(n, 7), sealed(n + crypto_secretbox_MACBYTES);
  uint8_t key[crypto_secretbox_KEYBYTES] = {1}, nonce[crypto_secretbox_NONCEBYTES] = {2};
  uint8_t hash[crypto_hash_sha256_BYTES];
  for (auto _ : state) {
    crypto_secretbox_easy(sealed.data(), plain.data(), plain.size(), nonce, key);
    crypto_hash_sha256(hash, sealed.data(), sealed.size());
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace bench
