/*
 * Checks the reference map through its public calls, with most cases starting from a map of one
 * entry built by OneRef. The cases cover refusal of a mismatched context, tag-guarded drops,
 * replacement on a second store, independence of copies and an encode/decode round trip. Errors
 * are tested as booleans, true meaning failure, so EXPECT_FALSE and ASSERT_FALSE around storeRef
 * or dropRef demand success.
 */
#include "libtarn/storage/block_ref_map.h"

#include <gtest/gtest.h>

#include "libtarn/storage/testing/fixtures.h"

namespace libtarn {
namespace {

using testing::Nonce;
using testing::Ref;
using testing::User;

constexpr blockRefStatus kLiveRef = blockRefStatus::liveBlockRef;
constexpr blockRefStatus kArchivedRef = blockRefStatus::archivedBlockRef;

// Uses EXPECT rather than ASSERT because a fatal gtest assertion returns without a value, which a
// function returning a map can't do.
blockRefMap OneRef(const tarnblock::Context& c, blockRefStatus status, const std::string& tag) {
  blockRefMap m;
  EXPECT_FALSE(m.storeRef(c, status, tag));
  return m;
}

TEST(BlockRefMapTest, MismatchedContextsShareANonce) {
  // Each variant below is a copy of this context with one field changed, so all keep nonce 7. With
  // another nonce, lookupRef would answer false instead of a mismatch.
  const tarnblock::Context stored = Ref(1, 7);
  tarnblock::Context other_creator = stored;
  other_creator.Creator = User(2);
  tarnblock::Context other_writer = stored;
  other_writer.Writer = User(2);
  // The writer is compared as written: naming the creator is another context.
  tarnblock::Context creator_as_writer = stored;
  creator_as_writer.Writer = User(1);
  tarnblock::Context other_type = stored;
  other_type.BlockType = oxbeam1::BlockType::MD;

  for (const tarnblock::Context& given : {other_creator, other_writer, creator_as_writer, other_type}) {
    SCOPED_TRACE(given.String());
    blockRefMap m = OneRef(stored, kLiveRef, "t");
    base::Result<bool> held = m.lookupRef(given);
    ASSERT_FALSE(held.ok());
    const auto* mismatch = base::errorAs<blockContextMismatchError>(held.error());
    ASSERT_NE(mismatch, nullptr);
    EXPECT_EQ(mismatch->expected, stored);
    EXPECT_EQ(mismatch->actual, given);
    EXPECT_EQ(held.error().Message(),
              "Context mismatch: expected " + stored.String() + ", got " + given.String());

    EXPECT_TRUE(base::isType<blockContextMismatchError>(m.storeRef(given, kArchivedRef, "u")));
    // An empty tag drops whatever entry matches, so here only the context check can keep the
    // entry.
    EXPECT_TRUE(base::isType<blockContextMismatchError>(m.dropRef(given, "")));
    // Neither refused call may leave a trace: the entry is still live under "t", not archived
    // under "u".
    EXPECT_EQ(m, OneRef(stored, kLiveRef, "t"));
  }
}

TEST(BlockRefMapTest, StoreAndDrop) {
  const tarnblock::Context c = Ref(1, 7);
  struct Case {
    const char* name;
    blockRefStatus stored_status;
    std::string stored_tag;
    std::string drop_tag;
    bool dropped;
  };
  // The fourth case shows that an untagged entry is not open to every drop: "" differs from the
  // given tag, so it stays. The first and last show that an empty drop tag ignores the stored one.
  const Case cases[] = {
      {"empty tag drops", kLiveRef, "0000000000000001", "", true},
      {"same tag drops", kLiveRef, "0000000000000001", "0000000000000001", true},
      {"other tag keeps", kLiveRef, "0000000000000001", "0000000000000002", false},
      {"untagged entry, tagged drop keeps", kArchivedRef, "", "0000000000000002", false},
      {"archived entries drop too", kArchivedRef, "", "", true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    blockRefMap m = OneRef(c, tc.stored_status, tc.stored_tag);
    EXPECT_EQ(*m.lookupRef(c), true);
    ASSERT_FALSE(m.dropRef(c, tc.drop_tag));
    EXPECT_EQ(m.size(), tc.dropped ? 0u : 1u);
    // After a drop the lookup must succeed with false, as an absent nonce is an answer and not an
    // error.
    EXPECT_EQ(*m.lookupRef(c), !tc.dropped);
  }
}

TEST(BlockRefMapTest, StoringAgainReplacesStatusAndTag) {
  const tarnblock::Context c = Ref(1, 7);
  blockRefMap m = OneRef(c, kArchivedRef, "a");
  EXPECT_FALSE(m.hasNonArchivedRef());
  ASSERT_FALSE(m.storeRef(c, kLiveRef, "b"));
  EXPECT_TRUE(m.hasNonArchivedRef());
  // The second store hits the same key, nonce 7, so the count stays at one while status and tag
  // change from archived "a" to live "b".
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at(Nonce(7)), (blockRefEntry{kLiveRef, c, "b"}));
}

TEST(BlockRefMapTest, UnknownNonceDropsToNothing) {
  blockRefMap m = OneRef(Ref(1, 7), kLiveRef, "");
  // Nonce 8 is absent, so dropRef must return before its erase, which would otherwise get the end
  // iterator. The entry under nonce 7 stays.
  EXPECT_FALSE(m.dropRef(Ref(1, 8), ""));
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(*m.lookupRef(Ref(1, 8)), false);
}

TEST(BlockRefMapTest, HasNonArchivedRef) {
  blockRefMap m;
  EXPECT_FALSE(m.hasNonArchivedRef());
  ASSERT_FALSE(m.storeRef(Ref(1, 1), kArchivedRef, ""));
  ASSERT_FALSE(m.storeRef(Ref(1, 2), kArchivedRef, ""));
  EXPECT_FALSE(m.hasNonArchivedRef());
  // One live entry is enough, even beside the two archived ones.
  ASSERT_FALSE(m.storeRef(Ref(1, 3), kLiveRef, ""));
  EXPECT_TRUE(m.hasNonArchivedRef());
}

TEST(BlockRefMapTest, DeepCopy) {
  blockRefMap empty = blockRefMap::Empty();
  EXPECT_TRUE(empty.deepCopy().is_null());

  blockRefMap m = OneRef(Ref(1, 1), kLiveRef, "");
  blockRefMap copy = m.deepCopy();
  // The source changes in two ways after the copy: a new nonce 2 and an overwritten nonce 1.
  // Shared storage would show in the copy as a second entry or an archived status.
  ASSERT_FALSE(m.storeRef(Ref(1, 2), kLiveRef, ""));
  ASSERT_FALSE(m.storeRef(Ref(1, 1), kArchivedRef, "x"));
  EXPECT_EQ(copy, OneRef(Ref(1, 1), kLiveRef, ""));
}

TEST(BlockRefMapTest, EncodesEntriesByFieldName) {
  blockRefMap m = OneRef(Ref(1, 1), kArchivedRef, "");
  base::Result<base::Bytes> bytes = testing::Codec()->Encode(m);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  // Every key is written, also the empty tag.
  const std::string text = bytes->str();
  // This finds the names anywhere in the encoded bytes and says nothing of their values, which the
  // decode below compares.
  for (const char* key : {"Status", "Context", "MostRecentTag"}) EXPECT_NE(text.find(key), std::string::npos) << key;

  blockRefMap back;
  ASSERT_FALSE(testing::Codec()->Decode(*bytes, &back));
  EXPECT_EQ(back, m);
}

}  // namespace
}  // namespace libtarn
