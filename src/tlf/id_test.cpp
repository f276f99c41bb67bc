/*
 * Tests folder IDs from creation through both encodings and back, along with the names and
 * protocol values of their types. WithSuffix supplies fixed IDs where the expected text must be
 * known, and MakeRandomID the rest. The failure tests check two things together: the error's
 * message, and that the value beside it is NullID or that an existing ID keeps its bytes.
 */
#include "tlf/id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"
#include "crypto/entropy/testing/fixed_source.h"

namespace tlf {
namespace {

// Builds a predictable ID from fifteen 0x5a bytes and the suffix. The result of UnmarshalBinary is
// dropped, so pass one of the three known suffixes; another would give NullID.
ID WithSuffix(uint8_t suffix) {
  std::vector<uint8_t> bytes(kIDByteLen, 0x5a);
  bytes.back() = suffix;
  ID id;
  (void)id.UnmarshalBinary(bytes);
  return id;
}

TEST(TlfIDTest, SuffixTable) {
  struct Case {
    Type type;
    uint8_t suffix;
    std::string text;
    oxbeam1::FolderType folder;
  };
  const std::vector<Case> cases = {
      {Type::Private, 0x16, "private", oxbeam1::FolderType::PRIVATE},
      {Type::Public, 0x17, "public", oxbeam1::FolderType::PUBLIC},
      {Type::SingleTeam, 0x26, "singleTeam", oxbeam1::FolderType::TEAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<ID> id = MakeRandomID(c.type);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->bytes().back(), c.suffix);
    // Characters 30 and 31 are the hex of the last byte, so a Private ID ends in "16".
    EXPECT_EQ(id->String().substr(30), base::Format("%02x", c.suffix));
    EXPECT_EQ(id->Type(), c.type);
    EXPECT_EQ(*id->SafeType(), c.type);
    EXPECT_EQ(String(c.type), c.text);
    EXPECT_EQ(FolderType(c.type), c.folder);
    EXPECT_EQ(*ParseID(id->String()), *id);
    ID back;
    ASSERT_TRUE(back.UnmarshalBinary(*id->MarshalBinary()).ok());
    EXPECT_EQ(back, *id);
    EXPECT_EQ(*id->MarshalText(), id->String());
  }
  EXPECT_EQ(String(Type{7}), "Unknown TLF type: 7");
  EXPECT_EQ(FolderType(Type{7}), oxbeam1::FolderType::UNKNOWN);
  EXPECT_EQ(base::Format("%v %d", Type::Public, Type::Public), "public 2");
}

TEST(TlfIDTest, RandomIDsDiffer) {
  const ID a = *MakeRandomID(Type::Public);
  const ID b = *MakeRandomID(Type::Public);
  EXPECT_TRUE(a.String().ends_with("17"));
  // The shared suffix is left out of the comparison, as it is equal by design; fifteen random
  // bytes match by chance once in 2^120.
  EXPECT_NE(std::vector<uint8_t>(a.bytes().begin(), a.bytes().end() - 1),
            std::vector<uint8_t>(b.bytes().begin(), b.bytes().end() - 1));

  // Three bytes cannot fill the 16 asked for, so the read fails before any suffix is set.
  const std::vector<uint8_t> few = {1, 2, 3};
  entropy::testing::FixedSource short_source(few);
  base::Result<ID> failed = MakeRandomID(Type::Private, short_source);
  EXPECT_EQ(failed.error().Message(), "Unexpected short read from crypto.rand.Read()");
  EXPECT_EQ(*failed, NullID);
}

TEST(TlfIDTest, InvalidInputs) {
  const std::string good = WithSuffix(0x16).String();
  struct Case {
    std::string text;
    std::string message;
  };
  // In order: 15 bytes, an unknown suffix, 17 bytes, no text, a last digit that is not hex, and
  // quotes that %q must escape. The 17-byte case ends in a valid 0x16, so its length alone refuses
  // it.
  const std::vector<Case> cases = {
      {good.substr(0, 30), "Invalid TLF ID \"" + good.substr(0, 30) + "\""},
      {good.substr(0, 30) + "00", "Invalid TLF ID \"" + good.substr(0, 30) + "00\""},
      {good + "16", "Invalid TLF ID \"" + good + "16\""},
      {"", "Invalid TLF ID \"\""},
      {good.substr(0, 31) + "g", "Invalid TLF ID \"" + good.substr(0, 31) + "g\""},  // the text itself
      {"\"quoted\"", "Invalid TLF ID \"\\\"quoted\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<ID> parsed = ParseID(c.text);
    EXPECT_EQ(parsed.error().Message(), c.message);
    EXPECT_NE(parsed.error().get()->Stack(), nullptr);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, NullID);
    ID kept = WithSuffix(0x17);
    // An Error tests true when it holds a failure, so this expects the read to fail.
    EXPECT_TRUE(kept.UnmarshalText(c.text));
    EXPECT_EQ(kept, WithSuffix(0x17)) << "a failed read leaves the ID alone";
  }
  const base::Error err = ParseID("xyz").error();
  const auto* invalid = base::errorAs<InvalidIDError>(err);
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->id(), "xyz");

  ID kept = WithSuffix(0x26);
  // The last byte, 0x16, is a valid suffix, which leaves the length of 15 as the reason for the
  // refusal.
  const std::vector<uint8_t> fifteen(15, 0x16);
  EXPECT_EQ(kept.UnmarshalBinary(fifteen).Message(), "Invalid TLF ID \"161616161616161616161616161616\"");
  EXPECT_EQ(kept, WithSuffix(0x26));
}

TEST(TlfIDTest, NullIDCannotBeEncoded) {
  EXPECT_EQ(NullID.String(), std::string(32, '0'));
  EXPECT_EQ(NullID.MarshalBinary().error().Message(), "Invalid TLF ID \"" + std::string(32, '0') + "\"");
  EXPECT_FALSE(NullID.MarshalText().ok());
  base::Result<Type> t = NullID.SafeType();
  EXPECT_EQ(*t, Type::Unknown);
  EXPECT_EQ(t.error().Message(), "Unknown ID suffix  0");
  // SafeType's error carries no stack, while those made through Wrap, checked in InvalidInputs,
  // do.
  EXPECT_EQ(t.error().get()->Stack(), nullptr);
}

TEST(TlfIDDeathTest, ProgrammingErrorsStop) {
  EXPECT_DEATH((void)MakeRandomID(Type{9}), "Unknown TLF type 9");
  EXPECT_DEATH((void)NullID.Type(), "Unknown ID suffix  0");
}

}  // namespace
}  // namespace tlf
