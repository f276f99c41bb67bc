// The service client's calls that the file system makes behind its caches:
// the global merkle root with its two tolerances on the registry's fake
// clock, unverified keys and what drops them, favorites, and sync events.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>

#include "base/clock.h"
#include "base/event.h"
#include "base/testing/background.h"
#include "base/time.h"
#include "libtarn/daemonrpc/testing/daemon_fixture.h"
#include "libtarn/localservice/local_users.h"
#include "protocol/oxbeam1/favorite.h"
#include "protocol/oxbeam1/session.h"
#include "protocol/oxbeam1/tarn.h"
#include "protocol/oxbeam1/user.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
const std::string kMerkle = "oxbeam.1.merkle.getCurrentMerkleRoot";
const std::string kUnverified = "oxbeam.1.user.loadAllPublicKeysUnverified";
const std::string kLoadUserMethod = "oxbeam.1.user.loadUserPlusKeys";

class ServiceCallsTest : public testing::DaemonTest {
 protected:
  ServiceCallsTest() {
    service_.Serve<oxbeam1::GetCurrentMerkleRootArg>("merkle", "getCurrentMerkleRoot", [this](const auto&) {
      if (hold_) (void)release_.WaitFor(base::kSecond * 30);
      return base::Result<oxbeam1::MerkleRootAndTime>(oxbeam1::MerkleRootAndTime{.Root = {.Seqno = ++roots_}});
    });
    service_.Serve<oxbeam1::LoadAllPublicKeysUnverifiedArg>("user", "loadAllPublicKeysUnverified", [](const auto& a) {
      if (a.Uid == Stranger()) return base::Result<base::List<oxbeam1::PublicKey>>(base::NewError("no such user"));
      return base::Result<base::List<oxbeam1::PublicKey>>(
          base::List<oxbeam1::PublicKey>{{.KID = MakeLocalUserVerifyingKeyOrBust("u1").KID(), .IsSibkey = true}});
    });
    service_.Serve<oxbeam1::LoadUserPlusKeysArg>("user", "loadUserPlusKeys", [](const auto& a) {
      return base::Result<oxbeam1::UserPlusKeys>(oxbeam1::UserPlusKeys{.Uid = a.Uid, .Username = "u1"});
    });
  }

  ~ServiceCallsTest() override {
    release_.Set();
    StopAll();
  }

  static oxbeam1::UID User() { return oxbeam1::MakeTestUID(1); }
  static oxbeam1::UID Stranger() { return oxbeam1::MakeTestUID(9); }

  std::atomic<oxbeam1::Seqno> roots_{0};
  std::atomic<bool> hold_{false};  // answers wait for release_
  base::Event release_;
};

struct MerkleCase {
  const char* name;
  base::Duration age;  // of the cached root at the second call
  bool waits;          // for the service's answer, else the cached root answers
  int asked;           // how often the service is asked in all
};

void PrintTo(const MerkleCase& c, std::ostream* os) { *os << c.name; }

class MerkleRootTest : public ServiceCallsTest, public ::testing::WithParamInterface<MerkleCase> {};

TEST_P(MerkleRootTest, IsRefreshedInTheBackgroundAfter30sAndWaitedForAfter60s) {
  const MerkleCase& c = GetParam();
  Start();
  base::Result<oxbeam1::MerkleRootV2> first = daemon_->GetCurrentMerkleRoot(kCtx);
  ASSERT_TRUE(first.ok()) << first.error().Message();
  EXPECT_EQ(first->Seqno, 1);
  EXPECT_EQ(service_.ArgOf<oxbeam1::GetCurrentMerkleRootArg>(kMerkle).FreshnessMsec, 60000);

  // A refresh behind the cached answer stays unanswered.
  hold_ = !c.waits;
  clock_->Advance(c.age);
  base::Result<oxbeam1::MerkleRootV2> second = daemon_->GetCurrentMerkleRoot(kCtx);
  ASSERT_TRUE(second.ok()) << second.error().Message();
  EXPECT_EQ(second->Seqno, c.waits ? 2 : 1);
  ASSERT_TRUE(service_.WaitForCount(kMerkle, c.asked));
  EXPECT_EQ(service_.Count(kMerkle), c.asked);

  // The refresh behind ends before the service goes: one still under way
  // would reconnect to the fixture's service after the fixture has gone. A
  // caller too late for the cache waits for it, or for a fetch of its own;
  // what it answers does not matter (the clock's jump may end the refresh).
  release_.Set();
  clock_->Advance(base::kSecond * 61);
  (void)daemon_->GetCurrentMerkleRoot(kCtx);
}

INSTANTIATE_TEST_SUITE_P(Ages, MerkleRootTest,
                         ::testing::Values(MerkleCase{"StillFresh", base::kSecond * 30, false, 1},
                                           MerkleCase{"Stale", base::kSecond * 31, false, 2},
                                           MerkleCase{"StaleAtTheLimit", base::kSecond * 60, false, 2},
                                           MerkleCase{"TooOld", base::kSecond * 61, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fake clock whose timers, once held, wait to be armed until released:
// the merkle root's refresh arms its time limit first thing.
class HeldClock : public base::Clock {
 public:
  base::Time Now() override { return clock_.Now(); }
  std::unique_ptr<base::Timer> AfterFunc(base::Duration delay, std::function<void()> fn) override {
    if (held_) {
      entered_.Set();
      (void)released_.WaitFor(base::kSecond * 30);
    }
    return clock_.AfterFunc(delay, std::move(fn));
  }
  void Advance(base::Duration d) { clock_.Advance(d); }
  void Hold() { held_ = true; }

  base::FakeClock clock_;
  std::atomic<bool> held_{false};
  base::Event entered_;
  base::Event released_;
};

// The refresh runs on a task of its own, which may outlive the client.
TEST_F(ServiceCallsTest, AMerkleRootRefreshOutlivesTheClient) {
  auto clock = std::make_shared<HeldClock>();
  config_->SetClock(clock);
  Start();
  ASSERT_TRUE(daemon_->GetCurrentMerkleRoot(kCtx).ok());
  clock->Hold();
  clock->Advance(base::kSecond * 31);
  ASSERT_TRUE(daemon_->GetCurrentMerkleRoot(kCtx).ok());
  ASSERT_TRUE(clock->entered_.WaitFor(base::kSecond * 30));
  daemon_->Shutdown();
  daemon_.reset();
  clock->released_.Set();
  // It finds the client gone and asks the service nothing.
  EXPECT_TRUE(sink().WaitFor("Finished fetch: the service client is gone", 1));
  EXPECT_EQ(service_.Count(kMerkle), 1);
}

TEST_F(ServiceCallsTest, UnverifiedKeysAreCachedUntilFlushedTheirFamilyChangesOrTheLinkDrops) {
  Start();
  struct Case {
    const char* name;
    std::function<void()> before;
    int asked;  // in all, after the load
  };
  const Case cases[] = {
      {"first load", [] {}, 1},
      {"cached", [] {}, 1},
      {"the user's entry flushed",
       [&] { daemon_->FlushUserFromLocalCache(kCtx, User()); }, 1},
      {"another user's keys flushed",
       [&] { daemon_->FlushUserUnverifiedKeysFromLocalCache(kCtx, Stranger()); }, 1},
      {"the keys flushed", [&] { daemon_->FlushUserUnverifiedKeysFromLocalCache(kCtx, User()); }, 2},
      {"the key family changed",
       [&] {
         // A notification: the service does not wait for its handler, so
         // the keys are loaded until the service is asked for them again.
         ASSERT_FALSE(oxbeam1::NotifyKeyfamilyClient(service_.Program()).KeyfamilyChanged(kCtx, User()));
         const base::Time deadline = base::Time::SystemNow() + base::kSecond * 30;
         while (service_.Count(kUnverified) < 3 && base::Time::SystemNow() < deadline) {
           ASSERT_TRUE(daemon_->LoadUnverifiedKeys(kCtx, User()).ok());
         }
       },
       3},
      {"the link dropped", [&] { Reconnect(); }, 4},
  };
  for (const Case& c : cases) {
    c.before();
    base::Result<std::vector<oxbeam1::PublicKey>> keys = daemon_->LoadUnverifiedKeys(kCtx, User());
    ASSERT_TRUE(keys.ok()) << c.name << ": " << keys.error().Message();
    ASSERT_EQ(keys->size(), 1u) << c.name;
    EXPECT_EQ((*keys)[0].KID, MakeLocalUserVerifyingKeyOrBust("u1").KID()) << c.name;
    EXPECT_EQ(service_.Count(kUnverified), c.asked) << c.name;
  }
  EXPECT_EQ(service_.ArgOf<oxbeam1::LoadAllPublicKeysUnverifiedArg>(kUnverified).Uid, User());

  // A failed load is not kept.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(daemon_->LoadUnverifiedKeys(kCtx, Stranger()).ok());
  EXPECT_EQ(service_.Count(kUnverified), 6);
}

TEST_F(ServiceCallsTest, FlushingAUserDropsOnlyItsEntry) {
  Start();
  for (const oxbeam1::UID& uid : {User(), Stranger()}) ASSERT_TRUE(daemon_->LoadUserPlusKeys(kCtx, uid, {}).ok());
  daemon_->FlushUserFromLocalCache(kCtx, User());
  EXPECT_TRUE(sink().Contains("Flushing cache for user " + User().String()));
  for (const oxbeam1::UID& uid : {User(), Stranger()}) ASSERT_TRUE(daemon_->LoadUserPlusKeys(kCtx, uid, {}).ok());
  EXPECT_EQ(service_.Count(kLoadUserMethod), 3);
  EXPECT_EQ(service_.ArgOf<oxbeam1::LoadUserPlusKeysArg>(kLoadUserMethod).Uid, User());
}

TEST_F(ServiceCallsTest, FavoritesGoToTheServiceAndOnlyTheFavoriteFoldersComeBack) {
  const oxbeam1::Folder mine{.Name = "u1", .Private = true};
  const oxbeam1::Folder ignored{.Name = "u1,u2", .Private = true};
  service_.Serve<oxbeam1::FavoriteAddArg>("favorite", "favoriteAdd", [](const auto&) { return base::Error(); });
  service_.Serve<oxbeam1::FavoriteIgnoreArg>("favorite", "favoriteIgnore",
                                             [](const auto&) { return base::NewError("not a favorite"); });
  service_.Serve<oxbeam1::GetFavoritesArg>("favorite", "getFavorites", [&](const auto&) {
    return base::Result<oxbeam1::FavoritesResult>(
        oxbeam1::FavoritesResult{.FavoriteFolders = {mine}, .IgnoredFolders = {ignored}, .NewFolders = {ignored}});
  });
  Start();

  ASSERT_FALSE(daemon_->FavoriteAdd(kCtx, mine));
  const auto added = service_.ArgOf<oxbeam1::FavoriteAddArg>("oxbeam.1.favorite.favoriteAdd");
  EXPECT_EQ(added.Folder, mine);
  EXPECT_EQ(added.SessionID, 0);

  base::Error deleted = daemon_->FavoriteDelete(kCtx, ignored);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted.Message(), "not a favorite");
  EXPECT_EQ(service_.ArgOf<oxbeam1::FavoriteIgnoreArg>("oxbeam.1.favorite.favoriteIgnore").Folder, ignored);

  base::Result<std::vector<oxbeam1::Folder>> list = daemon_->FavoriteList(kCtx, 5);
  ASSERT_TRUE(list.ok()) << list.error().Message();
  EXPECT_EQ(*list, std::vector<oxbeam1::Folder>{mine});
  EXPECT_EQ(service_.ArgOf<oxbeam1::GetFavoritesArg>("oxbeam.1.favorite.getFavorites").SessionID, 5);
}

// File events and sync events each remember their own last name.
TEST_F(ServiceCallsTest, SyncEventsAreSentEachTimeAndLoggedOncePerPath) {
  service_.Serve<oxbeam1::FSEventArg>("tarn", "FSEvent", [](const auto&) { return base::Error(); });
  service_.Serve<oxbeam1::FSSyncEventArg>("tarn", "FSSyncEvent", [](const auto&) { return base::Error(); });
  Start();
  ASSERT_FALSE(daemon_->NotifySyncStatus(kCtx, {.Path = "/private/u1/a", .SyncingBytes = 10}));
  ASSERT_FALSE(daemon_->Notify(kCtx, {.Filename = "/private/u1/a"}));
  ASSERT_FALSE(daemon_->NotifySyncStatus(kCtx, {.Path = "/private/u1/a", .SyncingBytes = 4}));
  ASSERT_FALSE(daemon_->NotifySyncStatus(kCtx, {.Path = "/private/u1/b"}));
  EXPECT_EQ(service_.Count("oxbeam.1.tarn.FSSyncEvent"), 3);
  EXPECT_EQ(service_.ArgOf<oxbeam1::FSSyncEventArg>("oxbeam.1.tarn.FSSyncEvent", 1).Event.SyncingBytes, 4);
  EXPECT_EQ(sink().Count("Sending notification for /private/u1/a"), 2);  // one sync, one file event
  EXPECT_EQ(sink().Count("Sending notification for /private/u1/b"), 1);
}

}  // namespace
}  // namespace libtarn
