/*
 * Forwards each extension operation to the byte or value converter behind it. When that half is
 * null the operation returns an error naming itself, so a type may be registered with one half and
 * fail only when the other is used.
 */
#include "codec/ext.h"

namespace codec {

base::Error setExtWrapper::ReadExt(TargetRef target, std::span<const uint8_t> data) const {
  if (!bytes_) return base::NewError("BytesExt.ReadExt is not supported");
  return bytes_->ReadExt(target, data);
}

base::Result<base::Bytes> setExtWrapper::WriteExt(ValueRef value) const {
  if (!bytes_) return base::NewError("BytesExt.WriteExt is not supported");
  return bytes_->WriteExt(value);
}

base::Result<Any> setExtWrapper::ConvertExt(ValueRef value) const {
  if (!iface_) return base::NewError("InterfaceExt.ConvertExt is not supported");
  return iface_->ConvertExt(value);
}

base::Error setExtWrapper::UpdateExt(TargetRef target, const Any& value) const {
  if (!iface_) return base::NewError("InterfaceExxt.UpdateExt is not supported");
  return iface_->UpdateExt(target, value);
}

}  // namespace codec
