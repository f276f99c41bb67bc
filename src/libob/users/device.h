// One device of a user, as sig-chain links carry it and the protocol reports
// it: its ID, key, name, status, type and times.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "codec/codec.h"
#include "jsonw/wrapper.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/device_id.h"
#include "protocol/oxbeam1/kid.h"

namespace libob {

enum DeviceStatus { kDeviceStatusNone = 0, kDeviceStatusActive = 1, kDeviceStatusRevoked = 2 };

struct Device {
  oxbeam1::DeviceID ID;
  oxbeam1::KID Kid;
  std::optional<std::string> Description;  // the device's name
  std::optional<int> Status;               // a DeviceStatus
  std::string Type;
  oxbeam1::Time CTime = 0;
  oxbeam1::Time MTime = 0;

  // The record of a link's JSON value, both times set to `t` (0 for the zero
  // time) whatever the JSON says.
  static base::Result<Device> ParseDevice(const jsonw::Wrapper& value, base::Time t);

  // Takes the other's type, its key when set, its name and status when
  // present, its creation time when earlier (and set), its modification time
  // when later or when this one has none.
  void Merge(const Device& other);
  // The JSON a link of `linkType` carries: no times, and for a "subkey" link
  // neither name nor type.
  base::Result<jsonw::Wrapper> Export(std::string_view linkType) const;
  oxbeam1::Device ProtExport() const;
  bool IsActive() const { return Status == kDeviceStatusActive; }
  // "<nil>", "none", "active", "revoked" or "unknown".
  std::string StatusString() const;

  base::Result<std::string> MarshalJSON() const;
  base::Error UnmarshalJSON(std::string_view json);

  friend bool operator==(const Device&, const Device&) = default;

  TARN_CODEC_RECORD(Device, TARN_CODEC_FIELD(ID, "id"),
                    TARN_CODEC_FIELD(Kid, "kid", codec::kOmitEmpty | codec::kOmitEmptyCheckStruct),
                    TARN_CODEC_FIELD(Description, "name", codec::kOmitEmpty),
                    TARN_CODEC_FIELD(Status, "status", codec::kOmitEmpty), TARN_CODEC_FIELD(Type, "type"),
                    TARN_CODEC_FIELD(CTime, "ctime"), TARN_CODEC_FIELD(MTime, "mtime"));
};

}  // namespace libob
