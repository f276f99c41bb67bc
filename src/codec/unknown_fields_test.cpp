#include <gtest/gtest.h>

#include <string>

#include "codec/testing/bytes.h"

namespace codec {
namespace {

using testing::DecodeHex;
using testing::EncodeHex;
using testing::FromHex;
using testing::Hex;

MsgpackHandle KeepingHandle() {
  MsgpackHandle h;
  h.WriteExt = true;
  h.Canonical = true;
  h.EncodeUnknownFields = true;
  h.DecodeUnknownFields = true;
  return h;
}

struct OnlyA {
  int64_t a = 0;
  UnknownFieldSetHandler unknown;
  TARN_CODEC_RECORD(OnlyA, TARN_CODEC_FIELD(a, "a"), TARN_CODEC_EMBED(unknown));
};

struct OnlyB {
  int64_t b = 0;
  std::string e;
  UnknownFieldSetHandler unknown;
  TARN_CODEC_RECORD(OnlyB, TARN_CODEC_FIELD(b, "b"), TARN_CODEC_FIELD(e, "e", kOmitEmpty),
                    TARN_CODEC_EMBED(unknown));
};

TEST(UnknownFields, SurviveDecodeThenEncodeByteForByte) {
  MsgpackHandle h = KeepingHandle();
  const char* inputs[] = {
      "82 a1 61 01 a2 7a 7a 92 01 02",                          // {"a": 1, "zz": [1, 2]}
      "83 a1 41 c0 a1 61 02 a1 62 d7 05 01 02 03 04 05 06 07 08",  // "A" nil, "b" an extension
      "82 a1 61 03 a1 62 85 a1 71 cb 3f f8 00 00 00 00 00 00 a1 72 c4 01 ff a1 73 80 a1 74 90 a1 75 a0",
  };
  for (const char* hex : inputs) {
    OnlyA r;
    ASSERT_EQ(DecodeHex(h, hex, &r), "") << hex;
    EXPECT_EQ(EncodeHex(h, r), Hex(FromHex(hex))) << hex;
  }
}

TEST(UnknownFields, KeptAsTheCompleteEncodingOfEachValue) {
  MsgpackHandle h = KeepingHandle();
  OnlyA r;
  ASSERT_EQ(DecodeHex(h, "82 a1 61 01 a2 7a 7a 92 01 02", &r), "");
  const UnknownFieldSet& set = r.unknown.CodecGetUnknownFields();
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(Hex(*set.Find("zz")), "92 01 02");
}

TEST(UnknownFields, MergedInNameOrderCapitalsFirst) {
  MsgpackHandle h = KeepingHandle();
  OnlyB r;
  ASSERT_EQ(DecodeHex(h, "82 a1 61 02 a1 42 c0", &r), "");  // keeps "a" and "B"
  r.b = 1;
  EXPECT_EQ(EncodeHex(h, r), "83 a1 42 c0 a1 61 02 a1 62 01");
}

TEST(UnknownFields, DuplicateNames) {
  MsgpackHandle h = KeepingHandle();
  OnlyB r;
  EXPECT_EQ(DecodeHex(h, "82 a1 7a 01 a1 7a 02", &r), "Duplicate unknown field with name \"z\"");
  // A known key named twice is read twice; the later value wins.
  EXPECT_EQ(DecodeHex(h, "82 a1 62 01 a1 62 02", &r), "");
  EXPECT_EQ(r.b, 2);

  // Kept unknown fields named like known ones: a failure where the known field
  // is written, its replacement where the known field is left out as empty.
  OnlyA keeper;
  ASSERT_EQ(DecodeHex(h, "82 a1 62 07 a1 65 a1 78", &keeper), "");  // keeps "b" and "e"
  UnknownFieldSet set = keeper.unknown.CodecGetUnknownFields();
  OnlyB clash;
  clash.unknown.CodecSetUnknownFields(set);
  EXPECT_EQ(EncodeHex(h, clash), "error: Duplicate field with name \"b\"");
  UnknownFieldSet only_e;
  ASSERT_EQ(only_e.add("e", FromHex("a1 78")), base::Error());
  clash.unknown.CodecSetUnknownFields(only_e);
  EXPECT_EQ(EncodeHex(h, clash), "82 a1 62 00 a1 65 a1 78");
}

// Names that are not UTF-8, and names that a text encoding would write alike,
// are kept and written back byte for byte: none merges with another, so a
// later decode neither fails nor drops one.
TEST(UnknownFields, NamesThatWouldCollideAsTextStayApart) {
  struct Case {
    const char* what;
    std::string first, second;  // in ascending byte order
  };
  const Case cases[] = {
      {"two lone lead bytes", "\xc7", "\xdf"},
      {"the replacement character and an invalid byte", "\xef\xbf\xbd", "\xff"},
      {"a cut sequence and two invalid bytes", "x\xe2\x82", "x\xff\xfe"},
      {"an overlong form and two invalid bytes", "\xc0\xaf", "\xfe\xff"},
  };
  JsonHandle json;
  json.Canonical = json.EncodeUnknownFields = json.DecodeUnknownFields = true;
  MsgpackHandle msgpack = KeepingHandle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnknownFieldSet set;
    ASSERT_EQ(set.add(c.first, base::Bytes::FromString("1")), base::Error());
    ASSERT_EQ(set.add(c.second, base::Bytes::FromString("2")), base::Error());
    const std::string text = "{\"a\":0,\"" + c.first + "\":1,\"" + c.second + "\":2}";

    OnlyA from_json;
    base::Bytes in = base::Bytes::FromString(text);
    Decoder d(json, in.span());
    ASSERT_EQ(d.Decode(&from_json), base::Error());
    EXPECT_EQ(from_json.unknown.CodecGetUnknownFields(), set);
    base::Result<base::Bytes> again = testing::EncodeToBytes(json, from_json);
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(again->str(), text);

    // The same set kept from the binary form ("1" and "2" are values in both
    // forms): written as either form, it reads back whole.
    OnlyA from_msgpack;
    from_msgpack.unknown.CodecSetUnknownFields(set);
    base::Result<base::Bytes> as_json = testing::EncodeToBytes(json, from_msgpack);
    ASSERT_TRUE(as_json.ok()) << as_json.error().Message();
    EXPECT_EQ(as_json->str(), text);
    base::Result<base::Bytes> as_msgpack = testing::EncodeToBytes(msgpack, from_msgpack);
    ASSERT_TRUE(as_msgpack.ok()) << as_msgpack.error().Message();
    OnlyA back;
    Decoder m(msgpack, as_msgpack->span());
    ASSERT_EQ(m.Decode(&back), base::Error());
    EXPECT_EQ(back.unknown.CodecGetUnknownFields(), set);
  }
}

TEST(UnknownFields, EmptyMapKeepsTheRecordAsItIs) {
  MsgpackHandle h = KeepingHandle();
  OnlyA r;
  ASSERT_EQ(DecodeHex(h, "82 a1 61 01 a1 7a 02", &r), "");
  ASSERT_EQ(DecodeHex(h, "80", &r), "");
  EXPECT_EQ(r.a, 1);
  EXPECT_EQ(r.unknown.CodecGetUnknownFields().size(), 1u);
  ASSERT_EQ(DecodeHex(h, "81 a1 61 05", &r), "");  // every key known: the set is emptied
  EXPECT_TRUE(r.unknown.CodecGetUnknownFields().empty());
  ASSERT_EQ(DecodeHex(h, "81 a1 7a 02", &r), "");
  ASSERT_EQ(DecodeHex(h, "c0", &r), "");  // nil: the zero record, kept fields gone
  EXPECT_TRUE(r.unknown.CodecGetUnknownFields().empty());
}

TEST(UnknownFields, OnlyWithTheOptionsAndOnlyInMapForm) {
  MsgpackHandle off;
  off.WriteExt = true;
  OnlyA r;
  ASSERT_EQ(DecodeHex(off, "82 a1 61 01 a1 7a 02", &r), "");
  EXPECT_TRUE(r.unknown.CodecGetUnknownFields().empty());

  MsgpackHandle h = KeepingHandle();
  ASSERT_EQ(DecodeHex(h, "82 a1 61 01 a1 7a 02", &r), "");
  EXPECT_EQ(EncodeHex(off, r), "81 a1 61 01");  // kept, but not written without the option
  EXPECT_EQ(DecodeHex(h, "91 01", &r), "can use UnknownFieldHandler only when decoding into a map");
  h.StructToArray = true;
  EXPECT_EQ(EncodeHex(h, OnlyA{}), "error: can use UnknownFieldHandler only when encoding into a map");
}

// The holder, embedded in a record that is itself embedded, serves the outer one.
struct Outer {
  std::string name;
  OnlyA inner;
  TARN_CODEC_RECORD(Outer, TARN_CODEC_FIELD(name, "n"), TARN_CODEC_EMBED(inner));
};

TEST(UnknownFields, PromotedThroughAnEmbeddedRecord) {
  static_assert(RecordInfo<Outer>::kKeepsUnknown);
  MsgpackHandle h = KeepingHandle();
  Outer o;
  ASSERT_EQ(DecodeHex(h, "83 a1 61 01 a1 6e a1 78 a1 7a c3", &o), "");
  EXPECT_EQ(o.inner.a, 1);
  EXPECT_EQ(EncodeHex(h, o), "83 a1 61 01 a1 6e a1 78 a1 7a c3");
}

TEST(UnknownFields, FromAStreamToo) {
  MsgpackHandle h = KeepingHandle();
  testing::BytesReader stream(FromHex("82 a1 61 01 a2 7a 7a 92 01 a1 78"), 1);
  Decoder d(h, &stream);
  OnlyA r;
  ASSERT_EQ(d.Decode(&r), base::Error());
  EXPECT_EQ(Hex(*r.unknown.CodecGetUnknownFields().Find("zz")), "92 01 a1 78");
}

}  // namespace
}  // namespace codec
