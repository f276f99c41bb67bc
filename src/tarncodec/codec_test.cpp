/*
 * Pins the codec's wire format with hex bytes and checks that what it writes reads back, that keys
 * a record does not know survive, and that failures come back as errors. OpsCodec registers two
 * small records and the list that holds them as extensions 1, 2 and 101. Each test builds its own
 * codec, because registering a type changes the codec it is called on.
 */
#include "tarncodec/codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "codec/testing/bytes.h"
#include "tarncodec/helpers.h"

namespace tarncodec {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;

std::string HexOf(const base::Result<base::Bytes>& bytes) { return bytes.ok() ? Hex(*bytes) : bytes.error().Message(); }

// Two operation-like records and the list that holds them.
struct CreateOp {
  std::string n;
  base::Bytes b;
  TARN_CODEC_RECORD(CreateOp, TARN_CODEC_FIELD(n, "n"), TARN_CODEC_FIELD(b, "b"));
  friend bool operator==(const CreateOp&, const CreateOp&) = default;
};

struct RmOp {
  int64_t t = 0;
  codec::UnknownFieldSetHandler unknown;
  TARN_CODEC_RECORD(RmOp, TARN_CODEC_FIELD(t, "t"), TARN_CODEC_EMBED(unknown));
  friend bool operator==(const RmOp&, const RmOp&) = default;
};

struct OpsList : base::List<codec::Any> {
  using Nullable::Nullable;
};

struct Changes {
  OpsList ops;
  TARN_CODEC_RECORD(Changes, TARN_CODEC_FIELD(ops, "o"));
};

// The list is registered without a typer, so its elements stay the Any values the decoder makes
// from codes 1 and 2, and a test gets at them with Get<CreateOp>() or Get<RmOp>().
std::shared_ptr<Codec> OpsCodec() {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  c->RegisterType<CreateOp>(1);
  c->RegisterType<RmOp>(2);
  c->RegisterIfaceSliceType<OpsList>(101);
  return c;
}

// Keys declared out of order, and a member the codec does not know.
struct Entry {
  int64_t zeta = 0;
  std::string alpha;
  std::map<std::string, int64_t> sizes;
  int64_t local = 0;  // not encoded
  codec::UnknownFieldSetHandler unknown;
  TARN_CODEC_RECORD(Entry, TARN_CODEC_FIELD(zeta, "z"), TARN_CODEC_FIELD(alpha, "a"),
                    TARN_CODEC_FIELD(sizes, "m", codec::kOmitEmpty), TARN_CODEC_EMBED(unknown));
};

TEST(CodecTest, CanonicalKeyOrder) {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  Entry x, y;
  x.zeta = y.zeta = 1;
  x.alpha = y.alpha = "q";
  for (const char* k : {"b", "c", "a"}) x.sizes[k] = 1;
  for (const char* k : {"a", "c", "b"}) y.sizes[k] = 1;
  // A map of 3: "a" is "q", "m" holds a, b and c at 1 each, and "z" is 1. The fields are declared
  // z, a, m but written in key order, and local is absent.
  EXPECT_EQ(HexOf(c->Encode(x)), "83 a1 61 a1 71 a1 6d 83 a1 61 01 a1 62 01 a1 63 01 a1 7a 01");
  EXPECT_EQ(*Equal(*c, x, y), true);
  y.sizes["d"] = 2;
  EXPECT_EQ(*Equal(*c, x, y), false);
}

TEST(CodecTest, UnknownKeysAreKeptInTheirPlace) {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  // {"a": "q", "k": [1, 2], "z": 1}: "k" is known to a newer version only.
  const base::Bytes in = FromHex("83 a1 61 a1 71 a1 6b 92 01 02 a1 7a 01");
  Entry e;
  ASSERT_TRUE(c->Decode(in, &e).ok());
  EXPECT_EQ(e.alpha, "q");
  ASSERT_NE(e.unknown.CodecGetUnknownFields().Find("k"), nullptr);
  // The unknown "k" with its array 92 01 02 goes back between "a" and "z", where key order puts
  // it, so the bytes match the input exactly.
  EXPECT_EQ(HexOf(c->Encode(e)), Hex(in));

  // The same inside an extension payload.
  std::shared_ptr<Codec> ops = OpsCodec();
  RmOp rm;
  // c7 starts an extension with a one-byte length: 07 bytes of payload, code 02. The unknown "s"
  // sorts before "t", so it also comes first on the way back.
  ASSERT_TRUE(ops->Decode(FromHex("c7 07 02 82 a1 73 c3 a1 74 05"), &rm).ok()) << "ext 8 with {s: true, t: 5}";
  EXPECT_EQ(rm.t, 5);
  EXPECT_EQ(HexOf(ops->Encode(rm)), "c7 07 02 82 a1 73 c3 a1 74 05");
}

TEST(CodecTest, DuplicateUnknownField) {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  Entry e;
  base::Error err = c->Decode(FromHex("83 a1 62 01 a1 62 02 a1 7a 01"), &e);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("failed to decode: ", 0), 0u);
  EXPECT_NE(err.Message().find("Duplicate unknown field with name \"b\""), std::string::npos) << err.Message();
  EXPECT_NE(err.get()->Stack(), nullptr);
}

TEST(CodecTest, ExtensionListGoldenBytes) {
  std::shared_ptr<Codec> c = OpsCodec();
  Changes changes;
  changes.ops = OpsList{codec::Any::Of(CreateOp{.n = "a", .b = base::Bytes{1}}), codec::Any::Of(RmOp{.t = 5})};
  // The list is extension 101 holding an array of extensions 1 and 2, whose
  // payloads write byte strings in the str family (a1 01).
  const std::string golden = "81 a1 6f c7 13 65 92 c7 09 01 82 a1 62 a1 01 a1 6e a1 61 d6 02 81 a1 74 05";
  // Length 0x13 is 19: 1 byte for the array head 92, 3 + 9 for the CreateOp and 2 + 4 for the
  // RmOp. The CreateOp payload puts "b" before "n", and d6 is the fixed form for exactly 4 payload
  // bytes.
  EXPECT_EQ(HexOf(c->Encode(changes)), golden);

  Changes back;
  ASSERT_TRUE(c->Decode(FromHex(golden), &back).ok());
  ASSERT_EQ(back.ops.size(), 2u);
  ASSERT_NE(back.ops[0].Get<CreateOp>(), nullptr);
  EXPECT_EQ(*back.ops[0].Get<CreateOp>(), (CreateOp{.n = "a", .b = base::Bytes{1}}));
  ASSERT_NE(back.ops[1].Get<RmOp>(), nullptr);
  EXPECT_EQ(back.ops[1].Get<RmOp>()->t, 5);

  // An empty list in the payload leaves what the target held.
  ASSERT_TRUE(c->Decode(FromHex("81 a1 6f d4 65 90"), &back).ok());
  // The input was code 101 with the single byte 90, an empty array: ReadExt returns before it
  // replaces the target, so the two operations of the first decode remain.
  EXPECT_EQ(back.ops.size(), 2u);
}

// Its elements are RmOp, not Any, so the adapter wraps each in an Any to encode it under its own
// code, and must get an RmOp back for each on decoding.
struct TypedList : base::List<RmOp> {
  using Nullable::Nullable;
};

TEST(CodecTest, TyperMakesTheElements) {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  c->RegisterType<RmOp>(2);
  int calls = 0;
  c->RegisterIfaceSliceType<TypedList>(101, [&](const codec::Any& element) -> base::Result<RmOp> {
    ++calls;
    const RmOp* op = element.Get<RmOp>();
    if (op == nullptr) return base::NewError("not an rm");
    return *op;
  });
  TypedList list{RmOp{.t = 1}, RmOp{.t = 2}};
  base::Result<base::Bytes> bytes = c->Encode(list);
  ASSERT_TRUE(bytes.ok());
  TypedList back;
  ASSERT_TRUE(c->Decode(*bytes, &back).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(back, list);

  // A payload element of another kind fails through the typer.
  base::Error err = c->Decode(FromHex("d5 65 91 07"), &back);
  // The payload 91 07 is an array holding the integer 7; the typer refuses it and ReadExt names
  // the list type around that error.
  EXPECT_NE(err.Message().find("Couldn't decode data into"), std::string::npos) << err.Message();
}

struct NotAList {
  int64_t v = 0;
  TARN_CODEC_RECORD(NotAList, TARN_CODEC_FIELD(v, "v"));
};

TEST(CodecTest, ExtensionFailures) {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  // Compiles for a type with no value_type, since ElementOf then falls back to Any; the refusal
  // comes when a value is encoded or decoded.
  c->RegisterIfaceSliceType<NotAList>(101);
  base::Result<base::Bytes> bytes = c->Encode(NotAList{});
  ASSERT_FALSE(bytes.ok());
  EXPECT_FALSE(bytes.has_value()) << "no bytes on failure";
  EXPECT_EQ(bytes.error().Message().rfind("failed to encode", 0), 0u);
  EXPECT_TRUE(bytes.error().Message().ends_with("Non-slice passed to extSlice.WriteExt struct"))
      << bytes.error().Message();
  NotAList target;
  EXPECT_TRUE(c->Decode(FromHex("d4 65 90"), &target).Message().ends_with("Non-slice passed to extSlice.ReadExt struct"));

  internal::ExtSlice<OpsList> adapter(*c, nullptr);
  OpsList list;
  EXPECT_EQ(adapter.ConvertExt(codec::ValueRef::Of(list)).error().Message(), "ConvertExt not supported");
  EXPECT_EQ(adapter.UpdateExt(codec::TargetRef::Of(list), codec::Any()).Message(), "UpdateExt not supported");

  // Unsupported registrations are ignored: an int travels as an int.
  c->RegisterType<int64_t>(7);
  // The handle's refusal is dropped by RegisterTypeAdder, so 5 stays the one byte 05 instead of an
  // extension with code 7.
  EXPECT_EQ(HexOf(c->Encode(int64_t{5})), "05");
}

// A value whose binary form fails.
struct Unencodable {
  base::Result<base::Bytes> MarshalBinary() const { return base::NewError("no binary form"); }
  base::Error UnmarshalBinary(std::span<const uint8_t>) { return {}; }
};

struct Holder {
  Unencodable u;
  int64_t n = 0;
  TARN_CODEC_RECORD(Holder, TARN_CODEC_FIELD(u, "u"), TARN_CODEC_FIELD(n, "n"));
};

TEST(CodecTest, EqualFailsOnUnencodableValues) {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  base::Result<bool> eq = Equal(*c, Unencodable{}, Unencodable{});
  EXPECT_EQ(eq.error().Message(), "failed to encode: no binary form");
  ASSERT_TRUE(eq.has_value());
  EXPECT_FALSE(*eq);
}

TEST(CodecTest, UpdateCopiesWhatIsEncoded) {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  Entry src;
  src.alpha = "copied";
  src.zeta = 3;
  src.local = 9;
  Entry dst;
  dst.sizes["stale"] = 1;  // left out of src's encoding, so not kept either
  dst.local = 4;
  ASSERT_TRUE(Update(*c, &dst, src).ok());
  EXPECT_EQ(dst.alpha, "copied");
  EXPECT_EQ(dst.zeta, 3);
  // Update decodes into a fresh Entry and moves that over dst, so local becomes its default 0,
  // neither src's 9 nor dst's 4.
  EXPECT_EQ(dst.local, 0) << "fields that are not encoded are dropped";
  EXPECT_TRUE(dst.sizes.empty());

  Holder untouched{.n = 7};
  EXPECT_TRUE(Update(*c, &untouched, Holder{.n = 1}));
  EXPECT_EQ(untouched.n, 7);
}

// Room taken ahead, too little, enough or far too much, never shows in the
// bytes, and a failed encoding still gives none.
TEST(CodecTest, AnExpectedSizeChangesNoByte) {
  std::shared_ptr<Codec> c = OpsCodec();
  Entry entry;
  // 70000 is past 65535, the most a two-byte length can give, so the text takes a four-byte
  // length.
  entry.alpha = std::string(70000, 'q');
  for (int i = 0; i < 2000; ++i) entry.sizes["k" + std::to_string(i)] = i;
  const base::Result<base::Bytes> plain = c->Encode(entry);
  ASSERT_TRUE(plain.ok());
  for (size_t expected : {size_t{0}, size_t{1}, size_t{4096}, plain->size(), 4 * plain->size()}) {
    SCOPED_TRACE(expected);
    const base::Result<base::Bytes> sized = c->Encode(entry, expected);
    EXPECT_EQ(HexOf(sized), HexOf(plain));
    EXPECT_EQ(sized->size(), plain->size());
  }
  EXPECT_EQ(HexOf(c->Encode(Holder{}, 1 << 20)), "failed to encode: no binary form");
}

}  // namespace
}  // namespace tarncodec

namespace tarncodec {
namespace {

// A record reached through its base class.
class Shape {
 public:
  virtual ~Shape() = default;
  // Codec looks for this exact return type at compile time, and a type that merely converts to
  // ValueRef would not be picked. Being virtual, the call then reaches the derived class.
  virtual codec::ValueRef CodecValue() const = 0;
  virtual codec::TargetRef CodecTarget() = 0;
};

class Square : public Shape {
 public:
  int64_t side = 0;
  TARN_CODEC_RECORD(Square, TARN_CODEC_FIELD(side, "s"));
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
  codec::TargetRef CodecTarget() override { return codec::TargetRef::Of(*this); }
};

TEST(CodecTest, ARecordThroughItsBaseIsItsConcreteSelf) {
  std::shared_ptr<Codec> c = NewCodecMsgpack();
  Square square;
  square.side = 3;
  const Shape& shape = square;
  EXPECT_EQ(HexOf(c->Encode(shape)), "81 a1 73 03");
  EXPECT_EQ(HexOf(c->Encode(shape)), HexOf(c->Encode(square)));
  Square back;
  Shape* target = &back;
  // Decode sees a Shape*, and CodecTarget hands it the Square behind it, so side is filled in back
  // itself.
  ASSERT_FALSE(c->Decode(FromHex("81 a1 73 09").span(), target));
  EXPECT_EQ(back.side, 9);
}

// Keeps every write, and how many there were.
class CollectingWriter : public codec::Writer {
 public:
  size_t Write(std::span<const uint8_t> data, base::Error&) override {
    // One encoding may come in several writes, so each is added to what is already there; the full
    // size returned reports that all of it was taken.
    bytes.Append(data);
    ++writes;
    return data.size();
  }
  base::Bytes bytes = base::Bytes::Empty();
  int writes = 0;
};

TEST(CodecTest, EncodeToHandsOverWhatEncodeGives) {
  std::shared_ptr<Codec> c = OpsCodec();
  Changes changes;
  // 300 bytes do not fit a one-byte length, so the string, the extension around it and the list
  // around that all take two-byte lengths, unlike in the golden bytes.
  changes.ops = OpsList{codec::Any::Of(CreateOp{.n = "a", .b = base::Bytes(300, 7)}), codec::Any::Of(RmOp{.t = 5})};
  Entry entry;
  entry.alpha = std::string(70000, 'q');
  entry.sizes["m"] = -3;
  Square square;
  square.side = 9;
  const Shape& shape = square;
  // The encoded member is filled in while the array is built, but the lambdas run later in the
  // loop; they capture by reference, so the records must stay unchanged until then.
  const struct {
    const char* name;
    std::function<base::Error(codec::Writer&)> encodeTo;
    base::Result<base::Bytes> encoded;
  } cases[] = {
      {"extensions", [&](codec::Writer& w) { return c->EncodeTo(changes, w); }, c->Encode(changes)},
      {"a long text", [&](codec::Writer& w) { return c->EncodeTo(entry, w); }, c->Encode(entry)},
      {"through a base", [&](codec::Writer& w) { return c->EncodeTo(shape, w); }, c->Encode(square)},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CollectingWriter out;
    ASSERT_FALSE(tc.encodeTo(out));
    EXPECT_EQ(HexOf(out.bytes), HexOf(tc.encoded));
  }

  CollectingWriter out;
  base::Error err = c->EncodeTo(Holder{}, out);
  EXPECT_EQ(err.Message(), "failed to encode: no binary form");
}

}  // namespace
}  // namespace tarncodec
