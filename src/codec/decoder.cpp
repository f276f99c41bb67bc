/*
 * Ties a decoder to its driver and input, and turns raised Failures into returned errors where the
 * target's type is not a template argument. Bind must run before the first reset, because both
 * resets also reset the driver. Operations go to mp_ when it is set and to the general driver
 * otherwise.
 */
#include "codec/decoder.h"

#include "codec/failure.h"

namespace codec {

Decoder::Decoder(const Handle& handle, std::span<const uint8_t> data)
    : handle_(handle), h_(handle.getBasicHandle()), binary_(handle.isBinary()), has_exts_(h_.has_exts()) {
  Bind();
  ResetBytes(data);
}

Decoder::Decoder(const Handle& handle, Reader* stream)
    : handle_(handle), h_(handle.getBasicHandle()), binary_(handle.isBinary()), has_exts_(h_.has_exts()) {
  Bind();
  Reset(stream);
}

Decoder::~Decoder() = default;

void Decoder::Bind() {
  drv_ = handle_.newDecDriver(*this);
  // Null for any other driver; drv_ stays the owner and mp_ only points to the same object.
  mp_ = dynamic_cast<MsgpackDecDriver*>(drv_.get());
}

void Decoder::ResetBytes(std::span<const uint8_t> data) {
  in_.ResetBytes(data);
  drv_->reset();
}

void Decoder::Reset(Reader* stream) {
  in_.ResetStream(stream);
  drv_->reset();
}

base::Error Decoder::Decode(std::nullptr_t) {
  try {
    if (TryDecodeAsNil()) return {};
  } catch (const Failure& f) {
    return f.error;
  }
  return base::NewError("cannot decode into nil");
}

base::Error Decoder::DecodeRef(TargetRef target) {
  try {
    target.type->decode(*this, target.target);
  } catch (const Failure& f) {
    return f.error;
  }
  return {};
}

std::span<const uint8_t> Decoder::nextValueBytes() {
  // A byte the driver has read ahead is given back before tracking starts, so that the span begins
  // with the value's first byte.
  mp_ ? mp_->UncacheRead() : drv_->UncacheRead();
  size_t token = in_.StartTrack();
  swallow();
  // A reader that looks ahead (JSON, after a number) gives back the byte that
  // ended the value: it belongs to what follows.
  if (mp_ == nullptr) drv_->UncacheRead();
  return in_.StopTrack(token);
}

void Decoder::swallow() {
  if (mp_ != nullptr) return mp_->Skip();
  drv_->Skip();
}

void Decoder::DecodeExt(TargetRef target, const extTypeTagFn& entry) {
  if (!entry.ext) Failf("no converter is registered for extension type %s", target.type->name());
  mp_ ? mp_->DecodeExt(target, entry.tag, entry.ext.get()) : drv_->DecodeExt(target, entry.tag, entry.ext.get());
}

void Decoder::DecodeRawExt(RawExt& target) {
  // No type and no converter: the target is the RawExt itself, and tag 0 is only a filler.
  TargetRef ref{&target, nullptr};
  mp_ ? mp_->DecodeExt(ref, 0, nullptr) : drv_->DecodeExt(ref, 0, nullptr);
}

}  // namespace codec
