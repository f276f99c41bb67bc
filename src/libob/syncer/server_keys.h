// What the API server keeps for a user, as "key/fetch_private" sends it and
// as the local database stores it (object type 0xE6 under the UID, as JSON):
// the key bundles uploaded for safekeeping and the user's devices, each with
// its half of the local-key-security secret. The server halves are secrets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "libob/keyrings/secret_keys.h"
#include "libob/lkshalves/halves.h"
#include "libob/syncer/secret_text.h"
#include "protocol/oxbeam1/device_id.h"

namespace libob {

class ComputedKeyFamily;
class GlobalContext;

struct APIStatus {
  int64_t Code = 0;
  std::string Name;
  TARN_CODEC_RECORD(APIStatus, TARN_CODEC_FIELD(Code, "code"), TARN_CODEC_FIELD(Name, "name"));
};

// A key bundle the server keeps.
struct ServerPrivateKey {
  std::string Kid;
  int64_t KeyType = 0;
  std::string Bundle;  // standard base 64 of the bundle's packet
  int64_t Mtime = 0;
  int64_t Ctime = 0;
  int64_t KeyBits = 0;
  int64_t KeyAlgo = 0;

  // The bundle when the key is an active sibkey of the family now; none and
  // no error otherwise. UnmarshalError for "SKB" when the packet holds
  // something else.
  base::Result<std::shared_ptr<SKB>> FindActiveKey(const ComputedKeyFamily& family) const;
  // The bundle of a key of type 2.
  base::Result<std::shared_ptr<SKB>> ToSKB(GlobalContext& g) const;

  TARN_CODEC_RECORD(ServerPrivateKey, TARN_CODEC_FIELD(Kid, "kid"), TARN_CODEC_FIELD(KeyType, "key_type"),
                    TARN_CODEC_FIELD(Bundle, "bundle"), TARN_CODEC_FIELD(Mtime, "mtime"),
                    TARN_CODEC_FIELD(Ctime, "ctime"), TARN_CODEC_FIELD(KeyBits, "key_bits"),
                    TARN_CODEC_FIELD(KeyAlgo, "key_algo"));
};

// One of the user's devices.
struct DeviceKey {
  std::string Type;  // "desktop", "mobile" or "backup" (a paper key)
  int64_t CTime = 0;
  int64_t MTime = 0;
  std::string Description;  // the device's name
  int64_t Status = 0;       // 1 is active
  SecretText LksServerHalf;  // 64 hex digits
  int64_t PPGen = 0;
  int64_t LastUsedTime = 0;  // 0 is unknown

  // The name, or "Paper Key (<name>...)" for a paper key whose name does not say so.
  std::string Display() const;
  base::Result<LKSecServerHalf> ToLKSec() const;

  TARN_CODEC_RECORD(DeviceKey, TARN_CODEC_FIELD(Type, "type"), TARN_CODEC_FIELD(CTime, "ctime"),
                    TARN_CODEC_FIELD(MTime, "mtime"), TARN_CODEC_FIELD(Description, "name"),
                    TARN_CODEC_FIELD(Status, "status"), TARN_CODEC_FIELD(LksServerHalf, "lks_server_half"),
                    TARN_CODEC_FIELD(PPGen, "passphrase_generation"),
                    TARN_CODEC_FIELD(LastUsedTime, "last_used_time"));
};

using ServerPrivateKeyMap = std::map<std::string, ServerPrivateKey>;
using DeviceKeyMap = std::map<oxbeam1::DeviceID, DeviceKey>;

struct ServerPrivateKeys {
  APIStatus Status;
  int64_t Version = 0;
  std::optional<int64_t> Mtime;
  ServerPrivateKeyMap PrivateKeys;
  DeviceKeyMap Devices;

  // The JSON form the database keeps.
  base::Result<std::string> MarshalJSON() const;
  base::Error UnmarshalJSON(std::string_view json);

  TARN_CODEC_RECORD(ServerPrivateKeys, TARN_CODEC_FIELD(Status, "status"), TARN_CODEC_FIELD(Version, "version"),
                    TARN_CODEC_FIELD(Mtime, "mtime"), TARN_CODEC_FIELD(PrivateKeys, "private_keys"),
                    TARN_CODEC_FIELD(Devices, "devices"));
};

}  // namespace libob
