#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/mdserver/mdserver_memory.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;

const base::Context kCtx = base::Context::Background();

// Fails every merged range fetch from the `failFrom`-th on.
class FailingLaterMDOps : public testing::FakeMDOps {
 public:
  base::Result<Revisions> GetRange(const base::Context& ctx, const tlf::ID& id, tarnmd::Revision start,
                                   tarnmd::Revision stop) override {
    if (++ranges >= failFrom) return base::NewError("the history is gone");
    return FakeMDOps::GetRange(ctx, id, start, stop);
  }
  std::atomic<int> ranges{0};
  int failFrom = 1 << 30;
};

TEST(ShutdownCheckTest, OnlyOnLocalServersAndOnlyOverACleanMergedFolder) {
  struct Case {
    const char* name;
    bool localServer;
    bool dirty;
    bool staged;
    bool checkFails;
    std::string logged;
    std::string error;
  } cases[] = {
      {"remote server", false, false, false, true, "", ""},
      {"dirty", true, true, false, true, "Skipping state-checking due to dirty state", ""},
      {"staged", true, false, true, true, "Skipping state-checking due to being staged", ""},
      {"consistent", true, false, false, false, "SyncFromServerForTesting done: <nil>", ""},
      {"inconsistent", true, false, false, true, "SyncFromServerForTesting done: <nil>", "the history is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineEnv env(InitMode::SingleOp);
    env.recordBlocks = true;
    std::shared_ptr<MDServerMemory> server;
    if (c.localServer) {
      server = NewMDServerMemory(std::make_shared<mdServerLocalConfigAdapter>(*env.config)).value();
      env.config->SetMDServer(server);
    }
    EXPECT_EQ(CheckStateOnShutdown(*env.config), c.localServer);
    auto mdops = std::make_shared<FailingLaterMDOps>();
    // The sync's own fetch succeeds; the checker's is the second.
    if (c.checkFails) mdops->failFrom = 2;
    env.config->SetMDOps(mdops);
    auto fbo = env.MakeEngine();
    ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      fbo->setBranchIDLocked(l, c.staged ? testing::BranchOf(7) : NullBranchID);
      return fbo->setHeadLocked(kCtx, l, MakeRev({.revision = 3, .id = 3, .bid = c.staged ? testing::BranchOf(7) : NullBranchID}),
                                headTrustStatus::headTrusted);
    }));
    env.blocks->SetDirty(c.dirty, {});

    base::Error err = fbo->Shutdown(kCtx);
    EXPECT_EQ(err.Message(), c.error);
    if (!c.logged.empty()) {
      EXPECT_EQ(env.logs.Count(c.logged), 1u);
    }
    // A failed check stops nothing.
    EXPECT_EQ(env.cr->calls.Count("Shutdown"), c.error.empty() ? 1u : 0u);
    if (server) server->Shutdown();
    EXPECT_FALSE(CheckStateOnShutdown(*env.config)) << "a server shut down is not checked";
  }
}

}  // namespace
}  // namespace libtarn
