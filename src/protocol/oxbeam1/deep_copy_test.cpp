/*
 * Pins how null, empty and present values come out of DeepCopy, and that a copy can be changed
 * without touching its source. Sample records from the testing header combine the container kinds,
 * next to protocol records such as PutMetadataArg. The rules hold level by level, so nested
 * containers are checked as well as top-level fields.
 */
#include <gtest/gtest.h>

#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/metadata.h"
#include "protocol/oxbeam1/testing/sample.h"

namespace oxbeam1 {
namespace {

SampleInner Inner(std::string note) {
  return SampleInner{.Note = note, .Blob = base::Bytes{1, 2, 3}, .Tags = {"a", "b"}};
}

TEST(DeepCopy, EmptyBytesAndListsCopyAsAbsent) {
  SampleInner absent;
  SampleInner empty{.Blob = base::Bytes::Empty(), .Tags = base::List<std::string>::Empty()};
  // Null and present-but-empty both come out null, so a copy need not match its source in this
  // respect.
  for (const SampleInner& source : {absent, empty}) {
    SampleInner copy = DeepCopy(source);
    EXPECT_TRUE(copy.Blob.is_null());
    EXPECT_TRUE(copy.Tags.is_null());
  }
  SampleInner full = Inner("x");
  EXPECT_EQ(DeepCopy(full), full);

  KeyHalf half{.Key = base::Bytes::Empty()};
  EXPECT_TRUE(DeepCopy(half).Key.is_null());
  MDBlock block{.Block = base::Bytes{9}};
  EXPECT_EQ(DeepCopy(block).Block, base::Bytes{9});
}

TEST(DeepCopy, MapsAlwaysCopyAsPresent) {
  PutMetadataArg absent;
  // Makes sure the source map is null, so that the presence seen below can come from nowhere but
  // the copy.
  ASSERT_TRUE(absent.LogTags.is_null());
  PutMetadataArg copy = DeepCopy(absent);
  EXPECT_FALSE(copy.LogTags.is_null());
  EXPECT_TRUE(copy.LogTags.empty());

  // Nested: the inner map and list follow their own rules at every level.
  SampleHolder holder;
  // The list under 1 is present but empty and copies as null, as it would at the top level; the
  // one under 2 has a record and copies in full.
  holder.Nested["k"][1] = base::List<SampleInner>::Empty();
  holder.Nested["k"][2] = {Inner("n")};
  holder.Nested["absent"];  // an inner map left null
  SampleHolder nested = DeepCopy(holder);
  EXPECT_TRUE(nested.Nested.at("k").at(1).is_null());
  EXPECT_EQ(nested.Nested.at("k").at(2), holder.Nested.at("k").at(2));
  // This inner map was null in the source, and the map rule turns it into a present one.
  EXPECT_FALSE(nested.Nested.at("absent").is_null());
}

TEST(DeepCopy, OptionalsStayAbsentOrGetTheirOwnValue) {
  SampleHolder holder;
  holder.Flag = false;  // present and zero stays present
  SampleHolder copy = DeepCopy(holder);
  EXPECT_FALSE(copy.Alpha.has_value());
  EXPECT_FALSE(copy.Maybe.has_value());
  ASSERT_TRUE(copy.Flag.has_value());
  EXPECT_FALSE(*copy.Flag);
}

TEST(DeepCopy, EveryUnionCaseIsCopied) {
  SampleUnion u{.Kind__ = SampleKind::TEXT, .Text__ = "t", .Record__ = Inner("r")};
  SampleUnion copy = DeepCopy(u);
  EXPECT_EQ(copy.Kind__, SampleKind::TEXT);
  EXPECT_EQ(copy.Text__, "t");
  ASSERT_TRUE(copy.Record__.has_value());  // although the discriminator names another case
  EXPECT_EQ(copy.Record__->Note, "r");
}

TEST(DeepCopy, CopyIsIndependentOfItsSource) {
  SampleHolder source;
  source.Alpha = "alpha";
  source.Maybe = Inner("maybe");
  source.Nested["k"][1] = {Inner("deep")};
  source.Choice = SampleUnion{.Kind__ = SampleKind::RECORD, .Record__ = Inner("case")};
  source.Secret = base::Bytes{7, 7};
  source.Kinds[SampleKind::EMPTY] = true;
  source.Ids = {UID("u")};
  source.Keyed[SampleKey{.Id = UID("k"), .Gen = 2}] = "v";
  source.Blobs = {base::Bytes{1}};
  source.Status = Status{.Code = 1, .Fields = {StringKVPair{.Key = "a", .Value = "b"}}};
  // Taken before the changes, this is what source must still equal at the end.
  const SampleHolder before = source;

  SampleHolder copy = DeepCopy(source);
  // Equality comes first, because the changes below say little about independence if the copy was
  // incomplete.
  ASSERT_EQ(copy, source);
  // The writes go through different containers and depths; one that landed in storage shared with
  // source would show in the comparison with before.
  copy.Alpha->append("!");
  copy.Maybe->Tags.push_back("c");
  copy.Maybe->Blob[0] = 9;
  copy.Nested["k"][1][0].Tags[0] = "changed";
  copy.Nested["k"][1][0].Blob.push_back(4);
  copy.Choice.Record__->Note = "changed";
  copy.Secret[0] = 0;
  copy.Kinds[SampleKind::TEXT] = false;
  copy.Ids.push_back(UID("w"));
  copy.Keyed.clear();
  copy.Blobs[0][0] = 2;
  copy.Status.Fields[0].Value = "changed";
  EXPECT_EQ(source, before);

  // The same check for a text that sits two lists deep, in an identity within a device key.
  UserPlusKeys keys{.DeviceKeys = {PublicKey{.KID = KID("k"), .PGPIdentities = {PGPIdentity{.Email = "e"}}}}};
  UserPlusKeys keys_copy = DeepCopy(keys);
  keys_copy.DeviceKeys[0].PGPIdentities[0].Email = "changed";
  EXPECT_EQ(keys.DeviceKeys[0].PGPIdentities[0].Email, "e");
}

}  // namespace
}  // namespace oxbeam1
