#include "libtarn/remote/mdserver_remote.h"

#include <gtest/gtest.h>

#include <thread>

#include "libtarn/errors/errors.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "libtarn/mdserver/testing/md_server_suite.h"
#include "libtarn/remote/testing/fake_remote_config.h"
#include "libtarn/remote/testing/test_md_server.h"
#include "libtarn/service/current_status.h"
#include "rpc/testing/fakes.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using testing::FakeMDServerRemoteConfig;
using testing::MakeSigningDevice;
using testing::SigningDevice;
using testing::TestCodec;
using testing::TestLocalConfig;
using testing::TestMDServer;

// A local configuration whose session is one authenticated device.
class sessionConfig : public mdServerLocalConfig {
 public:
  sessionConfig(std::shared_ptr<const mdServerLocalConfig> base, SessionInfo session)
      : base_(std::move(base)), session_(std::make_shared<testing::FakeSessionGetter>(std::move(session))) {}
  std::shared_ptr<base::Clock> Clock() const override { return base_->Clock(); }
  std::shared_ptr<tarncodec::Codec> Codec() const override { return base_->Codec(); }
  std::shared_ptr<logger::Logger> MakeLogger(const std::string& m) const override { return base_->MakeLogger(m); }
  MetadataVer MetadataVersion() const override { return base_->MetadataVersion(); }
  std::shared_ptr<const CryptoCommon> cryptoPure() const override { return base_->cryptoPure(); }
  std::shared_ptr<CurrentSessionGetter> currentSessionGetter() const override { return session_; }
  std::shared_ptr<TeamMembershipChecker> teamMembershipChecker() const override {
    return base_->teamMembershipChecker();
  }

 private:
  std::shared_ptr<const mdServerLocalConfig> base_;
  std::shared_ptr<testing::FakeSessionGetter> session_;
};

// An in-memory server behind a TestMDServer, for remote clients of any device.
struct remoteWorld {
  explicit remoteWorld(std::shared_ptr<const mdServerLocalConfig> base)
      : server(NewMDServerMemory(base).value(),
               [base](const SessionInfo& s) { return std::make_shared<sessionConfig>(base, s); }, base->Clock(),
               base->Codec()) {}
  TestMDServer server;
};

// A remote client as the local servers' suite sees one: copies are more
// clients of the same server, the test hooks reach the server's store.
class remoteUnderTest : public mdServerLocal {
 public:
  remoteUnderTest(std::shared_ptr<remoteWorld> world, std::shared_ptr<const mdServerLocalConfig> config)
      : world_(std::move(world)) {
    const auto& local = dynamic_cast<const TestLocalConfig&>(*config);
    SessionInfo session = local.session().GetCurrentSession(base::Context::Background()).value();
    world_->server.devices().Add(session);
    auto clock = std::dynamic_pointer_cast<base::FakeClock>(config->Clock());
    remoteConfig_ = std::make_shared<FakeMDServerRemoteConfig>(session, local.signer(), clock);
    remoteConfig_->maxVersion = config->MetadataVersion();
    client_ = NewMDServerRemote(remoteConfig_, world_->server.address(), rpc_testing::QuietLogFactory());
  }
  ~remoteUnderTest() override { client_->Shutdown(); }

  base::Error addNewAssertionForTest(const oxbeam1::UID& uid, const oxbeam1::SocialAssertion& a) override {
    return world_->server.backing().addNewAssertionForTest(uid, a);
  }
  std::shared_ptr<mdServerLocal> copy(std::shared_ptr<const mdServerLocalConfig> config) override {
    return std::make_shared<remoteUnderTest>(world_, std::move(config));
  }
  base::Result<tarnmd::Revision> getCurrentMergedHeadRevision(const base::Context& ctx, const tlf::ID& id) override {
    return world_->server.backing().getCurrentMergedHeadRevision(ctx, id);
  }
  bool isShutdown() override { return shutdown_; }

  void CancelRegistration(const base::Context& ctx, const tlf::ID& id) override {
    client_->CancelRegistration(ctx, id);
  }
  base::ErrorHandOff CheckForRekeys(const base::Context& ctx) override { return client_->CheckForRekeys(ctx); }
  void CheckReachability(const base::Context& ctx) override { client_->CheckReachability(ctx); }
  void DisableRekeyUpdatesForTesting() override { client_->DisableRekeyUpdatesForTesting(); }
  void FastForwardBackoff() override { client_->FastForwardBackoff(); }
  base::Result<MDServerHead> GetForHandle(const base::Context& ctx, const tlf::Handle& h, MergeStatus m) override {
    return client_->GetForHandle(ctx, h, m);
  }
  base::Result<RootMetadataSignedPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                                MergeStatus m) override {
    return client_->GetForTLF(ctx, id, bid, m);
  }
  base::Result<KeyBundles> GetKeyBundles(const base::Context& ctx, const tlf::ID& id, const TLFWriterKeyBundleID& w,
                                         const TLFReaderKeyBundleID& r) override {
    return client_->GetKeyBundles(ctx, id, w, r);
  }
  base::Result<tlf::Handle> GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) override {
    return client_->GetLatestHandleForTLF(ctx, id);
  }
  base::Result<std::vector<RootMetadataSignedPtr>> GetRange(const base::Context& ctx, const tlf::ID& id,
                                                            const BranchID& bid, MergeStatus m, tarnmd::Revision start,
                                                            tarnmd::Revision stop) override {
    return client_->GetRange(ctx, id, bid, m, start, stop);
  }
  bool IsConnected() override { return client_->IsConnected(); }
  ServerTimeOffset OffsetFromServerTime() override { return client_->OffsetFromServerTime(); }
  base::Error PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) override {
    return client_->PruneBranch(ctx, id, bid);
  }
  base::Error Put(const base::Context& ctx, const RootMetadataSigned& md,
                  std::shared_ptr<const ExtraMetadata> extra) override {
    return client_->Put(ctx, md, std::move(extra));
  }
  void RefreshAuthToken(const base::Context& ctx) override { client_->RefreshAuthToken(ctx); }
  base::Result<base::ErrorHandOff> RegisterForUpdate(const base::Context& ctx, const tlf::ID& id,
                                                     tarnmd::Revision head) override {
    return client_->RegisterForUpdate(ctx, id, head);
  }
  void Shutdown() override {
    shutdown_ = true;
    client_->Shutdown();
  }
  base::Result<bool> TruncateLock(const base::Context& ctx, const tlf::ID& id) override {
    return client_->TruncateLock(ctx, id);
  }
  base::Result<bool> TruncateUnlock(const base::Context& ctx, const tlf::ID& id) override {
    return client_->TruncateUnlock(ctx, id);
  }

 private:
  std::shared_ptr<remoteWorld> world_;
  std::shared_ptr<FakeMDServerRemoteConfig> remoteConfig_;
  std::shared_ptr<MDServerRemote> client_;
  std::atomic<bool> shutdown_{false};
};

std::shared_ptr<mdServerLocal> MakeRemote(std::shared_ptr<const mdServerLocalConfig> config) {
  auto world = std::make_shared<remoteWorld>(config);
  return std::make_shared<remoteUnderTest>(std::move(world), std::move(config));
}

using testing::MDServerSuite;
INSTANTIATE_TEST_SUITE_P(Remote, MDServerSuite,
                         ::testing::Values(testing::MDServerFactory{"MDServerRemote", MakeRemote, false}));

}  // namespace
}  // namespace libtarn
