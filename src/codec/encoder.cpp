/*
 * Ties an encoder to its handle's driver and output, and treats each encode as all or nothing
 * where the output can be rolled back. EncodeRef marks the output and lets the value's type write
 * through the encoder; a raised Failure rolls back to the mark and comes out as an error. Records
 * reached through pointers stand on a path, so meeting one again raises a Failure.
 */
#include "codec/encoder.h"

#include <algorithm>

#include "codec/failure.h"

namespace codec {

Encoder::Encoder(const Handle& handle, base::Bytes* out)
    : handle_(handle), h_(handle.getBasicHandle()), binary_(handle.isBinary()), has_exts_(h_.has_exts()) {
  Bind();
  ResetBytes(out);
}

Encoder::Encoder(const Handle& handle, Writer* out)
    : handle_(handle), h_(handle.getBasicHandle()), binary_(handle.isBinary()), has_exts_(h_.has_exts()) {
  Bind();
  Reset(out);
}

Encoder::~Encoder() = default;

void Encoder::Bind() {
  drv_ = handle_.newEncDriver(*this);
  if (auto* mp = dynamic_cast<MsgpackEncDriver*>(drv_.get())) {
    msgpack_ = true;
    write_ext_ = mp->write_ext();
  }
}

void Encoder::ResetBytes(base::Bytes* out) {
  out_.ResetBytes(out);
  path_.clear();
}

void Encoder::Reset(Writer* out) {
  out_.ResetStream(out);
  path_.clear();
}

base::Error Encoder::EncodeRef(ValueRef value) {
  size_t mark = out_.Mark();
  try {
    value.type->encode(*this, value.value);
  } catch (const Failure& f) {
    out_.Rollback(mark);
    // Addresses entered before the failure may still be on the path; left there, they would make a
    // later encode of the same record look circular.
    path_.clear();
    return f.error;
  }
  out_.Finish();
  return {};
}

void Encoder::EncodeExt(ValueRef value, const extTypeTagFn& entry) {
  if (!entry.ext) Raisef("no converter is registered for extension type %s", value.type->name());
  msgpack_ ? wire::WriteExtValue(out_, value, entry.tag, *entry.ext, write_ext_)
           : drv_->EncodeExt(value, entry.tag, *entry.ext);
}

void Encoder::EnterRecord(const void* address) {
  if (std::find(path_.begin(), path_.end(), address) != path_.end()) {
    Raisef("circular reference found: # %d", reinterpret_cast<uintptr_t>(address));
  }
  path_.push_back(address);
}

void Encoder::LeaveRecord(const void* address) {
  auto it = std::find(path_.begin(), path_.end(), address);
  // An address that is not on the path is ignored.
  if (it != path_.end()) path_.erase(it);
}

}  // namespace codec
