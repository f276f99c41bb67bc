/*
 * Checks byte by byte how registered types travel through a MessagePack handle: as tagged
 * extensions or plain strings by WriteExt, inside any-value lists, through function converters and
 * as raw extensions. In the Op tests the outer handle writes tag and length, while TwinExt encodes
 * the payload with a second handle of its own. EncodeHex gives the written bytes or an error text;
 * DecodeHex gives the error text, empty on success.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/time.h"
#include "codec/testing/bytes.h"

namespace codec {
namespace {

using testing::DecodeHex;
using testing::EncodeHex;
using testing::FromHex;

// An empty b is left out, so Op{1, {}} is a map of one entry: 81, a1 6e, 01, four bytes in all.
struct Op {
  int64_t n = 0;
  base::Bytes b;
  TARN_CODEC_RECORD(Op, TARN_CODEC_FIELD(n, "n"), TARN_CODEC_FIELD(b, "b", kOmitEmpty));
};

// Payloads in the plain form, as the file system's twin handle writes them.
class TwinExt : public Ext {
 public:
  // Op is not registered on twin_, so the converter writes it as a plain record. Registered there
  // with this same converter, it would call back into WriteExt without end.
  TwinExt() { twin_.Canonical = true; }
  base::Error ReadExt(TargetRef target, std::span<const uint8_t> data) const override {
    Decoder d(twin_, data);
    return d.DecodeRef(target);
  }
  base::Result<base::Bytes> WriteExt(ValueRef value) const override {
    base::Bytes out;
    Encoder e(twin_, &out);
    if (base::Error err = e.EncodeRef(value)) return err;
    return out;
  }
  base::Result<Any> ConvertExt(ValueRef) const override { return base::NewError("ConvertExt not supported"); }
  base::Error UpdateExt(TargetRef, const Any&) const override { return base::NewError("UpdateExt not supported"); }

 private:
  MsgpackHandle twin_;
};

MsgpackHandle OpHandle(bool write_ext) {
  MsgpackHandle h;
  h.WriteExt = write_ext;
  // An ASSERT macro returns from the function without a value, so a helper that returns a handle
  // has to use EXPECT.
  EXPECT_EQ(h.SetExt<Op>(3, std::make_shared<TwinExt>()), base::Error());
  return h;
}

TEST(Extensions, RegisteredTypeTravelsAsATaggedExtension) {
  MsgpackHandle h = OpHandle(true);
  // Payload {"n": 1} is 4 bytes: fixext4 with tag 3.
  EXPECT_EQ(EncodeHex(h, Op{1, {}}), "d6 03 81 a1 6e 01");
  // The payload is written by the twin: its byte strings use the str family.
  EXPECT_EQ(EncodeHex(h, Op{2, base::Bytes{7}}), "d7 03 82 a1 62 a1 07 a1 6e 02");
  // The payload is 1 + 2 + 3 + 2 + 1 = 9 bytes. No fixext size fits that, so c7 is used, with the
  // length 09 ahead of the tag.
  EXPECT_EQ(EncodeHex(h, Op{2, base::Bytes{7, 8}}), "c7 09 03 82 a1 62 a2 07 08 a1 6e 02");
  Op op;
  // Eight bytes would be written as d7, but the longer c7 form with an explicit length must read
  // just as well.
  ASSERT_EQ(DecodeHex(h, "c7 08 03 82 a1 62 a1 07 a1 6e 02", &op), "");
  EXPECT_EQ(op.n, 2);
  EXPECT_EQ(op.b, base::Bytes{7});
  EXPECT_EQ(DecodeHex(h, "d6 04 81 a1 6e 01", &op), "[pos 2]: Wrong extension tag. Got 100. Expecting: 3");
  // A registered type is not read from a bare map, even one that matches its fields: the payload
  // must come wrapped.
  EXPECT_EQ(DecodeHex(h, "81 a1 6e 01", &op), "[pos 1]: decoding ext bytes: found unexpected byte: 81");
}

TEST(Extensions, WithoutWriteExtThePayloadIsAStringAndReadsBackWithoutATag) {
  MsgpackHandle h = OpHandle(false);
  EXPECT_EQ(EncodeHex(h, Op{1, {}}), "a4 81 a1 6e 01");
  Op op;
  ASSERT_EQ(DecodeHex(h, "a4 81 a1 6e 05", &op), "");
  EXPECT_EQ(op.n, 5);
  // WriteExt governs the written form only: a handle that has it on still accepts the untagged
  // string.
  ASSERT_EQ(DecodeHex(OpHandle(true), "a4 81 a1 6e 06", &op), "");
  EXPECT_EQ(op.n, 6);
}

TEST(Extensions, AnyValuesOfRegisteredTypes) {
  MsgpackHandle h = OpHandle(true);
  // A list of any values holding typed records writes each as its extension.
  Any::Array ops{Any::Of(Op{1, {}}), Any::Of(Op{2, {}})};
  EXPECT_EQ(EncodeHex(h, ops), "92 d6 03 81 a1 6e 01 d6 03 81 a1 6e 02");
  Any::Array back;
  // Tag 3 is registered, so the first element becomes an Op. Tag 9 is not, so its single byte is
  // kept in a RawExt together with the tag.
  ASSERT_EQ(DecodeHex(h, "92 d6 03 81 a1 6e 01 d4 09 ff", &back), "");
  ASSERT_EQ(back.size(), 2u);
  ASSERT_NE(back[0].Get<Op>(), nullptr);
  EXPECT_EQ(back[0].Get<Op>()->n, 1);
  EXPECT_EQ(back[1], Any(RawExt{9, base::Bytes{0xff}, nullptr}));  // a tag nobody registered
}

struct Blob {
  base::Bytes payload;
  TARN_CODEC_RECORD(Blob, TARN_CODEC_FIELD(payload, "p"));
};

TEST(Extensions, AddExtWithFunctions) {
  MsgpackHandle h;
  h.WriteExt = true;
  ASSERT_EQ(h.AddExt<Blob>(
                5, [](const Blob& b) -> base::Result<base::Bytes> { return b.payload; },
                [](Blob& b, std::span<const uint8_t> data) {
                  // An error returned here fails the whole decode, and b is left as it was because
                  // the check precedes the assignment.
                  if (data.size() > 4) return base::NewError("blob too long");
                  b.payload = base::Bytes(data);
                  return base::Error();
                }),
            base::Error());
  EXPECT_EQ(EncodeHex(h, Blob{base::Bytes{1, 2}}), "d5 05 01 02");
  EXPECT_EQ(EncodeHex(h, Blob{}), "c0");  // no payload: nil
  // Empty is not null: the value is still written as an extension, with length 0 and tag 5, and so
  // stays distinct from nil.
  EXPECT_EQ(EncodeHex(h, Blob{base::Bytes::Empty()}), "c7 00 05");
  Blob b;
  EXPECT_EQ(DecodeHex(h, "d5 05 03 04", &b), "");
  EXPECT_EQ(b.payload, (base::Bytes{3, 4}));
  // d7 announces eight bytes, over the converter's limit of four. Its error comes out as it is,
  // with no position in front.
  EXPECT_EQ(DecodeHex(h, "d7 05 01 02 03 04 05 06 07 08", &b), "blob too long");
  // Re-registering replaces the entry; an entry without a converter fails every use.
  ASSERT_EQ(h.AddExt<Blob>(6, nullptr, nullptr), base::Error());
  EXPECT_EQ(EncodeHex(h, Blob{}), "error: no converter is registered for extension type codec::(anonymous namespace)::Blob");
  EXPECT_EQ(h.getExt(OpsOf<Blob>())->tag, 6u);
}

TEST(Extensions, RegistrationRefusesPointersAnyValuesAndBuiltins) {
  MsgpackHandle h;
  std::string prefix = "codec.Handle.AddExt: Takes named type, especially not a pointer or interface: ";
  EXPECT_EQ(h.SetExt<std::unique_ptr<Op>>(1, nullptr).Message(), prefix + "std::unique_ptr<codec::(anonymous namespace)::Op, std::default_delete<codec::(anonymous namespace)::Op> >");
  EXPECT_EQ(h.SetExt<Any>(1, nullptr).Message(), prefix + "codec::Any");
  EXPECT_EQ(h.SetExt<int>(1, nullptr).Message(), prefix + "int");
  // Only the prefix is compared, so the spelling of the list's type name does not matter.
  EXPECT_EQ(h.SetExt<base::List<int>>(1, nullptr).Message().substr(0, prefix.size()), prefix);
  // A refused type returns before the table is touched, so it must still be empty here.
  EXPECT_FALSE(h.has_exts());
}

TEST(Extensions, ConverterHalvesAndTagLimits) {
  // With both halves null each of the four operations has to return its own error instead of
  // calling through a null pointer.
  setExtWrapper none(nullptr, nullptr);
  Op op;
  EXPECT_EQ(none.WriteExt(ValueRef::Of(op)).error().Message(), "BytesExt.WriteExt is not supported");
  EXPECT_EQ(none.ReadExt(TargetRef::Of(op), {}).Message(), "BytesExt.ReadExt is not supported");
  EXPECT_EQ(none.ConvertExt(ValueRef::Of(op)).error().Message(), "InterfaceExt.ConvertExt is not supported");
  EXPECT_EQ(none.UpdateExt(TargetRef::Of(op), Any()).Message(), "InterfaceExxt.UpdateExt is not supported");

  MsgpackHandle h;
  // Registration takes a 64-bit tag and accepts 256; the limit of one byte is enforced when a
  // value is decoded.
  ASSERT_EQ(h.SetBytesExt<Op>(256, std::make_shared<TwinExt>()), base::Error());
  EXPECT_EQ(DecodeHex(h, "d4 00 00", &op), "[pos 1]: decodeExt: tag must be <= 0xff; got: 256");
}

TEST(Extensions, RawExtRoundTrip) {
  MsgpackHandle h;
  RawExt x;
  // The header announces 0x012c = 300 bytes. With none of them present the payload read meets an
  // empty input and gives "EOF"; with two present it stopped inside the data, hence "unexpected
  // EOF".
  EXPECT_EQ(DecodeHex(h, "c8 01 2c 07", &x), "EOF");
  EXPECT_EQ(DecodeHex(h, "c8 01 2c 07 01 02", &x), "unexpected EOF");
  base::Bytes payload(300, 0x5a);
  std::string hex = "c8 01 2c 07 " + testing::Hex(payload);
  ASSERT_EQ(DecodeHex(h, hex, &x), "");
  EXPECT_EQ(x.Tag, 7u);
  EXPECT_EQ(x.Data, payload);
  // WriteExt is off here, yet the value is written in the ext form: a raw extension does not
  // depend on that option.
  EXPECT_EQ(EncodeHex(h, x), hex);
  ASSERT_EQ(DecodeHex(h, "a2 01 02", &x), "");  // a string: the data, tag 0
  EXPECT_EQ(x.Tag, 0u);
}

TEST(BinaryForm, TimeTravelsAsItsFifteenBytes) {
  MsgpackHandle h;
  h.WriteExt = true;
  base::Time epoch = base::Time::FromUnix(0).UTC();
  // Only the header depends on WriteExt: c4 0f opens a byte string of 15 with it, af a text string
  // of 15 without. The time's own bytes are the same in both.
  EXPECT_EQ(EncodeHex(h, epoch), "c4 0f 01 00 00 00 0e 77 91 f7 00 00 00 00 00 ff ff");
  h.WriteExt = false;
  EXPECT_EQ(EncodeHex(h, epoch), "af 01 00 00 00 0e 77 91 f7 00 00 00 00 00 ff ff");
  base::Time t = base::Time::FromUnix(1700000000, 5).InFixedZone(3600);
  base::Result<base::Bytes> bytes = testing::EncodeToBytes(h, t);
  ASSERT_TRUE(bytes.ok());
  base::Time back;
  Decoder d(h, bytes->span());
  ASSERT_EQ(d.Decode(&back), base::Error());
  EXPECT_EQ(back, t);
  // The offset has a check of its own, so the test does not rely on time equality comparing zones.
  EXPECT_EQ(back.ZoneOffset(), 3600);
  // This byte string and the empty one below are well formed, so the time's own parser refuses
  // them and no position is given. The integer 05 fails earlier, in the driver, which adds one.
  EXPECT_EQ(DecodeHex(h, "c4 02 01 00", &back), "Time.UnmarshalBinary: invalid length");
  EXPECT_EQ(DecodeHex(h, "c4 00", &back), "Time.UnmarshalBinary: no data");
  EXPECT_EQ(DecodeHex(h, "05", &back), "[pos 1]: readContainerLen: Unrecognized descriptor byte: hex: 5, decimal: 5");
  // Extreme seconds from the wire read and write back unchanged.
  for (const char* hex : {"c4 0f 01 80 00 00 00 00 00 00 00 00 00 00 00 00 3c",
                          "c4 0f 01 7f ff ff ff ff ff ff ff 3b 9a c9 ff ff ff"}) {
    ASSERT_EQ(DecodeHex(h, hex, &back), "") << hex;
    // The c4 form is read with WriteExt off, but writing it back needs the option on; otherwise
    // the same 15 bytes would come out under af.
    h.WriteExt = true;
    EXPECT_EQ(EncodeHex(h, back), testing::Hex(FromHex(hex)));
    h.WriteExt = false;
  }
}

}  // namespace
}  // namespace codec
