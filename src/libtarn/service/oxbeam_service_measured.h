// OxbeamServiceMeasured: an OxbeamService that times each call of its
// delegate into the metrics registry, failed calls included, and changes
// nothing else. Safe for concurrent use as far as its delegate is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libtarn/service/oxbeam_service.h"

namespace metricsutil {
class Registry;
class Timer;
}  // namespace metricsutil

namespace libtarn {

class OxbeamServiceMeasured : public OxbeamService {
 public:
  // Gets or registers the eleven timers "OxbeamService.<operation>".
  OxbeamServiceMeasured(std::shared_ptr<OxbeamService> delegate, metricsutil::Registry& registry);

  base::Result<SessionInfo> CurrentSession(const base::Context& ctx, int sessionID) override;
  base::Result<std::string> EstablishMountDir(const base::Context& ctx) override;
  base::Error FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) override;
  base::Error FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) override;
  base::Result<std::vector<oxbeam1::Folder>> FavoriteList(const base::Context& ctx, int sessionID) override;
  void FlushUserFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) override;
  void FlushUserUnverifiedKeysFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) override;
  base::Result<oxbeam1::MerkleRootV2> GetCurrentMerkleRoot(const base::Context& ctx) override;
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
  void Shutdown() override;

 private:
  std::shared_ptr<OxbeamService> delegate_;
  std::shared_ptr<metricsutil::Timer> resolveTimer_, identifyTimer_, loadUserPlusKeysTimer_, loadTeamPlusKeysTimer_,
      loadUnverifiedKeysTimer_, getCurrentMerkleRootTimer_, currentSessionTimer_, favoriteAddTimer_,
      favoriteDeleteTimer_, favoriteListTimer_, notifyTimer_;
};

// The registry names of the timers, in field order.
const std::vector<std::string>& oxbeamServiceTimerNames();

std::shared_ptr<OxbeamService> NewOxbeamServiceMeasured(std::shared_ptr<OxbeamService> delegate,
                                                        metricsutil::Registry& registry);

}  // namespace libtarn
