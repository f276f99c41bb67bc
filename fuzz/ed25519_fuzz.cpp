// Verification of arbitrary public keys, signatures and messages: the input is
// a 32-byte public key, a 64-byte signature and the message, zero-padded when
// short. Point decoding must round-trip through the canonical encoding.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "crypto/ed25519/ed25519.h"
#include "crypto/edwards25519/group_element.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, 96> head{};
  std::copy_n(data, std::min(size, head.size()), head.begin());
  const std::span<const uint8_t> message =
      size > head.size() ? std::span<const uint8_t>(data + head.size(), size - head.size())
                         : std::span<const uint8_t>();
  const std::span<const uint8_t, 32> public_key(head.data(), 32);
  ed25519::Verify(ed25519::PublicKey(public_key), message, std::span(head).subspan(32));

  edwards25519::ExtendedGroupElement point;
  if (point.FromBytes(public_key)) {
    std::array<uint8_t, 32> canonical, again;
    point.ToBytes(canonical);
    edwards25519::ExtendedGroupElement decoded;
    if (!decoded.FromBytes(canonical)) std::abort();
    decoded.ToBytes(again);
    if (canonical != again) std::abort();
  }
  return 0;
}
