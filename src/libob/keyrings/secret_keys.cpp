/*
 * Routes keyring loading and bundle decoding through a process-wide table of functions, and gives
 * fixed results while its entries are empty. It also renders key requests and key types as text
 * for messages.
 */
#include "libob/keyrings/secret_keys.h"

#include "libob/errors/key_errors.h"
#include "libob/errors/login_errors.h"
#include "libob/globals/components.h"
#include "libob/naclwrap/packet.h"

namespace libob {

void FormatValue(std::string& out, const SecretKeyArg& arg, const base::FormatSpec&) {
  out += base::Format("{Me:%s KeyType:%d KeyQuery:%s ExactMatch:%t}",
                      arg.Me ? arg.Me->GetNormalizedName().String() : std::string("<nil>"),
                      static_cast<int>(arg.KeyType), arg.KeyQuery, arg.ExactMatch);
}

std::string SecretKeyTypeName(SecretKeyType type) {
  switch (type) {
    case SecretKeyType::kDeviceSigningKey:
      return "DeviceSigningKeyType";
    case SecretKeyType::kDeviceEncryptionKey:
      return "DeviceEncryptionKeyType";
    case SecretKeyType::kPGPKey:
      return "PGPKeyType";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "<Unknown secret key type>";
}

KeyringFunctions& InstalledKeyringFunctions() {
  // Never destroyed, so calls made during process exit still find the table.
  static auto* functions = new KeyringFunctions();
  return *functions;
}

base::Result<std::shared_ptr<SKBKeyringFile>> LoadSKBKeyring(const NormalizedUsername& name, GlobalContext& g) {
  // Checked before the table, so an empty name gives NoUsernameError even when no loader is
  // installed.
  if (name.IsNil()) return NoUsernameError();
  const KeyringFunctions& f = InstalledKeyringFunctions();
  if (!f.LoadSKBKeyring) return NoKeyringsError();
  return f.LoadSKBKeyring(g, name);
}

base::Result<ArmoredSKB> DecodeArmoredSKB(std::string_view armored) {
  const KeyringFunctions& f = InstalledKeyringFunctions();
  if (f.DecodeArmoredSKB) return f.DecodeArmoredSKB(armored);
  // Without the keyring code no packet body this client reads is a bundle.
  TARN_ASSIGN_OR_RETURN(OxbeamPacket packet, DecodeArmoredPacket(armored));
  // A packet that decodes is therefore a success with a null bundle, and callers must check skb
  // before using it.
  return ArmoredSKB{nullptr, BodyTypeName(packet.Body)};
}

}  // namespace libob
