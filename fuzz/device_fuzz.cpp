// Reads arbitrary JSON as a link's device record: an error or a record whose
// export reads back as itself, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jsonw/wrapper.h"
#include "libob/users/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::Result<jsonw::Wrapper> json =
      jsonw::Wrapper::Unmarshal(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json.ok()) return 0;
  base::Result<libob::Device> device = libob::Device::ParseDevice(*json, base::Time::FromUnixMilli(1000));
  if (!device.ok()) return 0;
  (void)device->StatusString();
  (void)device->ProtExport();
  libob::Device merged = *device;
  merged.Merge(*device);
  if (!device->Export("subkey").ok()) std::abort();
  base::Result<jsonw::Wrapper> exported = device->Export("sibkey");
  if (!exported.ok()) std::abort();
  // The first export may normalise text (invalid UTF-8); from then on the
  // record reads back as itself.
  base::Result<libob::Device> again = libob::Device::ParseDevice(*exported, base::Time::FromUnixMilli(1000));
  if (!again.ok()) std::abort();
  base::Result<libob::Device> third =
      libob::Device::ParseDevice(again->Export("sibkey").value(), base::Time::FromUnixMilli(1000));
  if (!third.ok() || !(*third == *again)) std::abort();
  return 0;
}
