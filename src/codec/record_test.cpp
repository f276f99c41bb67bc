#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "codec/testing/bytes.h"

namespace codec {
namespace {

using testing::DecodeHex;
using testing::WriteExtHandle;
using testing::EncodeHex;
using testing::Hex;

// Declared out of name order; travels in byte order of the wire names.
struct PublicKey {
  std::string KID = "k";
  bool isSibkey = false;
  std::string PGPFingerprint;
  int64_t cTime = 0;
  std::string deviceID;

  TARN_CODEC_RECORD(PublicKey,
                    TARN_CODEC_FIELD(isSibkey, "isSibkey"),
                    TARN_CODEC_FIELD(deviceID, "deviceID"),
                    TARN_CODEC_FIELD(cTime, "cTime"),
                    TARN_CODEC_FIELD(PGPFingerprint, "PGPFingerprint"),
                    TARN_CODEC_FIELD(KID, "KID"));
};

TEST(Record, MapEntriesInAscendingByteOrderOfNames) {
  EXPECT_EQ(RecordInfo<PublicKey>::kSortedNames,
            (std::array<std::string_view, 5>{"KID", "PGPFingerprint", "cTime", "deviceID", "isSibkey"}));
  MsgpackHandle h = WriteExtHandle();
  EXPECT_EQ(EncodeHex(h, PublicKey{}),
            "85 a3 4b 49 44 a1 6b ae 50 47 50 46 69 6e 67 65 72 70 72 69 6e 74 a0 a5 63 54 69 6d 65 00 "
            "a8 64 65 76 69 63 65 49 44 a0 a8 69 73 53 69 62 6b 65 79 c2");
}

TEST(Record, ReadFromAnyOrderSkippingUnknownKeys) {
  MsgpackHandle h = WriteExtHandle();
  PublicKey k;
  // {"isSibkey": true, "zz": [1, {"a": 2}], "KID": "x"}
  EXPECT_EQ(DecodeHex(h, "83 a8 69 73 53 69 62 6b 65 79 c3 a2 7a 7a 92 01 81 a1 61 02 a3 4b 49 44 a1 78", &k), "");
  EXPECT_TRUE(k.isSibkey);
  EXPECT_EQ(k.KID, "x");
}

struct UnknownKeeper {
  int64_t n = 0;
  codec::UnknownFieldSetHandler unknown;
  TARN_CODEC_RECORD(UnknownKeeper, TARN_CODEC_FIELD(n, "n"), TARN_CODEC_EMBED(unknown));
};

struct Omit {
  bool b = false;
  int32_t i = 0;
  double f = 0;
  std::string s;
  base::Bytes bytes;
  base::List<int> list;
  base::Map<std::string, int> map;
  std::optional<int> opt;
  Any any;
  std::array<uint8_t, 4> fixed{};
  std::array<uint8_t, 0> none{};
  UnknownKeeper plain;
  UnknownKeeper checked;

  TARN_CODEC_RECORD(Omit,
                    TARN_CODEC_FIELD(b, "b", kOmitEmpty),
                    TARN_CODEC_FIELD(i, "i", kOmitEmpty),
                    TARN_CODEC_FIELD(f, "f", kOmitEmpty),
                    TARN_CODEC_FIELD(s, "s", kOmitEmpty),
                    TARN_CODEC_FIELD(bytes, "y", kOmitEmpty),
                    TARN_CODEC_FIELD(list, "l", kOmitEmpty),
                    TARN_CODEC_FIELD(map, "m", kOmitEmpty),
                    TARN_CODEC_FIELD(opt, "o", kOmitEmpty),
                    TARN_CODEC_FIELD(any, "a", kOmitEmpty),
                    TARN_CODEC_FIELD(fixed, "x", kOmitEmpty),
                    TARN_CODEC_FIELD(none, "z", kOmitEmpty),
                    TARN_CODEC_FIELD(plain, "p", kOmitEmpty),
                    TARN_CODEC_FIELD(checked, "c", kOmitEmpty | kOmitEmptyCheckStruct));
};

TEST(Record, OmitEmpty) {
  MsgpackHandle h = WriteExtHandle();
  // A fixed-size array of non-zero length and a record without the check are
  // always written; everything else that is empty is left out.
  EXPECT_EQ(EncodeHex(h, Omit{}), "82 a1 70 81 a1 6e 00 a1 78 c4 04 00 00 00 00");

  Omit o;
  o.f = -0.0;
  o.bytes = base::Bytes::Empty();
  o.list = base::List<int>::Empty();
  o.opt = 0;
  o.any = Any(0);
  o.checked.n = 1;
  EXPECT_EQ(EncodeHex(h, o),
            "85 a1 61 00 a1 63 81 a1 6e 01 a1 6f 00 a1 70 81 a1 6e 00 a1 78 c4 04 00 00 00 00");

  Omit nan;
  nan.f = std::nan("");
  EXPECT_EQ(EncodeHex(h, nan).substr(0, 11), "83 a1 66 cb");
}

TEST(Record, OmitEmptyCheckStructCountsKeptUnknownFields) {
  MsgpackHandle h = WriteExtHandle();
  h.DecodeUnknownFields = h.EncodeUnknownFields = true;
  Omit o;
  // {"c": {"q": 1}}: the kept field makes the record non-empty.
  EXPECT_EQ(DecodeHex(h, "81 a1 63 81 a1 71 01", &o), "");
  EXPECT_EQ(EncodeHex(h, o), "83 a1 63 82 a1 6e 00 a1 71 01 a1 70 81 a1 6e 00 a1 78 c4 04 00 00 00 00");
}

struct AllOmitted {
  int a = 0;
  std::string b;
  TARN_CODEC_RECORD(AllOmitted, TARN_CODEC_OPTIONS(kOmitEmpty), TARN_CODEC_FIELD(a, "a"), TARN_CODEC_FIELD(b, "b"));
};

TEST(Record, RecordLevelOmitEmptyAndAllFieldsOmitted) {
  MsgpackHandle h = WriteExtHandle();
  EXPECT_EQ(EncodeHex(h, AllOmitted{}), "80");
  EXPECT_EQ(EncodeHex(h, AllOmitted{0, "x"}), "81 a1 62 a1 78");
}

struct Leaf {
  int64_t x = 0;
  int64_t y = 0;
  TARN_CODEC_RECORD(Leaf, TARN_CODEC_OPTIONS(kToArray), TARN_CODEC_FIELD(y, "y"), TARN_CODEC_FIELD(x, "x"));
};

TEST(Record, ToArrayWritesFieldsInDeclarationOrder) {
  MsgpackHandle h = WriteExtHandle();
  EXPECT_EQ(EncodeHex(h, Leaf{1, 2}), "92 02 01");
  Leaf l{5, 6};
  EXPECT_EQ(DecodeHex(h, "91 07", &l), "");
  EXPECT_EQ(l.y, 7);
  EXPECT_EQ(l.x, 5);  // fields beyond the array keep their values
  EXPECT_EQ(DecodeHex(h, "93 01 02 03", &l), "");
  h.ErrorIfNoField = true;
  EXPECT_EQ(DecodeHex(h, "93 01 02 03", &l), "[pos 3]: no matching struct field found when decoding stream array at index 2");
  // A record written as an array is also read from a map, and the other way round.
  EXPECT_EQ(DecodeHex(h, "81 a1 78 09", &l), "");
  EXPECT_EQ(l.x, 9);
  PublicKey k;
  EXPECT_EQ(DecodeHex(h, "95 c3 a1 64 07 a0 a1 4b", &k), "");
  EXPECT_TRUE(k.isSibkey);
  EXPECT_EQ(k.cTime, 7);
  EXPECT_EQ(k.KID, "K");
}

TEST(Record, StructToArrayOnTheHandleWritesEmptyNonScalarsAsNil) {
  MsgpackHandle h = WriteExtHandle();
  h.StructToArray = true;
  // b i f s y l m o a x z p c
  EXPECT_EQ(EncodeHex(h, Omit{}), "9d c2 00 cb 00 00 00 00 00 00 00 00 a0 c0 c0 c0 c0 c0 c4 04 00 00 00 00 c0 91 00 c0");
}

// Embedding: R declares A, embeds E1 {A, B} and then E2 {B, C}.
struct E2;
struct R;
struct E1 {
  int64_t A = 0;
  int64_t B = 0;
  TARN_CODEC_RECORD(E1, TARN_CODEC_FIELD(A, ""), TARN_CODEC_FIELD(B, ""));
};
struct E2 {
  int64_t B = 0;
  int64_t C = 0;
  std::unique_ptr<R> back;  // embeds R again: collected once, and collection ends
  TARN_CODEC_RECORD(E2, TARN_CODEC_FIELD(B, ""), TARN_CODEC_FIELD(C, ""), TARN_CODEC_EMBED(back));
};
struct R {
  int64_t A = 0;
  E1 e1;
  std::unique_ptr<E2> e2;
  TARN_CODEC_RECORD(R, TARN_CODEC_FIELD(A, ""), TARN_CODEC_EMBED(e1), TARN_CODEC_EMBED(e2));
};

TEST(Record, EmbeddedFieldsArePromotedFirstNameWins) {
  EXPECT_EQ(RecordInfo<R>::kNames, (std::array<std::string_view, 3>{"A", "B", "C"}));
  MsgpackHandle h = WriteExtHandle();
  R r;
  r.A = 1;
  r.e1.A = 100;
  r.e1.B = 2;
  // C lies behind the empty pointer: it has no value and is written as nil.
  EXPECT_EQ(EncodeHex(h, r), "83 a1 41 01 a1 42 02 a1 43 c0");
  EXPECT_EQ(DecodeHex(h, "81 a1 43 c0", &r), "");
  EXPECT_EQ(r.e2, nullptr);  // a nil behind the empty pointer changes nothing
  EXPECT_EQ(DecodeHex(h, "82 a1 43 05 a1 41 07", &r), "");
  ASSERT_NE(r.e2, nullptr);  // a value makes the embedded record
  EXPECT_EQ(r.e2->C, 5);
  EXPECT_EQ(r.A, 7);
  EXPECT_EQ(r.e1.A, 100);
}

struct Tagged {
  int64_t value = 0;
  int64_t other = 0;
  TARN_CODEC_RECORD(Tagged, TARN_CODEC_FIELD(value, ""), TARN_CODEC_FIELD(other, "o"));
};

TEST(Record, EmptyWireNameKeepsTheMemberName) {
  EXPECT_EQ(EncodeHex(WriteExtHandle(), Tagged{1, 2}), "82 a1 6f 02 a5 76 61 6c 75 65 01");
}

// 16 fields: lookups go by binary search.
struct Wide {
  int a0 = 0, a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, a6 = 0, a7 = 0;
  int a8 = 0, a9 = 0, b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0;
  TARN_CODEC_RECORD(Wide, TARN_CODEC_FIELD(b5, "p"), TARN_CODEC_FIELD(a0, "a"), TARN_CODEC_FIELD(a1, "b"),
                    TARN_CODEC_FIELD(a2, "c"), TARN_CODEC_FIELD(a3, "d"), TARN_CODEC_FIELD(a4, "e"),
                    TARN_CODEC_FIELD(a5, "f"), TARN_CODEC_FIELD(a6, "g"), TARN_CODEC_FIELD(a7, "h"),
                    TARN_CODEC_FIELD(a8, "i"), TARN_CODEC_FIELD(a9, "j"), TARN_CODEC_FIELD(b0, "k"),
                    TARN_CODEC_FIELD(b1, "l"), TARN_CODEC_FIELD(b2, "m"), TARN_CODEC_FIELD(b3, "n"),
                    TARN_CODEC_FIELD(b4, "o"));
};

TEST(Record, EveryFieldFoundByNameAtSixteenFields) {
  MsgpackHandle h = WriteExtHandle();
  h.ErrorIfNoField = true;
  for (char c = 'a'; c <= 'p'; ++c) {
    Wide w;
    std::string hex = "81 a1 " + Hex(base::AsBytes(std::string(1, c))) + " 09";
    EXPECT_EQ(DecodeHex(h, hex, &w), "") << c;
    int sum = w.a0 + w.a1 + w.a2 + w.a3 + w.a4 + w.a5 + w.a6 + w.a7 + w.a8 + w.a9 + w.b0 + w.b1 + w.b2 + w.b3 +
              w.b4 + w.b5;
    EXPECT_EQ(sum, 9) << c;
  }
  Wide w;
  EXPECT_EQ(DecodeHex(h, "81 a1 71 09", &w), "[pos 3]: no matching struct field found when decoding stream map with key q");
  EXPECT_EQ(DecodeHex(h, "81 a0 09", &w), "");  // an empty unknown key is always skipped
}

TEST(Record, RecordDecodingErrors) {
  MsgpackHandle h = WriteExtHandle();
  PublicKey k;
  EXPECT_EQ(DecodeHex(h, "05", &k), "only encoded map or array can be decoded into a struct");
  EXPECT_EQ(DecodeHex(h, "81 01 02", &k), "[pos 2]: readContainerLen: Unrecognized descriptor byte: hex: 1, decimal: 1");
  k.KID = "set";
  EXPECT_EQ(DecodeHex(h, "81 a3 4b 49 44 c0", &k), "");
  EXPECT_EQ(k.KID, "");  // a nil zeroes the field
  k.cTime = 5;
  EXPECT_EQ(DecodeHex(h, "c0", &k), "");
  EXPECT_EQ(k.cTime, 0);
  EXPECT_EQ(k.KID, "k");  // a nil for the record gives the zero record
}

}  // namespace
}  // namespace codec
