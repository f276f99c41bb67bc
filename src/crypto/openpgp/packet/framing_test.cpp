/*
 * Pins the framing functions to exact bytes, in both directions where there is a writer. Inputs
 * are short hex strings turned into streams, and several carry extra bytes after the body to show
 * that a reader stops where it should. Truncated input is checked apart from input that ends
 * between packets, because callers tell a finished stream from a damaged one by that difference.
 */
#include "crypto/openpgp/packet/framing.h"

#include <gtest/gtest.h>

#include "crypto/openpgp/errors/kinds.h"
#include "crypto/openpgp/packet/testing/wire.h"

namespace packet {
namespace {

using testing::Hex;
using testing::Source;
using testing::Wire;

TEST(ReadHeaderTest, EndsBetweenPacketsAndInsideThem) {
  EXPECT_EQ(readHeader(Source({})).error(), base::EndOfStream());
  // One tag byte is enough to make the end unexpected: cb still needs a new-format length, and 89
  // needs two old-format length bytes.
  EXPECT_TRUE(streams::IsUnexpectedEnd(readHeader(Source(Hex("cb"))).error()));
  EXPECT_TRUE(streams::IsUnexpectedEnd(readHeader(Source(Hex("89"))).error()));
  base::Result<Header> no_msb = readHeader(Source(Hex("05")));
  ASSERT_TRUE(base::isType<openpgp::errors::StructuralError>(no_msb.error()));
  EXPECT_EQ(no_msb.error().Message(), "openpgp: invalid data: tag byte does not have MSB set");
}

TEST(ReadHeaderTest, OldAndNewFormats) {
  // In the three-chunk case, e1 announces 2 bytes (61 62), e0 announces 1 (63) and 00 ends the
  // body, so the trailing ff must stay unread.
  struct Case {
    const char* input;
    uint8_t tag;
    int64_t length;
    const char* body;  // what the body reader gives up to its end
  } cases[] = {
      {"8803616263ff", 2, 3, "616263"},                    // old, one length byte
      {"890003616263", 2, 3, "616263"},                    // old, two length bytes
      {"8a00000002aabbcc", 2, 2, "aabb"},                  // old, four length bytes
      {"a3616263", 8, -1, "616263"},                       // old, to the end of the input
      {"cd03616263ff", 13, 3, "616263"},                   // new, one length byte
      {"cdc000" "", 13, 192, nullptr},                     // new, two length bytes
      {"cdff0000000161", 13, 1, "61"},                     // new, four length bytes
      {"cbe16162e06300ff", 11, -1, "616263"},              // partial chunks 2, 1, 0
      {"c2e1616202636400", 2, -1, "61626364"},             // partial on a signature tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    base::Result<Header> h = readHeader(Source(Hex(c.input)));
    ASSERT_TRUE(h.ok()) << h.error().Message();
    EXPECT_EQ(h->tag, c.tag);
    EXPECT_EQ(h->length, c.length);
    // The 192-byte case supplies a header and no body, so reading its contents would fail.
    if (c.body != nullptr) {
      EXPECT_EQ(testing::All(*h->contents), Hex(c.body));
    }
  }
}

TEST(ReadHeaderTest, TruncatedBodiesAreUnexpectedEnds) {
  // These stop within a fixed body, within a chunk, before the next length, right after a chunk's
  // length, and within an old-format body. The header itself parses each time; the shortage shows
  // only when the body is read.
  for (const char* input : {"c3056162", "cbe161", "cbe16162", "cbe16162e1", "880561"}) {
    SCOPED_TRACE(input);
    base::Result<Header> h = readHeader(Source(Hex(input)));
    ASSERT_TRUE(h.ok());
    base::Result<base::Bytes> all = streams::ReadAll(*h->contents);
    EXPECT_TRUE(streams::IsUnexpectedEnd(all.error())) << all.error().Message();
  }
}

TEST(SerializeHeaderTest, LengthForms) {
  // The values sit on both sides of each change of form: 191 and 192 for one to two length bytes,
  // 8383 and 8384 for two to five.
  struct Case {
    int64_t length;
    const char* header;
  } cases[] = {
      {0, "c200"}, {191, "c2bf"}, {192, "c2c000"}, {8383, "c2dfff"}, {8384, "c2ff000020c0"},
  };
  for (const Case& c : cases) {
    streams::BufferWriter w;
    ASSERT_FALSE(serializeHeader(w, 2, c.length));
    EXPECT_EQ(Wire(w.bytes().begin(), w.bytes().end()), Hex(c.header)) << c.length;
    // And the length reads back.
    Wire packet = Hex(c.header);
    base::Result<Header> h = readHeader(Source(packet));
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->length, c.length);
  }
}

TEST(StreamHeaderTest, ChunksInPowersOfTwoAndReadsBack) {
  auto out = std::make_unique<streams::BufferWriter>();
  // Ownership of the buffer moves into the stream writer, so this pointer stays valid only as long
  // as `w` does.
  streams::BufferWriter* sink = out.get();
  base::Result<std::unique_ptr<streams::WriteCloser>> w = serializeStreamHeader(std::move(out), 11);
  ASSERT_TRUE(w.ok());
  Wire body(20000);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  ASSERT_FALSE((*w)->Write(body));
  // A second, small write shows that chunks are not merged across calls: its 5 bytes go out as 4
  // and 1.
  ASSERT_FALSE((*w)->Write(Hex("0102030405")));
  ASSERT_FALSE((*w)->Close());

  const Wire written(sink->bytes().begin(), sink->bytes().end());
  std::vector<uint8_t> length_bytes;
  // Starts after the tag byte and hops from one length byte to the next. A nonzero byte is skipped
  // together with its 1 << (b & 0x1F) bytes of data, while the closing zero has none.
  size_t at = 1;
  EXPECT_EQ(written[0], 0xCB);
  while (at < written.size()) {
    const uint8_t b = written[at];
    length_bytes.push_back(b);
    at += 1 + (b == 0 ? 0 : size_t{1} << (b & 0x1F));
  }
  // ee, eb, ea, e9 and e5 cover the 20000 bytes, e2 and e0 the last five, and 00 closes the body.
  EXPECT_EQ(length_bytes, Hex("eeebeae9e5e2e000"));

  base::Result<Header> h = readHeader(Source(written));
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->length, -1);
  Wire expected = body;
  for (uint8_t b : Hex("0102030405")) expected.push_back(b);
  EXPECT_EQ(testing::All(*h->contents), expected);
}

TEST(BodyReaderTest, DefiniteBodyEndsAtItsLength) {
  auto input = Source(Hex("c2026162c30163"));
  base::Result<Header> first = readHeader(input);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(testing::All(*first->contents), Hex("6162"));
  uint8_t more[1];
  // Reading past the end must repeat the end, not take the c3 that starts the second packet.
  EXPECT_EQ(first->contents->Read(more).error(), base::EndOfStream());
  base::Result<Header> second = readHeader(input);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->tag, 3);
}

TEST(ConsumeAllTest, CountsWhatItDrops) {
  // 3000 bytes exceed the 1024-byte buffer in consumeAll, so the count has to add up over several
  // reads.
  streams::BytesReader r(Wire(3000, 1));
  base::Result<int64_t> n = consumeAll(r);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 3000);
}

TEST(MPITest, ReadsAsDeclaredAndWritesBack) {
  // The declared length alone decides how much is read: 17 bits take 3 bytes, even when they are
  // all zero.
  struct Case {
    const char* wire;
    uint16_t bits;
    const char* bytes;
  } cases[] = {
      {"0000", 0, ""},
      {"00090001", 9, "0001"},  // the bytes are not compared with the length
      {"0008ff", 8, "ff"},
      {"0011000000", 17, "000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    streams::BytesReader r(Hex(c.wire));
    base::Result<parsedMPI> mpi = readMPI(r);
    ASSERT_TRUE(mpi.ok());
    EXPECT_EQ(mpi->bitLength, c.bits);
    EXPECT_EQ(Wire(mpi->bytes.begin(), mpi->bytes.end()), Hex(c.bytes));
    streams::BufferWriter w;
    ASSERT_FALSE(writeMPI(w, mpi->bitLength, mpi->bytes));
    EXPECT_EQ(Wire(w.bytes().begin(), w.bytes().end()), Hex(c.wire));
  }
  // 0010 declares 16 bits, so two bytes are due and one is there.
  streams::BytesReader truncated(Hex("001001"));
  EXPECT_TRUE(streams::IsUnexpectedEnd(readMPI(truncated).error()));
  // An integer is expected here, so even empty input is an unexpected end, unlike in readHeader.
  streams::BytesReader empty(Wire{});
  EXPECT_TRUE(streams::IsUnexpectedEnd(readMPI(empty).error()));
}

TEST(MPITest, BigIntegersAreMinimal) {
  // FromBig derives the length from the value, where readMPI keeps the declared one. Zero
  // therefore has no bytes at all, and 0x1ff has 9 bits in two bytes.
  parsedMPI zero = FromBig(bigint::Int(0));
  EXPECT_EQ(zero.bitLength, 0);
  EXPECT_TRUE(zero.bytes.empty());
  parsedMPI v = FromBig(bigint::Int(0x1ff));
  EXPECT_EQ(v.bitLength, 9);
  EXPECT_EQ(Wire(v.bytes.begin(), v.bytes.end()), Hex("01ff"));
  streams::BufferWriter w;
  ASSERT_FALSE(writeBig(w, bigint::Int(0x1ff)));
  EXPECT_EQ(Wire(w.bytes().begin(), w.bytes().end()), Hex("000901ff"));
}

}  // namespace
}  // namespace packet
