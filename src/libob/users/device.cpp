/*
 * Reads device records from sig-chain JSON, merges them, and writes them out as link JSON, codec
 * JSON or a protocol record. The JSON paths share the field list declared in the header.
 * ParseDevice takes the times from its caller, and Export leaves them out again.
 */
#include "libob/users/device.h"

#include <utility>

namespace libob {

base::Result<Device> Device::ParseDevice(const jsonw::Wrapper& value, base::Time t) {
  Device d;
  TARN_RETURN_IF_ERROR(value.UnmarshalAgain(d));
  // The times are set after decoding, so that ctime and mtime in the JSON cannot win over the
  // caller's time.
  const oxbeam1::Time ms = t.IsZero() ? 0 : t.UnixMilli();
  d.CTime = ms;
  d.MTime = ms;
  return d;
}

void Device::Merge(const Device& other) {
  // ID is not merged or compared, so the caller has to pair the right records.
  Type = other.Type;
  if (other.Kid.Exists()) Kid = other.Kid;
  if (other.Description) Description = other.Description;
  if (other.Status) Status = other.Status;
  // An unset CTime of ours stays unset, since nothing positive is earlier than 0, while an unset
  // MTime is filled: 0 and 0 merged with 7 and 8 give 0 and 8.
  if (other.CTime != 0 && other.CTime < CTime) CTime = other.CTime;
  if (other.MTime > MTime || MTime == 0) MTime = other.MTime;
}

base::Result<jsonw::Wrapper> Device::Export(std::string_view linkType) const {
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper w, jsonw::Wrapper::NewObjectWrapper(*this));
  if (linkType == "subkey") {
    TARN_RETURN_IF_ERROR(w.DeleteKey("name"));
    TARN_RETURN_IF_ERROR(w.DeleteKey("type"));
  }
  // Neither can fail on the object just made.
  (void)w.DeleteKey("mtime");
  (void)w.DeleteKey("ctime");
  return w;
}

oxbeam1::Device Device::ProtExport() const {
  oxbeam1::Device out;
  out.Type = Type;
  out.DeviceID = ID;
  out.CTime = CTime;
  out.MTime = MTime;
  if (Description) out.Name = *Description;
  if (Status) out.Status = *Status;
  if (Kid.Exists()) out.VerifyKey = Kid;
  return out;
}

std::string Device::StatusString() const {
  if (!Status) return "<nil>";
  switch (*Status) {
    case kDeviceStatusNone:
      return "none";
    case kDeviceStatusActive:
      return "active";
    case kDeviceStatusRevoked:
      return "revoked";
    default:
      return "unknown";
  }
}

base::Result<std::string> Device::MarshalJSON() const {
  codec::JsonHandle h;
  base::Bytes out;
  codec::Encoder e(h, &out);
  TARN_RETURN_IF_ERROR(e.Encode(*this));
  return out.str();
}

base::Error Device::UnmarshalJSON(std::string_view json) {
  codec::JsonHandle h;
  // Decoding into a fresh record leaves this one unchanged on failure and keeps old values from
  // surviving where the JSON lacks a field.
  Device read;
  codec::Decoder d(h, base::AsBytes(json));
  TARN_RETURN_IF_ERROR(d.Decode(&read));
  *this = std::move(read);
  return {};
}

}  // namespace libob
