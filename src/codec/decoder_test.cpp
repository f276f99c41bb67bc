// Entry points, inputs and outputs, limits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/time.h"
#include "codec/testing/bytes.h"

namespace codec {
namespace {

using testing::BytesReader;
using testing::DecodeHex;
using testing::WriteExtHandle;
using testing::EncodeHex;
using testing::FromHex;
using testing::Hex;

// Checks the codec against hand-written MessagePack bytes, comparing results, error texts and
// output exactly. Decoding runs through a Decoder on a span or a stream, or through DecodeHex,
// which gives the error text, empty on success; encoding runs through an Encoder or EncodeHex. The
// small records between the tests steer single paths: nesting, extension payloads, failing values,
// cycles and types that write themselves.
TEST(DecoderEntry, TargetsThatCannotBeDecodedInto) {
  MsgpackHandle h = WriteExtHandle();
  base::Bytes in = FromHex("c0 05");
  Decoder d(h, in.span());
  EXPECT_EQ(d.Decode(nullptr), base::Error());  // a nil into no target at all
  EXPECT_EQ(d.Decode(nullptr).Message(), "cannot decode into nil");
  int* none = nullptr;
  d.ResetBytes(in.span());
  EXPECT_EQ(d.Decode(none).Message(), "[pos 0]: cannot decode into non-pointer or nil pointer. Got: ptr, int*, <nil>");
}

struct Big {
  int64_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
  TARN_CODEC_RECORD(Big, TARN_CODEC_FIELD(a, "a"));
};
// The expected capacity in the next test divides by this size, so a changed layout has to fail
// here first.
static_assert(sizeof(Big) == 48);

TEST(DecoderLimits, AnnouncedLengthsAllocateOnlyUpToTheInitialLimit) {
  MsgpackHandle h = WriteExtHandle();
  base::List<Big> list;
  // dd announces 00 0f 42 40 = 1000000 elements, but two empty maps follow, so decoding stops with
  // EOF. Room was made for 262144 / 48 = 5461 records, not for the million announced.
  EXPECT_EQ(DecodeHex(h, "dd 00 0f 42 40 80 80", &list), "EOF");
  EXPECT_EQ(list.capacity(), 262144u / 48);
  h.MaxInitLen = 10;
  base::List<Big> bounded;
  EXPECT_EQ(DecodeHex(h, "dd 00 0f 42 40 80", &bounded), "EOF");
  EXPECT_EQ(bounded.capacity(), 10u);
  base::List<int> ints;
  // dc 00 0c announces 12 elements. MaxInitLen caps the first allocation and not the length, so
  // the list has to grow and keep all 12.
  EXPECT_EQ(DecodeHex(h, "dc 00 0c 01 02 03 04 05 06 07 08 09 0a 0b 0c", &ints), "");  // more than the limit
  EXPECT_EQ(ints.size(), 12u);
  EXPECT_EQ(ints[11], 12);
  // A byte string longer than the input fails before anything is allocated.
  base::Bytes b;
  EXPECT_EQ(DecodeHex(h, "c6 ff ff ff ff 01 02", &b), "unexpected EOF");
  BytesReader stream(FromHex("c6 ff ff ff ff 01 02"));
  Decoder d(h, &stream);
  EXPECT_EQ(d.Decode(&b).Message(), "unexpected EOF");
  Any any;
  // A map of 4294967295 entries with none following. Input that stops before a value begins gives
  // EOF; the byte strings above, cut in the middle, gave unexpected EOF.
  EXPECT_EQ(DecodeHex(h, "df ff ff ff ff", &any), "EOF");
}

struct Node {
  base::List<Node> kids;
  TARN_CODEC_RECORD(Node, TARN_CODEC_FIELD(kids, "k"));
};

TEST(DecoderLimits, NestingDepth) {
  MsgpackHandle h = WriteExtHandle();
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "91 ";
  deep += "00";
  Any any;
  // Each 91 opens a one-element array, so byte n opens level n and the 513th header is the first
  // one too deep.
  EXPECT_EQ(DecodeHex(h, deep, &any), "[pos 513]: nesting deeper than 512 levels");
  std::string ok;
  for (int i = 0; i < 500; ++i) ok += "91 ";
  EXPECT_EQ(DecodeHex(h, ok + "00", &any), "");

  std::string nodes;
  for (int i = 0; i < 2000; ++i) nodes += "81 a1 6b 91 ";
  Node n;
  // One node is two levels, the map and the list under k, in 4 bytes. 512 levels are 256 nodes or
  // 1024 bytes, so the map header at byte 1025 is the first too deep.
  EXPECT_EQ(DecodeHex(h, nodes + "80", &n).substr(0, 32), "[pos 1025]: nesting deeper than ");

  // Skipped and captured values may nest without limit: skipping keeps no stack.
  base::Map<std::string, Raw> raw;
  EXPECT_EQ(DecodeHex(h, "81 a1 7a " + deep, &raw), "");
  EXPECT_EQ(raw["z"].size(), 2001u);
}

// A record whose any value may hold another Box as an extension; the
// converter reads the payload as the plain record, with the same handle, so
// payloads nest inside payloads.
struct BoxBody {
  Any v;
  TARN_CODEC_RECORD(BoxBody, TARN_CODEC_FIELD(v, "v"));
};
struct Box {
  BoxBody body;
  TARN_CODEC_RECORD(Box, TARN_CODEC_EMBED(body));
};

class BoxExt : public Ext {
 public:
  explicit BoxExt(const MsgpackHandle* h) : h_(h) {}
  base::Error ReadExt(TargetRef target, std::span<const uint8_t> data) const override {
    Decoder d(*h_, data);
    // The target is body, whose type has no extension registered, so the payload is read as a
    // plain map. The cast relies on this converter being registered for Box and no other type.
    return d.Decode(&static_cast<Box*>(target.target)->body);
  }
  base::Result<base::Bytes> WriteExt(ValueRef) const override { return base::NewError("unused"); }
  base::Result<Any> ConvertExt(ValueRef) const override { return base::NewError("unused"); }
  base::Error UpdateExt(TargetRef, const Any&) const override { return base::NewError("unused"); }

 private:
  const MsgpackHandle* h_;
};

TEST(DecoderLimits, NestingThroughExtensionPayloads) {
  MsgpackHandle h = WriteExtHandle();
  ASSERT_EQ(h.SetExt<Box>(9, std::make_shared<BoxExt>(&h)), base::Error());
  base::Bytes value = FromHex("80");
  // Builds from the inside out: each round wraps the value in a one-entry map under v, then in a
  // c9 extension with a 4-byte big-endian length and tag 9. The first round gives c9 00 00 00 04
  // 09 81 a1 76 80.
  for (int i = 0; i < 20000; ++i) {
    base::Bytes payload = FromHex("81 a1 76");
    payload.Append(value);
    value = FromHex("c9");
    for (int shift = 24; shift >= 0; shift -= 8) value.push_back(static_cast<uint8_t>(payload.size() >> shift));
    value.push_back(9);
    value.Append(payload);
  }
  Decoder d(h, value.span());
  Any any;
  // Each payload gets a Decoder of its own, so the limit holds only if the depth carries over from
  // one to the next. Position 1 is counted within a payload, just after its map header.
  EXPECT_EQ(d.Decode(&any).Message(), "[pos 1]: nesting deeper than 512 levels");
  // The count is back to zero: a shallow value decodes after the failure.
  base::Bytes shallow = FromHex("91 91 00");
  Decoder again(h, shallow.span());
  EXPECT_EQ(again.Decode(&any), base::Error());
}

TEST(DecoderStreams, SuccessiveValuesAndNothingBeyond) {
  MsgpackHandle h = WriteExtHandle();
  BytesReader stream(FromHex("92 01 a3 61 62 63 cd 01 00 ff"), 1);
  Decoder d(h, &stream);
  base::List<Any> first;
  ASSERT_EQ(d.Decode(&first), base::Error());
  // 92 01 a3 61 62 63 is 6 bytes. Reading ahead would take bytes that belong to the next user of
  // the stream.
  EXPECT_EQ(stream.taken(), 6u);
  int second = 0;
  ASSERT_EQ(d.Decode(&second), base::Error());
  EXPECT_EQ(second, 256);
  EXPECT_EQ(stream.taken(), 9u);
  int third = 0;
  ASSERT_EQ(d.Decode(&third), base::Error());
  EXPECT_EQ(third, -1);
  EXPECT_EQ(d.Decode(&third), base::EndOfStream());
}

TEST(DecoderStreams, ReaderErrorsAreReturnedAsTheyAre) {
  struct Failing : Reader {
    size_t Read(std::span<uint8_t>, base::Error& err) override {
      err = base::NewError("pipe broke");
      return 0;
    }
  } failing;
  Decoder d(WriteExtHandle(), &failing);
  int v;
  EXPECT_EQ(d.Decode(&v).Message(), "pipe broke");
}

TEST(RawValues, CompleteEncodingOfOneValue) {
  MsgpackHandle h = WriteExtHandle();
  base::Bytes in = FromHex("93 c0 82 a1 61 92 01 02 a1 62 d4 01 02 05 ff");
  Decoder d(h, in.span());
  base::List<Raw> parts;
  ASSERT_EQ(d.Decode(&parts), base::Error());
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(Hex(parts[0]), "c0");
  EXPECT_EQ(Hex(parts[1]), "82 a1 61 92 01 02 a1 62 d4 01 02");
  EXPECT_EQ(Hex(parts[2]), "05");
  EXPECT_EQ(EncodeHex(h, parts), "93 c0 82 a1 61 92 01 02 a1 62 d4 01 02 05");
  std::span<const uint8_t> next = d.nextValueBytes();
  EXPECT_EQ(Hex(next), "ff");
  EXPECT_EQ(EncodeHex(h, parts[1]), "82 a1 61 92 01 02 a1 62 d4 01 02");  // as it is, at the top level too
  EXPECT_EQ(EncodeHex(h, Raw()), "c0");
}

TEST(EncoderOutput, ByteListsAreWrittenFromOffsetZero) {
  MsgpackHandle h = WriteExtHandle();
  // The 100 old bytes must be gone after the first Encode: the list is overwritten from the front
  // and cut to what was written.
  base::Bytes out(100, 0xee);
  Encoder e(h, &out);
  ASSERT_EQ(e.Encode(1), base::Error());
  EXPECT_EQ(Hex(out), "01");
  ASSERT_EQ(e.Encode(std::string("ab")), base::Error());
  EXPECT_EQ(Hex(out), "01 a2 61 62");  // successive values follow each other
  ASSERT_EQ(e.Encode(std::vector<int>{1, 2}), base::Error());
  EXPECT_EQ(Hex(out), "01 a2 61 62 92 01 02");
}

struct Zoned {
  base::Time t = base::Time::FromUnix(0).InFixedZone(30);
  TARN_CODEC_RECORD(Zoned, TARN_CODEC_FIELD(t, "t"));
};

TEST(EncoderOutput, AFailedEncodeKeepsWhatEarlierEncodesWrote) {
  MsgpackHandle h = WriteExtHandle();
  base::Bytes out;
  Encoder e(h, &out);
  ASSERT_EQ(e.Encode(7), base::Error());
  // By the time the field fails, the map header 81 and the name a1 74 have been written; the check
  // on out shows that they were taken back.
  EXPECT_EQ(e.Encode(Zoned{}).Message(), "Time.MarshalBinary: zone offset has fractional minute");
  EXPECT_EQ(Hex(out), "07");
}

TEST(EncoderOutput, Streams) {
  struct Short : Writer {
    std::string got;
    size_t Write(std::span<const uint8_t> data, base::Error&) override {
      got += testing::Hex(data) + "|";
      // Accepts at most 2 bytes a call: 01 passes whole, while 1000 is cd 03 e8 and comes back one
      // short.
      return data.size() > 2 ? 2 : data.size();
    }
  } sink;
  Encoder e(WriteExtHandle(), &sink);
  ASSERT_EQ(e.Encode(1), base::Error());
  EXPECT_EQ(sink.got, "01|");
  EXPECT_EQ(e.Encode(1000).Message(), "incorrect num bytes written. Expecting: 3, Wrote: 2");
}

struct Loop {
  int64_t v = 0;
  std::shared_ptr<Loop> next;
  TARN_CODEC_RECORD(Loop, TARN_CODEC_FIELD(v, "v"), TARN_CODEC_FIELD(next, "n"));
};

TEST(EncoderOutput, CircularReferences) {
  MsgpackHandle h = WriteExtHandle();
  h.CheckCircularRef = true;
  auto a = std::make_shared<Loop>();
  a->next = std::make_shared<Loop>();
  EXPECT_EQ(EncodeHex(h, *a), "82 a1 6e 82 a1 6e c0 a1 76 00 a1 76 00");
  a->next->next = a;
  // The top record comes by reference and is not entered. The pointers lead to the second record,
  // to a, and to the second record again, where the cycle shows.
  EXPECT_EQ(EncodeHex(h, *a).substr(0, 33), "error: circular reference found: ");
  // The two records own each other at this point, so the link is cut to let them be freed.
  a->next->next = nullptr;
}

// Writes itself as a two-element array.
struct Pair {
  int64_t first = 0;
  std::string second;
  void CodecEncodeSelf(Encoder& e) const {
    e.EncodeArrayStart(2);
    e.MustEncode(first);
    e.MustEncode(second);
  }
  void CodecDecodeSelf(Decoder& d) {
    if (d.ReadArrayStart() != 2) d.Failf("pair: want 2 elements");
    d.MustDecode(&first);
    d.MustDecode(&second);
  }
};

TEST(SelfCoding, TypesThatWriteAndReadThemselves) {
  MsgpackHandle h = WriteExtHandle();
  base::List<Pair> pairs{Pair{1, "a"}};
  EXPECT_EQ(EncodeHex(h, pairs), "91 92 01 a1 61");
  base::List<Pair> back;
  ASSERT_EQ(DecodeHex(h, "91 92 05 a1 62", &back), "");
  EXPECT_EQ(back[0].first, 5);
  EXPECT_EQ(back[0].second, "b");
  EXPECT_EQ(DecodeHex(h, "91 93 05 a1 62 00", &back), "[pos 2]: pair: want 2 elements");
}

// Declares its fields and hands its own coding back to them, as generated
// records do.
struct Selfish {
  int64_t n = 0;
  std::string s;
  base::Bytes raw;
  TARN_CODEC_RECORD(Selfish, TARN_CODEC_FIELD(n, "n"), TARN_CODEC_FIELD(s, "s", kOmitEmpty),
                    TARN_CODEC_FIELD(raw, "raw"));
  // Calling MustEncode(*this) here would come straight back to this method, as self-encoding is
  // the first rule tried.
  void CodecEncodeSelf(Encoder& e) const { EncodeRecordFields(e, *this); }
  void CodecDecodeSelf(Decoder& d) { DecodeRecordFields(d, *this); }
};

TEST(SelfCoding, RecordsThatHandTheirCodingToTheirFields) {
  MsgpackHandle h = WriteExtHandle();
  EXPECT_EQ(EncodeHex(h, Selfish{7, "", base::Bytes::FromString("x")}), "82 a1 6e 07 a3 72 61 77 c4 01 78");
  Selfish back;
  ASSERT_EQ(DecodeHex(h, "83 a1 73 a1 62 a1 6e 05 a3 72 61 77 c4 00", &back), "");
  EXPECT_EQ(back.n, 5);
  EXPECT_EQ(back.s, "b");
  EXPECT_TRUE(back.raw.empty());
  EXPECT_FALSE(back.raw.is_null());
  EXPECT_EQ(DecodeHex(h, "07", &back), "only encoded map or array can be decoded into a struct");
}

}  // namespace
}  // namespace codec
