/*
 * Builds the fake users and teams of local-user mode from fixed tables. Names become seed texts,
 * seeds become keys, and MakeLocalUsers and MakeLocalTeams put the keys into records, to which the
 * built-in variants add assertions and memberships. The tables are matched by position alone, so
 * names, assertions and member rows must stay in the same order.
 */
#include "libtarn/localservice/local_users.h"

#include <string>

#include "base/fatal.h"
#include "base/format.h"
#include "base/utf8.h"
#include "libtarn/data/canonical_path.h"
#include "protocol/oxbeam1/user_or_team_id.h"

namespace libtarn {
namespace {

std::string Seed(std::string_view name, std::string_view suffix) {
  std::string seed(name);
  seed += suffix;
  return seed;
}

// Returns a reference into the list and relies on base::Fatal not returning. An empty list is out
// of range even at index 0, the default of both current-key indexes.
template <typename T>
const T& At(const std::vector<T>& list, int index, const char* what) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) {
    base::Fatal(base::Format("%s index %d out of range", what, index));
  }
  return list[static_cast<size_t>(index)];
}

std::vector<libob::NormalizedUsername> Names(std::initializer_list<std::string_view> names) {
  std::vector<libob::NormalizedUsername> out;
  for (std::string_view n : names) out.push_back(libob::NewNormalizedUsername(n));
  return out;
}

}  // namespace

const LocalKeySeeds& DefaultLocalKeySeeds() {
  static const LocalKeySeeds seeds;
  return seeds;
}

tarncrypto::SigningKey MakeLocalUserSigningKeyOrBust(std::string_view name, const LocalKeySeeds& seeds) {
  return tarncrypto::MakeFakeSigningKeyOrBust(Seed(name, seeds.SigningSuffix), seeds.Filler);
}

tarncrypto::VerifyingKey MakeLocalUserVerifyingKeyOrBust(std::string_view name, const LocalKeySeeds& seeds) {
  return MakeLocalUserSigningKeyOrBust(name, seeds).GetVerifyingKey();
}

tarncrypto::CryptPrivateKey MakeLocalUserCryptPrivateKeyOrBust(std::string_view name, const LocalKeySeeds& seeds) {
  return tarncrypto::MakeFakeCryptPrivateKeyOrBust(Seed(name, seeds.CryptSuffix), seeds.Filler);
}

tarncrypto::CryptPublicKey MakeLocalUserCryptPublicKeyOrBust(std::string_view name, const LocalKeySeeds& seeds) {
  return MakeLocalUserCryptPrivateKeyOrBust(name, seeds).GetPublicKey();
}

tarncrypto::TLFCryptKey MakeLocalTLFCryptKeyOrBust(std::string_view name, KeyGen keyGen,
                                                   const LocalKeySeeds& seeds) {
  std::string seed = Seed(name, seeds.TLFCryptKeySuffix);
  // The generation makes the seed texts differ: for the name "x" the default seed is "x+tlfkey"
  // followed by the character with code point 1, then 2, and so on.
  base::AppendRune(seed, static_cast<uint32_t>(keyGen));
  return tarncrypto::MakeFakeTLFCryptKeyOrBust(seed, seeds.Filler);
}

tarncrypto::CryptPublicKey LocalUser::GetCurrentCryptPublicKey() const {
  return At(CryptPublicKeys, CurrentCryptPublicKeyIndex, "crypt public key");
}

tarncrypto::VerifyingKey LocalUser::GetCurrentVerifyingKey() const {
  return At(VerifyingKeys, CurrentVerifyingKeyIndex, "verifying key");
}

std::vector<oxbeam1::PublicKey> LocalUser::GetPublicKeys() const {
  std::vector<oxbeam1::PublicKey> keys;
  for (const tarncrypto::VerifyingKey& k : VerifyingKeys) keys.push_back({.KID = k.KID(), .IsSibkey = true});
  for (const tarncrypto::CryptPublicKey& k : CryptPublicKeys) keys.push_back({.KID = k.KID(), .IsSibkey = false});
  return keys;
}

std::vector<LocalUser> MakeLocalUsers(const std::vector<libob::NormalizedUsername>& users,
                                      const LocalKeySeeds& seeds) {
  std::vector<LocalUser> out;
  for (size_t i = 0; i < users.size(); ++i) {
    LocalUser u;
    u.Name = users[i];
    u.UID = oxbeam1::MakeTestUID(static_cast<uint32_t>(i + 1));
    u.VerifyingKeys = {MakeLocalUserVerifyingKeyOrBust(users[i].String(), seeds)};
    u.CryptPublicKeys = {MakeLocalUserCryptPublicKeyOrBust(users[i].String(), seeds)};
    u.KIDNames[u.VerifyingKeys[0].KID()] = "dev1";
    out.push_back(std::move(u));
  }
  return out;
}

std::vector<TeamInfo> MakeLocalTeams(const std::vector<libob::NormalizedUsername>& teams,
                                     const LocalKeySeeds& seeds) {
  std::vector<TeamInfo> out;
  for (size_t i = 0; i < teams.size(); ++i) {
    TeamInfo t;
    t.Name = teams[i];
    t.TID = oxbeam1::MakeTestTeamID(static_cast<uint32_t>(i + 1));
    // The key is seeded with the team's canonical path, not its bare name, so code that wants to
    // make the same key must pass the same path.
    t.CryptKeys[1] = MakeLocalTLFCryptKeyOrBust(BuildCanonicalPath(PathType::Team, {teams[i].String()}), 1, seeds);
    t.LatestKeyGen = 1;
    const std::string& name = teams[i].String();
    // The text up to the first dot names the root: "core.sub" has its dot at 4 and looks for
    // "core", and so does "core.a.b". A root that is listed later, or not at all, leaves RootID at
    // its default.
    if (size_t dot = name.find('.'); dot != std::string::npos) {
      std::string_view root(name.data(), dot);
      for (const TeamInfo& earlier : out) {
        if (earlier.Name.String() == root) {
          t.RootID = earlier.TID;
          break;
        }
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

const std::vector<libob::NormalizedUsername>& localUsers() {
  // Allocated once and never freed, so the reference stays valid even while other static objects
  // are destroyed at exit.
  static const auto* users = new std::vector<libob::NormalizedUsername>(
      Names({"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8", "u9", "u10"}));
  return *users;
}

const std::vector<std::string>& localUserAssertions() {
  // The empty entry holds the ninth user's place; without it u9 would get the assertion of u10,
  // and BuiltInLocalUsers would read past the end.
  static const auto* asserts = new std::vector<std::string>{
      "github:ghu1", "twitter:twu2", "twitter:twu3", "twitter:twu4", "twitter:twu5",
      "github:ghu6", "github:ghu7",  "github:ghu8",  "",             "github:ghu10"};
  return *asserts;
}

const std::vector<libob::NormalizedUsername>& localTeamNames() {
  static const auto* teams = new std::vector<libob::NormalizedUsername>(Names({"tarn", "core", "dokan"}));
  return *teams;
}

namespace {

// Writers and readers of the three built-in teams, by user position (from 1).
struct TeamMembers {
  std::vector<int> writers, readers;
};
// One row for each name in localTeamNames(), in that order; a team added there needs a row here,
// or BuiltInLocalTeams reads past the array.
const TeamMembers kTeamMembers[] = {
    {{1, 4, 5, 7, 8, 9}, {2, 3}},   // tarn
    {{2}, {1, 3, 4, 5, 7, 8, 9}},   // core
    {{}, {9, 10}},                  // dokan
};

}  // namespace

std::vector<TeamInfo> BuiltInLocalTeams(const std::vector<LocalUser>& users) {
  std::vector<TeamInfo> teams = MakeLocalTeams(localTeamNames());
  for (size_t t = 0; t < teams.size(); ++t) {
    // Positions count from 1, so writer 4 of the first team is users[3]. The highest position in
    // the table is 10, so `users` must hold at least ten entries.
    for (int w : kTeamMembers[t].writers) teams[t].Writers[users[w - 1].UID] = true;
    for (int r : kTeamMembers[t].readers) teams[t].Readers[users[r - 1].UID] = true;
  }
  return teams;
}

std::vector<LocalUser> BuiltInLocalUsers() {
  std::vector<LocalUser> users = MakeLocalUsers(localUsers());
  const std::vector<std::string>& asserts = localUserAssertions();
  for (size_t i = 0; i < users.size(); ++i) {
    if (!asserts[i].empty()) users[i].Asserts.push_back(asserts[i]);
  }
  return users;
}

}  // namespace libtarn
