// CodecMsgpack: the Codec over the MessagePack handle, with its twin for the
// payloads of extension values.
#pragma once

#include <memory>

#include "tarncodec/codec.h"

namespace tarncodec {

class CodecMsgpack final : public Codec {
 public:
  // `ext_codec` encodes and decodes extension payloads; absent in the twin.
  CodecMsgpack(const codec::MsgpackHandle& h, std::shared_ptr<const CodecMsgpack> ext_codec);

  using Codec::Decode;
  using Codec::Encode;
  base::Error Decode(std::span<const uint8_t> buf, codec::TargetRef obj) const override;
  base::Result<base::Bytes> Encode(codec::ValueRef obj) const override;
  using Codec::EncodeExpecting;
  base::Result<base::Bytes> EncodeExpecting(codec::ValueRef obj, size_t expected) const override;
  using Codec::EncodeTo;
  base::Error EncodeTo(codec::ValueRef obj, codec::Writer& out) const override;

 protected:
  void RegisterTypeAdder(ExtCode code, internal::TypeAdder adder) override;
  void RegisterSliceAdder(ExtCode code, internal::TypeAdder adder, std::shared_ptr<const codec::Ext> ext) override;

 private:
  codec::MsgpackHandle h_;
  std::shared_ptr<const CodecMsgpack> ext_codec_;
};

}  // namespace tarncodec
