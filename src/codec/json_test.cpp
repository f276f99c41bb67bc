/*
 * Checks JSON writing and reading through the encoder and decoder, with results and errors both
 * compared as text. ToJson and FromJson turn a failure into its message, so one expectation covers
 * outcome and wording. The number in "[pos N]" counts the bytes read when the failure was raised,
 * including a byte looked at but not yet taken.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/testing/bytes.h"

namespace codec {
namespace {

// A failed encoding comes back as "error: ..." text, so it shows up in the comparison instead of
// stopping the test.
template <typename T>
std::string ToJson(const JsonHandle& h, const T& value) {
  base::Result<base::Bytes> out = testing::EncodeToBytes(h, value);
  return out.ok() ? out->str() : "error: " + out.error().Message();
}

// Decodes the JSON text into *target; the error's message, or "".
template <typename T>
std::string FromJson(const JsonHandle& h, std::string_view text, T* target) {
  // Named because the decoder reads from a span of it; it has to live until Decode returns.
  base::Bytes in = base::Bytes::FromString(text);
  Decoder d(h, in.span());
  base::Error err = d.Decode(target);
  return err ? err.Message() : "";
}

// One field of each kind the tests need. Only ratio is left out when zero, and unknown takes the
// entries that match no field.
struct Item {
  std::string name;
  int64_t count = 0;
  double ratio = 0;
  bool on = false;
  base::Bytes data;
  base::List<int> list;
  base::Map<std::string, int> map;
  UnknownFieldSetHandler unknown;
  TARN_CODEC_RECORD(Item, TARN_CODEC_FIELD(name, "name"), TARN_CODEC_FIELD(count, "count"),
                    TARN_CODEC_FIELD(ratio, "ratio", kOmitEmpty), TARN_CODEC_FIELD(on, "on"),
                    TARN_CODEC_FIELD(data, "data"), TARN_CODEC_FIELD(list, "list"), TARN_CODEC_FIELD(map, "map"),
                    TARN_CODEC_EMBED(unknown));
};

TEST(Json, WritesRecordsListsMapsAndBytes) {
  JsonHandle h;
  Item item{"x", -3, 1.5, true, base::Bytes{1, 2, 3}, base::List<int>{1, 2}, base::Map<std::string, int>{{"k", 7}}, {}};
  // The keys come out sorted by name and not in the order of the declaration. AQID is base64 for
  // the bytes 1, 2, 3.
  EXPECT_EQ(ToJson(h, item),
            R"({"count":-3,"data":"AQID","list":[1,2],"map":{"k":7},"name":"x","on":true,"ratio":1.5E+00})");
  // A default Item holds null lists, which are written as null; the empty ones below become "", []
  // and {}.
  EXPECT_EQ(ToJson(h, Item{}), R"({"count":0,"data":null,"list":null,"map":null,"name":"","on":false})");
  Item empty;
  empty.data = base::Bytes::Empty();
  empty.list = base::List<int>::Empty();
  empty.map = base::Map<std::string, int>::Empty();
  EXPECT_EQ(ToJson(h, empty), R"({"count":0,"data":"","list":[],"map":{},"name":"","on":false})");
}

TEST(Json, ReadsWhatItWrites) {
  JsonHandle h;
  // One flag keeps the unknown entry while reading, the other writes it out again; the round trip
  // needs both.
  h.DecodeUnknownFields = h.EncodeUnknownFields = true;
  // The "zz" key sorts last, so the written text can equal this one, and the spaces inside its
  // value show that it is not reformatted.
  const char* text =
      R"({"count":-3,"data":"AQID","list":[1,2],"map":{"k":7},"name":"x","on":true,"ratio":1.5E+00,"zz":[1, {"q": null}]})";
  Item item;
  ASSERT_EQ(FromJson(h, text, &item), "");
  EXPECT_EQ(item.count, -3);
  EXPECT_EQ(item.data, (base::Bytes{1, 2, 3}));
  EXPECT_EQ(item.ratio, 1.5);
  EXPECT_EQ(ToJson(h, item), text);  // the unknown entry comes back as it arrived
  Item spaced;
  // Whitespace stands around every token. [ ] and "" must give empty values that are not null,
  // while null gives a null map.
  ASSERT_EQ(FromJson(h, " {\n \"name\" : \"y\" ,\t\"list\" : [ ] , \"data\" : \"\" , \"map\": null } ", &spaced), "");
  EXPECT_EQ(spaced.name, "y");
  EXPECT_FALSE(spaced.list.is_null());
  EXPECT_FALSE(spaced.data.is_null());
  EXPECT_TRUE(spaced.map.is_null());
}

TEST(Json, Indentation) {
  JsonHandle h;
  h.Indent = 2;
  EXPECT_EQ(ToJson(h, base::Map<std::string, int>{{"a", 1}}), "{\n  \"a\": 1\n}");
  // The inner lists sit one level deeper, and the empty one stays on its line without a break.
  EXPECT_EQ(ToJson(h, base::List<base::List<int>>{{1}, base::List<int>::Empty()}), "[\n  [\n    1\n  ],\n  []\n]");
  h.Indent = -1;
  EXPECT_EQ(ToJson(h, base::List<int>{1}), "[\n\t1\n]");
}

TEST(Json, IntegersAsStrings) {
  JsonHandle h;
  h.IntegerAsString = 'L';
  // 2^53 is the last value left bare under 'L'; one more in either direction is quoted.
  EXPECT_EQ(ToJson(h, int64_t{9007199254740992}), "9007199254740992");
  EXPECT_EQ(ToJson(h, int64_t{9007199254740993}), "\"9007199254740993\"");
  EXPECT_EQ(ToJson(h, int64_t{-9007199254740993}), "\"-9007199254740993\"");
  h.IntegerAsString = 'A';
  EXPECT_EQ(ToJson(h, 5), "\"5\"");
}

TEST(Json, TextEscapes) {
  JsonHandle h;
  EXPECT_EQ(ToJson(h, std::string("a<b>&\"\\\b\t\n\f\r\x01")), R"("a\u003cb\u003e\u0026\"\\\b\t\n\f\r\u0001")");
  // The bytes are U+2028, a lone invalid 0xff and a valid two-byte é, so they show an escape, a
  // replacement and an unchanged copy.
  EXPECT_EQ(ToJson(h, std::string("\xe2\x80\xa8\xff\xc3\xa9")), R"("\u2028\ufffdé")");
  std::string s;
  // \' is accepted besides the standard escapes, and the surrogate pair joins to U+1F600, the four
  // UTF-8 bytes expected below.
  EXPECT_EQ(FromJson(h, R"("\u0067\/\'\ud83d\ude00")", &s), "");
  EXPECT_EQ(s, "g/'\xf0\x9f\x98\x80");
  EXPECT_EQ(FromJson(h, R"("\ud83d\ud83d")", &s), "");
  EXPECT_EQ(s, "\xef\xbf\xbd");  // two high surrogates: one replacement character
  // The first z is the sixth byte, counting the opening quote; reading stops there.
  EXPECT_EQ(FromJson(h, R"("\u00zz")", &s), "[pos 6]: json: unquoteStr: invalid hex char in \\u unicode sequence: \"z\"");
  // Both bytes after the first escape are read before they are compared, hence 7 + 2.
  EXPECT_EQ(FromJson(h, R"("\ud83dxx")", &s), "[pos 9]: json: unquoteStr: invalid unicode sequence. Expecting \\u");
  EXPECT_EQ(FromJson(h, R"("\x")", &s), "[pos 3]: json: unsupported escaped value: x");
}

TEST(Json, Numbers) {
  JsonHandle h;
  // Digits are the shortest that read back as a float, not as a double.
  EXPECT_EQ(ToJson(h, 0.1f), "1E-01");
  EXPECT_EQ(ToJson(h, 0.0), "0E+00");
  EXPECT_EQ(ToJson(h, 123456.789), "1.23456789E+05");
  int64_t i = 0;
  // The whole text is read before the value is judged, so the position is its end. 1.0 passes
  // below because its zero is stripped.
  EXPECT_EQ(FromJson(h, "1.50", &i), "[pos 4]: json: fractional integer");
  EXPECT_EQ(FromJson(h, "\"12\"", &i), "");
  EXPECT_EQ(i, 12);
  EXPECT_EQ(FromJson(h, "1.0", &i), "");
  EXPECT_EQ(i, 1);
  EXPECT_EQ(FromJson(h, "1e2", &i), "");
  EXPECT_EQ(i, 100);
  EXPECT_EQ(FromJson(h, "-9223372036854775808", &i), "");
  EXPECT_EQ(i, std::numeric_limits<int64_t>::min());
  // The twentieth digit no longer fits the mantissa. In the next integer overflow, 1e30, the
  // mantissa is just 1 and the scaling fails, so the message differs.
  EXPECT_EQ(FromJson(h, "99999999999999999999", &i), "[pos 20]: json: overflow integer after: 99999999999999999999");
  EXPECT_EQ(FromJson(h, "1e30", &i), "[pos 4]: json: overflow integer");
  int8_t small = 0;
  EXPECT_EQ(FromJson(h, "300", &small), "[pos 3]: json: overflow 8 bits: 300");
  uint32_t u = 0;
  EXPECT_EQ(FromJson(h, "-1", &u), "[pos 2]: json: unsigned integer cannot be negative");
  double d = 0;
  EXPECT_EQ(FromJson(h, "1.25e-3", &d), "");
  EXPECT_EQ(d, 1.25e-3);
  // Thirty digits overflow the mantissa, so the double is parsed from the text instead.
  EXPECT_EQ(FromJson(h, "123456789012345678901234567890", &d), "");
  EXPECT_EQ(d, 1.2345678901234568e29);
  // Range errors of the text parser are raised without a position.
  EXPECT_EQ(FromJson(h, "1e400", &d), "parse float: 1e400, value out of range");
  float f = 0;
  // 1e39 is a fine double but above the largest float; the message shows the parsed value and then
  // the text.
  EXPECT_EQ(FromJson(h, "1e39", &f), "[pos 4]: json: overflow float32: 1e+39, 1e39");
  EXPECT_EQ(FromJson(h, "x", &d), "[pos 1]: json: decNum: got first char 'x'");
}

TEST(Json, LiteralsAndSeparators) {
  JsonHandle h;
  bool b = false;
  EXPECT_EQ(FromJson(h, "true", &b), "");
  EXPECT_TRUE(b);
  // All four letters are read before the comparison, so the wrong one appears in the message.
  EXPECT_EQ(FromJson(h, "trux", &b), "[pos 4]: json: expecting true: got trux");
  EXPECT_EQ(FromJson(h, "1", &b), "[pos 1]: json: decode bool: got first char 1");
  base::List<int> l;
  // The space ends the 1 and is dropped; the 2 is then the fourth byte, where a comma was due.
  EXPECT_EQ(FromJson(h, "[1 2]", &l), "[pos 4]: json: expect char ',' but got char '2'");
  EXPECT_EQ(FromJson(h, "{}", &l), "");  // a map read as a list
  base::Map<std::string, int> m;
  EXPECT_EQ(FromJson(h, R"({"a" 1})", &m), "[pos 6]: json: expect char ':' but got char '1'");
  EXPECT_EQ(FromJson(h, "[]", &m), "[pos 1]: json: expect char '{' but got char '['");
  base::Bytes bytes;
  // The text is read up to its closing quote before decoding, so the position is 5 while the
  // base64 error has its own offset.
  EXPECT_EQ(FromJson(h, "\"AQ=\"", &bytes), "[pos 5]: json: error decoding base64 binary 'AQ=': illegal base64 data at input byte 0");
}

TEST(Json, AnyValues) {
  JsonHandle h;
  Any a;
  // Whole numbers become uint64, or int64 when negative, while a point or an exponent makes a
  // double: 1e2 is 100.0. The long number is the uint64 maximum.
  ASSERT_EQ(FromJson(h, R"({"a":[1,-2,1.5,"s",null,true,18446744073709551615,1e2]})", &a), "");
  Any::Array want{Any(uint64_t{1}), Any(int64_t{-2}), Any(1.5), Any("s"), Any(), Any(true),
                  Any(std::numeric_limits<uint64_t>::max()), Any(100.0)};
  EXPECT_EQ(a, Any(Any::Map{{Any("a"), Any(want)}}));
  // Now a whole number without a sign is int64 too.
  h.SignedInteger = true;
  a = Any();
  ASSERT_EQ(FromJson(h, "7", &a), "");
  EXPECT_EQ(a, Any(int64_t{7}));
}

TEST(Json, SuccessiveValuesOnAStream) {
  JsonHandle h;
  // One decoder reads four values in turn, so each must leave the input where the next can start.
  // The space after 12 ends that number, and the last 4 is ended by the end of the stream.
  testing::BytesReader stream(base::Bytes::FromString("12 [3] \"x\" 4"), 1);
  Decoder d(h, &stream);
  int a = 0, c = 0;
  base::List<int> b;
  std::string s;
  ASSERT_EQ(d.Decode(&a), base::Error());
  ASSERT_EQ(d.Decode(&b), base::Error());
  ASSERT_EQ(d.Decode(&s), base::Error());
  ASSERT_EQ(d.Decode(&c), base::Error());
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, base::List<int>{3});
  EXPECT_EQ(s, "x");
  EXPECT_EQ(c, 4);
}

// Writes a byte list as spaced hex text and reads it back, a form easily told from base64.
class HexBytes : public InterfaceExt {
 public:
  base::Result<Any> ConvertExt(ValueRef value) const override {
    return Any(testing::Hex(*value.As<base::Bytes>()));
  }
  base::Error UpdateExt(TargetRef target, const Any& value) const override {
    *target.As<base::Bytes>() = testing::FromHex(value.Text());
    return {};
  }
};

TEST(Json, ConvertersForBytesAndExtensions) {
  JsonHandle h;
  // From here on the converter replaces base64 in both directions for this handle.
  h.RawBytesExt = std::make_shared<HexBytes>();
  EXPECT_EQ(ToJson(h, base::Bytes{0xab, 0x01}), "\"ab 01\"");
  base::Bytes b;
  ASSERT_EQ(FromJson(h, "\"ff 02\"", &b), "");
  EXPECT_EQ(b, (base::Bytes{0xff, 0x02}));
  RawExt x;
  // With no converter for the target, the decoded value is kept in x.Value, and writing x gives
  // that value alone, without a tag.
  ASSERT_EQ(FromJson(h, "[1]", &x), "");
  ASSERT_NE(x.Value, nullptr);
  EXPECT_EQ(ToJson(h, x), "[1]");
}

}  // namespace
}  // namespace codec
