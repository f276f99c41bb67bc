/*
 * Checks the Hash type from outside: which byte strings make a hash, what its binary and text
 * forms accept, how Verify words its failures, and how copies, moves and ordering behave. Filled
 * and Numbered build raw byte strings with the type in the first byte, and the tests pass them
 * through HashFromBytes or UnmarshalBinary and compare what comes back. Expected values are
 * literals or are worked out apart from Hash, as in the order test, which takes the standard
 * lexicographic comparison of the raw bytes as its measure.
 */
#include "tarnhash/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/nullable.h"
#include "tarnhash/errors.h"

namespace tarnhash {
namespace {

// The digest alone, without the type byte; the full text of the hash is this with 01 in front, 66
// hex digits for 33 bytes.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The filler is the same at every position, so only size and type tell two results apart. With
// size 0 there is no byte to hold the type, and it is ignored.
base::Bytes Filled(size_t size, uint8_t type) {
  base::Bytes b(size, 0xab);
  if (size > 0) b[0] = type;
  return b;
}

TEST(HashTest, ValidityByLengthAndTypeByte) {
  struct Case {
    size_t size;
    uint8_t type;
    bool valid;
  };
  // Valid lengths run from 33 to 129, both included, with a non-zero type byte: 32 and 130 fail on
  // length alone, 33 with type 0 on the type alone. Types 2 and 255 pass, because validity does
  // not ask whether the type is a defined one.
  const std::vector<Case> cases = {
      {0, 0, false},  {1, 1, false},   {32, 1, false}, {33, 1, true},  {129, 1, true},
      {130, 1, false}, {33, 0, false}, {129, 0, false}, {33, 2, true}, {64, 255, true},
      // Both sides of where a hash stops fitting inline, and a length past one byte.
      {36, 1, true},   {37, 1, true},  {37, 0, false}, {300, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::Format("%d bytes, type %d", c.size, c.type));
    const base::Bytes bytes = Filled(c.size, c.type);
    base::Result<Hash> h = HashFromBytes(bytes);
    // Starts out holding a real hash, so that a reset can be told from a target that was never
    // touched.
    Hash target = *DefaultHash(base::AsBytes("previous"));
    base::Error unmarshal = target.UnmarshalBinary(bytes);
    if (c.valid) {
      ASSERT_TRUE(h.ok());
      EXPECT_TRUE(h->IsValid());
      EXPECT_EQ(h->Bytes(), bytes);
      EXPECT_EQ(*h->MarshalBinary(), bytes);
      EXPECT_TRUE(unmarshal.ok());
      EXPECT_EQ(target, *h);
      continue;
    }
    ASSERT_FALSE(h.ok());
    EXPECT_TRUE(h->empty()) << "an invalid hash is never made";
    // For zero bytes the hex part is empty and the message ends in the space after "hash"; for the
    // single byte 1 it is "Invalid hash 01".
    const std::string want = "Invalid hash " + base::Format("%x", bytes);
    EXPECT_EQ(h.error().Message(), want);
    const auto* invalid = base::errorAs<InvalidHashError>(h.error());
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->H.Bytes().view(), bytes.view());
    EXPECT_NE(h.error().get()->Stack(), nullptr);
    // The two readers differ on zero bytes: HashFromBytes refuses them, while UnmarshalBinary
    // succeeds and leaves the empty hash.
    if (c.size == 0) {
      EXPECT_TRUE(unmarshal.ok()) << "no bytes are the empty hash";
    } else {
      EXPECT_EQ(unmarshal.Message(), want);
    }
    EXPECT_TRUE(target.empty()) << "a failed read resets the hash";
  }
}

TEST(HashTest, TypeTexts) {
  EXPECT_EQ(String(InvalidHash), "InvalidHash");
  EXPECT_EQ(String(SHA256Hash), "SHA256Hash");
  EXPECT_EQ(String(HashType{2}), "HashType(2)");
  EXPECT_EQ(String(HashType{255}), "HashType(255)");
  // One value through both branches of FormatValue, text for %s and number for %d.
  EXPECT_EQ(base::Format("%s %d", SHA256Hash, SHA256Hash), "SHA256Hash 1");
}

TEST(HashTest, DefaultHashIsTypeByteThenSha256) {
  base::Result<Hash> empty = DefaultHash({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->String(), std::string("01") + kEmptySha256);
  EXPECT_EQ(empty->bytes().size(), 33u);
  EXPECT_EQ(DefaultHash(base::AsBytes("abc"))->String(),
            "01ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The raw form keeps digest and type apart; HashFromRaw must join them into the same 33 bytes
  // that DefaultHash gives.
  auto [raw, type] = DoRawDefaultHash({});
  EXPECT_EQ(type, SHA256Hash);
  EXPECT_EQ(base::Format("%x", raw), kEmptySha256);
  EXPECT_EQ(*HashFromRaw(type, raw), *empty);
  // The digest has the right length here, so the type 0 is what gets it refused.
  EXPECT_FALSE(HashFromRaw(InvalidHash, raw).ok());
}

TEST(HashTest, VerifyReportsTheDataHashAsExpected) {
  const Hash stored = *DefaultHash(base::AsBytes("stored"));
  EXPECT_TRUE(stored.Verify(base::AsBytes("stored")).ok());

  base::Error err = stored.Verify(base::AsBytes("other"));
  // In the mismatch error "expected" is the hash computed from the data passed in, and "got" is
  // the hash that Verify was called on.
  const Hash of_data = *DefaultHash(base::AsBytes("other"));
  EXPECT_EQ(err.Message(), "Hash mismatch: expected " + of_data.String() + ", got " + stored.String());
  const auto* mismatch = base::errorAs<HashMismatchError>(err);
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->ExpectedH, of_data);
  EXPECT_EQ(mismatch->ActualH, stored);
  EXPECT_NE(err.get()->Stack(), nullptr);

  EXPECT_TRUE(base::causeIs<InvalidHashError>(Hash().Verify({})));
  EXPECT_EQ(Hash().Verify({}).Message(), "Invalid hash ");
}

TEST(HashTest, UndefinedTypeEncodesButDoesNotVerify) {
  // Length 33 and a non-zero type are enough to build, encode and decode a hash; only Verify needs
  // to know the function behind the type.
  const Hash h = *HashFromBytes(Filled(33, 2));
  ASSERT_TRUE(h.MarshalBinary().ok());
  Hash back;
  ASSERT_TRUE(back.UnmarshalBinary(*h.MarshalBinary()).ok());
  EXPECT_EQ(back, h);
  base::Error err = h.Verify({});
  EXPECT_EQ(err.Message(), "Unknown hash type HashType(2)");
  ASSERT_NE(base::errorAs<UnknownHashTypeError>(err), nullptr);
  EXPECT_EQ(base::errorAs<UnknownHashTypeError>(err)->T, HashType{2});
}

TEST(HashTest, EmptyHashInBinaryButNotInText) {
  EXPECT_TRUE(Hash().MarshalBinary()->is_null());
  Hash h = *DefaultHash({});
  ASSERT_TRUE(h.UnmarshalBinary({}).ok());
  EXPECT_TRUE(h.empty());
  // Text is not symmetric for the empty hash: it is written as "", but reading "" is an error.
  EXPECT_EQ(*Hash().MarshalText(), "");

  const Hash kept = *DefaultHash({});
  h = kept;
  // Unlike UnmarshalBinary, which empties its target on failure, UnmarshalText must not touch it.
  base::Error err = h.UnmarshalText("");
  EXPECT_TRUE(base::causeIs<InvalidHashError>(err));
  EXPECT_EQ(h, kept) << "a failed text read leaves the hash alone";
}

TEST(HashTest, TextForms) {
  const Hash h = *DefaultHash(base::AsBytes("abc"));
  const std::string text = *h.MarshalText();
  EXPECT_EQ(text, h.String());
  Hash back;
  ASSERT_TRUE(back.UnmarshalText(text).ok());
  EXPECT_EQ(back, h);
  std::string upper = text;
  // The cast to unsigned char matters because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(*HashFromString(upper), h);

  struct Bad {
    std::string text;
    std::string message;
  };
  // The first two texts fail as hex, the second for its 67 characters; the third is good hex but
  // decodes to type 0 and fails as a hash.
  for (const Bad& bad : std::vector<Bad>{{"zz" + text.substr(2), "invalid hex byte \"z\""},
                                         {text + "0", "odd length hex string"},
                                         {"00" + text.substr(2), "Invalid hash 00" + text.substr(2)}}) {
    SCOPED_TRACE(bad.text);
    Hash target = h;
    base::Error err = target.UnmarshalText(bad.text);
    EXPECT_EQ(err.Message(), bad.message);
    EXPECT_NE(err.get()->Stack(), nullptr);
    EXPECT_EQ(target, h);
    EXPECT_FALSE(HashFromString(bad.text).ok());
  }
}

// Distinct bytes per length, so that a copy of the wrong length or storage shows.
base::Bytes Numbered(size_t size) {
  base::Bytes b(size, 0);
  // Byte i is i * 7 + size cut to eight bits, so index 1 holds 40 at size 33 and 43 at size 36.
  // Index 0 is then overwritten with type 1 to keep the hash valid.
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + size);
  if (size > 0) b[0] = 1;
  return b;
}

TEST(HashTest, EveryLengthRoundTripsAndCopies) {
  // The empty hash, both ends of the valid range, and 36 and 37 on either side of the inline
  // limit.
  for (size_t size : {size_t{0}, size_t{33}, size_t{36}, size_t{37}, size_t{129}}) {
    SCOPED_TRACE(base::Format("%d bytes", size));
    const base::Bytes bytes = Numbered(size);
    // HashFromBytes makes no empty hash, so size 0 has to come from the default constructor.
    const Hash h = size == 0 ? Hash() : *HashFromBytes(bytes);
    EXPECT_EQ(h.Bytes().view(), bytes.view());

    Hash binary;
    ASSERT_TRUE(binary.UnmarshalBinary(*h.MarshalBinary()).ok());
    EXPECT_EQ(binary, h);
    // Left out for the empty hash, whose text cannot be read back.
    if (size > 0) {
      EXPECT_EQ(*HashFromString(*h.MarshalText()), h);
    }

    Hash copy(h);
    EXPECT_EQ(copy, h);
    Hash moved(std::move(copy));
    EXPECT_EQ(moved.Bytes().view(), bytes.view());
    EXPECT_TRUE(copy.empty()) << "a moved-from hash is empty";  // NOLINT(bugprone-use-after-move)

    // Over a hash of each other kind of storage, then onto itself.
    for (size_t other : {size_t{0}, size_t{33}, size_t{129}}) {
      Hash target = other == 0 ? Hash() : *HashFromBytes(Numbered(other));
      target = h;
      EXPECT_EQ(target, h);
      Hash source(h);
      // The copy left target equal to h, so it is refilled before the move is tried; where other
      // is 0 it gets 33 bytes instead.
      target = *HashFromBytes(Numbered(other == 0 ? 33 : other));
      target = std::move(source);
      EXPECT_EQ(target.Bytes().view(), bytes.view());
      EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
      // Both assignments below have one object on either side. An assignment that let go of its
      // old storage before reading the source would lose the bytes.
      Hash& same = target;
      target = same;
      target = std::move(same);
      EXPECT_EQ(target, h) << "assigning a hash to itself keeps it";
    }
  }
}

// Unsigned bytes, a prefix first: the order maps keyed on hashes iterate in.
TEST(HashTest, OrderAndEqualityAreThoseOfTheBytes) {
  std::vector<base::Bytes> forms = {base::Bytes()};
  for (size_t size : {size_t{33}, size_t{34}, size_t{36}, size_t{37}, size_t{129}}) {
    // 0x7f and 0x80 lie on either side of the sign bit: a comparison of signed chars would put
    // 0x80 first.
    for (uint8_t second : {uint8_t{0x00}, uint8_t{0x7f}, uint8_t{0x80}, uint8_t{0xff}}) {
      // The shared filler makes a shorter form a true prefix of a longer one with the same second
      // byte, so length alone must decide their order.
      base::Bytes b = Filled(size, 1);
      b[1] = second;
      forms.push_back(b);
    }
  }
  std::vector<Hash> hashes;
  for (const base::Bytes& b : forms) hashes.push_back(b.empty() ? Hash() : *HashFromBytes(b));
  // Every form meets every form, itself included and in both orders: 21 forms, 441 pairs.
  for (size_t i = 0; i < forms.size(); ++i) {
    for (size_t j = 0; j < forms.size(); ++j) {
      SCOPED_TRACE(base::Format("%x vs %x", forms[i], forms[j]));
      const std::span<const uint8_t> a = forms[i].span();
      const std::span<const uint8_t> b = forms[j].span();
      const bool less = std::ranges::lexicographical_compare(a, b);
      const bool equal = std::ranges::equal(a, b);
      EXPECT_EQ(hashes[i] < hashes[j], less);
      EXPECT_EQ(hashes[i] == hashes[j], equal);
      EXPECT_EQ((hashes[i] <=> hashes[j]) == 0, equal);
    }
  }
}

TEST(HashTest, OrdersByBytes) {
  const Hash a = *HashFromBytes(Filled(33, 1));
  base::Bytes higher = Filled(33, 1);
  // Larger than the filler 0xab in the first byte after the type, which settles the order.
  higher[1] = 0xf0;
  const Hash b = *HashFromBytes(higher);
  EXPECT_LT(a, b);
  EXPECT_LT(Hash(), a);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tarnhash
