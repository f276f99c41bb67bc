/*
 * Checks how the cache treats a key that is already present, a branch change, the put-to-server
 * mark and a full cache. Revisions come from one helper that sets the number, the branch and a
 * mark. The mark shows up only in the metadata ID, so two revisions can share a cache key and
 * still be told apart.
 */
#include "libtarn/md/md_cache_standard.h"

#include <gtest/gtest.h>

#include "libtarn/errors/errors.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/testing/folder_fixtures.h"

namespace libtarn {
namespace {

using testing::AliceLaptop;
using testing::BranchOf;
using testing::MDIDOf;

// A revision of one public folder on a branch; `mark` tells copies apart.
ImmutableRootMetadataPtr Revision(int64_t rev, const BranchID& bid, uint8_t mark = 1) {
  auto md = std::make_shared<RootMetadata>(
      testing::PublicRecord(MetadataVer::SegregatedKeyBundles, {AliceLaptop().uid}), nullptr);
  md->SetRevision(tarnmd::Revision(rev));
  md->SetBranchID(bid);
  return std::make_shared<ImmutableRootMetadata>(md, tarncrypto::VerifyingKey{}, MDIDOf(mark),
                                                 base::Time::FromUnix(1), false);
}

// Has to equal the folder ID of the records that Revision builds, because the cache takes that
// part of the key from the record while the lookups here pass this one.
const tlf::ID kTlf = testing::TestTlfID(tlf::Type::Public);

TEST(MDCacheStandardTest, PutKeepsReplaceOverwrites) {
  MDCacheStandard cache;
  ASSERT_TRUE(cache.Put(Revision(3, NullBranchID, 1)).ok());
  ASSERT_TRUE(cache.Put(Revision(3, NullBranchID, 2)).ok());
  // The second Put succeeded but changed nothing, so the first copy's ID comes back.
  EXPECT_EQ((*cache.Get(kTlf, tarnmd::Revision(3), NullBranchID))->MdID(), MDIDOf(1));

  // The old and new branch are the same here, so the entry is removed and added again under one
  // key.
  ASSERT_TRUE(cache.Replace(Revision(3, NullBranchID, 3), NullBranchID).ok());
  EXPECT_EQ((*cache.Get(kTlf, tarnmd::Revision(3), NullBranchID))->MdID(), MDIDOf(3));
}

TEST(MDCacheStandardTest, ReplaceMovesToTheNewBranch) {
  MDCacheStandard cache;
  const BranchID old = BranchOf(7), moved = BranchOf(8);
  ASSERT_TRUE(cache.Put(Revision(4, old)).ok());
  ASSERT_TRUE(cache.Replace(Revision(4, moved, 2), old).ok());
  auto gone = cache.Get(kTlf, tarnmd::Revision(4), old);
  ASSERT_FALSE(gone.ok());
  // The error has to name the key that was asked for, with the old branch, and not the one the
  // revision moved to.
  EXPECT_EQ(gone.error().Message(),
            base::Error(NoSuchMDError(kTlf, tarnmd::Revision(4), old)).Message());
  EXPECT_TRUE(base::isType<NoSuchMDError>(gone.error()));
  EXPECT_EQ((*cache.Get(kTlf, tarnmd::Revision(4), moved))->MdID(), MDIDOf(2));
}

TEST(MDCacheStandardTest, MarkPutToServerAndDelete) {
  MDCacheStandard cache;
  ASSERT_TRUE(cache.MarkPutToServer(kTlf, tarnmd::Revision(5), NullBranchID).ok());
  EXPECT_FALSE(cache.Get(kTlf, tarnmd::Revision(5), NullBranchID).ok()) << "a miss adds nothing";

  ImmutableRootMetadataPtr md = Revision(5, NullBranchID);
  ASSERT_TRUE(cache.Put(md).ok());
  ASSERT_TRUE(cache.MarkPutToServer(kTlf, tarnmd::Revision(5), NullBranchID).ok());
  auto marked = cache.Get(kTlf, tarnmd::Revision(5), NullBranchID);
  ASSERT_TRUE(marked.ok());
  EXPECT_TRUE((*marked)->putToServer());
  // The cache and the test share this object, so setting the mark in place would have shown here.
  EXPECT_FALSE(md->putToServer()) << "the caller's copy is untouched";

  cache.Delete(kTlf, tarnmd::Revision(5), NullBranchID);
  cache.Delete(kTlf, tarnmd::Revision(5), NullBranchID);  // absent is fine
  EXPECT_TRUE(base::isType<NoSuchMDError>(cache.Get(kTlf, tarnmd::Revision(5), NullBranchID).error()));
}

TEST(MDCacheStandardTest, EvictsLeastRecentlyUsedAndUsesCount) {
  MDCacheStandard cache;
  const size_t n = MDCacheStandard::kDefaultCapacity;
  for (size_t i = 1; i <= n; i++) ASSERT_TRUE(cache.Put(Revision(int64_t(i), NullBranchID)).ok());
  // A Get and a refused Put both count as uses of the two oldest.
  ASSERT_TRUE(cache.Get(kTlf, tarnmd::Revision(1), NullBranchID).ok());
  ASSERT_TRUE(cache.Put(Revision(2, NullBranchID, 9)).ok());
  // Revisions 1 to 5000 fill the cache. The Get moves 1 off the oldest place and the refused Put
  // moves 2, which leaves 3 as the oldest when 5001 arrives.
  ASSERT_TRUE(cache.Put(Revision(int64_t(n + 1), NullBranchID)).ok());
  EXPECT_TRUE(cache.Get(kTlf, tarnmd::Revision(1), NullBranchID).ok());
  EXPECT_TRUE(cache.Get(kTlf, tarnmd::Revision(2), NullBranchID).ok());
  EXPECT_FALSE(cache.Get(kTlf, tarnmd::Revision(3), NullBranchID).ok()) << "the 5001st key evicts";
  EXPECT_TRUE(cache.Get(kTlf, tarnmd::Revision(int64_t(n + 1)), NullBranchID).ok());
}

}  // namespace
}  // namespace libtarn
