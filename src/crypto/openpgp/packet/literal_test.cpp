/*
 * Checks compressed data, literal data, subpacket lists, user IDs and user attributes against
 * hand-built wire bytes. Most inputs are framed with testing::Packet and read back through the
 * packet reader, so the tag dispatch runs along with the parser under test. The writing tests
 * compare exact leading bytes and then parse the output again, which catches a reader and writer
 * that agree with each other on a wrong format.
 */
#include "crypto/openpgp/packet/literal.h"

#include <gtest/gtest.h>

#include "crypto/openpgp/packet/config.h"
#include "crypto/openpgp/packet/testing/wire.h"
#include "crypto/openpgp/packet/userid.h"

namespace packet {
namespace {

using testing::Cat;
using testing::Hex;
using testing::Packet;
using testing::Text;
using testing::Wire;

// Raw deflate in one stored block.
Wire Stored(const Wire& data) {
  // The length is a 16-bit field followed by its complement, both low byte first, so data must
  // stay below 65536 bytes. For the 13 bytes of "inner packets" the block starts 01 0d 00 f2 ff,
  // where 01 marks a final stored block.
  const auto n = static_cast<uint16_t>(data.size());
  return Cat({{1, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(~n),
               static_cast<uint8_t>(~n >> 8)},
              data});
}

TEST(CompressedTest, AlgorithmsAndRefusals) {
  auto zip = testing::ReadAs<Compressed>(Packet(8, Cat({{CompressionZIP}, Stored(Text("inner packets"))})));
  ASSERT_NE(zip, nullptr);
  EXPECT_EQ(testing::All(*zip->Body), Text("inner packets"));
  // zlib around the same stored block; the Adler-32 of "abc" is 024d0127.
  auto zlib = testing::ReadAs<Compressed>(
      Packet(8, Cat({{CompressionZLIB}, Hex("7801"), Stored(Text("abc")), Hex("024d0127")})));
  ASSERT_NE(zlib, nullptr);
  EXPECT_EQ(testing::All(*zlib->Body), Text("abc"));
  EXPECT_EQ(testing::ParseError(Packet(8, Hex("00"))),
            "openpgp: unsupported feature: unknown compression algorithm: 0");
  // The zlib header is checked while the packet is parsed, so this error comes from the parse and
  // not from a later read of the body.
  EXPECT_EQ(testing::ParseError(Packet(8, Hex("02ffff"))), "openpgp: invalid data: zlib: invalid header");
  // A broken stream shows when the body is read.
  auto broken = testing::ReadAs<Compressed>(Packet(8, Hex("01ff")));
  ASSERT_NE(broken, nullptr);
  EXPECT_FALSE(streams::ReadAll(*broken->Body).ok());
}

TEST(LiteralDataTest, ParsesHeaderAndLeavesTheBody) {
  // 75 is a format byte other than 'b', so the data counts as not binary, and 00 is an empty name.
  // The four time bytes differ so that a wrong byte order would show.
  auto text = testing::ReadAs<LiteralData>(Packet(11, Cat({Hex("7500"), Hex("01020304"), Text("data")})));
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->IsBinary);
  EXPECT_EQ(text->FileName, "");
  EXPECT_FALSE(text->ForEyesOnly());
  EXPECT_EQ(text->Time, 0x01020304u);
  EXPECT_EQ(testing::All(*text->Body), Text("data"));
  auto console = testing::ReadAs<LiteralData>(Packet(11, Cat({Hex("6208"), Text("_CONSOLE"), Hex("00000000")})));
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(console->IsBinary);
  EXPECT_TRUE(console->ForEyesOnly());
  // The name length promises five bytes but one follows, so the header read fails before the time
  // is reached.
  EXPECT_EQ(testing::ParseError(Packet(11, Hex("620541"))), "unexpected EOF");
}

TEST(LiteralDataTest, SerializeCutsLongNames) {
  auto out = std::make_unique<streams::BufferWriter>();
  // Moving the unique_ptr leaves the BufferWriter at its address, so this pointer can still read
  // the bytes while w is alive.
  streams::BufferWriter* sink = out.get();
  const std::string name(300, 'n');
  auto w = SerializeLiteral(std::move(out), true, name, 7);
  ASSERT_TRUE(w.ok());
  // An Error converts to true on failure, hence ASSERT_FALSE for a write that must succeed.
  ASSERT_FALSE((*w)->Write(Text("content")));
  ASSERT_FALSE((*w)->Close());
  const Wire written(sink->bytes().begin(), sink->bytes().end());
  ASSERT_GT(written.size(), 5u);
  // cb is the tag byte for 11. e1 announces a chunk of 2 bytes, the format 'b' and the name length
  // ff; e7 then announces 128 bytes, the largest power of two that fits in the 255-byte name.
  EXPECT_EQ(Wire(written.begin(), written.begin() + 5), Hex("cbe162ff"  "e7"));
  auto parsed = testing::ReadAs<LiteralData>(written);
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->FileName, std::string(255, 'n'));
  EXPECT_EQ(parsed->Time, 7u);
  EXPECT_EQ(testing::All(*parsed->Body), Text("content"));
}

TEST(OpaqueSubpacketTest, ListsAndLengths) {
  base::Result<std::vector<OpaqueSubpacket>> zero = OpaqueSubpackets(Hex("00"));
  EXPECT_EQ(zero.error().Message(), "openpgp: invalid data: subpacket truncated");
  // The result carries a value next to its error, so has_value() holds although the list failed at
  // its first entry.
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->empty());

  // Two whole subpackets, aa of type 1 and bbcc of type 2, then one that claims 10 bytes and has
  // 1. The first two must survive the error.
  base::Result<std::vector<OpaqueSubpacket>> partial = OpaqueSubpackets(Hex("0201aa" "0302bbcc" "0a03"));
  EXPECT_EQ(partial.error().Message(), "openpgp: invalid data: subpacket truncated");
  ASSERT_EQ(partial->size(), 2u);
  EXPECT_EQ((*partial)[1].SubType, 2);
  EXPECT_EQ(Wire((*partial)[1].Contents.begin(), (*partial)[1].Contents.end()), Hex("bbcc"));

  // Sizes on both sides of each change of length form. The field holds the contents plus the type
  // byte: 190 gives 191 or bf, 191 gives 192 or c000, and 16319 gives 16320, which needs the
  // five-byte form ending in 3fc0.
  struct Case {
    size_t contents;
    const char* length_field;
  } cases[] = {{190, "bf"}, {191, "c000"}, {8382, "dfff"}, {16318, "feff"}, {16319, "ff00003fc0"}};
  for (const Case& c : cases) {
    OpaqueSubpacket sp{7, base::Bytes(c.contents, 1)};
    streams::BufferWriter w;
    ASSERT_FALSE(sp.Serialize(w));
    const Wire field = Hex(c.length_field);
    const Wire written(w.bytes().begin(), w.bytes().end());
    EXPECT_EQ(Wire(written.begin(), written.begin() + static_cast<ptrdiff_t>(field.size())), field) << c.contents;
    base::Result<std::vector<OpaqueSubpacket>> back = OpaqueSubpackets(written);
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].Contents.size(), c.contents);
  }
}

TEST(UserIdTest, BuildsAndSplitsIdentities) {
  auto full = NewUserId("Alice Doe", "work", "alice@example.com");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->Id, "Alice Doe (work) <alice@example.com>");
  // A character that delimits another part, or a NUL, makes NewUserId return null, since the
  // joined string could not be split back reliably.
  EXPECT_EQ(NewUserId("Alice <x>", "", ""), nullptr);
  EXPECT_EQ(NewUserId("Alice", "a)b", ""), nullptr);
  // The explicit length keeps the NUL inside the string; a plain literal would end at "a".
  EXPECT_EQ(NewUserId("Alice", "", std::string("a\0b", 3)), nullptr);
  auto only_email = NewUserId("", "", "a@b");
  ASSERT_NE(only_email, nullptr);
  EXPECT_EQ(only_email->Id, "<a@b>");

  // Splitting is lenient where building is strict: outer spaces are trimmed, an unclosed comment
  // or email runs to the end, and text between the comment and the email is dropped.
  struct Case {
    const char* id;
    const char* name;
    const char* comment;
    const char* email;
  } cases[] = {
      {"Alice Doe (work) <alice@example.com>", "Alice Doe", "work", "alice@example.com"},
      {"  Bob  ", "Bob", "", ""},
      {"Carol (unclosed", "Carol", "unclosed", ""},
      {"Dan (c) ignored <d@e>", "Dan", "c", "d@e"},
      {"<only@mail>", "", "", "only@mail"},
      {"Eve <unterminated", "Eve", "", "unterminated"},
  };
  for (const Case& c : cases) {
    UserIdParts parts = parseUserId(c.id);
    EXPECT_EQ(parts.name, c.name) << c.id;
    EXPECT_EQ(parts.comment, c.comment) << c.id;
    EXPECT_EQ(parts.email, c.email) << c.id;
  }

  auto parsed = testing::ReadAs<UserId>(Packet(13, Text("Alice Doe (work) <alice@example.com>")));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->Email, "alice@example.com");
  EXPECT_EQ(testing::Written(*parsed), Packet(13, Text("Alice Doe (work) <alice@example.com>")));
}

TEST(UserAttributeTest, ImageData) {
  const Wire header(16, 0x10);
  // Each length counts the type byte and the 16 header bytes. The first subpacket (17) therefore
  // has no image bytes and yields no image, the second (18) yields ab, and the third is of type 9,
  // not an image.
  const Wire attribute = Cat({{17, 1}, header, {18, 1}, header, {0xab}, {3, 9, 1, 2}});
  auto ua = testing::ReadAs<UserAttribute>(Packet(17, attribute));
  ASSERT_NE(ua, nullptr);
  ASSERT_EQ(ua->Contents.size(), 3u);
  std::vector<base::Bytes> images = ua->ImageData();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(Wire(images[0].begin(), images[0].end()), Hex("ab"));
  // Subpackets that gave no image must still be written back unchanged.
  EXPECT_EQ(testing::Written(*ua), Packet(17, attribute));
}

}  // namespace
}  // namespace packet
