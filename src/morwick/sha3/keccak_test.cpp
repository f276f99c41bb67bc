/*
 * Checks the hash against a known digest and against a second sponge built here on Nettle's
 * permutation. The permutation is compared first by itself, then whole digests at lengths around
 * the block boundary. The last test shows that split writes, repeated sums and a reset leave the
 * result as it should be.
 */
#include "morwick/sha3/keccak.h"

#include <gtest/gtest.h>
#include <nettle/sha3.h>

#include <string>
#include <vector>

namespace sha3 {
namespace {

std::string Hex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The bytes run 7, 138, 13 and so on; the odd factor keeps them from repeating within 256, so
// misplaced bytes show up in the digest.
std::vector<uint8_t> Message(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i * 131 + 7);
  return m;
}

// The Keccak sponge over an independent permutation, with the given first pad byte.
std::string OracleDigest(std::span<const uint8_t> msg, uint8_t pad) {
  sha3_state st{};
  size_t pos = 0;
  auto absorb = [&](uint8_t b) {
    st.a[pos / 8] ^= static_cast<uint64_t>(b) << (8 * (pos % 8));
    if (++pos == kKeccak512BlockSize) {
      sha3_permute(&st);
      pos = 0;
    }
  };
  for (uint8_t b : msg) absorb(b);
  st.a[pos / 8] ^= static_cast<uint64_t>(pad) << (8 * (pos % 8));
  // Byte 71 is the top byte of lane 8, hence the shift by 56.
  st.a[(kKeccak512BlockSize - 1) / 8] ^= 0x80ULL << 56;
  sha3_permute(&st);
  std::vector<uint8_t> out(kKeccak512Size);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(st.a[i / 8] >> (8 * (i % 8)));
  return Hex(out);
}

TEST(Keccak512, KnownDigestOfTheEmptyMessage) {
  EXPECT_EQ(Hex(NewKeccak512()->Digest()),
            "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
            "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");
}

TEST(Keccak512, PermutationMatchesAnIndependentOne) {
  std::array<uint64_t, 25> ours{};
  sha3_state theirs{};
  for (int i = 0; i < 25; ++i) ours[i] = theirs.a[i] = 0x9e3779b97f4a7c15ULL * (i + 1);
  // Each round feeds the last output back in, so the later ones start from well-mixed lanes.
  for (int round = 0; round < 3; ++round) {
    KeccakF1600(ours);
    sha3_permute(&theirs);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(ours[i], theirs.a[i]) << round << " " << i;
  }
}

TEST(Keccak512, DigestsMatchTheSpongeWithKeccakPadding) {
  // 71 leaves one byte for the padding, 72 leaves none and needs another block; 143 and 144 repeat
  // this one block later.
  for (size_t n : {0, 1, 70, 71, 72, 73, 143, 144, 200, 1000}) {
    std::vector<uint8_t> m = Message(n);
    Keccak512 h;
    h.Write(m);
    EXPECT_EQ(Hex(h.Digest()), OracleDigest(m, 0x01)) << n;
    EXPECT_NE(Hex(h.Digest()), OracleDigest(m, 0x06)) << n;  // not FIPS SHA3-512
  }
}

TEST(Keccak512, SplitWritesSumTwiceAndReset) {
  std::vector<uint8_t> m = Message(500);
  Keccak512 whole;
  whole.Write(m);
  const std::string want = Hex(whole.Digest());
  // 1, 7 and 8 test splits within and at lanes, 71 to 73 splits around a block.
  for (size_t piece : {1, 7, 8, 71, 72, 73}) {
    Keccak512 h;
    for (size_t off = 0; off < m.size(); off += piece) {
      h.Write(std::span<const uint8_t>(m).subspan(off, std::min(piece, m.size() - off)));
    }
    EXPECT_EQ(Hex(h.Digest()), want) << piece;
  }
  base::Bytes prefix = base::Bytes::FromString("ab");
  base::Bytes sum1 = whole.Sum(prefix);
  base::Bytes sum2 = whole.Sum(prefix);
  // Two bytes of prefix and 64 of digest; the second sum would differ if the first had changed the
  // running state.
  ASSERT_EQ(sum1.size(), 66u);
  EXPECT_EQ(sum1, sum2);
  EXPECT_EQ(Hex(std::span<const uint8_t>(sum1).subspan(2)), want);
  EXPECT_EQ(whole.Size(), 64u);
  EXPECT_EQ(whole.BlockSize(), 72u);
  whole.Reset();
  EXPECT_EQ(Hex(whole.Digest()), Hex(NewKeccak512()->Digest()));
}

}  // namespace
}  // namespace sha3
