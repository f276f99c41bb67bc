// OxbeamServiceBase: the work behind the service client's operations, over
// the protocol clients of one connection to the local service, with caches of
// the session, users, unverified keys and teams so that the file system's many
// key lookups do not each cross the pipe. Nothing expires by time: entries go
// with the service's notifications, which this class also serves, and all of
// them with clearCaches on every disconnect. Any task may call it; each cache
// has its own lock, held only around the map access, never across a call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "libtarn/data/resolved_assertion.h"
#include "libtarn/data/session_info.h"
#include "protocol/oxbeam1/favorite.h"
#include "protocol/oxbeam1/identify.h"
#include "protocol/oxbeam1/notify.h"
#include "protocol/oxbeam1/reachability.h"
#include "protocol/oxbeam1/session.h"
#include "protocol/oxbeam1/tarn.h"
#include "protocol/oxbeam1/teams.h"
#include "protocol/oxbeam1/tlf_keys.h"
#include "protocol/oxbeam1/user.h"

namespace logger {
class Logger;
}

namespace libtarn {

class Config;
class Context;
class EventuallyConsistentMerkleRoot;
class oxbeamServiceMerkleGetter;

// The context key of the "OSID" log tag of the service's requests.
inline constexpr base::ContextKey<std::string> CtxOxbeamServiceTagKey{"OSID"};

class OxbeamServiceBase : public oxbeam1::NotifySessionInterface,
                          public oxbeam1::NotifyKeyfamilyInterface,
                          public oxbeam1::NotifyPaperKeyInterface,
                          public oxbeam1::NotifyFSRequestInterface,
                          public oxbeam1::NotifyTeamInterface,
                          public oxbeam1::TlfKeysInterface,
                          public oxbeam1::ReachabilityInterface {
 public:
  // `config` may be null (bare use: no log-in steps, no merkle root cache);
  // when set it must outlive this object.
  OxbeamServiceBase(Config* config, Context& env, std::shared_ptr<logger::Logger> log);
  ~OxbeamServiceBase() override;
  OxbeamServiceBase(const OxbeamServiceBase&) = delete;
  OxbeamServiceBase& operator=(const OxbeamServiceBase&) = delete;

  struct Clients {
    std::shared_ptr<oxbeam1::IdentifyInterface> identify;
    std::shared_ptr<oxbeam1::UserInterface> user;
    std::shared_ptr<oxbeam1::TeamsInterface> teams;
    std::shared_ptr<oxbeam1::MerkleInterface> merkle;
    std::shared_ptr<oxbeam1::SessionInterface> session;
    std::shared_ptr<oxbeam1::FavoriteInterface> favorite;
    std::shared_ptr<oxbeam1::TarnInterface> tarn;
    std::shared_ptr<oxbeam1::TarnMountInterface> tarnMount;
  };
  // Set once, before the first call.
  void FillClients(Clients clients);
  const Clients& clients() const { return clients_; }
  const std::shared_ptr<logger::Logger>& log() const { return log_; }

  // Empties the session, user, unverified-key and team caches, in that order.
  void clearCaches();

  // The operations of OxbeamService.
  base::Result<SessionInfo> CurrentSession(const base::Context& ctx, int sessionID);
  base::Result<ResolvedAssertion> Resolve(const base::Context& ctx, const std::string& assertion);
  base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                           const std::string& reason);
  base::Result<UserInfo> LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                          const oxbeam1::KID& pollForKID);
  base::Result<std::vector<oxbeam1::PublicKey>> LoadUnverifiedKeys(const base::Context& ctx, const oxbeam1::UID& uid);
  // A role other than NONE, READER or WRITER stops the program.
  base::Result<TeamInfo> LoadTeamPlusKeys(const base::Context& ctx, const oxbeam1::TeamID& tid, KeyGen desiredKeyGen,
                                          const oxbeam1::UserVersion& desiredUser, oxbeam1::TeamRole desiredRole);
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx);
  base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder);
  base::Error FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder);
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context& ctx, int sessionID);
  base::Error Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification);
  base::Error NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status);
  void FlushUserFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid);
  void FlushUserUnverifiedKeysFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid);

  // The served notifications and requests.
  base::Error LoggedIn(const base::Context& ctx, const std::string& username) override;
  base::Error LoggedOut(const base::Context& ctx) override;
  base::Error ClientOutOfDate(const base::Context& ctx, const oxbeam1::ClientOutOfDateArg& arg) override;
  base::Error KeyfamilyChanged(const base::Context& ctx, const oxbeam1::UID& uid) override;
  base::Error PaperKeyCached(const base::Context& ctx, const oxbeam1::PaperKeyCachedArg& arg) override;
  base::Error TeamChanged(const base::Context& ctx, const oxbeam1::TeamChangedArg& arg) override;
  base::Error FSEditListRequest(const base::Context& ctx, const oxbeam1::FSEditListRequest& req) override;
  base::Error FSSyncStatusRequest(const base::Context& ctx, const oxbeam1::FSSyncStatusRequest& req) override;
  base::Result<oxbeam1::GetTLFCryptKeysRes> GetTLFCryptKeys(const base::Context& ctx,
                                                            const oxbeam1::TLFQuery& query) override;
  base::Result<oxbeam1::CanonicalTLFNameAndIDWithBreaks> GetPublicCanonicalTLFNameAndID(
      const base::Context& ctx, const oxbeam1::TLFQuery& query) override;
  base::Result<oxbeam1::Reachability> CheckReachability(const base::Context& ctx) override;
  base::Error ReachabilityChanged(const base::Context& ctx, const oxbeam1::Reachability& reachability) override;
  base::Result<oxbeam1::Reachability> StartReachability(const base::Context& ctx) override;

 private:
  base::Result<SessionInfo> getCurrentSession(const base::Context& ctx, int sessionID, bool* isNew);
  SessionInfo cachedSession();
  void clearCachedSession();
  void storeUser(const oxbeam1::UID& uid, const UserInfo& info);
  // Asks the metadata server to check for rekeys when `uid` is the cached
  // session's user; does not wait.
  void checkForRekeysIfCurrentUser(const oxbeam1::UID& uid);
  void logOnceFor(std::string& last, const std::string& name);

  Config* const config_;
  Context& env_;
  Clients clients_;
  const std::shared_ptr<logger::Logger> log_;
  std::shared_ptr<oxbeamServiceMerkleGetter> merkleGetter_;
  std::shared_ptr<EventuallyConsistentMerkleRoot> merkleRoot_;

  std::mutex sessionCacheLock_;
  SessionInfo cachedCurrentSession_;
  uint64_t sessionClears_ = 0;  // how often the session was forgotten

  std::shared_mutex userCacheLock_;
  std::map<oxbeam1::UID, UserInfo> userCache_;
  std::map<oxbeam1::UID, std::vector<oxbeam1::PublicKey>> userCacheUnverifiedKeys_;

  std::shared_mutex teamCacheLock_;
  std::map<oxbeam1::TeamID, TeamInfo> teamCache_;

  std::mutex lastNotificationFilenameLock_;
  std::string lastNotificationFilename_;
  std::string lastSyncNotificationPath_;
};

// The not-found and resolution errors of the client library become
// NoSuchUserError for `assertion`; every other error passes unchanged.
base::Error ConvertIdentifyError(const std::string& assertion, const base::Error& err);

}  // namespace libtarn
