// Checks under valgrind's memcheck that key generation and signing never branch
// on, or index memory by, a secret. Each seed is marked undefined before use, so
// memcheck reports any conditional jump or address that depends on it or on
// anything derived from it. Outputs that are public (the public key and the
// signature) are marked defined again before they are checked.
//
// With --leak-secret it branches on a secret-derived value on purpose, so that a
// run can show the check sees such a branch. Outside valgrind the marks do nothing and the
// program only checks that the signatures verify.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/ed25519/ed25519.h"
#include "crypto/entropy/testing/fixed_source.h"

namespace {

bool SignsAndVerifies(std::array<uint8_t, 32> seed, bool leak) {
  VALGRIND_MAKE_MEM_UNDEFINED(seed.data(), seed.size());

  entropy::testing::FixedSource source(seed);
  base::Result<ed25519::KeyPair> pair = ed25519::GenerateKey(&source);
  if (!pair.ok()) return false;
  const auto public_key = pair->public_key.bytes();
  // The public key comes from the seed through SHA-512 and the whole fixed-base
  // multiplication: a branch on it shows that the marks reach that far.
  if (leak && (public_key[0] & 1) != 0) std::printf(" ");
  VALGRIND_MAKE_MEM_DEFINED(public_key.data(), public_key.size());

  for (const std::string& text :
       {std::string(), std::string("a revision"), std::string(300, 'x')}) {
    const auto message = base::AsBytes(text);
    const base::Bytes signature = ed25519::Sign(pair->private_key, message);
    VALGRIND_MAKE_MEM_DEFINED(signature.data(), signature.size());
    if (!ed25519::Verify(pair->public_key, message, signature)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool leak = argc > 1 && std::strcmp(argv[1], "--leak-secret") == 0;
  int failures = 0;
  for (int i = 0; i < 8; ++i) {
    std::array<uint8_t, 32> seed;
    for (size_t j = 0; j < seed.size(); ++j) seed[j] = static_cast<uint8_t>(i * 37 + j * 11);
    if (!SignsAndVerifies(seed, leak)) ++failures;
  }
  std::printf("constant-time check: %d of 8 keys failed to sign and verify%s\n", failures,
              RUNNING_ON_VALGRIND ? "" : " (not under valgrind: secrets unwatched)");
  return failures == 0 ? 0 : 1;
}
