/*
 * Passes requests on to the key server that the registry holds at the time of the call. Storing
 * and deleting are plain forwards whose errors go back unchanged, while fetching also checks the
 * half that came back.
 */
#include "libtarn/keys/key_ops_standard.h"

#include "libtarn/config/config.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/keys/key_server.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn {

base::Error KeyOpsStandard::DeleteTLFCryptKeyServerHalf(const base::Context& ctx, const oxbeam1::UID& uid,
                                                        const tarncrypto::CryptPublicKey& key,
                                                        const TLFCryptKeyServerHalfID& serverHalfID) {
  return config_.KeyServer()->DeleteTLFCryptKeyServerHalf(ctx, uid, key, serverHalfID);
}

base::Result<tarncrypto::TLFCryptKeyServerHalf> KeyOpsStandard::GetTLFCryptKeyServerHalf(
    const base::Context& ctx, const TLFCryptKeyServerHalfID& serverHalfID,
    const tarncrypto::CryptPublicKey& cryptPublicKey) {
  TARN_ASSIGN_OR_RETURN(tarncrypto::TLFCryptKeyServerHalf half,
                        config_.KeyServer()->GetTLFCryptKeyServerHalf(ctx, serverHalfID, cryptPublicKey));
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.CurrentSessionGetter()->GetCurrentSession(ctx));
  // Ties the half to the logged-in user, the device key and the ID together. It must come before
  // the return, or a half that does not belong to the ID could be unmasked into a wrong folder
  // key.
  TARN_RETURN_IF_ERROR(
      config_.cryptoPure()->VerifyTLFCryptKeyServerHalfID(serverHalfID.ID, session.UID, cryptPublicKey, half));
  return half;
}

base::Error KeyOpsStandard::PutTLFCryptKeyServerHalves(const base::Context& ctx,
                                                       const UserDeviceKeyServerHalves& keyServerHalves) {
  return config_.KeyServer()->PutTLFCryptKeyServerHalves(ctx, keyServerHalves);
}

}  // namespace libtarn
