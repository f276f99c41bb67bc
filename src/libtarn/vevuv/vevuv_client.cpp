/*
 * Answers questions about sessions, users, teams and keys by getting the service through service()
 * and then forwarding to it or combining its answers. The shared pointer a call receives keeps
 * that service object alive until the call ends. Key checks come in pairs: a public method runs a
 * private lookup through FoundAfterOneFlush, so an outdated cached user gets one fresh load.
 * NewVEVUVClient ties the client to a registry by a link instead of a reference, which lets the
 * client outlive it. GetCurrentSessionIfPossible turns one session error into an empty session for
 * callers that can do without a login.
 */
#include "libtarn/vevuv/vevuv_client.h"

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/config/registry_link.h"
#include "libtarn/errors/errors.h"
#include "libtarn/service/oxbeam_service.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/time_conv.h"

namespace libtarn {
namespace {

// The registry's service, or none once the registry is gone: a name lookup
// that a folder's handle build gave up on can outlast the registry.
class registryServiceOwner : public oxbeamServiceOwner {
 public:
  // `config` is used only to get the link and isn't stored, so this owner neither keeps the
  // registry alive nor holds a reference that could dangle.
  explicit registryServiceOwner(const Config& config) : link_(linkOf(config)) {}
  std::shared_ptr<::libtarn::OxbeamService> OxbeamService() const override {
    // The second argument is the answer when the registry is gone; service() turns that empty
    // pointer into an error. The type is written with its full path because the method of the same
    // name hides it inside this class.
    return link_->Use([](const Config& config) { return config.OxbeamService(); },
                      std::shared_ptr<::libtarn::OxbeamService>());
  }

 private:
  std::shared_ptr<registryLink> link_;
};

// Two keys are the same when the text of their KIDs is equal. An empty list gives false.
bool HasKID(const std::vector<tarncrypto::VerifyingKey>& keys, const tarncrypto::VerifyingKey& key) {
  for (const tarncrypto::VerifyingKey& k : keys) {
    if (k.KID().String() == key.KID().String()) return true;
  }
  return false;
}

// Two tries around a flush of the service's cached copy of the user.
template <typename Check, typename Flush>
base::Error FoundAfterOneFlush(const tarncrypto::VerifyingKey& key, Check check, Flush flush) {
  // A check that fails returns its own error at once, with no flush and no second try. Only an
  // answer of "not found" goes on.
  TARN_ASSIGN_OR_RETURN(bool found, check());
  if (found) return {};
  // The first miss may come from an old cached copy, so the flush has to run before the second
  // check or that check could read the same copy. A newly added key goes false, flush, true and
  // succeeds; an unknown one goes false, flush, false and ends in the error below.
  flush();
  TARN_ASSIGN_OR_RETURN(found, check());
  if (found) return {};
  return VerifyingKeyNotFoundError(key);
}

}  // namespace

// `log` may be null, as each use tests it first; `serviceOwner` may not, as service() calls it
// without a test.
VEVUVClient::VEVUVClient(std::shared_ptr<oxbeamServiceOwner> serviceOwner, std::shared_ptr<logger::Logger> log)
    : serviceOwner_(std::move(serviceOwner)), log_(std::move(log)) {}

// Turns an empty pointer into an error, so code after a successful TARN_ASSIGN_OR_RETURN can use
// `svc` without a null test.
base::Result<std::shared_ptr<OxbeamService>> VEVUVClient::service() const {
  std::shared_ptr<OxbeamService> svc = serviceOwner_->OxbeamService();
  if (!svc) return base::NewError("no local service");
  return svc;
}

base::Error VEVUVClient::FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  return svc->FavoriteAdd(ctx, folder);
}

base::Error VEVUVClient::FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  return svc->FavoriteDelete(ctx, folder);
}

base::Result<std::vector<oxbeam1::Folder>> VEVUVClient::FavoriteList(const base::Context& ctx) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  return svc->FavoriteList(ctx, 0);
}

base::Result<std::vector<tarncrypto::CryptPublicKey>> VEVUVClient::GetCryptPublicKeys(const base::Context& ctx,
                                                                                      const oxbeam1::UID& uid) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  // No single key is looked for here, so a default KID is passed; the verifying key checks pass
  // the KID they want.
  TARN_ASSIGN_OR_RETURN(UserInfo user, svc->LoadUserPlusKeys(ctx, uid, oxbeam1::KID()));
  return user.CryptPublicKeys;
}

base::Result<oxbeam1::MerkleRootV2> VEVUVClient::GetCurrentMerkleRoot(const base::Context& ctx) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  return svc->GetCurrentMerkleRoot(ctx);
}

base::Result<SessionInfo> VEVUVClient::GetCurrentSession(const base::Context& ctx) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  return svc->CurrentSession(ctx, 0);
}

base::Result<libob::NormalizedUsername> VEVUVClient::GetNormalizedUsername(const base::Context& ctx,
                                                                           const oxbeam1::UserOrTeamID& id) {
  // Whatever isn't a user is looked up as a team. The work is left to Resolve, which also gets the
  // service, so a missing service shows up as its error.
  std::string assertion = base::Format(id.IsUser() ? "uid:%s" : "tid:%s", id.String());
  TARN_ASSIGN_OR_RETURN(ResolvedAssertion resolved, Resolve(ctx, assertion));
  return resolved.name;
}

base::Result<oxbeam1::TeamID> VEVUVClient::GetTeamRootID(const base::Context& ctx, const oxbeam1::TeamID& tid) {
  // Tested before service(), so a root team gets its answer even when there is no service.
  if (!tid.IsSubTeam()) return tid;
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  // Asks with generation 0, an empty user and role NONE, since no member is being checked and just
  // RootID is read.
  TARN_ASSIGN_OR_RETURN(TeamInfo team, svc->LoadTeamPlusKeys(ctx, tid, 0, {}, oxbeam1::TeamRole::NONE));
  return team.RootID;
}

base::Result<TeamTLFCryptKeys> VEVUVClient::GetTeamTLFCryptKeys(const base::Context& ctx,
                                                                const oxbeam1::TeamID& tid, KeyGen desired) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  // `desired` is passed on as it is, so 0 keeps its meaning of the latest.
  TARN_ASSIGN_OR_RETURN(TeamInfo team, svc->LoadTeamPlusKeys(ctx, tid, desired, {}, oxbeam1::TeamRole::NONE));
  return TeamTLFCryptKeys{team.CryptKeys, team.LatestKeyGen};
}

// One try, without a flush. False covers both a key that isn't listed and one revoked too long
// before `atServerTime`, so HasVerifyingKey flushes and retries in either case.
base::Result<bool> VEVUVClient::hasVerifyingKey(const base::Context& ctx, OxbeamService& svc,
                                                const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key,
                                                base::Time atServerTime) {
  TARN_ASSIGN_OR_RETURN(UserInfo user, svc.LoadUserPlusKeys(ctx, uid, key.KID()));
  // A current key counts whatever `atServerTime` is; the time matters only for the revoked ones
  // below.
  if (HasKID(user.VerifyingKeys, key)) return true;
  auto revoked = user.RevokedVerifyingKeys.find(key);
  if (revoked == user.RevokedVerifyingKeys.end()) return false;
  // A revocation time of 0 is the zero time, before every server time.
  const base::Time revokedTime = oxbeam1::ToTime(revoked->second.Unix);
  // The end of the slack is excluded. For a key revoked at 1'600'000'000'000 ms, a server time
  // 59.999 s later still counts and one exactly 60 s later doesn't. Times before the revocation
  // count too.
  const bool trusted = atServerTime < revokedTime + kRevokedKeySlack;
  if (log_) {
    // Both formats take the same five arguments in the same order, so a change to one needs the
    // same change in the other.
    log_->CDebugf(ctx,
                  trusted ? "Trusting revoked verifying key %s for user %s (revoked time: %v vs. server time %v, "
                            "slack=%s)"
                          : "Not trusting revoked verifying key %s for user %s (revoked time: %v vs. server time "
                            "%v, slack=%s)",
                  key.KID(), uid, revokedTime, atServerTime, kRevokedKeySlack.String());
  }
  return trusted;
}

base::Error VEVUVClient::HasVerifyingKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                         const tarncrypto::VerifyingKey& key, base::Time atServerTime) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  // The lambdas capture by reference, which holds because they run before this call returns, while
  // the local `svc` keeps the service alive.
  return FoundAfterOneFlush(
      key, [&] { return hasVerifyingKey(ctx, *svc, uid, key, atServerTime); },
      [&] { svc->FlushUserFromLocalCache(ctx, uid); });
}

// Compares KIDs and reads nothing else of a listed key, so neither revocation nor any time plays a
// part.
base::Result<bool> VEVUVClient::hasUnverifiedVerifyingKey(const base::Context& ctx, OxbeamService& svc,
                                                          const oxbeam1::UID& uid,
                                                          const tarncrypto::VerifyingKey& key) {
  TARN_ASSIGN_OR_RETURN(std::vector<oxbeam1::PublicKey> keys, svc.LoadUnverifiedKeys(ctx, uid));
  for (const oxbeam1::PublicKey& k : keys) {
    if (k.KID.String() == key.KID().String()) {
      if (log_) log_->CDebugf(ctx, "Trusting potentially unverified key %s for user %s", key.KID(), uid);
      return true;
    }
  }
  return false;
}

base::Error VEVUVClient::HasUnverifiedVerifyingKey(const base::Context& ctx, const oxbeam1::UID& uid,
                                                   const tarncrypto::VerifyingKey& key) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  // The flush has to match what the check loads: unverified keys here, the user record in
  // HasVerifyingKey.
  return FoundAfterOneFlush(
      key, [&] { return hasUnverifiedVerifyingKey(ctx, *svc, uid, key); },
      [&] { svc->FlushUserUnverifiedKeysFromLocalCache(ctx, uid); });
}

base::Result<ResolvedAssertion> VEVUVClient::Identify(const base::Context& ctx, const std::string& assertion,
                                                      const std::string& reason) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  return svc->Identify(ctx, assertion, reason);
}

base::Result<bool> VEVUVClient::IsTeamReader(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                             const oxbeam1::UID& uid) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  // Not TARN_ASSIGN_OR_RETURN, because the error is returned together with an explicit false: a
  // caller that reads the value anyway sees "not a reader". No user is loaded here, so the version
  // carries 0 as its second part.
  base::Result<TeamInfo> team =
      svc->LoadTeamPlusKeys(ctx, tid, 0, oxbeam1::UserVersion{uid, 0}, oxbeam1::TeamRole::READER);
  if (!team.ok()) return base::Result<bool>(false, team.error());
  // A user listed only under Writers is a reader too. Presence in a map decides; the mapped value
  // isn't read.
  return team->Writers.count(uid) > 0 || team->Readers.count(uid) > 0;
}

// Settles the key first and the team second; both must hold. As in IsTeamReader, a failed load
// gives false along with its error.
base::Result<bool> VEVUVClient::IsTeamWriter(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                             const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  base::Result<UserInfo> user = svc->LoadUserPlusKeys(ctx, uid, key.KID());
  if (!user.ok()) return base::Result<bool>(false, user.error());
  // No server time is passed in, so a revoked key counts by being listed at all. Testing this
  // before the team load means that a key which isn't the user's costs no team call.
  if (!HasKID(user->VerifyingKeys, key) && user->RevokedVerifyingKeys.count(key) == 0) {
    if (log_) log_->CDebugf(ctx, "User %s doesn't currently have verifying key %s", uid, key.KID());
    return false;
  }
  // Needs the user loaded above: their EldestSeqno goes into the version sent along, for example 3
  // for the user in the tests.
  base::Result<TeamInfo> team = svc->LoadTeamPlusKeys(ctx, tid, 0, oxbeam1::UserVersion{uid, user->EldestSeqno},
                                                      oxbeam1::TeamRole::WRITER);
  if (!team.ok()) return base::Result<bool>(false, team.error());
  // Readers aren't consulted, so a user listed only there gets false.
  return team->Writers.count(uid) > 0;
}

base::Error VEVUVClient::Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  return svc->Notify(ctx, notification);
}

base::Result<ResolvedAssertion> VEVUVClient::Resolve(const base::Context& ctx, const std::string& assertion) {
  TARN_ASSIGN_OR_RETURN(auto svc, service());
  return svc->Resolve(ctx, assertion);
}

std::shared_ptr<VEVUVClient> NewVEVUVClient(Config& config) {
  // The owner keeps just a link to `config`, so the returned client may be held longer than the
  // registry.
  return std::make_shared<VEVUVClient>(std::make_shared<registryServiceOwner>(config), config.MakeLogger(""));
}

base::Result<SessionInfo> GetCurrentSessionIfPossible(const base::Context& ctx, CurrentSessionGetter& getter,
                                                      bool sessionNotRequired) {
  base::Result<SessionInfo> session = getter.GetCurrentSession(ctx);
  // Other errors are passed on even when no session is required. The empty session counts as a
  // success, so such a caller has to recognise a missing login by its nil Name.
  if (!session.ok() && sessionNotRequired && base::isType<NoCurrentSessionError>(session.error())) {
    return SessionInfo{};
  }
  return session;
}

}  // namespace libtarn
