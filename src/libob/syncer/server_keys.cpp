#include "libob/syncer/server_keys.h"

#include "base/format.h"
#include "libob/errors/general_errors.h"
#include "libob/users/key_family.h"

namespace libob {

namespace {

constexpr int64_t kSKBKeyType = 2;

}  // namespace

base::Result<std::shared_ptr<SKB>> ServerPrivateKey::FindActiveKey(const ComputedKeyFamily& family) const {
  if (family.GetKeyRole(oxbeam1::KID(Kid)) != KeyRole::kSibkey) return std::shared_ptr<SKB>();
  TARN_ASSIGN_OR_RETURN(ArmoredSKB packet, DecodeArmoredSKB(Bundle));
  if (!packet.skb) return UnmarshalError("SKB");
  return packet.skb;
}

base::Result<std::shared_ptr<SKB>> ServerPrivateKey::ToSKB(GlobalContext&) const {
  if (KeyType != kSKBKeyType) return base::Errorf("invalid key type for skb conversion: %d", KeyType);
  TARN_ASSIGN_OR_RETURN(ArmoredSKB packet, DecodeArmoredSKB(Bundle));
  if (!packet.skb) return base::Errorf("invalid packet type: %s", packet.body_type);
  return packet.skb;
}

std::string DeviceKey::Display() const {
  if (Type == "backup" && !Description.starts_with("Paper Key")) return base::Format("Paper Key (%s...)", Description);
  return Description;
}

base::Result<LKSecServerHalf> DeviceKey::ToLKSec() const { return NewLKSecServerHalfFromHex(LksServerHalf.view()); }

base::Result<std::string> ServerPrivateKeys::MarshalJSON() const {
  codec::JsonHandle h;
  base::Bytes out;
  codec::Encoder e(h, &out);
  TARN_RETURN_IF_ERROR(e.Encode(*this));
  std::string text = out.str();
  base::SecureWipe(out.data(), out.size());
  return text;
}

base::Error ServerPrivateKeys::UnmarshalJSON(std::string_view json) {
  codec::JsonHandle h;
  ServerPrivateKeys read;
  codec::Decoder d(h, base::AsBytes(json));
  TARN_RETURN_IF_ERROR(d.Decode(&read));
  *this = std::move(read);
  return {};
}

}  // namespace libob
