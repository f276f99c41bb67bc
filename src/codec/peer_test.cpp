// msgpack-cxx, an independent implementation, reads what we write to the same
// values and writes what we read, over randomized values of every kind.
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "codec/testing/bytes.h"

namespace codec {
namespace {

using testing::Hex;

// One seeded generator feeds every draw, so a seed repeats its values on each run of a build, and
// an added or reordered draw changes all that follow. Integers and lengths cluster where
// MessagePack changes its form.
class RandomValues {
 public:
  explicit RandomValues(uint64_t seed) : rng_(seed) {}

  // Above depth 0 the draw is 0 to 11, where 9 and 10 give an array and 11 a map; at depth 0 it is
  // 0 to 8, all without children, which ends the recursion.
  Any Value(int depth) {
    switch (Below(depth > 0 ? 12 : 9)) {
      case 0: return Any();
      case 1: return Any(Below(2) == 1);
      case 2: return Any(SignedNearBoundary());
      case 3: return Any(UnsignedNearBoundary());
      case 4: return Any(Float32());
      case 5: return Any(Float64());
      case 6: return Any(Text());
      case 7: return Any(Bytes());
      // Tags stay within 0 to 127, which the int8_t cast in ToPeer and the uint8_t cast in
      // FromPeer carry unchanged.
      case 8: return Any(RawExt{Below(128), Bytes(), nullptr});
      case 9:
      case 10: {
        Any::Array a = Any::Array::Empty();
        for (size_t n = Length(); n > 0; --n) a.push_back(Value(depth - 1));
        return Any(std::move(a));
      }
      default: {
        Any::Map m = Any::Map::Empty();
        for (size_t n = Length(); n > 0; --n) {
          // A key drawn twice replaces the earlier entry, so the map may hold fewer than Length()
          // gave.
          Any key = Below(2) == 0 ? Any(Text()) : Any(UnsignedNearBoundary());
          m.insert_or_assign(std::move(key), Value(depth - 1));
        }
        return Any(std::move(m));
      }
    }
  }

  // n must be at least 1: for 0 the upper bound wraps to the largest uint64_t.
  uint64_t Below(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(rng_); }

  int64_t SignedNearBoundary() {
    static constexpr int64_t kEdges[] = {-1, -32, -33, -128, -129, -32768, -32769, -2147483648LL,
                                         -2147483649LL, std::numeric_limits<int64_t>::min()};
    int64_t edge = kEdges[Below(std::size(kEdges))];
    // Shifts the edge by -1, 0 or 1: -32 gives -33, -32 or -31, on both sides of the one-byte
    // limit. The smallest int64_t stays, since one less would overflow.
    return edge == std::numeric_limits<int64_t>::min() ? edge : edge + static_cast<int64_t>(Below(3)) - 1;
  }
  uint64_t UnsignedNearBoundary() {
    static constexpr uint64_t kEdges[] = {0, 127, 128, 255, 256, 65535, 65536, 4294967295ULL, 4294967296ULL,
                                          std::numeric_limits<uint64_t>::max()};
    uint64_t edge = kEdges[Below(std::size(kEdges))];
    // 0 and the maximum stay unshifted, as either could wrap to the other end.
    return edge == 0 || edge == std::numeric_limits<uint64_t>::max() ? edge : edge + Below(3) - 1;
  }
  float Float32() {
    static constexpr float kSpecial[] = {0.0f, -0.0f, 1.5f, std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::denorm_min()};
    if (Below(2) == 0) return kSpecial[Below(std::size(kSpecial))];
    return std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng_);
  }
  double Float64() {
    if (Below(4) == 0) return Below(2) == 0 ? std::numeric_limits<double>::lowest() : std::nan("");
    return std::uniform_real_distribution<double>(-1e300, 1e300)(rng_);
  }
  size_t Length() {
    // Up to 15 entries fit a one-byte array or map header; 16 is the first count that needs a
    // longer one.
    static constexpr size_t kLengths[] = {0, 1, 2, 3, 15, 16, 17};
    return kLengths[Below(std::size(kLengths))];
  }
  size_t StringLength() {
    // String headers change at 32, 256 and 65536; 1, 2, 4, 8 and 16 are the fixed ext sizes.
    static constexpr size_t kLengths[] = {0, 1, 2, 4, 8, 16, 17, 31, 32, 255, 256, 300, 65535, 65536};
    // The long ones rarely, to keep the test fast.
    size_t i = Below(std::size(kLengths));
    // Index 3 is length 4. The long lengths come up in 2 of 14 draws and 1 in 8 of those stays, so
    // about one string in 56 is long.
    if (kLengths[i] >= 65535 && Below(8) != 0) i = 3;
    return kLengths[i];
  }
  std::string Text() {
    std::string s(StringLength(), ' ');
    for (char& c : s) c = static_cast<char>('a' + Below(26));
    return s;
  }
  base::Bytes Bytes() {
    base::Bytes b = base::Bytes::Empty();
    b.resize(StringLength());
    for (uint8_t& c : b) c = static_cast<uint8_t>(Below(256));
    return b;
  }

 private:
  std::mt19937_64 rng_;
};

// An integer by its value alone.
Any Integer(int64_t v) { return v >= 0 ? Any(static_cast<uint64_t>(v)) : Any(v); }

// The peer writes a float that holds an integral value as that integer.
Any PeerFloat(double d) {
  // The range test comes before the cast, since converting a double outside uint64_t is undefined;
  // 2^64 itself is excluded. 3.0 becomes 3 and -0.0 becomes 0, while 1.5 casts to 1, compares
  // unequal and stays a double. NaN fails every test here and below.
  if (d >= 0 && d < 18446744073709551616.0 && d == static_cast<double>(static_cast<uint64_t>(d))) {
    return Any(static_cast<uint64_t>(d));
  }
  if (d < 0 && d >= -9223372036854775808.0 && d == static_cast<double>(static_cast<int64_t>(d))) {
    return Integer(static_cast<int64_t>(d));
  }
  return Any(d);
}

// What the peer makes of a value: integers by their value alone, byte strings
// as text when they travel as str; with `widen`, what it makes of the value it
// writes: floats widened, and integral ones as integers.
Any Normalize(const Any& v, bool bytes_as_text, bool widen) {
  // Signed integers that are not negative become unsigned, the kind FromPeer gives them. Kinds
  // without a case, such as text and ext, come back unchanged.
  switch (v.kind()) {
    case Any::Kind::kInt: return Integer(v.AsInt());
    case Any::Kind::kFloat32: return widen ? PeerFloat(v.AsFloat32()) : v;
    case Any::Kind::kFloat64: return widen ? PeerFloat(v.AsFloat64()) : v;
    case Any::Kind::kBytes: return bytes_as_text ? Any(v.BytesValue().str()) : v;
    case Any::Kind::kArray: {
      Any::Array a = Any::Array::Empty();
      for (const Any& e : v.ArrayValue()) a.push_back(Normalize(e, bytes_as_text, widen));
      return Any(std::move(a));
    }
    case Any::Kind::kMap: {
      Any::Map m = Any::Map::Empty();
      for (const auto& [k, e] : v.MapValue()) m.insert_or_assign(Normalize(k, bytes_as_text, widen), Normalize(e, bytes_as_text, widen));
      return Any(std::move(m));
    }
    default: return v;
  }
}

// Strings, bytes and payloads are copied out, so the result can outlive the peer's buffer and
// zone.
Any FromPeer(const ::msgpack::object& o) {
  switch (o.type) {
    case ::msgpack::type::NIL: return Any();
    case ::msgpack::type::BOOLEAN: return Any(o.via.boolean);
    case ::msgpack::type::POSITIVE_INTEGER: return Any(static_cast<uint64_t>(o.via.u64));
    case ::msgpack::type::NEGATIVE_INTEGER: return Any(static_cast<int64_t>(o.via.i64));
    case ::msgpack::type::FLOAT32: return Any(static_cast<float>(o.via.f64));
    case ::msgpack::type::FLOAT64: return Any(o.via.f64);
    case ::msgpack::type::STR: return Any(std::string(o.via.str.ptr, o.via.str.size));
    case ::msgpack::type::BIN: {
      const uint8_t* data = reinterpret_cast<const uint8_t*>(o.via.bin.ptr);
      base::Bytes bytes = base::Bytes::Empty();
      bytes.assign(data, data + o.via.bin.size);
      return Any(std::move(bytes));
    }
    case ::msgpack::type::EXT: {
      const uint8_t* data = reinterpret_cast<const uint8_t*>(o.via.ext.data());
      base::Bytes payload = base::Bytes::Empty();
      payload.assign(data, data + o.via.ext.size);
      return Any(RawExt{static_cast<uint8_t>(o.via.ext.type()), payload, nullptr});
    }
    case ::msgpack::type::ARRAY: {
      Any::Array a = Any::Array::Empty();
      for (uint32_t i = 0; i < o.via.array.size; ++i) a.push_back(FromPeer(o.via.array.ptr[i]));
      return Any(std::move(a));
    }
    case ::msgpack::type::MAP: {
      Any::Map m = Any::Map::Empty();
      for (uint32_t i = 0; i < o.via.map.size; ++i) {
        m.insert_or_assign(FromPeer(o.via.map.ptr[i].key), FromPeer(o.via.map.ptr[i].val));
      }
      return Any(std::move(m));
    }
  }
  // Text() draws only letters, so this text with blanks equals no generated one and an unexpected
  // type fails the comparison.
  return Any("unknown peer type");
}

// The peer's object for a value (strings as str, bytes as bin).
::msgpack::object ToPeer(const Any& v, ::msgpack::zone& z) {
  ::msgpack::object o;
  // The object only points to its contents, which lie in z, so z must outlive each use of the
  // result.
  switch (v.kind()) {
    case Any::Kind::kNil: return ::msgpack::object();
    case Any::Kind::kBool: return ::msgpack::object(v.AsBool(), z);
    case Any::Kind::kInt: return ::msgpack::object(v.AsInt(), z);
    case Any::Kind::kUint: return ::msgpack::object(v.AsUint(), z);
    case Any::Kind::kFloat32: return ::msgpack::object(v.AsFloat32(), z);
    case Any::Kind::kFloat64: return ::msgpack::object(v.AsFloat64(), z);
    case Any::Kind::kText: return ::msgpack::object(v.Text(), z);
    case Any::Kind::kBytes: {
      // The peer turns a vector<char> into bin and copies it into z, so the local vector may go.
      std::vector<char> bytes(v.BytesValue().begin(), v.BytesValue().end());
      return ::msgpack::object(bytes, z);
    }
    case Any::Kind::kExt: {
      const RawExt& x = v.Ext();
      ::msgpack::type::ext ext(static_cast<int8_t>(x.Tag), reinterpret_cast<const char*>(x.Data.data()),
                             static_cast<uint32_t>(x.Data.size()));
      return ::msgpack::object(ext, z);
    }
    case Any::Kind::kArray: {
      const Any::Array& a = v.ArrayValue();
      o.type = ::msgpack::type::ARRAY;
      o.via.array.size = static_cast<uint32_t>(a.size());
      // One element more than needed keeps the request above zero bytes for an empty array.
      o.via.array.ptr = static_cast<::msgpack::object*>(z.allocate_align(sizeof(::msgpack::object) * (a.size() + 1)));
      for (size_t i = 0; i < a.size(); ++i) o.via.array.ptr[i] = ToPeer(a[i], z);
      return o;
    }
    case Any::Kind::kMap: {
      const Any::Map& m = v.MapValue();
      o.type = ::msgpack::type::MAP;
      o.via.map.size = static_cast<uint32_t>(m.size());
      o.via.map.ptr = static_cast<::msgpack::object_kv*>(z.allocate_align(sizeof(::msgpack::object_kv) * (m.size() + 1)));
      size_t i = 0;
      // Pairs follow the iteration order of m. The byte comparison in WeReadWhatItWrites holds
      // only if our encoder writes the decoded map in that same order.
      for (const auto& [k, e] : m) {
        o.via.map.ptr[i].key = ToPeer(k, z);
        o.via.map.ptr[i].val = ToPeer(e, z);
        ++i;
      }
      return o;
    }
    case Any::Kind::kTyped: break;
  }
  return o;
}

bool HasFloat(const Any& v) {
  if (v.kind() == Any::Kind::kFloat32 || v.kind() == Any::Kind::kFloat64) return true;
  if (v.kind() == Any::Kind::kArray) {
    for (const Any& e : v.ArrayValue()) {
      if (HasFloat(e)) return true;
    }
  }
  if (v.kind() == Any::Kind::kMap) {
    // Keys need no look, as Value() never makes a float key.
    for (const auto& [k, e] : v.MapValue()) {
      if (HasFloat(e)) return true;
    }
  }
  return false;
}

TEST(Peer, ReadsWhatWeWrite) {
  // With WriteExt off, bytes are expected back as str, hence !write_ext for bytes_as_text; ext
  // values must stay ext in both modes. widen is false, because our floats should arrive as
  // written.
  for (bool write_ext : {true, false}) {
    MsgpackHandle h;
    h.WriteExt = write_ext;
    RandomValues random(write_ext ? 1 : 2);
    for (int i = 0; i < 400; ++i) {
      Any value = random.Value(3);
      base::Result<base::Bytes> ours = testing::EncodeToBytes(h, value);
      ASSERT_TRUE(ours.ok()) << ours.error().Message();
      ::msgpack::object_handle peer =
          ::msgpack::unpack(reinterpret_cast<const char*>(ours->data()), ours->size());
      EXPECT_EQ(FromPeer(peer.get()), Normalize(value, !write_ext, false)) << "write_ext=" << write_ext << " " << Hex(*ours);
    }
  }
}

TEST(Peer, WeReadWhatItWrites) {
  MsgpackHandle h;
  h.WriteExt = true;
  h.RawToString = true;
  RandomValues random(3);
  for (int i = 0; i < 400; ++i) {
    Any value = random.Value(3);
    ::msgpack::zone z;
    ::msgpack::sbuffer peer;
    ::msgpack::pack(peer, ToPeer(value, z));
    Decoder d(h, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(peer.data()), peer.size()));
    Any back;
    ASSERT_EQ(d.Decode(&back), base::Error());
    // Both sides are normalized: for 2.0 the peer sends 2, and 1.5f may come back as a double.
    EXPECT_EQ(Normalize(back, false, true), Normalize(value, false, true));
    if (!HasFloat(value)) {  // floats change form on the way (see Normalize)
      // Equal values are not enough here: both writers must choose the same header and integer
      // forms. A single float anywhere in the value skips this check.
      base::Result<base::Bytes> ours = testing::EncodeToBytes(h, back);
      ASSERT_TRUE(ours.ok());
      EXPECT_EQ(Hex(*ours), Hex(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(peer.data()), peer.size())));
    }
  }
}

// One record of every field kind, and its twin for the peer (fields named as
// our wire names and listed in their byte order, so both write the same map).
struct Inner {
  std::string name;
  int64_t n = 0;
  TARN_CODEC_RECORD(Inner, TARN_CODEC_FIELD(name, "name"), TARN_CODEC_FIELD(n, "n"));
};

struct Record {
  bool b = false;
  int8_t i8 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string s;
  base::Bytes bin = base::Bytes::Empty();
  base::List<int64_t> list = base::List<int64_t>::Empty();
  base::Map<std::string, int64_t> map = base::Map<std::string, int64_t>::Empty();
  Inner Z;

  TARN_CODEC_RECORD(Record, TARN_CODEC_FIELD(b, "b"), TARN_CODEC_FIELD(i8, "i8"), TARN_CODEC_FIELD(i16, "i16"),
                    TARN_CODEC_FIELD(i32, "i32"), TARN_CODEC_FIELD(i64, "i64"), TARN_CODEC_FIELD(u8, "u8"),
                    TARN_CODEC_FIELD(u16, "u16"), TARN_CODEC_FIELD(u32, "u32"), TARN_CODEC_FIELD(u64, "u64"),
                    TARN_CODEC_FIELD(f32, "f32"), TARN_CODEC_FIELD(f64, "f64"), TARN_CODEC_FIELD(s, "s"),
                    TARN_CODEC_FIELD(bin, "bin"), TARN_CODEC_FIELD(list, "list"), TARN_CODEC_FIELD(map, "map"),
                    TARN_CODEC_FIELD(Z, "Z"));
};

struct PeerInner {
  int64_t n = 0;
  std::string name;
  MSGPACK_DEFINE_MAP(n, name);
};

// MSGPACK_DEFINE_MAP writes the fields as listed, so the list must keep byte order: capital Z
// before b, and i16 before i8 because '1' is less than '8'. A field out of place fails the byte
// comparison even though both maps hold equal entries.
struct PeerRecord {
  PeerInner Z;
  bool b = false;
  std::vector<unsigned char> bin;
  float f32 = 0;
  double f64 = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  int8_t i8 = 0;
  std::vector<int64_t> list;
  std::map<std::string, int64_t> map;
  std::string s;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  uint8_t u8 = 0;
  MSGPACK_DEFINE_MAP(Z, b, bin, f32, f64, i16, i32, i64, i8, list, map, s, u16, u32, u64, u8);
};

TEST(Peer, RecordsMatchByteForByte) {
  MsgpackHandle h;
  // With WriteExt on, bytes go out as bin, the form the peer uses for vector<unsigned char>.
  h.WriteExt = true;
  RandomValues random(4);
  for (int i = 0; i < 200; ++i) {
    Record r;
    r.b = random.Below(2) == 1;
    // The cast keeps the low 8 bits: -129 becomes 127, so this field gets positive values too. The
    // peer's record copies the result, not the draw.
    r.i8 = static_cast<int8_t>(random.SignedNearBoundary());
    r.i16 = static_cast<int16_t>(random.SignedNearBoundary());
    r.i32 = static_cast<int32_t>(random.SignedNearBoundary());
    r.i64 = random.SignedNearBoundary();
    r.u8 = static_cast<uint8_t>(random.UnsignedNearBoundary());
    r.u16 = static_cast<uint16_t>(random.UnsignedNearBoundary());
    r.u32 = static_cast<uint32_t>(random.UnsignedNearBoundary());
    r.u64 = random.UnsignedNearBoundary();
    // Floats with a fraction: the peer writes integral ones as integers.
    r.f32 = static_cast<float>(random.Below(1 << 20)) + 0.25f;
    // The shift leaves at most 52 bits, so the half stays exact in a double's 53. Without it,
    // large values would round to integral ones.
    r.f64 = -static_cast<double>(random.UnsignedNearBoundary() >> 12) - 0.5;
    r.s = random.Text();
    r.bin = random.Bytes();
    for (size_t n = random.Length(); n > 0; --n) r.list.push_back(random.SignedNearBoundary());
    // The shift clears the top bit, so the value fits an int64_t. p.map sorts by key, so the bytes
    // match only if r.map is written in ascending key order too, with Canonical off.
    for (size_t n = random.Length(); n > 0; --n) r.map[random.Text()] = static_cast<int64_t>(random.UnsignedNearBoundary() >> 1);
    r.Z.name = random.Text();
    r.Z.n = random.SignedNearBoundary();

    // Values go by position, in the declaration order of PeerRecord, so a field added there needs
    // its value at the same place here.
    PeerRecord p{{r.Z.n, r.Z.name}, r.b, {r.bin.begin(), r.bin.end()}, r.f32, r.f64, r.i16, r.i32, r.i64,
                 r.i8, {r.list.begin(), r.list.end()}, {r.map.begin(), r.map.end()}, r.s, r.u16, r.u32, r.u64, r.u8};
    ::msgpack::sbuffer peer;
    ::msgpack::pack(peer, p);
    std::span<const uint8_t> peer_bytes(reinterpret_cast<const uint8_t*>(peer.data()), peer.size());
    base::Result<base::Bytes> ours = testing::EncodeToBytes(h, r);
    ASSERT_TRUE(ours.ok());
    ASSERT_EQ(Hex(*ours), Hex(peer_bytes));

    Record back;
    Decoder d(h, peer_bytes);
    ASSERT_EQ(d.Decode(&back), base::Error());
    // Record has no operator==, so the decoded record is compared through its encoding, which must
    // give the same bytes again.
    EXPECT_EQ(testing::EncodeToBytes(h, back).value(), *ours);
    // as<PeerRecord>() copies the values out before the temporary handle that owns the unpacked
    // objects ends with the statement.
    PeerRecord peer_back = ::msgpack::unpack(reinterpret_cast<const char*>(ours->data()), ours->size())->as<PeerRecord>();
    EXPECT_EQ(peer_back.s, r.s);
    EXPECT_EQ(peer_back.list, p.list);
    EXPECT_EQ(peer_back.u64, r.u64);
  }
}

}  // namespace
}  // namespace codec
