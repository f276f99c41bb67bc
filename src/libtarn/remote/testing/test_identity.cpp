/*
 * Gives the test servers a TLS identity that clients in the same process accept, and decides
 * whether an authentication token belongs to a device they know. A server hands out a challenge
 * from NewChallenge, the client signs it into a token, and CheckToken compares that token with the
 * challenge and looks its key up in KnownDevices. A device must have been added there before its
 * token can pass.
 */
#include "libtarn/remote/testing/test_identity.h"

#include <cstdlib>

#include "crypto/entropy/source.h"
#include "jsonw/wrapper.h"
#include "libob/naclwrap/sig_strings.h"
#include "protocol/oxbeam1/encoding.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/root_certs.h"

namespace libtarn::testing {

const rpc_testing::TestCertificates& TrustedTestCertificates() {
  // The static's initializer runs once, even when threads race to it, and sets the variable before
  // any caller has the certificates. The object is never freed, so references to it stay valid
  // until the process ends.
  static const auto* certs = [] {
    auto* made = new rpc_testing::TestCertificates(rpc_testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"}));
    setenv(std::string(tarncrypto::kTestRootCertEnv).c_str(), made->ca_pem.c_str(), 1);
    return made;
  }();
  return *certs;
}

std::string LocalhostAddress(const rpc_testing::TlsServer& server) {
  const std::string addr = server.address();
  return "localhost" + addr.substr(addr.rfind(':'));
}

void KnownDevices::Add(const SessionInfo& session) {
  std::lock_guard lock(mu_);
  // Adding a session with the same verifying key replaces the earlier one.
  byKID_[session.VerifyingKey.KID().String()] = session;
}

std::optional<SessionInfo> KnownDevices::Find(const oxbeam1::UID& uid, const oxbeam1::KID& kid) {
  std::lock_guard lock(mu_);
  auto it = byKID_.find(kid.String());
  // Both must match: a known key under another user's id counts as unknown.
  if (it == byKID_.end() || it->second.UID != uid) return std::nullopt;
  return it->second;
}

oxbeam1::ChallengeInfo NewChallenge(base::Clock& clock) {
  uint8_t bytes[32];
  (void)entropy::System().Read(bytes);
  oxbeam1::ChallengeInfo info;
  info.Now = clock.Now().Unix();
  // 32 random bytes give a challenge of 64 hex digits.
  info.Challenge = oxbeam1::HexEncode(bytes);
  return info;
}

base::Result<SessionInfo> CheckToken(std::string_view signature, std::string_view tokenType,
                                     std::string_view challenge, KnownDevices& devices) {
  // The signature is checked before anything in the payload is read. This shows which key signed,
  // not that the key is known; the lookup at the end settles that.
  TARN_ASSIGN_OR_RETURN(libob::VerifiedSignature verified, libob::NaclVerifyAndExtract(signature));
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper token,
                        jsonw::Wrapper::Unmarshal(std::string_view(
                            reinterpret_cast<const char*>(verified.payload.data()), verified.payload.size())));
  TARN_ASSIGN_OR_RETURN(std::string server, token.AtPath("body.auth.server").GetString());
  TARN_ASSIGN_OR_RETURN(std::string session, token.AtPath("body.auth.session").GetString());
  TARN_ASSIGN_OR_RETURN(std::string uidText, token.AtPath("body.key.uid").GetString());
  TARN_ASSIGN_OR_RETURN(std::string kidText, token.AtPath("body.key.kid").GetString());
  if (server != tokenType) return base::NewError("token for another server: " + server);
  // A connection that asked for no challenge, or has used it up, holds an empty one. Without the
  // empty check, a token with an empty session would match it.
  if (session.empty() || session != challenge) return base::NewError("token for another challenge");
  TARN_ASSIGN_OR_RETURN(oxbeam1::KID kid, oxbeam1::KIDFromStringChecked(kidText));
  // The payload names a key of its own, so it is tied to the signing key here; otherwise one
  // device could name another.
  if (!(kid == verified.signer.GetKID())) return base::NewError("token signed by another key");
  TARN_ASSIGN_OR_RETURN(oxbeam1::UID uid, oxbeam1::UIDFromString(uidText));
  std::optional<SessionInfo> device = devices.Find(uid, kid);
  if (!device) return base::NewError("unknown device " + kidText);
  return *device;
}

}  // namespace libtarn::testing
