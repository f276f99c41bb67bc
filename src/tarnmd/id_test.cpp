/*
 * Checks that a metadata ID is the default hash of the record's encoding, that a record without
 * private data gets an error instead, and that revisions print as decimal text. FakeMD supplies
 * the two accessors MakeID asks for and a field list for the codec, so the tests run the msgpack
 * codec on it.
 */
#include "tarnmd/id.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "tarnhash/errors.h"
#include "tarnmd/revision.h"

namespace tarnmd {
namespace {

struct FakeMD {
  tlf::ID id;
  base::Bytes private_part;
  int64_t revision = 0;
  TARN_CODEC_RECORD(FakeMD, TARN_CODEC_FIELD(id, "tid"), TARN_CODEC_FIELD(private_part, "data"),
                    TARN_CODEC_FIELD(revision, "rev"));

  std::span<const uint8_t> GetSerializedPrivateMetadata() const { return private_part; }
  tlf::ID TlfID() const { return id; }
};

TEST(MetadataIDTest, HashOfTheEncoding) {
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  FakeMD md{.id = *tlf::MakeRandomID(tlf::Type::Private), .private_part = base::Bytes{1, 2}, .revision = 3};
  base::Result<ID> id = MakeID(*codec, md);
  ASSERT_TRUE(id.ok()) << id.error().Message();
  EXPECT_EQ(id->hash(), *tarnhash::DefaultHash(*codec->Encode(md)));
  EXPECT_EQ(*MakeID(*codec, FakeMD(md)), *id) << "equal records, equal IDs";
  // Only the revision changes and the private part stays the same, which shows that the ID covers
  // the whole record.
  md.revision = 4;
  EXPECT_NE(*MakeID(*codec, md), *id);

  ID back;
  ASSERT_TRUE(back.UnmarshalBinary(*id->MarshalBinary()).ok());
  EXPECT_EQ(back, *id);
  EXPECT_TRUE(ID().MarshalBinary()->is_null());
  EXPECT_TRUE(base::causeIs<tarnhash::InvalidHashError>(back.UnmarshalBinary(base::Bytes(32, 1))));
}

TEST(MetadataIDTest, RecordsWithoutPrivateDataHaveNoID) {
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  const tlf::ID folder = *tlf::MakeRandomID(tlf::Type::Public);
  // The private part is left empty while the folder ID is set, since the error text must name the
  // folder.
  base::Result<ID> id = MakeID(*codec, FakeMD{.id = folder});
  EXPECT_EQ(id.error().Message(), "No serialized private data in the metadata for directory " + folder.String());
  EXPECT_TRUE(base::causeIs<MissingDataError>(id.error()));
  EXPECT_NE(id.error().get()->Stack(), nullptr);

  // A record the codec cannot encode (the null folder ID) gives the codec's error.
  id = MakeID(*codec, FakeMD{.private_part = base::Bytes{1}});
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(id.error().Message().rfind("failed to encode", 0), 0u) << id.error().Message();
}

TEST(RevisionTest, Text) {
  EXPECT_EQ(String(Revision{42}), "42");
  EXPECT_EQ(Number(Revision{-1}), -1);
  EXPECT_EQ(base::Format("%v %d %s", Revision{7}, Revision{7}, Revision{7}), "7 7 7");
}

}  // namespace
}  // namespace tarnmd
