// The built-in users and teams of local-user mode, and their keys. Every key
// is made from a name alone, so that every process that knows the name makes
// the same key: these keys protect nothing and are for local testing only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libob/username/normalized_username.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/session_info.h"
#include "protocol/oxbeam1/common.h"
#include "tarncrypto/keys.h"
#include "tarncrypto/signing.h"

namespace libtarn {

// The seed texts of the fake keys: a key's secret is the name followed by a
// suffix, cut to 32 bytes or padded with the filler.
struct LocalKeySeeds {
  char Filler = tarncrypto::kFakeKeyFiller;
  std::string SigningSuffix = "+sign";
  std::string CryptSuffix = "+crypt";
  std::string TLFCryptKeySuffix = "+tlfkey";
};

// The seeds every process uses unless a test says otherwise.
const LocalKeySeeds& DefaultLocalKeySeeds();

tarncrypto::SigningKey MakeLocalUserSigningKeyOrBust(std::string_view name,
                                                     const LocalKeySeeds& seeds = DefaultLocalKeySeeds());
tarncrypto::VerifyingKey MakeLocalUserVerifyingKeyOrBust(std::string_view name,
                                                         const LocalKeySeeds& seeds = DefaultLocalKeySeeds());
tarncrypto::CryptPrivateKey MakeLocalUserCryptPrivateKeyOrBust(std::string_view name,
                                                               const LocalKeySeeds& seeds = DefaultLocalKeySeeds());
tarncrypto::CryptPublicKey MakeLocalUserCryptPublicKeyOrBust(std::string_view name,
                                                             const LocalKeySeeds& seeds = DefaultLocalKeySeeds());
// The seed ends in the one character whose code point is `keyGen`.
tarncrypto::TLFCryptKey MakeLocalTLFCryptKeyOrBust(std::string_view name, KeyGen keyGen,
                                                   const LocalKeySeeds& seeds = DefaultLocalKeySeeds());

struct LocalUser : UserInfo {
  // Assertions that resolve to this user, such as "github:handle".
  std::vector<std::string> Asserts;
  int CurrentCryptPublicKeyIndex = 0;
  int CurrentVerifyingKeyIndex = 0;
  std::vector<oxbeam1::PublicKey> UnverifiedKeys;

  // The indexes must lie inside their lists.
  tarncrypto::CryptPublicKey GetCurrentCryptPublicKey() const;
  tarncrypto::VerifyingKey GetCurrentVerifyingKey() const;
  // The verifying keys as sibkeys, then the crypt public keys, each with
  // only its key ID set.
  std::vector<oxbeam1::PublicKey> GetPublicKeys() const;
};

// User i (from 0) has the UID MakeTestUID(i + 1) and one key of each kind.
std::vector<LocalUser> MakeLocalUsers(const std::vector<libob::NormalizedUsername>& users,
                                      const LocalKeySeeds& seeds = DefaultLocalKeySeeds());

// Team i (from 0) has the team ID MakeTestTeamID(i + 1) and generation 1 of
// its key. A name "root.sub" is a subteam of the first earlier team "root".
std::vector<TeamInfo> MakeLocalTeams(const std::vector<libob::NormalizedUsername>& teams,
                                     const LocalKeySeeds& seeds = DefaultLocalKeySeeds());

// The ten built-in users, in order (users 1 to 10), and their social
// assertions by position; user 9 has none.
const std::vector<libob::NormalizedUsername>& localUsers();
const std::vector<std::string>& localUserAssertions();
// "tarn", "core", "dokan".
const std::vector<libob::NormalizedUsername>& localTeamNames();

// The ten built-in users with their assertions, and the three teams with
// their writers and readers from among `users`; user 6 is in no team.
std::vector<LocalUser> BuiltInLocalUsers();
std::vector<TeamInfo> BuiltInLocalTeams(const std::vector<LocalUser>& users);

}  // namespace libtarn
