/*
 * Turns a passphrase into key bytes by hashing it in rounds, and reads and writes the specifiers
 * that say how. Parse picks the hash and the type, then returns a function holding the salt and
 * count, which calls Simple, Salted or Iterated when a passphrase is at hand. These three differ
 * only in what they feed to Derive, which runs the rounds. Serialize writes an iterated specifier
 * and derives the key from the same fields, so parsing those bytes leads to the same key.
 */
#include "crypto/openpgp/s2k/s2k.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "crypto/openpgp/errors/kinds.h"

namespace s2k {
namespace {

using openpgp::errors::UnsupportedError;

struct HashId {
  uint8_t id;
  hashes::Kind kind;
};

// Searched in both directions with the first match winning, so ids and kinds must each stay
// unique. The size has to follow the entries: a missing one would be zero-filled and match id 0.
constexpr std::array<HashId, 7> kHashToHashIdMapping = {{
    {1, hashes::Kind::kMD5},
    {2, hashes::Kind::kSHA1},
    {3, hashes::Kind::kRIPEMD160},
    {8, hashes::Kind::kSHA256},
    {9, hashes::Kind::kSHA384},
    {10, hashes::Kind::kSHA512},
    {11, hashes::Kind::kSHA224},
}};

// Runs the rounds of the derivation: round i is preloaded with i zero bytes,
// then `feed` writes its data.
template <typename Feed>
void Derive(std::span<uint8_t> out, hashes::Hash& h, Feed feed) {
  std::vector<uint8_t> zeros;
  size_t done = 0;
  // The zero bytes make each round's digest different. A 32-byte key from SHA-1 takes 20 bytes
  // from round 0 and 12 from round 1; an empty output runs no round.
  for (size_t round = 0; done < out.size(); ++round) {
    h.Reset();
    zeros.assign(round, 0);
    h.Update(zeros);
    feed();
    base::Bytes digest = h.Sum();
    const size_t n = std::min(digest.size(), out.size() - done);
    std::copy_n(digest.begin(), n, out.begin() + static_cast<ptrdiff_t>(done));
    // The digest is key material, including any tail that was not copied.
    base::SecureWipe(digest.data(), digest.size());
    done += n;
  }
}

// Reads the rest of a GNU extension after its type and hash bytes.
base::Error ParseGNUExtensions(streams::Reader& in) {
  uint8_t buf[16];
  TARN_RETURN_IF_ERROR(streams::ReadExactly(in, std::span<uint8_t>(buf, 3)));
  if (buf[0] != 'G' || buf[1] != 'N' || buf[2] != 'U') {
    return UnsupportedError("Malformed GNU extension: " +
                            std::string(reinterpret_cast<const char*>(buf), 3));
  }
  TARN_RETURN_IF_ERROR(streams::ReadExactly(in, std::span<uint8_t>(buf, 1)));
  switch (buf[0]) {
    case 1:  // dummy: no secret follows
      return {};
    case 2: {  // divert to card: the serial number is skipped
      TARN_RETURN_IF_ERROR(streams::ReadExactly(in, std::span<uint8_t>(buf, 1)));
      // The cap keeps the read inside buf. With a longer length, the bytes past the sixteenth stay
      // in the stream.
      const size_t length = std::min<size_t>(buf[0], 16);
      return streams::ReadExactly(in, std::span<uint8_t>(buf, length));
    }
    default:
      return UnsupportedError("unknown S2K GNU protection mode: " + std::to_string(buf[0]));
  }
}

}  // namespace

void Simple(std::span<uint8_t> out, hashes::Hash& h, std::span<const uint8_t> passphrase) {
  Derive(out, h, [&] { h.Update(passphrase); });
}

void Salted(std::span<uint8_t> out, hashes::Hash& h, std::span<const uint8_t> passphrase,
            std::span<const uint8_t> salt) {
  Derive(out, h, [&] {
    h.Update(salt);
    h.Update(passphrase);
  });
}

// count is the number of bytes to hash per round, not of repetitions, and the zero bytes from
// Derive are not part of it. Salt and passphrase go in whole at least once, even when count is
// smaller or negative.
void Iterated(std::span<uint8_t> out, hashes::Hash& h, std::span<const uint8_t> passphrase,
              std::span<const uint8_t> salt, int count) {
  const size_t unit = salt.size() + passphrase.size();
  const size_t total = std::max(static_cast<size_t>(std::max(count, 0)), unit);
  // Whole copies of salt || passphrase, several to a write.
  const size_t copies = unit == 0 ? 1 : std::max<size_t>(1, 8192 / unit);
  std::vector<uint8_t> repeated;
  // Reserving the full size avoids regrowth, which would leave copies of the passphrase in freed
  // memory that the wipe below cannot reach.
  repeated.reserve(copies * unit);
  for (size_t i = 0; i < copies; ++i) {
    repeated.insert(repeated.end(), salt.begin(), salt.end());
    repeated.insert(repeated.end(), passphrase.begin(), passphrase.end());
  }
  Derive(out, h, [&] {
    size_t written = 0;
    while (written < total) {
      // The buffer holds whole units, so each full write ends on a unit boundary and the next can
      // start from the front. With a 12-byte unit it has 8184 bytes, and 65536 take eight full
      // writes and one of 64.
      const size_t n = std::min(repeated.size(), total - written);
      // Only an empty salt with an empty passphrase gets here; the loop would not end otherwise.
      if (n == 0) break;
      h.Update(std::span<const uint8_t>(repeated).first(n));
      written += n;
    }
  });
  base::SecureWipe(repeated.data(), repeated.size());
}

// The low four bits choose 16 to 31 and the high four the shift: 96 is 0x60, so 16 << 12 = 65536.
// Counts rise with the code, which EncodeCount relies on.
int DecodeCount(uint8_t code) { return (16 + (code & 15)) << ((code >> 4) + 6); }

// Rounds up to the nearest count that can be coded: 1500 gives code 8, which stands for 1536.
// Anything beyond the largest count gives 255.
uint8_t EncodeCount(int count) {
  for (int code = 0; code < 255; ++code) {
    if (DecodeCount(static_cast<uint8_t>(code)) >= count) return static_cast<uint8_t>(code);
  }
  return 255;
}

uint8_t EncodedCount(const Config* config) {
  if (config == nullptr || config->S2KCount == 0) return 96;
  return EncodeCount(std::clamp(config->S2KCount, 1024, 65011712));
}

std::optional<hashes::Kind> HashIdToHash(uint8_t id) {
  for (const HashId& entry : kHashToHashIdMapping) {
    if (entry.id == id) return entry.kind;
  }
  return std::nullopt;
}

std::optional<uint8_t> HashToHashId(hashes::Kind kind) {
  for (const HashId& entry : kHashToHashIdMapping) {
    if (entry.kind == kind) return entry.id;
  }
  return std::nullopt;
}

base::Result<KeyFunction> Parse(streams::Reader& in) {
  uint8_t head[2];
  TARN_RETURN_IF_ERROR(streams::ReadExactly(in, head));
  const uint8_t type = head[0];
  // Tested before the hash lookup, because a GNU extension may carry hash byte 0, which is not in
  // the table.
  if (type == 101) {
    TARN_RETURN_IF_ERROR(ParseGNUExtensions(in));
    return KeyFunction();
  }
  const std::optional<hashes::Kind> kind = HashIdToHash(head[1]);
  if (!kind) return UnsupportedError("hash for S2K function: " + std::to_string(head[1]));
  if (!hashes::Available(*kind)) {
    return UnsupportedError("hash not available: " + std::to_string(hashes::Number(*kind)));
  }
  // Shared, because std::function needs a closure that can be copied; the copies then use the same
  // hash object.
  std::shared_ptr<hashes::Hash> h = hashes::New(*kind);
  switch (type) {
    case 0:
      return KeyFunction([h](std::span<uint8_t> out, std::span<const uint8_t> passphrase) {
        Simple(out, *h, passphrase);
      });
    case 1: {
      std::array<uint8_t, 8> salt;
      TARN_RETURN_IF_ERROR(streams::ReadExactly(in, salt));
      return KeyFunction([h, salt](std::span<uint8_t> out, std::span<const uint8_t> passphrase) {
        Salted(out, *h, passphrase, salt);
      });
    }
    case 3: {
      // Eight bytes of salt, then the coded count.
      std::array<uint8_t, 9> fields;
      TARN_RETURN_IF_ERROR(streams::ReadExactly(in, fields));
      std::array<uint8_t, 8> salt;
      std::copy_n(fields.begin(), 8, salt.begin());
      const int count = DecodeCount(fields[8]);
      return KeyFunction(
          [h, salt, count](std::span<uint8_t> out, std::span<const uint8_t> passphrase) {
            Iterated(out, *h, passphrase, salt, count);
          });
    }
    default:
      return UnsupportedError("S2K function");
  }
}

base::Error Serialize(streams::Writer& out, std::span<uint8_t> key, entropy::Source& rand,
                      std::span<const uint8_t> passphrase, const Config* config) {
  hashes::Kind kind = hashes::Kind::kSHA1;
  if (config != nullptr && config->Hash != hashes::Kind::kNone) kind = config->Hash;
  // A kind without an identifier would write a specifier nobody can read.
  const std::optional<uint8_t> id = HashToHashId(kind);
  if (!id || !hashes::Available(kind)) {
    return UnsupportedError("hash not available: " + std::to_string(hashes::Number(kind)));
  }
  std::array<uint8_t, 11> spec;
  spec[0] = 3;
  spec[1] = *id;
  // The salt is drawn before anything is written, so a failing source leaves the output untouched.
  TARN_RETURN_IF_ERROR(entropy::ReadFull(rand, std::span<uint8_t>(spec).subspan(2, 8)));
  spec[10] = EncodedCount(config);
  TARN_RETURN_IF_ERROR(out.Write(spec));
  std::unique_ptr<hashes::Hash> h = hashes::New(kind);
  // Uses the count as coded, not as configured. A setting of 65537 is written as 69632, and that
  // is what a reader will use.
  Iterated(key, *h, passphrase, std::span<const uint8_t>(spec).subspan(2, 8), DecodeCount(spec[10]));
  return {};
}

}  // namespace s2k
