// The client base as the connection serves it: every served call runs
// through the gate, and closing the gate waits for the calls under way and
// refuses later ones, so that no handler reaches the registry after the
// client has shut down. Any task may call it.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "libtarn/daemonrpc/oxbeam_service_base.h"

namespace libtarn {

class servedGate : public oxbeam1::NotifySessionInterface,
                   public oxbeam1::NotifyKeyfamilyInterface,
                   public oxbeam1::NotifyPaperKeyInterface,
                   public oxbeam1::NotifyFSRequestInterface,
                   public oxbeam1::NotifyTeamInterface,
                   public oxbeam1::TlfKeysInterface,
                   public oxbeam1::ReachabilityInterface {
 public:
  explicit servedGate(std::shared_ptr<OxbeamServiceBase> base) : base_(std::move(base)) {}

  // Waits for the calls under way and lets go of the base; later calls fail.
  void Close();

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
  // Runs `call` on the base unless the gate is closed.
  template <typename R, typename F>
  R pass(F call);

  std::mutex mu_;
  std::shared_ptr<OxbeamServiceBase> base_;  // none once closed
  std::condition_variable idle_;
  int active_ = 0;
  bool closed_ = false;
};

}  // namespace libtarn
