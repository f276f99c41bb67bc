// What the local service reports about the current session, a user and a
// team. Held in memory only; never written by the file system.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "libob/username/normalized_username.h"
#include "libtarn/data/block_pointer.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/session.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"

namespace libtarn {

// Orders keys by their key IDs, for maps keyed by keys.
struct ByKeyID {
  template <typename K>
  bool operator()(const K& a, const K& b) const {
    return a.KID() < b.KID();
  }
};

struct SessionInfo {
  libob::NormalizedUsername Name;
  oxbeam1::UID UID;
  // The key ID of the device's encryption key.
  tarncrypto::CryptPublicKey CryptPublicKey;
  // The key ID of the device's signing key.
  tarncrypto::VerifyingKey VerifyingKey;

  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

struct UserInfo {
  libob::NormalizedUsername Name;
  oxbeam1::UID UID;
  std::vector<tarncrypto::VerifyingKey> VerifyingKeys;
  std::vector<tarncrypto::CryptPublicKey> CryptPublicKeys;
  // Device names by key ID.
  std::map<oxbeam1::KID, std::string> KIDNames;
  oxbeam1::Seqno EldestSeqno = 0;
  // Revocation times of revoked keys.
  std::map<tarncrypto::VerifyingKey, oxbeam1::OxbeamTime, ByKeyID> RevokedVerifyingKeys;
  std::map<tarncrypto::CryptPublicKey, oxbeam1::OxbeamTime, ByKeyID> RevokedCryptPublicKeys;
};

struct TeamInfo {
  libob::NormalizedUsername Name;
  oxbeam1::TeamID TID;
  std::map<KeyGen, tarncrypto::TLFCryptKey> CryptKeys;
  KeyGen LatestKeyGen = 0;
  // The root team; the team itself when it is not a subteam.
  oxbeam1::TeamID RootID;
  // Sets of members, kept as maps to true.
  std::map<oxbeam1::UID, bool> Writers;
  std::map<oxbeam1::UID, bool> Readers;
};

// The session of the service's record: the lower-cased user name, the user ID
// and the key IDs of the device's subkey (encryption) and sibkey (signing).
// The token is not used. A key ID that does not import gives an empty session
// and the import error, unchanged.
base::Result<SessionInfo> SessionInfoFromProtocol(const oxbeam1::Session& session);

}  // namespace libtarn
