// Containers, canonical order and any values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>

#include "codec/testing/bytes.h"

namespace codec {
namespace {

using testing::DecodeHex;
using testing::WriteExtHandle;
using testing::EncodeHex;

// One field of each nullable container kind, so a single record shows null, empty and filled
// values side by side.
struct Containers {
  base::Bytes bytes;
  base::List<int> list;
  base::Map<std::string, int> map;
  TARN_CODEC_RECORD(Containers, TARN_CODEC_FIELD(bytes, "b"), TARN_CODEC_FIELD(list, "l"), TARN_CODEC_FIELD(map, "m"));
};

TEST(Containers, NullEmptyAndNonEmptyStayDistinct) {
  MsgpackHandle h = WriteExtHandle();
  struct Case {
    Containers value;
    std::string hex;
  };
  Containers empty{base::Bytes::Empty(), base::List<int>::Empty(), base::Map<std::string, int>::Empty()};
  Containers full{base::Bytes{1}, base::List<int>{2}, base::Map<std::string, int>{{"k", 3}}};
  // Each row is a three-entry map (83) with the keys b, l and m (a1 62, a1 6c, a1 6d). A null is
  // c0 for all three, while an empty container keeps its own wire type: c4 00, 90 or 80.
  const Case cases[] = {
      {Containers{}, "83 a1 62 c0 a1 6c c0 a1 6d c0"},
      {empty, "83 a1 62 c4 00 a1 6c 90 a1 6d 80"},
      {full, "83 a1 62 c4 01 01 a1 6c 91 02 a1 6d 81 a1 6b 03"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeHex(h, c.value), c.hex);
    Containers back;
    ASSERT_EQ(DecodeHex(h, c.hex, &back), "");
    EXPECT_EQ(back.bytes, c.value.bytes) << c.hex;
    // Nullness is compared besides equality, so the test does not depend on == telling a null
    // container from an empty one.
    EXPECT_EQ(back.bytes.is_null(), c.value.bytes.is_null()) << c.hex;
    EXPECT_EQ(back.list.is_null(), c.value.list.is_null()) << c.hex;
    EXPECT_EQ(back.list, c.value.list) << c.hex;
    EXPECT_EQ(back.map.is_null(), c.value.map.is_null()) << c.hex;
    EXPECT_EQ(back.map, c.value.map) << c.hex;
  }
  // Over values already there: a nil clears, lists are replaced, maps gain entries.
  Containers over = full;
  // The input says b = nil, l = [] and m = {j: 4}. So b ends null, l loses its 2 without becoming
  // null, and m keeps k = 3 beside the new j.
  ASSERT_EQ(DecodeHex(h, "83 a1 62 c0 a1 6c 90 a1 6d 81 a1 6a 04", &over), "");
  EXPECT_TRUE(over.bytes.is_null());
  EXPECT_TRUE(over.list.empty());
  EXPECT_FALSE(over.list.is_null());
  EXPECT_EQ(over.map, (base::Map<std::string, int>{{"j", 4}, {"k", 3}}));
  // At the top level a null byte list is an empty byte string.
  EXPECT_EQ(EncodeHex(h, base::Bytes()), "c4 00");
  // Starts filled so that the nil has something to clear; the empty str (a0) after it must then
  // turn null into present but empty.
  base::Bytes b{9};
  EXPECT_EQ(DecodeHex(h, "c0", &b), "");
  EXPECT_TRUE(b.is_null());
  EXPECT_EQ(DecodeHex(h, "a0", &b), "");  // str data is accepted for byte lists
  EXPECT_FALSE(b.is_null());
  EXPECT_TRUE(b.empty());
}

TEST(Containers, FixedSizeByteArrays) {
  MsgpackHandle h = WriteExtHandle();
  std::array<uint8_t, 32> a{};
  // The length 32 is 0x20 in the bin header; eight characters cover that header and the first zero
  // byte.
  EXPECT_EQ(EncodeHex(h, a).substr(0, 8), "c4 20 00");
  a.fill(7);
  EXPECT_EQ(DecodeHex(h, "c4 05 01 02 03 04 05", &a), "");
  EXPECT_EQ(a[4], 5);
  EXPECT_EQ(a[5], 7);  // bytes beyond a shorter string keep their values
  base::Bytes forty(40, 9);
  // Forty bytes are more than the array holds: the decode still succeeds, and the last place,
  // a[31], is filled from the input.
  EXPECT_EQ(DecodeHex(h, testing::EncodeHex(h, forty), &a), "");
  EXPECT_EQ(a[31], 9);
  std::array<uint8_t, 2> small{};
  EXPECT_EQ(DecodeHex(h, "92 01 02", &small), "");  // an array of integers too
  EXPECT_EQ(small[1], 2);
}

TEST(Containers, ListsAndArraysFromContainers) {
  MsgpackHandle h = WriteExtHandle();
  base::List<std::string> l;
  // A map is read into a list as a flat run of keys and values. The key "a" fits a string element,
  // but the value 01 at offset 3 does not, and the reported position 4 is just past that byte.
  EXPECT_EQ(DecodeHex(h, "82 a1 61 01 a1 62 02", &l),
            "[pos 4]: readContainerLen: Unrecognized descriptor byte: hex: 1, decimal: 1");
  base::List<Any> kv;
  // The elements are a, 1, b, 2, so index 2 is the second key, held as bytes.
  EXPECT_EQ(DecodeHex(h, "82 a1 61 01 a1 62 02", &kv), "");  // a map into a list: key, value, ...
  ASSERT_EQ(kv.size(), 4u);
  EXPECT_EQ(kv[2], Any(base::Bytes::FromString("b")));
  base::List<int> ints;
  EXPECT_EQ(DecodeHex(h, "a3 61 62 63", &ints),
            "[pos 1]: bytes or string in the stream must be decoded into a slice or array of bytes, not "
            "base::Nullable<std::vector<int, std::allocator<int> > >");
  EXPECT_EQ(DecodeHex(h, "05", &ints), "[pos 1]: only encoded map or array can be decoded into a slice (0)");
  std::array<int, 2> two{};
  // Three elements for two places: the surplus 3 is dropped without an error as long as
  // ErrorIfNoArrayExpand is off.
  EXPECT_EQ(DecodeHex(h, "93 01 02 03", &two), "");
  EXPECT_EQ(two[1], 2);
  h.ErrorIfNoArrayExpand = true;
  EXPECT_EQ(DecodeHex(h, "93 01 02 03", &two), "[pos 1]: cannot expand array len during decode from 2 to 3");
  two = {4, 5};
  // A shorter input needs no expansion, so it passes with the option on, and the element it does
  // not reach keeps its 5.
  EXPECT_EQ(DecodeHex(h, "91 09", &two), "");
  EXPECT_EQ(two[1], 5);
}

TEST(Containers, CanonicalKeyOrder) {
  MsgpackHandle h = WriteExtHandle();
  h.Canonical = true;
  // Integers sort by value, not by encoding: -1 is written as ff, which would come last bytewise,
  // yet it leads 02 and 0a.
  EXPECT_EQ(EncodeHex(h, base::Map<int, int>{{10, 0}, {-1, 0}, {2, 0}}), "83 ff 00 02 00 0a 00");
  EXPECT_EQ(EncodeHex(h, base::Map<std::string, int>{{"b", 0}, {"a", 0}, {"B", 0}}), "83 a1 42 00 a1 61 00 a1 62 00");
  // Strings sort by unsigned bytes, a prefix before its extension. A signed char comparison would
  // put ff in front of a.
  EXPECT_EQ(EncodeHex(h, base::Map<std::string, int>{{"ab", 0}, {"a", 0}, {"\xff", 0}}),
            "83 a1 61 00 a2 61 62 00 a1 ff 00");
  EXPECT_EQ(EncodeHex(h, base::Map<bool, int>{{true, 1}, {false, 0}}), "82 c2 00 c3 01");
  // Floats by value with NaN first, whatever order the map keeps.
  struct NanLast {
    // A plain < is false both ways between NaN and any number, which breaks the strict weak
    // ordering std::map needs. Here NaN sorts after every number, the opposite of the canonical
    // output, so the test proves that the encoder reorders.
    bool operator()(double a, double b) const { return std::isnan(a) ? false : std::isnan(b) || a < b; }
  };
  std::map<double, int, NanLast> floats{{2.0, 2}, {std::nan(""), 0}, {-1.0, 1}};
  EXPECT_EQ(EncodeHex(h, floats),
            "83 cb 7f f8 00 00 00 00 00 00 00 cb bf f0 00 00 00 00 00 00 01 cb 40 00 00 00 00 00 00 00 02");
  // Any-value keys are ordered by their encodings: 0x01 < 0xa1 ... < 0xcd ...
  Any::Map mixed{{Any("a"), Any(0)}, {Any(int64_t{300}), Any(0)}, {Any(int64_t{1}), Any(0)}};
  // The key 300 is 0x012c and is written cd 01 2c, so the string key a1 61 lands between the two
  // integers.
  EXPECT_EQ(EncodeHex(h, mixed), "83 01 00 a1 61 00 cd 01 2c 00");
  // A map with a comparator of its own is reordered too.
  std::map<std::string, int, std::greater<>> reversed{{"a", 1}, {"b", 2}};
  EXPECT_EQ(EncodeHex(h, reversed), "82 a1 61 01 a1 62 02");
  h.Canonical = false;
  // Without Canonical the entries go out as the map iterates them, here in descending order.
  EXPECT_EQ(EncodeHex(h, reversed), "82 a1 62 02 a1 61 01");
}

// Has two fields so that an input can name one and leave the other to show where the decode
// started from.
struct ValuePair {
  int64_t x = 0, y = 0;
  TARN_CODEC_RECORD(ValuePair, TARN_CODEC_FIELD(x, "x"), TARN_CODEC_FIELD(y, "y"));
};

TEST(Containers, MapsDecodeIntoExistingValues) {
  MsgpackHandle h = WriteExtHandle();
  base::Map<std::string, ValuePair> m{{"k", ValuePair{1, 2}}};
  // The inner map holds x = 5 alone, so y tells whether the stored pair or a fresh one was filled.
  EXPECT_EQ(DecodeHex(h, "81 a1 6b 81 a1 78 05", &m), "");
  EXPECT_EQ(m["k"].x, 5);
  EXPECT_EQ(m["k"].y, 2);  // the stored value was the starting point
  // With MapValueReset the value starts from zero, so the y that the input leaves out drops from 2
  // to 0.
  h.MapValueReset = true;
  EXPECT_EQ(DecodeHex(h, "81 a1 6b 81 a1 78 06", &m), "");
  EXPECT_EQ(m["k"].y, 0);
}

TEST(AnyValues, WhatArrivesForAnAnyTarget) {
  MsgpackHandle h = WriteExtHandle();
  // Folds a decode failure into the returned value, so an unexpected error shows its text in the
  // failed comparison instead of passing for a nil.
  auto read = [](const MsgpackHandle& handle, const char* hex) {
    Any a;
    std::string err = DecodeHex(handle, hex, &a);
    return err.empty() ? a : Any("error: " + err);
  };
  EXPECT_EQ(read(h, "05"), Any(int64_t{5}));
  // The wire form decides the signedness: the single byte 05 arrives signed, the same number as
  // uint 8 (cc) arrives unsigned.
  EXPECT_EQ(read(h, "cc 05"), Any(uint64_t{5}));
  EXPECT_EQ(read(h, "a1 61"), Any(base::Bytes::FromString("a")));
  EXPECT_EQ(read(h, "ca 3f c0 00 00"), Any(1.5));
  EXPECT_EQ(read(h, "c0"), Any());
  // d4 is an extension with one byte of data: tag 7, then 2a.
  EXPECT_EQ(read(h, "d4 07 2a"), Any(RawExt{7, base::Bytes{0x2a}, nullptr}));
  // Byte-string keys of any-value maps become text.
  EXPECT_EQ(read(h, "81 c4 01 6b 90"), Any(Any::Map{{Any("k"), Any(Any::Array::Empty())}}));
  MsgpackHandle options = h;
  options.SignedInteger = true;
  options.RawToString = true;
  EXPECT_EQ(read(options, "cc 05"), Any(int64_t{5}));
  // Eight ff bytes are 2^64 - 1; under SignedInteger the same bits are read as -1 and no overflow
  // is reported.
  EXPECT_EQ(read(options, "cf ff ff ff ff ff ff ff ff"), Any(int64_t{-1}));
  EXPECT_EQ(read(options, "a1 61"), Any("a"));
  // RawToString changes str data alone; bin data (c4) still arrives as bytes.
  EXPECT_EQ(read(options, "c4 01 61"), Any(base::Bytes::FromString("a")));
}

TEST(AnyValues, MapAndSliceTypes) {
  MsgpackHandle h = WriteExtHandle();
  h.RawToString = true;
  h.MapType = OpsOf<base::Map<std::string, Any>>();
  // The array inside the map is itself decoded into an any value, so SliceType applies at that
  // inner level as well as at the top.
  h.SliceType = OpsOf<base::List<int64_t>>();
  Any a;
  ASSERT_EQ(DecodeHex(h, "81 a1 6b 92 01 02", &a), "");
  const auto* m = a.Get<base::Map<std::string, Any>>();
  ASSERT_NE(m, nullptr);
  const auto* l = m->at("k").Get<base::List<int64_t>>();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(*l, (base::List<int64_t>{1, 2}));
  EXPECT_EQ(EncodeHex(h, a), "81 a1 6b 92 01 02");
}

TEST(AnyValues, AHeldValueKeepsItsKind) {
  MsgpackHandle h = WriteExtHandle();
  Any a = Any("text");
  EXPECT_EQ(DecodeHex(h, "a1 78", &a), "");
  EXPECT_EQ(a, Any("x"));  // text, though str data reads as bytes into an empty any
  // The held int64 fixes what the next decode expects, so str data fails instead of replacing it.
  // InterfaceReset drops that tie, and the result is bytes, as for an empty any.
  a = Any(int64_t{1});
  EXPECT_EQ(DecodeHex(h, "a1 78", &a),
            "[pos 1]: Unhandled single-byte unsigned integer value: Unrecognized descriptor byte: a1");
  h.InterfaceReset = true;
  EXPECT_EQ(DecodeHex(h, "a1 78", &a), "");
  EXPECT_EQ(a, Any(base::Bytes::FromString("x")));
}

// The non-zero default makes the field visible in the encoding without being set.
struct Point {
  int64_t x = 1;
  TARN_CODEC_RECORD(Point, TARN_CODEC_FIELD(x, "x"));
};

TEST(AnyValues, EncodeWhatTheyHold) {
  MsgpackHandle h = WriteExtHandle();
  Any::Array list{Any(), Any(true), Any(int64_t{-1}), Any(uint64_t{200}), Any(1.5f), Any("s"),
                  Any(base::Bytes()), Any(RawExt{1, base::Bytes{2}, nullptr})};
  // The kind held decides the form: 200 becomes cc c8, and 1.5f stays a 32-bit float (ca). A null
  // byte list inside an any is nil, unlike the c4 00 it gives at the top level.
  EXPECT_EQ(EncodeHex(h, list), "98 c0 c3 ff cc c8 ca 3f c0 00 00 a1 73 c0 d4 01 02");
  EXPECT_EQ(EncodeHex(h, Any::Of(Point{})), "81 a1 78 01");
  EXPECT_EQ(base::Format("%v", Any(Any::Map{{Any("a"), Any(list)}})),
            "map[a:[<nil> true -1 200 1.5 s [] {1 [2]}]]");
}

}  // namespace
}  // namespace codec
