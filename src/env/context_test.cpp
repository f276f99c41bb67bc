#include "env/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libob/api/api.h"
#include "libob/env/testing/env_fixture.h"
#include "libob/globals/components.h"
#include "libob/startup/client_makers.h"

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
  const libob::ComponentMakers saved = libob::Makers();
  libob::ComponentMakers makers = libob::ClientLibraryMakers();
  makers.NewResolver = [&](libob::GlobalContext&) {
    ++inits;
    return std::make_shared<CountingResolver>();
  };
  libob::GlobalContext g;

  std::vector<std::shared_ptr<Context>> contexts(16);
  std::vector<std::thread> threads;
  for (auto& slot : contexts) {
    threads.emplace_back([&slot, &g, &makers] {
      base::Result<std::shared_ptr<Context>> ctx = NewContextFor(&g, makers);
      if (ctx.ok()) slot = *ctx;
      else ADD_FAILURE() << ctx.error().Message();
    });
  }
  for (auto& t : threads) t.join();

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
  (void)g.Shutdown();
  libob::Makers() = saved;
}

// The first step that fails ends the start, and every caller learns why.
TEST(EnvContextTest, AFailedStartReachesEveryCaller) {
  libob::testing::EnvFixture fixture;
  libob::testing::ScopedEnv run_mode("OXBEAM_RUN_MODE", "devel");
  std::atomic<int> keyrings{0};
  const libob::ComponentMakers saved = libob::Makers();
  libob::ComponentMakers makers = libob::ClientLibraryMakers();
  makers.NewAPIEngines = [](libob::GlobalContext&)
      -> base::Result<std::pair<std::shared_ptr<libob::API>, std::shared_ptr<libob::ExternalAPI>>> {
    return base::NewError("no route");
  };
  makers.NewKeyrings = [&](libob::GlobalContext&) -> std::shared_ptr<libob::Keyrings> {
    ++keyrings;  // the step after the failed one
    return nullptr;
  };
  // On the heap: the starts are kept by address, and the other test's context
  // was on the stack.
  auto g = std::make_unique<libob::GlobalContext>();
  for (int call = 0; call < 2; ++call) {
    base::Result<std::shared_ptr<Context>> ctx = NewContextFor(g.get(), makers);
    ASSERT_FALSE(ctx.ok());
    EXPECT_EQ(ctx.error().Message(), "client library start-up: ConfigureAPI: Failed to configure API access: no route");
  }
  EXPECT_EQ(keyrings.load(), 0) << "start-up stops at the first failure";
  (void)g->Shutdown();
  libob::Makers() = saved;
}

}  // namespace
}  // namespace env
