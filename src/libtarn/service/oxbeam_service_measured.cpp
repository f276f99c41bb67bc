#include "libtarn/service/oxbeam_service_measured.h"

#include "metricsutil/metrics.h"

namespace libtarn {
const std::vector<std::string>& oxbeamServiceTimerNames() {
  static const auto* names = new std::vector<std::string>{
      "OxbeamService.Resolve",           "OxbeamService.Identify",
      "OxbeamService.LoadUserPlusKeys",  "OxbeamService.LoadTeamPlusKeys",
      "OxbeamService.LoadUnverifiedKeys", "OxbeamService.GetCurrentMerkleRoot",
      "OxbeamService.CurrentSession",    "OxbeamService.FavoriteAdd",
      "OxbeamService.FavoriteDelete",    "OxbeamService.FavoriteList",
      "OxbeamService.Notify"};
  return *names;
}

OxbeamServiceMeasured::OxbeamServiceMeasured(std::shared_ptr<OxbeamService> delegate,
                                             metricsutil::Registry& registry)
    : delegate_(std::move(delegate)) {
  const std::vector<std::string>& n = oxbeamServiceTimerNames();
  std::shared_ptr<metricsutil::Timer>* timers[] = {
      &resolveTimer_,          &identifyTimer_,           &loadUserPlusKeysTimer_, &loadTeamPlusKeysTimer_,
      &loadUnverifiedKeysTimer_, &getCurrentMerkleRootTimer_, &currentSessionTimer_, &favoriteAddTimer_,
      &favoriteDeleteTimer_,   &favoriteListTimer_,       &notifyTimer_};
  for (size_t i = 0; i < n.size(); ++i) *timers[i] = registry.GetOrRegisterTimer(n[i]);
}

base::Result<SessionInfo> OxbeamServiceMeasured::CurrentSession(const base::Context& ctx, int sessionID) {
  return metricsutil::Timed(*currentSessionTimer_, [&] { return delegate_->CurrentSession(ctx, sessionID); });
}

base::Result<std::string> OxbeamServiceMeasured::EstablishMountDir(const base::Context& ctx) {
  return delegate_->EstablishMountDir(ctx);
}

base::Error OxbeamServiceMeasured::FavoriteAdd(const base::Context& ctx, const oxbeam1::Folder& folder) {
  return metricsutil::Timed(*favoriteAddTimer_, [&] { return delegate_->FavoriteAdd(ctx, folder); });
}

base::Error OxbeamServiceMeasured::FavoriteDelete(const base::Context& ctx, const oxbeam1::Folder& folder) {
  return metricsutil::Timed(*favoriteDeleteTimer_, [&] { return delegate_->FavoriteDelete(ctx, folder); });
}

base::Result<std::vector<oxbeam1::Folder>> OxbeamServiceMeasured::FavoriteList(const base::Context& ctx,
                                                                               int sessionID) {
  return metricsutil::Timed(*favoriteListTimer_, [&] { return delegate_->FavoriteList(ctx, sessionID); });
}

void OxbeamServiceMeasured::FlushUserFromLocalCache(const base::Context& ctx, const oxbeam1::UID& uid) {
  delegate_->FlushUserFromLocalCache(ctx, uid);
}

void OxbeamServiceMeasured::FlushUserUnverifiedKeysFromLocalCache(const base::Context& ctx,
                                                                  const oxbeam1::UID& uid) {
  delegate_->FlushUserUnverifiedKeysFromLocalCache(ctx, uid);
}

base::Result<oxbeam1::MerkleRootV2> OxbeamServiceMeasured::GetCurrentMerkleRoot(const base::Context& ctx) {
  return metricsutil::Timed(*getCurrentMerkleRootTimer_, [&] { return delegate_->GetCurrentMerkleRoot(ctx); });
}

base::Result<ResolvedAssertion> OxbeamServiceMeasured::Identify(const base::Context& ctx,
                                                                const std::string& assertion,
                                                                const std::string& reason) {
  return metricsutil::Timed(*identifyTimer_, [&] { return delegate_->Identify(ctx, assertion, reason); });
}

base::Result<TeamInfo> OxbeamServiceMeasured::LoadTeamPlusKeys(const base::Context& ctx, const oxbeam1::TeamID& tid,
                                                               KeyGen desiredKeyGen,
                                                               const oxbeam1::UserVersion& desiredUser,
                                                               oxbeam1::TeamRole desiredRole) {
  return metricsutil::Timed(*loadTeamPlusKeysTimer_,
               [&] { return delegate_->LoadTeamPlusKeys(ctx, tid, desiredKeyGen, desiredUser, desiredRole); });
}

base::Result<std::vector<oxbeam1::PublicKey>> OxbeamServiceMeasured::LoadUnverifiedKeys(const base::Context& ctx,
                                                                                        const oxbeam1::UID& uid) {
  return metricsutil::Timed(*loadUnverifiedKeysTimer_, [&] { return delegate_->LoadUnverifiedKeys(ctx, uid); });
}

base::Result<UserInfo> OxbeamServiceMeasured::LoadUserPlusKeys(const base::Context& ctx, const oxbeam1::UID& uid,
                                                               const oxbeam1::KID& pollForKID) {
  return metricsutil::Timed(*loadUserPlusKeysTimer_, [&] { return delegate_->LoadUserPlusKeys(ctx, uid, pollForKID); });
}

base::Error OxbeamServiceMeasured::Notify(const base::Context& ctx, const oxbeam1::FSNotification& notification) {
  return metricsutil::Timed(*notifyTimer_, [&] { return delegate_->Notify(ctx, notification); });
}

base::Error OxbeamServiceMeasured::NotifySyncStatus(const base::Context& ctx,
                                                    const oxbeam1::FSPathSyncStatus& status) {
  return metricsutil::Timed(*notifyTimer_, [&] { return delegate_->NotifySyncStatus(ctx, status); });
}

base::Result<ResolvedAssertion> OxbeamServiceMeasured::Resolve(const base::Context& ctx,
                                                               const std::string& assertion) {
  return metricsutil::Timed(*resolveTimer_, [&] { return delegate_->Resolve(ctx, assertion); });
}

void OxbeamServiceMeasured::Shutdown() { delegate_->Shutdown(); }

std::shared_ptr<OxbeamService> NewOxbeamServiceMeasured(std::shared_ptr<OxbeamService> delegate,
                                                        metricsutil::Registry& registry) {
  return std::make_shared<OxbeamServiceMeasured>(std::move(delegate), registry);
}

}  // namespace libtarn
