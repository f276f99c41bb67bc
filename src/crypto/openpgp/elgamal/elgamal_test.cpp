#include "crypto/openpgp/elgamal/elgamal.h"

#include <gtest/gtest.h>

#include <vector>

namespace elgamal {
namespace {

// A small prime group is enough to exercise the padding checks.
PrivateKey Key() {
  PrivateKey key;
  // 2^127 − 1 is prime.
  key.pub.P = (Int(1) << 127) - Int(1);
  key.pub.G = Int(3);
  key.X = Int(0x1234567);
  key.pub.Y = Int::ModExp(key.pub.G, key.X, key.pub.P);
  return key;
}

// c1 = g^k, c2 = m·y^k for the block m.
std::pair<Int, Int> Encrypt(const PrivateKey& key, const std::vector<uint8_t>& block) {
  const Int k(987654321);
  const Int c1 = Int::ModExp(key.pub.G, k, key.pub.P);
  const Int c2 = Int::ModMul(Int::FromBytes(block), Int::ModExp(key.pub.Y, k, key.pub.P), key.pub.P);
  return {c1, c2};
}

TEST(ElGamalTest, DecryptsAType2Block) {
  std::vector<uint8_t> block = {2, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0, 0x61, 0x62, 0x63};
  auto [c1, c2] = Encrypt(Key(), block);
  base::Result<base::Bytes> m = Decrypt(Key(), c1, c2);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(*m, base::Bytes({0x61, 0x62, 0x63}));
}

TEST(ElGamalTest, BadBlocksFailAlike) {
  const std::vector<std::vector<uint8_t>> bad = {
      {2, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0, 0x61},  // seven padding bytes
      {2, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x61},  // no zero byte
      {3, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0, 0x61},  // wrong type
  };
  for (const auto& block : bad) {
    auto [c1, c2] = Encrypt(Key(), block);
    EXPECT_EQ(Decrypt(Key(), c1, c2).error().Message(), "elgamal: decryption error");
  }
  EXPECT_EQ(Decrypt(Key(), Int(5), Int(0)).error().Message(), "elgamal: decryption error");
}

}  // namespace
}  // namespace elgamal
