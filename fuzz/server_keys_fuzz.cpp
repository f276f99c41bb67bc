// Decodes arbitrary bytes as the server's record of a user's stored keys and
// devices: an error or a record that survives encoding, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libob/syncer/server_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  libob::ServerPrivateKeys keys;
  if (keys.UnmarshalJSON(std::string_view(reinterpret_cast<const char*>(data), size))) return 0;
  for (const auto& [id, device] : keys.Devices) {
    (void)device.Display();
    (void)device.ToLKSec();
  }
  // The first encoding may normalise text (invalid UTF-8); from then on a
  // record encodes and decodes to itself.
  base::Result<std::string> json = keys.MarshalJSON();
  if (!json.ok()) std::abort();
  libob::ServerPrivateKeys again;
  if (again.UnmarshalJSON(*json)) std::abort();
  base::Result<std::string> json2 = again.MarshalJSON();
  if (!json2.ok()) std::abort();
  libob::ServerPrivateKeys third;
  if (third.UnmarshalJSON(*json2)) std::abort();
  base::Result<std::string> json3 = third.MarshalJSON();
  if (!json3.ok() || *json3 != *json2) std::abort();
  return 0;
}
