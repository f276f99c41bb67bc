/*
 * Turns the service's session record into a SessionInfo by importing the device's two key IDs,
 * subkey first, and stops at the first that fails.
 */
#include "libtarn/data/session_info.h"

#include <memory>

#include "libob/naclwrap/key_ids.h"

namespace libtarn {

base::Result<SessionInfo> SessionInfoFromProtocol(const oxbeam1::Session& session) {
  base::Result<std::shared_ptr<libob::GenericKey>> subkey = libob::ImportKeypairFromKID(session.DeviceSubkeyKid);
  // The blank SessionInfo beside the error means a caller never sees a half-filled one.
  if (!subkey.ok()) return base::Result<SessionInfo>(SessionInfo{}, subkey.error());
  base::Result<std::shared_ptr<libob::GenericKey>> sibkey = libob::ImportKeypairFromKID(session.DeviceSibkeyKid);
  if (!sibkey.ok()) return base::Result<SessionInfo>(SessionInfo{}, sibkey.error());
  return SessionInfo{
      libob::NewNormalizedUsername(session.Username),
      session.Uid,
      tarncrypto::CryptPublicKey((*subkey)->GetKID()),
      tarncrypto::VerifyingKey((*sibkey)->GetKID()),
  };
}

}  // namespace libtarn
