/*
 * Runs the two shared metadata-server suites against the in-memory server, then adds tests for who
 * may put to a folder, malformed records, double registration and races between copies. The added
 * tests reuse the shared fixture, which supplies the folder, the users and the server under test.
 * The race tests drive two copies from separate threads, so that the state behind them is reached
 * concurrently. The parameterized tests run only once instantiated, so each suite is paired with
 * the same factory.
 */
#include "libtarn/mdserver/mdserver_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libtarn/mdserver/testing/md_server_suite.h"

namespace libtarn {
namespace {

using testing::MDServerFactory;
using testing::MDServerLocalSuite;
using testing::MDServerSuite;
using testing::NextRevision;
using testing::SignedRevision;
using testing::TestCodec;
using testing::TestCrypto;

// The factory is declared to always succeed, so value() is taken without a check.
std::shared_ptr<mdServerLocal> MakeMemory(std::shared_ptr<const mdServerLocalConfig> config) {
  return NewMDServerMemory(std::move(config)).value();
}

INSTANTIATE_TEST_SUITE_P(Memory, MDServerSuite, ::testing::Values(MDServerFactory{"MDServerMemory", MakeMemory}));
INSTANTIATE_TEST_SUITE_P(Memory, MDServerLocalSuite,
                         ::testing::Values(MDServerFactory{"MDServerMemory", MakeMemory}));

// The memory server's own behaviour and its races, on the suite's fixture.
class MDServerMemoryTest : public MDServerSuite {};

TEST_P(MDServerMemoryTest, PutsNeedAFolderThisServerMade) {
  const tlf::ID never = TestCrypto().MakeRandomTlfID(tlf::Type::Private).value();
  // The server never handed out this folder ID, so even a properly signed first revision for it
  // must be refused.
  const SignedRevision foreign = testing::FirstRevision(never, PrivateHandle(), laptop_,
                                                        testing::KeysOf({laptop_.device}), testing::KeysOf({bob_.device}));
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(Put(laptop_, foreign)));

  const SignedRevision first = First();
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(
      As(carol_).GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged).error()))
      << "before the first revision the folder's handle decides who reads";
  const tlf::Handle bobsOwn = *tlf::MakeHandle({bob_.uid().AsUserOrTeam()}, {}, {}, {}, {});
  // The record's own handle names Bob as the sole writer, yet the put must be judged by the handle
  // folder_ was made for.
  const SignedRevision takeover =
      testing::FirstRevision(folder_, bobsOwn, bob_, testing::KeysOf({bob_.device}), {});
  EXPECT_TRUE(base::isType<tarnmd::ServerErrorUnauthorized>(Put(bob_, takeover)))
      << "and who writes, whatever handle the record claims";
  // The refused puts must leave no head behind, or this first revision would no longer fit.
  EXPECT_FALSE(Put(laptop_, first));
}

TEST_P(MDServerMemoryTest, NewBundleWithoutIDIsRefused) {
  SignedRevision first = First();
  auto& v3 = static_cast<BareRootMetadataV3&>(*first.md);
  v3.RKeyBundleID = {};
  v3.WriterMetadata.WKeyBundleID = {};
  // Not a valid record any more: the put stops at the verification, before
  // any bundle could be stored without its ID.
  base::Error err = Put(laptop_, testing::SignAs(first.md, first.extra, laptop_));
  EXPECT_TRUE(err);
  EXPECT_EQ(*server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged), nullptr);
}

TEST_P(MDServerMemoryTest, DoubleRegistrationIsFatal) {
  Chain(1);
  auto first = server_->RegisterForUpdate(ctx_, folder_, Rev(1));
  ASSERT_TRUE(first.ok());
  // EXPECT_DEATH runs the second call in a child process, so its abort does not end the test run.
  EXPECT_DEATH((void)server_->RegisterForUpdate(ctx_, folder_, Rev(1)), "Attempted double-registration for MDServerLocal");
}

// Two copies put the same revision at once: exactly one wins each round.
TEST_P(MDServerMemoryTest, RacingPutsHaveOneWinner) {
  SignedRevision head = Chain(1);
  mdServerLocal& laptop = As(laptop_);
  mdServerLocal& phone = As(phone_);
  for (int round = 0; round < 20; ++round) {
    // Both successors build on the same head, so they compete for one revision number.
    const SignedRevision a = NextRevision(head, laptop_);
    const SignedRevision b = NextRevision(head, phone_);
    std::atomic<int> wins{0};
    // Counted apart from wins, so a loser refused for some other reason fails the round.
    std::atomic<int> conflicts{0};
    auto put = [&](mdServerLocal& s, const SignedRevision& r) {
      base::Error err = s.Put(ctx_, r.rmds, r.extra);
      if (!err) ++wins;
      if (base::isType<tarnmd::ServerErrorConflictRevision>(err)) ++conflicts;
    };
    std::thread t1(put, std::ref(laptop), std::cref(a));
    std::thread t2(put, std::ref(phone), std::cref(b));
    t1.join();
    t2.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    ASSERT_EQ(conflicts.load(), 1) << "round " << round;
    auto stored = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
    // The next round must build on the winner, found by comparing encoded metadata. Continuing
    // from a after b won would name a predecessor the server never stored.
    head = *TestCodec()->Encode((*stored)->bare()) == *TestCodec()->Encode(*a.md) ? a : b;
  }
}

// Registrations race merged puts by another copy; none misses its wake-up,
// and no path takes the manager's lock before the server's (it would hang).
TEST_P(MDServerMemoryTest, RegistrationsNeverMissAPut) {
  SignedRevision head = Chain(1);
  mdServerLocal& watcher = As(phone_);
  std::atomic<bool> stop{false};
  std::atomic<int> missed{0};
  std::thread watch([&] {
    while (!stop) {
      // A put may land between this read and the registration below; the registration then carries
      // an old revision and must still fire.
      auto rev = watcher.getCurrentMergedHeadRevision(ctx_, folder_);
      if (!rev.ok()) {
        ++missed;
        return;
      }
      auto reg = watcher.RegisterForUpdate(ctx_, folder_, *rev);
      if (!reg.ok()) {
        ++missed;
        return;
      }
      // Bounds the wait, so a lost wake-up becomes a counted miss after 30 seconds instead of a
      // hang.
      auto [waitCtx, cancel] = ctx_.WithTimeout(std::chrono::seconds(30));
      // If stop is still false after registering, the last put is yet to come and will fire this
      // registration. If it is true, that put may already be past, so the registration is
      // cancelled and its result taken.
      if (stop) {
        watcher.CancelRegistration(ctx_, folder_);
        (void)reg->Take(ctx_);
        return;
      }
      base::Result<std::monostate> fired = reg->Take(waitCtx);
      cancel();
      if (!fired.ok() && fired.error().Message() != "Registration canceled") ++missed;
    }
  });
  for (int i = 0; i < 30; ++i) {
    head = NextRevision(head, laptop_);
    ASSERT_FALSE(Put(laptop_, head));
  }
  // Must be set before the last put, because the watcher's second check of stop relies on that
  // order.
  stop = true;
  // A last put wakes a watcher that registered after the final round.
  ASSERT_FALSE(Put(laptop_, NextRevision(head, laptop_)));
  watch.join();
  EXPECT_EQ(missed.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Memory, MDServerMemoryTest,
                         ::testing::Values(MDServerFactory{"MDServerMemory", MakeMemory}));

}  // namespace
}  // namespace libtarn
