/*
 * Tests the error translation and the timing wrapper. The first test needs no server; the second
 * puts two wrappers over one fake delegate and one registry, then compares the registry's counts
 * with the calls made.
 */
#include "libtarn/bserver/bserver_measured.h"

#include <gtest/gtest.h>

#include "libtarn/bserver/bserver_error.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/errors/block_errors.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

// Covers both directions: the one type that must change, with its text kept, and the errors that
// must come back equal to what went in.
TEST(TranslateToBlockServerErrorTest, OnlyTheMissingBlockChanges) {
  const tarnblock::ID id = tarnblock::MakePermanentID(base::Bytes{1, 2, 3}).value();
  const base::Error missing = blockNonExistentError(id);
  const base::Error translated = translateToBlockServerError(missing);
  ASSERT_TRUE(base::isType<tarnblock::BServerErrorBlockNonExistent>(translated));
  EXPECT_EQ(base::errorAs<tarnblock::BServerErrorBlockNonExistent>(translated)->Msg, "block " + id.String() + " does not exist");

  // The wrapped missing-block error is the telling case: translation looks at the outermost type,
  // so even this one stays as it is.
  const base::Error others[] = {
      base::NewError("disk full"),
      tarnblock::BServerErrorBlockArchived("archived"),
      tarnblock::BServerErrorBlockNonExistent("already the server's"),
      base::Wrap(missing, "wrapped"),
  };
  for (const base::Error& err : others) EXPECT_EQ(translateToBlockServerError(err), err) << err.Message();
  // An empty error means success and must not turn into a failure.
  EXPECT_FALSE(translateToBlockServerError({}));
}

TEST(BlockServerMeasuredTest, TimesDataOperationsOnly) {
  const base::Context ctx = base::Context::Background();
  metricsutil::Registry registry;
  auto fake = std::make_shared<testing::FakeBlockServer>();
  // Both wrappers share the fake and the registry, so one Get through each has to give a count of
  // 2 on a single timer.
  BlockServerMeasured first(fake, registry);
  BlockServerMeasured second(fake, registry);
  const tlf::ID folder = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  const tarnblock::ID id = tarnblock::MakePermanentID(base::Bytes{1}).value();

  (void)first.Get(ctx, folder, id, {});
  (void)second.Get(ctx, folder, id, {});
  EXPECT_EQ(registry.GetOrRegisterTimer("BlockServer.Get")->Count(), 2) << "both wrappers share one timer";

  const base::Error refused = base::NewError("refused");
  // Makes the fake's Put fail, to show that the error comes through unchanged and that the failed
  // call still adds a sample.
  fake->calls.FailWith("Put", refused);
  EXPECT_EQ(first.Put(ctx, folder, id, {}, {}, {}), refused) << "the delegate's error unchanged";
  EXPECT_EQ(registry.GetOrRegisterTimer("BlockServer.Put")->Count(), 1) << "a failing put is timed";

  (void)first.PutAgain(ctx, folder, id, {}, {}, {});
  (void)first.AddBlockReference(ctx, folder, id, {});
  (void)first.RemoveBlockReferences(ctx, folder, {});
  (void)first.ArchiveBlockReferences(ctx, folder, {});
  (void)first.IsUnflushed(ctx, folder, id);
  (void)first.GetUserQuotaInfo(ctx);
  (void)first.GetTeamQuotaInfo(ctx, {});
  first.RefreshAuthToken(ctx);
  std::map<std::string, int64_t> counts;
  // Gathers every timer in the registry, so the comparison also fails if a quota or token call had
  // registered one of its own.
  registry.EachTimer([&](const std::string& name, const metricsutil::Timer& t) { counts[name] = t.Count(); });
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"BlockServer.AddBlockReference", 1},
                                                    {"BlockServer.ArchiveBlockReferences", 1},
                                                    {"BlockServer.Get", 2},
                                                    {"BlockServer.IsUnflushed", 1},
                                                    {"BlockServer.Put", 1},
                                                    {"BlockServer.PutAgain", 1},
                                                    {"BlockServer.RemoveBlockReferences", 1}}));
  // Shows that the quota calls did reach the delegate; their absence from the timers alone
  // wouldn't prove it.
  EXPECT_EQ(fake->calls.Count("GetUserQuotaInfo"), 1u);
  EXPECT_EQ(fake->calls.Count("GetTeamQuotaInfo"), 1u);
}

}  // namespace
}  // namespace libtarn
