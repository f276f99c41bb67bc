#include "libtarn/localservice/oxbeam_daemon_local.h"

#include "base/format.h"
#include "externals/registry.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/errors/errors.h"
#include "libtarn/storage/level_db_store.h"

namespace libtarn {
namespace {

// The key of `asserts` for a term: a plain user name as it stands, any other
// term (social names and "team" terms) as "value@key".
std::string LookupName(const libob::AssertionURL& url) {
  auto [key, value] = url.ToKeyValuePair();
  if (url.IsOxbeam() && key != "team") return value;
  return base::Format("%s@%s", value, key);
}

// The same form for an assertion as the built-in data writes it.
std::string LookupNameOf(const std::string& assertion) {
  size_t colon = assertion.find(':');
  if (colon == std::string::npos) return assertion;
  return base::Format("%s@%s", assertion.substr(colon + 1), assertion.substr(0, colon));
}

oxbeam1::Folder TeamFavorite(const TeamInfo& team) {
  return oxbeam1::Folder{.Name = team.Name.String(), .Private = false, .FolderType = oxbeam1::FolderType::TEAM};
}

}  // namespace

OxbeamDaemonLocal::OxbeamDaemonLocal(const oxbeam1::UID& currentUID, const std::vector<LocalUser>& users,
                                     const std::vector<TeamInfo>& teams,
                                     std::shared_ptr<const tarncodec::Codec> codec,
                                     std::unique_ptr<favoriteStore> store)
    : codec_(std::move(codec)), currentUID_(currentUID), favoriteStore_(std::move(store)) {
  for (const LocalUser& u : users) {
    localUsers_[u.UID] = u;
    for (const std::string& a : u.Asserts) asserts_[LookupNameOf(a)] = u.UID.AsUserOrTeam();
    asserts_[u.Name.String()] = u.UID.AsUserOrTeam();
  }
  std::lock_guard guard(lock_);
  addTeamsLocked(teams);
}

void OxbeamDaemonLocal::addTeamsLocked(const std::vector<TeamInfo>& teams) {
  for (const TeamInfo& t : teams) {
    localTeams_[t.TID] = t;
    asserts_[t.Name.String() + "@team"] = t.TID.AsUserOrTeam();
    // Best effort: a team favorite that cannot be stored is skipped.
    for (const auto* members : {&t.Writers, &t.Readers}) {
      for (const auto& [uid, member] : *members) (void)favoriteStore_->FavoriteAdd(uid, TeamFavorite(t));
    }
  }
}

base::Result<oxbeam1::UserOrTeamID> OxbeamDaemonLocal::assertionToIDLocked(const std::string& assertion) const {
  TARN_ASSIGN_OR_RETURN(libob::AssertionExpressionPtr expr, externals::AssertionParseAndOnly(assertion));
  std::vector<libob::AssertionURLPtr> urls = expr->CollectUrls({});
  if (urls.empty()) return base::NewError("No assertion URLs");
  std::optional<oxbeam1::UserOrTeamID> found;
  for (const libob::AssertionURLPtr& url : urls) {
    oxbeam1::UserOrTeamID id;
    if (url->IsUID()) {
      id = url->ToUID().AsUserOrTeam();
    } else if (url->IsTeamID()) {
      id = url->ToTeamID().AsUserOrTeam();
    } else {
      std::string name = LookupName(*url);
      auto it = asserts_.find(name);
      if (it == asserts_.end()) return NoSuchUserError(name);
      id = it->second;
    }
    if (found && *found != id) return base::NewError("AND assertions resolve to different UIDs");
    found = id;
  }
  return *found;
}

base::Result<SessionInfo> OxbeamDaemonLocal::CurrentSession(const base::Context& ctx, int) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  auto it = localUsers_.find(currentUID_);
  if (it == localUsers_.end()) return NoSuchUserError(currentUID_.String());
  const LocalUser& u = it->second;
  return SessionInfo{u.Name, u.UID, u.GetCurrentCryptPublicKey(), u.GetCurrentVerifyingKey()};
}

base::Error OxbeamDaemonLocal::FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  return favoriteStore_->FavoriteAdd(currentUID_, folder);
}

base::Error OxbeamDaemonLocal::FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  return favoriteStore_->FavoriteDelete(currentUID_, folder);
}

base::Result<std::vector<oxbeam1::Folder>> OxbeamDaemonLocal::FavoriteList(const base::Context& ctx, int) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  return favoriteStore_->FavoriteList(currentUID_);
}

base::Result<oxbeam1::MerkleRootV2> OxbeamDaemonLocal::GetCurrentMerkleRoot(const base::Context& ctx) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  return merkleRoot_;
}

base::Result<ResolvedAssertion> OxbeamDaemonLocal::Identify(const base::Context& ctx, const std::string& assertion,
                                                            const std::string&) {
  return Resolve(ctx, assertion);
}

base::Result<TeamInfo> OxbeamDaemonLocal::LoadTeamPlusKeys(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                                           KeyGen, const oxbeam1::UserVersion&, oxbeam1::TeamRole) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  auto it = localTeams_.find(tid);
  if (it == localTeams_.end()) return NoSuchTeamError(tid.String());
  return it->second;  // a copy: every member is a value
}

base::Result<std::vector<oxbeam1::PublicKey>> OxbeamDaemonLocal::LoadUnverifiedKeys(const base::Context& ctx,
                                                                                    const oxbeam1::UID& uid) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  auto it = localUsers_.find(uid);
  if (it == localUsers_.end()) return NoSuchUserError(uid.String());
  return it->second.UnverifiedKeys;
}

base::Result<UserInfo> OxbeamDaemonLocal::LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                                           const oxbeam1::KID&) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  auto it = localUsers_.find(uid);
  if (it == localUsers_.end()) return NoSuchUserError(uid.String());
  return static_cast<const UserInfo&>(it->second);
}

base::Error OxbeamDaemonLocal::Notify(const base::Context& ctx, const oxbeam1::FSNotification&) {
  return checkContext(ctx);
}

base::Error OxbeamDaemonLocal::NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus&) {
  return checkContext(ctx);
}

base::Result<ResolvedAssertion> OxbeamDaemonLocal::Resolve(const base::Context& ctx, const std::string& assertion) {
  TARN_RETURN_IF_ERROR(checkContext(ctx));
  std::lock_guard guard(lock_);
  TARN_ASSIGN_OR_RETURN(oxbeam1::UserOrTeamID id, assertionToIDLocked(assertion));
  if (id.IsUser()) {
    auto it = localUsers_.find(id.AsUserOrBust());
    if (it == localUsers_.end()) return NoSuchUserError(id.String());
    return ResolvedAssertion{it->second.Name, id};
  }
  auto it = localTeams_.find(id.AsTeamOrBust());
  if (it == localTeams_.end()) return NoSuchTeamError(id.String());
  return ResolvedAssertion{it->second.Name, id};
}

void OxbeamDaemonLocal::Shutdown() { favoriteStore_->Shutdown(); }

std::shared_ptr<OxbeamDaemonLocal> NewOxbeamDaemonMemory(const oxbeam1::UID& currentUID,
                                                         const std::vector<LocalUser>& users,
                                                         const std::vector<TeamInfo>& teams,
                                                         std::shared_ptr<const tarncodec::Codec> codec) {
  return std::make_shared<OxbeamDaemonLocal>(currentUID, users, teams, std::move(codec),
                                             std::make_unique<memoryFavoriteClient>());
}

base::Result<std::shared_ptr<OxbeamDaemonLocal>> NewOxbeamDaemonDisk(const oxbeam1::UID& currentUID,
                                                                     const std::vector<LocalUser>& users,
                                                                     const std::vector<TeamInfo>& teams,
                                                                     std::shared_ptr<const tarncodec::Codec> codec,
                                                                     const std::string& dbPath) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<LevelDbStore> db, LevelDbStore::Open(dbPath));
  auto store = std::make_unique<diskFavoriteClient>(std::move(db), codec);
  return std::make_shared<OxbeamDaemonLocal>(currentUID, users, teams, std::move(codec), std::move(store));
}

}  // namespace libtarn
