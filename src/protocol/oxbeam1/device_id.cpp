/*
 * Accepts device ID text by length and suffix alone and leaves the hex decoding to ToBytes, which
 * is where other bad characters come to light.
 */
#include "protocol/oxbeam1/device_id.h"

#include <algorithm>

#include "base/format.h"
#include "protocol/oxbeam1/encoding.h"

namespace oxbeam1 {
namespace {
constexpr size_t kDeviceIdBytes = 16;
}  // namespace

base::Error DeviceID::ToBytes(std::span<uint8_t> out) const {
  auto bytes = HexDecode(String());
  if (!bytes.ok()) return bytes.error();
  // A DeviceID can be built directly from text of another length, so the size is checked here too;
  // out is written once both sizes fit.
  if (bytes->size() != kDeviceIdBytes) {
    return base::Errorf("Bad device ID; wanted %d bytes but got %d", kDeviceIdBytes, bytes->size());
  }
  if (out.size() != kDeviceIdBytes) {
    return base::Errorf("Need to output to a slice with %d bytes", kDeviceIdBytes);
  }
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

base::Result<DeviceID> DeviceIDFromString(std::string_view text) {
  if (text.size() != 2 * kDeviceIdBytes) {
    return {DeviceID(), base::Errorf("Bad Device ID length: %d", text.size())};
  }
  // The length check above must come first, or the subtraction would wrap around for texts under
  // two characters.
  std::string_view suffix = text.substr(text.size() - 2);
  if (suffix != "18") return {DeviceID(), base::Errorf("Bad suffix byte: %s", suffix)};
  return DeviceID(std::string(text));
}

}  // namespace oxbeam1
