#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "codec/testing/bytes.h"

namespace codec {
namespace {

using testing::DecodeHex;
using testing::EncodeHex;

MsgpackHandle Handle(bool write_ext) {
  MsgpackHandle h;
  h.WriteExt = write_ext;
  return h;
}

TEST(MsgpackWrite, IntegersTakeTheShortestForm) {
  MsgpackHandle h = Handle(true);
  struct Case {
    int64_t value;
    std::string hex;
  };
  const Case cases[] = {
      {0, "00"},
      {127, "7f"},
      {128, "cc 80"},
      {255, "cc ff"},
      {256, "cd 01 00"},
      {65535, "cd ff ff"},
      {65536, "ce 00 01 00 00"},
      {4294967295, "ce ff ff ff ff"},
      {4294967296, "cf 00 00 00 01 00 00 00 00"},
      {std::numeric_limits<int64_t>::max(), "cf 7f ff ff ff ff ff ff ff"},
      {-1, "ff"},
      {-32, "e0"},
      {-33, "d0 df"},
      {-128, "d0 80"},
      {-129, "d1 ff 7f"},
      {-32768, "d1 80 00"},
      {-32769, "d2 ff ff 7f ff"},
      {-2147483648LL, "d2 80 00 00 00"},
      {-2147483649LL, "d3 ff ff ff ff 7f ff ff ff"},
      {std::numeric_limits<int64_t>::min(), "d3 80 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeHex(h, c.value), c.hex) << c.value;
    if (c.value >= 0) {
      EXPECT_EQ(EncodeHex(h, static_cast<uint64_t>(c.value)), c.hex) << c.value;
    }
  }
  EXPECT_EQ(EncodeHex(h, std::numeric_limits<uint64_t>::max()), "cf ff ff ff ff ff ff ff ff");
  EXPECT_EQ(EncodeHex(h, int8_t{100}), EncodeHex(h, uint16_t{100}));
}

TEST(MsgpackWrite, ScalarsAndFloats) {
  MsgpackHandle h = Handle(false);
  EXPECT_EQ(EncodeHex(h, true), "c3");
  EXPECT_EQ(EncodeHex(h, false), "c2");
  EXPECT_EQ(EncodeHex(h, Any()), "c0");
  EXPECT_EQ(EncodeHex(h, 1.5f), "ca 3f c0 00 00");
  EXPECT_EQ(EncodeHex(h, 1.5), "cb 3f f8 00 00 00 00 00 00");
  EXPECT_EQ(EncodeHex(h, std::optional<int>()), "c0");
}

TEST(MsgpackWrite, StringAndBinaryHeaders) {
  struct Case {
    size_t length;
    bool write_ext;
    bool binary;
    std::string header;
  };
  const Case cases[] = {
      {0, false, false, "a0"},           {31, false, false, "bf"},
      {32, false, false, "da 00 20"},    {32, true, false, "d9 20"},
      {255, true, false, "d9 ff"},       {256, true, false, "da 01 00"},
      {65535, false, false, "da ff ff"}, {65536, true, false, "db 00 01 00 00"},
      {0, true, true, "c4 00"},          {3, true, true, "c4 03"},
      {255, true, true, "c4 ff"},        {256, true, true, "c5 01 00"},
      {65535, true, true, "c5 ff ff"},   {65536, true, true, "c6 00 01 00 00"},
      {0, false, true, "a0"},            {3, false, true, "a3"},
      {40, false, true, "da 00 28"},
  };
  for (const Case& c : cases) {
    MsgpackHandle h = Handle(c.write_ext);
    std::string text(c.length, 'x');
    base::Bytes bytes(c.length, 'x');
    std::string hex = c.binary ? EncodeHex(h, bytes) : EncodeHex(h, text);
    std::string body = testing::Hex(base::Bytes(c.length, 'x'));
    EXPECT_EQ(hex, body.empty() ? c.header : c.header + " " + body)
        << c.length << " write_ext=" << c.write_ext << " binary=" << c.binary;
  }
}

TEST(MsgpackWrite, ContainerHeaders) {
  MsgpackHandle h = Handle(true);
  EXPECT_EQ(EncodeHex(h, base::List<int>(std::vector<int>(15, 0))).substr(0, 2), "9f");
  EXPECT_EQ(EncodeHex(h, base::List<int>(std::vector<int>(16, 0))).substr(0, 8), "dc 00 10");
  EXPECT_EQ(EncodeHex(h, base::List<int>(std::vector<int>(65535, 0))).substr(0, 8), "dc ff ff");
  EXPECT_EQ(EncodeHex(h, base::List<int>(std::vector<int>(65536, 0))).substr(0, 14), "dd 00 01 00 00");
  base::Map<int, int> m;
  for (int i = 0; i < 15; ++i) m[i] = 0;
  EXPECT_EQ(EncodeHex(h, m).substr(0, 2), "8f");
  m[15] = 0;
  EXPECT_EQ(EncodeHex(h, m).substr(0, 8), "de 00 10");
  for (int i = 16; i < 65536; ++i) m[i] = 0;
  EXPECT_EQ(EncodeHex(h, m).substr(0, 14), "df 00 01 00 00");
}

TEST(MsgpackWrite, RawExtensionForms) {
  struct Case {
    size_t length;
    std::string header;
  };
  const Case cases[] = {
      {0, "c7 00 03"},    {1, "d4 03"},       {2, "d5 03"},       {3, "c7 03 03"},
      {4, "d6 03"},       {8, "d7 03"},       {16, "d8 03"},      {17, "c7 11 03"},
      {255, "c7 ff 03"},  {256, "c8 01 00 03"}, {300, "c8 01 2c 03"}, {65536, "c9 00 01 00 00 03"},
  };
  for (bool write_ext : {true, false}) {
    MsgpackHandle h = Handle(write_ext);
    for (const Case& c : cases) {
      RawExt x{3, base::Bytes(c.length, 0xab), nullptr};
      std::string body = testing::Hex(x.Data);
      EXPECT_EQ(EncodeHex(h, x), body.empty() ? c.header : c.header + " " + body) << c.length;
    }
  }
}

TEST(MsgpackRead, IntegersIntoTargetsOfEachWidth) {
  MsgpackHandle h = Handle(true);
  struct Case {
    std::string hex;
    std::string want;  // decimal value, or the error
  };
  auto read = [&](const std::string& hex, auto target) {
    std::string err = DecodeHex(h, hex, &target);
    if (!err.empty()) return err;
    return std::to_string(target);
  };
  EXPECT_EQ(read("7f", int8_t{}), "127");
  EXPECT_EQ(read("cc 80", int8_t{}), "[pos 2]: Overflow int value: 128");
  EXPECT_EQ(read("d0 80", int8_t{}), "-128");
  EXPECT_EQ(read("d1 ff 7f", int8_t{}), "[pos 3]: Overflow int value: -129");
  EXPECT_EQ(read("d1 80 00", int16_t{}), "-32768");
  EXPECT_EQ(read("cd 80 00", int16_t{}), "[pos 3]: Overflow int value: 32768");
  EXPECT_EQ(read("ce ff ff ff ff", int32_t{}), "[pos 5]: Overflow int value: 4294967295");
  EXPECT_EQ(read("cf ff ff ff ff ff ff ff ff", int64_t{}), "-1");
  EXPECT_EQ(read("cc ff", uint8_t{}), "255");
  EXPECT_EQ(read("cd 01 00", uint8_t{}), "[pos 3]: Overflow uint value: 256");
  EXPECT_EQ(read("ce 00 01 00 00", uint16_t{}), "[pos 5]: Overflow uint value: 65536");
  EXPECT_EQ(read("cf 00 00 00 01 00 00 00 00", uint32_t{}), "[pos 9]: Overflow uint value: 4294967296");
  EXPECT_EQ(read("d0 05", uint8_t{}), "5");
  EXPECT_EQ(read("ff", uint32_t{}), "[pos 1]: Assigning negative signed value: -1, to unsigned type");
  EXPECT_EQ(read("d2 ff ff ff fe", uint64_t{}), "[pos 5]: Assigning negative signed value: -2, to unsigned type");
  EXPECT_EQ(read("c3", int32_t{}), "[pos 1]: Unhandled single-byte unsigned integer value: Unrecognized descriptor byte: c3");
  EXPECT_EQ(read("a1 61", uint32_t{}), "[pos 1]: Unhandled single-byte unsigned integer value: Unrecognized descriptor byte: a1");
  EXPECT_EQ(read("c0", int32_t{7}), "0");
}

TEST(MsgpackRead, BooleansFloatsAndTheNeverByte) {
  MsgpackHandle h = Handle(true);
  bool b = false;
  EXPECT_EQ(DecodeHex(h, "01", &b), "");
  EXPECT_TRUE(b);
  EXPECT_EQ(DecodeHex(h, "00", &b), "");
  EXPECT_FALSE(b);
  EXPECT_EQ(DecodeHex(h, "02", &b), "[pos 1]: Invalid single-byte value for bool: Unrecognized descriptor byte: 2");
  double d = 0;
  EXPECT_EQ(DecodeHex(h, "ca 3f c0 00 00", &d), "");
  EXPECT_EQ(d, 1.5);
  EXPECT_EQ(DecodeHex(h, "d0 fe", &d), "");
  EXPECT_EQ(d, -2);
  float f = 0;
  EXPECT_EQ(DecodeHex(h, "cb 47 ef ff ff e0 00 00 00", &f), "");  // FLT_MAX exactly
  EXPECT_EQ(DecodeHex(h, "cb 7f ef ff ff ff ff ff ff", &f), "[pos 9]: msgpack: float32 overflow: 1.7976931348623157e+308");
  EXPECT_EQ(DecodeHex(h, "cb 7f f0 00 00 00 00 00 00", &f), "");  // infinity is no overflow
  EXPECT_TRUE(std::isinf(f));
  Any a;
  EXPECT_EQ(DecodeHex(h, "c1", &a), "[pos 1]: Nil-Deciphered DecodeValue: Unrecognized descriptor byte: hex: c1, dec: 193");
  int i = 0;
  EXPECT_EQ(DecodeHex(h, "c1", &i), "[pos 1]: Unhandled single-byte unsigned integer value: Unrecognized descriptor byte: c1");
}

TEST(MsgpackRead, ContainerLengths) {
  MsgpackHandle h = Handle(true);
  base::Map<std::string, int> m;
  EXPECT_EQ(DecodeHex(h, "c3", &m), "[pos 1]: readContainerLen: Unrecognized descriptor byte: hex: c3, decimal: 195");
  EXPECT_EQ(DecodeHex(h, "00", &m), "[pos 1]: readContainerLen: Unrecognized descriptor byte: hex: 0, decimal: 0");
  EXPECT_EQ(DecodeHex(h, "80", &m), "");
  EXPECT_FALSE(m.is_null());
  EXPECT_EQ(DecodeHex(h, "de 00 01 a1 61 01", &m), "");
  EXPECT_EQ(m.at("a"), 1);
  std::string s;
  for (const char* hex : {"a3 61 62 63", "d9 03 61 62 63", "da 00 03 61 62 63", "db 00 00 00 03 61 62 63",
                          "c4 03 61 62 63", "c5 00 03 61 62 63", "c6 00 00 00 03 61 62 63"}) {
    EXPECT_EQ(DecodeHex(h, hex, &s), "") << hex;
    EXPECT_EQ(s, "abc") << hex;
  }
  EXPECT_EQ(DecodeHex(h, "91 01", &s), "[pos 1]: readContainerLen: Unrecognized descriptor byte: hex: 91, decimal: 145");
  base::List<int> l;
  for (const char* hex : {"92 01 02", "dc 00 02 01 02", "dd 00 00 00 02 01 02"}) {
    EXPECT_EQ(DecodeHex(h, hex, &l), "") << hex;
    EXPECT_EQ(l, (base::List<int>{1, 2})) << hex;
  }
}

TEST(MsgpackRead, TruncatedInput) {
  MsgpackHandle h = Handle(true);
  int64_t i = 0;
  EXPECT_EQ(DecodeHex(h, "", &i), "EOF");
  EXPECT_EQ(DecodeHex(h, "cd", &i), "EOF");
  EXPECT_EQ(DecodeHex(h, "cd 01", &i), "unexpected EOF");
  std::string s;
  EXPECT_EQ(DecodeHex(h, "a3 61", &s), "unexpected EOF");
  base::List<int> l;
  EXPECT_EQ(DecodeHex(h, "93 01 02", &l), "EOF");
}

}  // namespace
}  // namespace codec
