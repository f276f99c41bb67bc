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


 protected:
  base::Error DecodeRef(std::span<const uint8_t> buf, codec::TargetRef obj) const override;
  base::Result<base::Bytes> EncodeRef(codec::ValueRef obj, size_t expected) const override;
  base::Error EncodeRefTo(codec::ValueRef obj, codec::Writer& out) const override;
  void RegisterTypeAdder(ExtCode code, internal::TypeAdder adder) override;
  void RegisterSliceAdder(ExtCode code, internal::TypeAdder adder, std::shared_ptr<const codec::Ext> ext) override;

 private:
  codec::MsgpackHandle h_;
  std::shared_ptr<const CodecMsgpack> ext_codec_;
};

}  // namespace tarncodec
