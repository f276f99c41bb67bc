#include "protocol/oxbeam1/key_material.h"

#include <gtest/gtest.h>

namespace oxbeam1 {
namespace {

TEST(KeyMaterialTest, CryptKeyAndTeamApplicationKey) {
  CryptKey k{.KeyGeneration = 3};
  k.Key[0] = 0x42;
  EXPECT_EQ(Generation(k), 3);
  EXPECT_EQ(Material(k)[0], 0x42);

  TeamApplicationKey t{.Application = TeamApplication::TARN, .KeyGeneration = 7};
  t.Key[31] = 0x99;
  EXPECT_EQ(Generation(t), 7);
  EXPECT_EQ(Material(t)[31], 0x99);
}

TEST(KeyMaterialTest, SeedBytesAreACopy) {
  PerTeamKeySeed seed{};
  seed[5] = 1;
  base::Bytes bytes = ToBytes(seed);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(bytes[5], 1);
  bytes[5] = 2;
  EXPECT_EQ(seed[5], 1);
}

TEST(KeyMaterialTest, SeedIsZero) {
  PerTeamKeySeed seed{};
  EXPECT_TRUE(IsZero(seed));
  seed[31] = 1;
  EXPECT_FALSE(IsZero(seed));
}

}  // namespace
}  // namespace oxbeam1
