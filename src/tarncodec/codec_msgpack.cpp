/*
 * Encodes and decodes records through two MessagePack codecs, a main one and its twin. A
 * registered type met by the main codec goes to its adapter, which has the twin write the payload
 * as a plain record. A registered list's adapter goes back to the main codec instead, so that its
 * elements keep their own extension codes. Registration changes the main codec's handle in place.
 */
#include "tarncodec/codec_msgpack.h"

#include "base/fatal.h"
#include "base/format.h"

namespace tarncodec {
namespace internal {

base::Error CouldNotEncode(codec::ValueRef value, const base::Error& cause) {
  return base::FormattedError(base::Format("Couldn't encode data in %v", value.type->name()), cause);
}

base::Error CouldNotDecode(codec::TargetRef target, const base::Error& cause) {
  return base::FormattedError(base::Format("Couldn't decode data into %v", target.type->name()), cause);
}

namespace {

// The adapter of a single registered type: its payload is the twin's encoding.
class Ext final : public BytesOnlyExt {
 public:
  explicit Ext(std::shared_ptr<const Codec> twin) : twin_(std::move(twin)) {}

  base::Result<base::Bytes> WriteExt(codec::ValueRef value) const override {
    base::Result<base::Bytes> bytes = twin_->Encode(value);
    if (!bytes.ok()) return CouldNotEncode(value, bytes.error());
    return bytes;
  }
  base::Error ReadExt(codec::TargetRef target, std::span<const uint8_t> data) const override {
    if (base::Error err = twin_->Decode(data, target)) return CouldNotDecode(target, err);
    return {};
  }

 private:
  std::shared_ptr<const Codec> twin_;
};

}  // namespace
}  // namespace internal

CodecMsgpack::CodecMsgpack(const codec::MsgpackHandle& h, std::shared_ptr<const CodecMsgpack> ext_codec)
    : h_(h), ext_codec_(std::move(ext_codec)) {}

base::Error CodecMsgpack::DecodeRef(std::span<const uint8_t> buf, codec::TargetRef obj) const {
  codec::Decoder decoder(h_, buf);
  return base::Wrap(decoder.DecodeRef(obj), "failed to decode");
}

base::Result<base::Bytes> CodecMsgpack::EncodeRef(codec::ValueRef obj, size_t expected) const {
  base::Bytes buf = base::Bytes::Empty();
  // With 0 the buffer simply grows as it is written; the figure is a hint and does not limit the
  // output.
  if (expected > 0) buf.reserve(expected);
  codec::Encoder encoder(h_, &buf);
  if (base::Error err = encoder.EncodeRef(obj)) return base::Wrap(err, "failed to encode");
  return buf;
}

base::Error CodecMsgpack::EncodeRefTo(codec::ValueRef obj, codec::Writer& out) const {
  codec::Encoder encoder(h_, &out);
  return base::Wrap(encoder.EncodeRef(obj), "failed to encode");
}

// The core's refusal of a type that cannot be registered is dropped: such a
// type simply travels by its own rules.
void CodecMsgpack::RegisterTypeAdder(ExtCode code, internal::TypeAdder adder) {
  // The twin has no ext_codec_, so an adapter made here would hold a null pointer and fail only
  // when a payload is first written or read.
  if (!ext_codec_) base::Fatal("tarncodec: the twin codec registers no types");
  (void)adder(h_, code, std::make_shared<internal::Ext>(ext_codec_));
}

void CodecMsgpack::RegisterSliceAdder(ExtCode code, internal::TypeAdder adder,
                                      std::shared_ptr<const codec::Ext> ext) {
  (void)adder(h_, code, std::move(ext));
}

std::shared_ptr<Codec> NewCodecMsgpack() {
  codec::MsgpackHandle main;
  // Equal compares encoded bytes, so map keys must come out in one fixed order.
  main.Canonical = true;
  main.WriteExt = true;
  main.EncodeUnknownFields = true;
  main.DecodeUnknownFields = true;
  // The twin is taken before any type is registered, so it knows none.
  codec::MsgpackHandle twin = main;
  // With this off, byte strings take the str family: the single byte 01 is written a1 01, where
  // the main codec writes c4 01 01.
  twin.WriteExt = false;
  return std::make_shared<CodecMsgpack>(main, std::make_shared<CodecMsgpack>(twin, nullptr));
}

}  // namespace tarncodec
