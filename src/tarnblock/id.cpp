/*
 * Makes, checks and parses block IDs on top of tarnhash. Each maker obtains a hash, from content,
 * random bytes, text or binary form, and FromHash turns that result into an ID or passes the error
 * on. The two random makers return early if the entropy source fails.
 */
#include "tarnblock/id.h"

#include <array>
#include <string_view>
#include <utility>

#include "codec/codec.h"  // IWYU pragma: keep
#include "tarncrypto/rand_read.h"

namespace tarnblock {
namespace {

using u128 = unsigned __int128;

base::Result<ID> FromHash(base::Result<tarnhash::Hash> h) {
  if (!h.ok()) return h.error();
  return ID(std::move(*h));
}

// frac × 2^64, for 0 ≤ frac ≤ 1: exact, since scaling by a power of two is.
u128 Scaled(double frac) {
  // 1.0 is handled apart because 2^64 does not fit in uint64_t, and converting such a double would
  // be undefined.
  if (frac >= 1.0) return u128{1} << 64;
  return static_cast<u128>(static_cast<uint64_t>(frac * 18446744073709551616.0));
}

}  // namespace

base::Result<ID> MakePermanentID(std::span<const uint8_t> encoded) { return FromHash(tarnhash::DefaultHash(encoded)); }

base::Error VerifyID(std::span<const uint8_t> encoded, const ID& id) { return id.hash().Verify(encoded); }

base::Result<ID> MakeTemporaryID(entropy::Source& rand) {
  std::array<uint8_t, tarnhash::kDefaultHashByteLength> digest;
  TARN_RETURN_IF_ERROR(tarncrypto::RandRead(digest, rand));
  return FromHash(tarnhash::HashFromRaw(tarnhash::DefaultHashType, digest));
}

base::Result<ID> MakeRandomIDInRange(double start, double end, entropy::Source& rand) {
  // Written so that NaN fails too.
  if (!(start >= 0 && end <= 1 && start < end)) return base::NewError("Expected range within the interval [0.0, 1.0)");
  std::array<uint8_t, 8> random;
  TARN_RETURN_IF_ERROR(tarncrypto::RandRead(random, rand));
  uint64_t r = 0;
  // The first byte drawn weighs the most.
  for (uint8_t b : random) r = r << 8 | b;

  // start × 2^64 + (end − start) × 2^64 × r ÷ 2^64, in integers: always below
  // end × 2^64, and no double is converted out of range.
  const u128 low = Scaled(start);
  const u128 width = Scaled(end) - low;
  // The product fits in 128 bits, as width is at most 2^64 and r is below it. For [0.5, 0.75) and
  // r = 2^63, low is 2^63 and width 2^62, so v is 2^63 + 2^61, or 0xA000000000000000.
  const uint64_t v = static_cast<uint64_t>(low + ((width * r) >> 64));

  std::array<uint8_t, tarnhash::kDefaultHashByteLength> digest{};
  // Written highest byte first, so that comparing IDs byte by byte follows their place in the
  // space.
  for (int i = 0; i < 8; ++i) digest[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
  return FromHash(tarnhash::HashFromRaw(tarnhash::DefaultHashType, digest));
}

base::Result<ID> IDFromString(std::string_view text) { return FromHash(tarnhash::HashFromString(text)); }

base::Result<ID> IDFromBytes(std::span<const uint8_t> data) { return FromHash(tarnhash::HashFromBytes(data)); }

}  // namespace tarnblock

TARN_CODEC_INSTANTIATE(tarnblock::ID);

size_t std::hash<tarnblock::ID>::operator()(const tarnblock::ID& id) const {
  const std::span<const uint8_t> bytes = id.bytes();
  // The view borrows the ID's bytes for this call, without a copy.
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
