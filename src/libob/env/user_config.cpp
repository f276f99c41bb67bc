/*
 * Converts a user's entry between JSON, stored texts and parsed values. Reading goes from JSON to
 * texts through ReadText and then to parsed values through Import; NewUserConfig starts from
 * parsed values and fills both forms. ToJSON writes only the texts, while the getters for the UID,
 * salt and device return only parsed values. The two forms therefore have to change together, as
 * in SetDevice; code that assigns a public text has to call Import afterwards.
 */
#include "libob/env/user_config.h"

#include "base/format.h"
#include "protocol/oxbeam1/encoding.h"

namespace libob {
namespace {

// The text stored under `key`; null and missing keys leave it alone.
base::Error ReadText(const jsonw::Value& entry, const char* key, std::string& out, bool& present) {
  const jsonw::Object* object = entry.object();
  // Reached for a null entry, whose fields then all keep their defaults; the caller has already
  // refused other kinds.
  if (object == nullptr) return {};
  auto it = object->find(key);
  if (it == object->end() || it->second.IsNull()) return {};
  const std::string* text = it->second.get<std::string>();
  if (text == nullptr) {
    return base::Errorf("json: cannot unmarshal %s into the string field UserConfig.%s", it->second.KindName(), key);
  }
  out = *text;
  present = true;
  return {};
}

}  // namespace

// Members are replaced one at a time, so after a failure the object can be half updated: a bad
// salt leaves the new UID in place.
base::Error UserConfig::Import() {
  base::Result<oxbeam1::UID> uid = oxbeam1::UIDFromString(ID);
  if (!uid.ok()) return uid.error();
  importedID_ = *uid;
  base::Result<base::Bytes> salt = oxbeam1::HexDecode(Salt);
  if (!salt.ok()) return salt.error();
  importedSalt_ = *salt;
  if (Device) {
    base::Result<oxbeam1::DeviceID> device = oxbeam1::DeviceIDFromString(*Device);
    if (!device.ok()) return device.error();
    importedDeviceID_ = *device;
  }
  return {};
}

void UserConfig::SetDevice(const oxbeam1::DeviceID& device) {
  importedDeviceID_ = device;
  Device = device.IsNil() ? std::nullopt : std::optional<std::string>(device.String());
}

jsonw::Wrapper UserConfig::ToJSON() const {
  jsonw::Wrapper w = jsonw::Wrapper::NewDictionary();
  // A new dictionary takes every key.
  auto set = [&w](std::string_view key, const jsonw::Wrapper& value) { (void)w.SetKey(key, value); };
  set("id", jsonw::Wrapper::NewString(ID));
  set("name", jsonw::Wrapper::NewString(Name.String()));
  set("salt", jsonw::Wrapper::NewString(Salt));
  set("device", Device ? jsonw::Wrapper::NewString(*Device) : jsonw::Wrapper::NewNil());
  return w;
}

UserConfig NewUserConfig(const oxbeam1::UID& id, const NormalizedUsername& name, std::span<const uint8_t> salt,
                         const oxbeam1::DeviceID& device) {
  UserConfig c;
  c.ID = id.String();
  c.Name = name;
  c.Salt = oxbeam1::HexEncode(salt);
  if (!device.IsNil()) c.Device = device.String();
  c.importedID_ = id;
  c.importedSalt_ = base::Bytes(salt);
  c.importedDeviceID_ = device;
  return c;
}

base::Result<std::optional<UserConfig>> ImportUserConfigFromJSONWrapper(const jsonw::Wrapper* value) {
  if (value == nullptr) return std::optional<UserConfig>();
  const jsonw::Value& entry = value->GetDataOrNil();
  if (!entry.IsNull() && entry.object() == nullptr) {
    return base::Errorf("json: cannot unmarshal %s into UserConfig", entry.KindName());
  }
  UserConfig c;
  std::string name;
  std::string device;
  bool present = false;
  bool has_device = false;
  TARN_RETURN_IF_ERROR(ReadText(entry, "id", c.ID, present));
  TARN_RETURN_IF_ERROR(ReadText(entry, "name", name, present));
  TARN_RETURN_IF_ERROR(ReadText(entry, "salt", c.Salt, present));
  TARN_RETURN_IF_ERROR(ReadText(entry, "device", device, has_device));
  c.Name = NewNormalizedUsername(name);
  // The flag tells a stored "" from a missing or null device, which must stay nullopt so that
  // Import skips it.
  if (has_device) c.Device = device;
  // This has to follow the reads above, because it parses the texts they put into c.
  TARN_RETURN_IF_ERROR(c.Import());
  return std::optional<UserConfig>(std::move(c));
}

}  // namespace libob
