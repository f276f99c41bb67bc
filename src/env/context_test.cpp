#include "env/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libob/env/testing/env_fixture.h"

namespace env {
namespace {

class CountingResolver : public libob::Resolver {
 public:
  void EnableCaching() override {}
  void Shutdown() override {}
};

TEST(EnvContextTest, TheGlobalContextIsInitialisedOnce) {
  libob::testing::EnvFixture fixture;  // clears the settings, homes the folders in a temporary one
  libob::testing::ScopedEnv run_mode("OXBEAM_RUN_MODE", "devel");
  std::atomic<int> inits{0};
  libob::Makers().NewResolver = [&](libob::GlobalContext&) {
    ++inits;
    return std::make_shared<CountingResolver>();
  };
  libob::GlobalContext g;

  std::vector<std::shared_ptr<Context>> contexts(16);
  std::vector<std::thread> threads;
  for (auto& slot : contexts) threads.emplace_back([&slot, &g] { slot = NewContextFor(&g); });
  for (auto& t : threads) t.join();
  libob::Makers().NewResolver = nullptr;

  EXPECT_EQ(inits.load(), 1);
  for (const auto& ctx : contexts) {
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->GetRunMode(), "devel");
    EXPECT_EQ(ctx->GetDataDir(), g.GetEnv().GetDataDir());
    EXPECT_EQ(ctx->GetLogDir(), g.GetEnv().GetLogDir());
    EXPECT_NE(ctx->NewRPCLogFactory(), nullptr);
  }
  EXPECT_NE(contexts[0], contexts[1]) << "each call gives a Context of its own over the same global context";
  EXPECT_FALSE(contexts[0]->GetDataDir().empty());
  // The client library's user loading is there once started.
  EXPECT_NE(g.GetUPAKLoader(), nullptr);
  EXPECT_TRUE(libob::Makers().LoadUser);
}

}  // namespace
}  // namespace env
