// OxbeamDaemonLocal: the in-process stand-in for the local service in
// local-user mode. It answers from tables of built-in users and teams that
// its constructor fills and never changes, hands out copies, keeps favorites
// in a memory or disk store, and sends notifications nowhere. One mutex
// serialises table and store access; the calls that touch neither take none.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libtarn/localservice/favorite_store.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/service/oxbeam_service.h"

namespace tarncodec {
class Codec;
}

namespace libtarn {

class OxbeamDaemonLocal : public OxbeamService {
 public:
  // Prefer NewOxbeamDaemonMemory and NewOxbeamDaemonDisk.
  OxbeamDaemonLocal(const oxbeam1::UID& currentUID, const std::vector<LocalUser>& users,
                    const std::vector<TeamInfo>& teams, std::shared_ptr<const tarncodec::Codec> codec,
                    std::unique_ptr<favoriteStore> store);
  OxbeamDaemonLocal(const OxbeamDaemonLocal&) = delete;
  OxbeamDaemonLocal& operator=(const OxbeamDaemonLocal&) = delete;

  base::Result<SessionInfo> CurrentSession(const base::Context& ctx, int sessionID) override;
  base::Result<std::string> EstablishMountDir(const base::Context& ctx) override { return std::string(); }
  base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) override;
  base::Error FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) override;
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context& ctx, int sessionID) override;
  void FlushUserFromLocalCache(const base::Context&, const oxbeam1::UID&) override {}
  void FlushUserUnverifiedKeysFromLocalCache(const base::Context&, const oxbeam1::UID&) override {}
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) override;
  // Resolve; the reason is not used and no identify failures are reported.
  base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                           const std::string& reason) override;
  base::Result<TeamInfo> LoadTeamPlusKeys(const base::Context& ctx, const oxbeam1::TeamID& tid, KeyGen desiredKeyGen,
                                          const oxbeam1::UserVersion& desiredUser,
                                          oxbeam1::TeamRole desiredRole) override;
  base::Result<std::vector<oxbeam1::PublicKey>> LoadUnverifiedKeys(const base::Context& ctx,
                                                                   const oxbeam1::UID& uid) override;
  base::Result<UserInfo> LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                          const oxbeam1::KID& pollForKID) override;
  base::Error Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) override;
  base::Error NotifySyncStatus(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& status) override;
  base::Result<ResolvedAssertion> Resolve(const base::Context& ctx, const std::string& assertion) override;
  // Ends the favorites store; calls after it are not supported.
  void Shutdown() override;

 private:
  base::Result<oxbeam1::UserOrTeamID> assertionToIDLocked(const std::string& assertion) const;
  void addTeamsLocked(const std::vector<TeamInfo>& teams);

  const std::shared_ptr<const tarncodec::Codec> codec_;
  mutable std::mutex lock_;
  std::map<oxbeam1::UID, LocalUser> localUsers_;
  std::map<oxbeam1::TeamID, TeamInfo> localTeams_;
  const oxbeam1::UID currentUID_;
  std::map<std::string, oxbeam1::UserOrTeamID> asserts_;
  std::unique_ptr<favoriteStore> favoriteStore_;
  oxbeam1::MerkleRootV2 merkleRoot_;
};

std::shared_ptr<OxbeamDaemonLocal> NewOxbeamDaemonMemory(const oxbeam1::UID& currentUID,
                                                         const std::vector<LocalUser>& users,
                                                         const std::vector<TeamInfo>& teams,
                                                         std::shared_ptr<const tarncodec::Codec> codec);
// The store at `dbPath`, made when missing; its opening error builds nothing.
base::Result<std::shared_ptr<OxbeamDaemonLocal>> NewOxbeamDaemonDisk(const oxbeam1::UID& currentUID,
                                                                     const std::vector<LocalUser>& users,
                                                                     const std::vector<TeamInfo>& teams,
                                                                     std::shared_ptr<const tarncodec::Codec> codec,
                                                                     const std::string& dbPath);

}  // namespace libtarn
