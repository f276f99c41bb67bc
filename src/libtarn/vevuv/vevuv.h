// VEVUV: the file system's one door to users, teams, keys, favorites and
// activity notifications. The smaller interfaces are the views other
// operations take instead of the whole. Any task may call it.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "libob/username/normalized_username.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/resolved_assertion.h"
#include "libtarn/data/session_info.h"
#include "protocol/oxbeam1/favorite.h"
#include "protocol/oxbeam1/tarn.h"
#include "protocol/oxbeam1/upak.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"

namespace libtarn {

// A team's folder keys by generation, and the latest generation.
struct TeamTLFCryptKeys {
  // May hold a single generation, such as only 2, so look a generation up rather than assume an
  // unbroken run.
  std::map<KeyGen, tarncrypto::TLFCryptKey> keys;
  // VEVUVClient copies this from the service's answer and doesn't derive it from `keys`; it stays
  // 0 until set.
  KeyGen latest = 0;
};

// The narrow view that GetCurrentSessionIfPossible takes, so that helper works with the real
// client, a fake or anything else that can name a session.
class CurrentSessionGetter {
 public:
  // Virtual so that an implementation can be deleted through a pointer to this view alone; the
  // other views declare theirs for the same reason.
  virtual ~CurrentSessionGetter() = default;
  // An error when logged out.
  virtual base::Result<SessionInfo> GetCurrentSession(const base::Context& ctx) = 0;
};

class resolver {
 public:
  virtual ~resolver() = default;
  // VEVUVClient also sends its lookups by ID through here, as an assertion made of "uid:" or
  // "tid:" and the ID.
  virtual base::Result<ResolvedAssertion> Resolve(const base::Context& ctx, const std::string& assertion) = 0;
};

class identifier {
 public:
  virtual ~identifier() = default;
  // Takes a reason besides the assertion, which VEVUVClient hands on to the service unchanged.
  virtual base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                                   const std::string& reason) = 0;
};

class normalizedUsernameGetter {
 public:
  virtual ~normalizedUsernameGetter() = default;
  virtual base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context& ctx,
                                                                        const oxbeam1::UserOrTeamID& id) = 0;
};

class merkleRootGetter {
 public:
  virtual ~merkleRootGetter() = default;
  virtual base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) = 0;
};

// An answer of false with no error means "not a member"; an error means that the question couldn't
// be settled. Callers need to keep the two apart.
class TeamMembershipChecker {
 public:
  virtual ~TeamMembershipChecker() = default;
  // In VEVUVClient a writer also counts as a reader, so this is the wider of the two checks.
  virtual base::Result<bool> IsTeamReader(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                          const oxbeam1::UID& uid) = 0;
  // Being listed as a writer isn't enough for VEVUVClient: `key` must also be, or once have been,
  // one of the user's verifying keys.
  virtual base::Result<bool> IsTeamWriter(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                          const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) = 0;
};

class teamKeysGetter {
 public:
  virtual ~teamKeysGetter() = default;
  // Generation 0 asks for the latest.
  virtual base::Result<TeamTLFCryptKeys> GetTeamTLFCryptKeys(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                                             KeyGen desired) = 0;
};

class teamRootIDGetter {
 public:
  virtual ~teamRootIDGetter() = default;
  // A team that is no subteam gets its own ID back, so callers may pass either kind.
  virtual base::Result<oxbeam1::TeamID> GetTeamRootID(const base::Context& ctx, const oxbeam1::TeamID& tid) = 0;
};

// Inherits each view, so one object can be passed wherever a single view is wanted. The views
// share no common base, which keeps those conversions unambiguous. A concrete class has to
// override the methods of all the views as well as those added here.
class VEVUV : public CurrentSessionGetter,
              public resolver,
              public identifier,
              public normalizedUsernameGetter,
              public merkleRootGetter,
              public TeamMembershipChecker,
              public teamKeysGetter,
              public teamRootIDGetter {
 public:
  virtual base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) = 0;
  virtual base::Error FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) = 0;
  virtual base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context& ctx) = 0;
  virtual base::Result<std::vector<tarncrypto::CryptPublicKey>> GetCryptPublicKeys(const base::Context& ctx,
                                                                                   const oxbeam1::UID& uid) = 0;
  // None when the user has the key, or had it until shortly before `atServerTime`.
  virtual base::Error HasVerifyingKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                      const tarncrypto::VerifyingKey& key, base::Time atServerTime) = 0;
  // Takes no server time, so the answer can't depend on when a key was revoked. In VEVUVClient,
  // success says just that the key is in the user's list of unverified keys.
  virtual base::Error HasUnverifiedVerifyingKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                                const tarncrypto::VerifyingKey& key) = 0;
  virtual base::Error Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) = 0;
};

}  // namespace libtarn
