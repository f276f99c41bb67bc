/*
 * Checks the cache's contract from outside: a miss is a typed error, folder and generation
 * together form the key, a second put replaces, and a full cache drops its oldest entry.
 */
#include "libtarn/keys/key_cache_standard.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

// Different fills give different keys, so a test can tell which put a hit came from.
tarncrypto::TLFCryptKey KeyOf(uint8_t fill) {
  tarncrypto::Byte32 raw{};
  raw.fill(fill);
  return tarncrypto::MakeTLFCryptKey(raw);
}

// Folder(1) is "01" fifteen times and then "16", 32 hex digits in all. The parse result is
// dereferenced unchecked, so the string must stay well formed.
tlf::ID Folder(uint8_t fill) {
  // Fifteen bytes of `fill`, then the private folder suffix.
  return *tlf::ParseID(base::Format("%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x16", fill, fill,
                                    fill, fill, fill, fill, fill, fill, fill, fill, fill, fill, fill, fill, fill));
}

TEST(KeyCacheStandardTest, HitsMissesAndReplaces) {
  KeyCacheStandard cache(10);
  auto miss = cache.GetTLFCryptKey(Folder(1), KeyGen(1));
  ASSERT_FALSE(miss.ok());
  EXPECT_TRUE(base::isType<KeyCacheMissError>(miss.error()));
  // Comparing messages as well as types also checks the folder and generation the error was built
  // with.
  EXPECT_EQ(miss.error().Message(), base::Error(KeyCacheMissError(Folder(1), KeyGen(1))).Message());

  ASSERT_TRUE(cache.PutTLFCryptKey(Folder(1), KeyGen(1), KeyOf(1)).ok());
  ASSERT_TRUE(cache.PutTLFCryptKey(Folder(2), KeyGen(1), KeyOf(2)).ok());
  EXPECT_EQ(*cache.GetTLFCryptKey(Folder(1), KeyGen(1)), KeyOf(1));
  EXPECT_EQ(*cache.GetTLFCryptKey(Folder(2), KeyGen(1)), KeyOf(2));
  // Same folder, other generation: still a miss.
  EXPECT_FALSE(cache.GetTLFCryptKey(Folder(1), KeyGen(2)).ok());
  ASSERT_TRUE(cache.PutTLFCryptKey(Folder(1), KeyGen(1), KeyOf(3)).ok());
  EXPECT_EQ(*cache.GetTLFCryptKey(Folder(1), KeyGen(1)), KeyOf(3));
}

TEST(KeyCacheStandardTest, CapacityTwoEvictsTheOldestGeneration) {
  KeyCacheStandard cache(2);
  ASSERT_TRUE(cache.PutTLFCryptKey(Folder(1), KeyGen(1), KeyOf(1)).ok());
  ASSERT_TRUE(cache.PutTLFCryptKey(Folder(1), KeyGen(2), KeyOf(2)).ok());
  // With room for two, the third put pushes out generation 1 and leaves 2 and 3.
  ASSERT_TRUE(cache.PutTLFCryptKey(Folder(1), KeyGen(3), KeyOf(3)).ok());
  EXPECT_TRUE(base::isType<KeyCacheMissError>(cache.GetTLFCryptKey(Folder(1), KeyGen(1)).error()));
  EXPECT_TRUE(cache.GetTLFCryptKey(Folder(1), KeyGen(2)).ok());
  EXPECT_TRUE(cache.GetTLFCryptKey(Folder(1), KeyGen(3)).ok());
}

TEST(KeyCacheStandardDeathTest, CapacityBelowOne) {
  // The death check runs the constructor in a child process, so the abort does not end the test
  // run.
  EXPECT_DEATH(KeyCacheStandard(0), "key cache capacity below 1");
}

}  // namespace
}  // namespace libtarn
