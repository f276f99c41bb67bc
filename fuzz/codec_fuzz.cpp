// Decodes arbitrary bytes as any values, as records that keep unknown fields,
// and as a stream of values; whatever decodes must encode, and its encoding
// must decode and settle on one form.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "base/time.h"
#include "codec/codec.h"

namespace {

using codec::Any;

// A broken property ends the process with a trap; the driver keeps the input
// that broke it.
[[noreturn]] void Broken(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "%s %s\n", what, detail.c_str());
  __builtin_trap();
}

// Keys other than "n" and "i" land in the embedded handler, so re-encoding a Leaf can carry them
// along.
struct Leaf {
  int32_t n = 0;
  std::array<uint8_t, 4> id{};
  codec::UnknownFieldSetHandler unknown;
  TARN_CODEC_RECORD(Leaf, TARN_CODEC_FIELD(n, "n"), TARN_CODEC_FIELD(id, "i"), TARN_CODEC_EMBED(unknown));
};

// Encoded as an array, so its fields are told apart by position and not by key. The msgpack
// handles below also register it as an extension type.
struct Packed {
  int64_t x = 0;
  uint8_t y = 0;
  TARN_CODEC_RECORD(Packed, TARN_CODEC_OPTIONS(codec::kToArray), TARN_CODEC_FIELD(x, "x"), TARN_CODEC_FIELD(y, "y"));
};

struct Shared {
  std::string name;
  TARN_CODEC_RECORD(Shared, TARN_CODEC_FIELD(name, "s"));
};

// Puts many field kinds into one record: nesting through kids, maps with string and integer keys,
// an optional, an embedded pointer, a time and untyped values. Some fields are left out when
// empty, so the encoding's shape varies with the values.
struct Tree {
  std::string name;
  base::Bytes data;
  bool flag = false;
  float ratio = 0;
  base::List<Tree> kids;
  base::Map<std::string, Leaf> leaves;
  base::Map<int64_t, Any> extra;
  std::optional<Packed> packed;
  std::unique_ptr<Shared> shared;
  base::Time when;
  Any any;
  codec::UnknownFieldSetHandler unknown;
  TARN_CODEC_RECORD(Tree, TARN_CODEC_FIELD(name, "name", codec::kOmitEmpty), TARN_CODEC_FIELD(data, "d"),
                    TARN_CODEC_FIELD(flag, "f"), TARN_CODEC_FIELD(ratio, "r", codec::kOmitEmpty),
                    TARN_CODEC_FIELD(kids, "k"), TARN_CODEC_FIELD(leaves, "l"), TARN_CODEC_FIELD(extra, "e"),
                    TARN_CODEC_FIELD(packed, "p", codec::kOmitEmpty), TARN_CODEC_EMBED(shared),
                    TARN_CODEC_FIELD(when, "w"), TARN_CODEC_FIELD(any, "a"), TARN_CODEC_EMBED(unknown));
};

// Carries an extension's payload as a nested msgpack encoding of the value. Despite its name it is
// registered for Packed, in Handle below.
class LeafExt : public codec::Ext {
 public:
  base::Error ReadExt(codec::TargetRef target, std::span<const uint8_t> data) const override {
    codec::Decoder d(Twin(), data);
    return d.DecodeRef(target);
  }
  base::Result<base::Bytes> WriteExt(codec::ValueRef value) const override {
    base::Bytes out;
    codec::Encoder e(Twin(), &out);
    if (base::Error err = e.EncodeRef(value)) return err;
    return out;
  }
  // The two conversions through an untyped value always fail; only the byte forms above do any
  // work.
  base::Result<Any> ConvertExt(codec::ValueRef) const override { return base::NewError("unsupported"); }
  base::Error UpdateExt(codec::TargetRef, const Any&) const override { return base::NewError("unsupported"); }

 private:
  // This handle has no extension registered. With one for Packed, reading or writing the payload
  // would lead back into this class instead of to the record's own fields.
  static const codec::MsgpackHandle& Twin() {
    static const codec::MsgpackHandle* twin = [] {
      auto* h = new codec::MsgpackHandle;
      h->Canonical = h->EncodeUnknownFields = h->DecodeUnknownFields = true;
      return h;
    }();
    return *twin;
  }
};

// Returns one of two cached handles, indexed by the flag. Each is filled on first use without a
// lock, so calls must come from a single thread.
const codec::MsgpackHandle& Handle(bool raw_to_string) {
  static const codec::MsgpackHandle* handles[2] = {};
  if (handles[raw_to_string] == nullptr) {
    auto* h = new codec::MsgpackHandle;
    h->WriteExt = h->Canonical = h->EncodeUnknownFields = h->DecodeUnknownFields = true;
    h->RawToString = raw_to_string;
    // The flag switches two options at once, so the handles differ in how they read integers as
    // well as raw bytes.
    h->SignedInteger = raw_to_string;
    // Values of repeated map keys replace, rather than update, what came first.
    h->InterfaceReset = true;
    // Extension tag 5 stands for Packed in both handles; a failed registration ends the run at
    // once, before any input is decoded with the handle.
    if (h->SetExt<Packed>(5, std::make_shared<LeafExt>())) Broken("registration failed");
    handles[raw_to_string] = h;
  }
  return *handles[raw_to_string];
}

// For values that came out of a decoder, so an encoding error is a broken property and not bad
// input.
template <typename T>
base::Bytes MustEncode(const codec::Handle& h, const T& value) {
  base::Bytes out;
  codec::Encoder e(h, &out);
  if (base::Error err = e.Encode(value)) Broken("encoding a decoded value failed:", err.Message());
  return out;
}

// Takes only bytes that MustEncode produced, which is why a decoding error traps here while
// Fixpoint quietly accepts one on the raw input.
template <typename T>
T MustDecode(const codec::Handle& h, const base::Bytes& bytes) {
  T value;
  codec::Decoder d(h, bytes.span());
  if (base::Error err = d.Decode(&value)) Broken("decoding our own encoding failed:", err.Message());
  return value;
}

// Decoding then encoding reaches a fixpoint after one pass: the first pass may
// still change kinds (a positive integer read from a signed form comes back
// from an unsigned one) and merge map keys whose encodings are equal.
template <typename T>
void Fixpoint(const codec::Handle& h, std::span<const uint8_t> data) {
  T first;
  codec::Decoder d(h, data);
  // Input that T can't represent is no failure; the checks start with the first successful decode.
  if (d.Decode(&first)) return;
  base::Bytes once = MustEncode(h, first);
  base::Bytes twice = MustEncode(h, MustDecode<T>(h, once));
  base::Bytes thrice = MustEncode(h, MustDecode<T>(h, twice));
  // The first encoding is deliberately not compared, since it may still differ from the second;
  // from the second on, the bytes must stay equal.
  if (twice != thrice) Broken("encoding is not stable");
}

// No extension is registered here, so in JSON a Packed goes through its own record form rather
// than LeafExt.
const codec::JsonHandle& Json() {
  static const codec::JsonHandle* json = [] {
    auto* h = new codec::JsonHandle;
    h->Canonical = h->EncodeUnknownFields = h->DecodeUnknownFields = h->InterfaceReset = true;
    return h;
  }();
  return *json;
}

class SpanReader : public codec::Reader {
 public:
  explicit SpanReader(std::span<const uint8_t> data) : data_(data) {}
  size_t Read(std::span<uint8_t> out, base::Error& err) override {
    // At most 7 bytes per call, so longer values straddle several reads and the decoder has to
    // refill in the middle of them.
    size_t n = std::min({out.size(), data_.size(), size_t{7}});
    std::copy_n(data_.begin(), n, out.begin());
    data_ = data_.subspan(n);
    // The end is reported together with the last bytes, not by a later empty read: 10 bytes arrive
    // as 7 without an error, then 3 with end of stream. Empty input gives 0 bytes and end of
    // stream at once.
    if (data_.empty()) err = base::EndOfStream();
    return n;
  }

 private:
  std::span<const uint8_t> data_;
};

void StreamOfValues(std::span<const uint8_t> data) {
  SpanReader reader(data);
  codec::Decoder d(Handle(true), &reader);
  // Reads values back to back from one decoder until the first error, which includes running out
  // of input. The cap bounds the work: of 100 one-byte values, 64 are read.
  for (int i = 0; i < 64; ++i) {
    codec::Raw raw;
    if (d.Decode(&raw)) return;
  }
}

}  // namespace

// Each helper returns quietly when it rejects the bytes, so the same whole input reaches every
// handle and target type in turn.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  Fixpoint<Any>(Handle(false), in);
  Fixpoint<Any>(Handle(true), in);
  Fixpoint<Tree>(Handle(false), in);
  Fixpoint<Any>(Json(), in);
  Fixpoint<Tree>(Json(), in);
  StreamOfValues(in);
  return 0;
}
