/*
 * Checks three pieces of the service link apart from any real service: the status board that wakes
 * its waiters, the choice of a mount drive, and the wrapper that times service calls. The mount
 * tests script a fake and compare the calls it recorded, so they pin the steps that are skipped as
 * well as the answer. The timing test drives a whole in-memory service and reads the counts back
 * from its own registry.
 */
#include <gtest/gtest.h>

#include "libtarn/localservice/local_users.h"
#include "libtarn/localservice/oxbeam_daemon_local.h"
#include "libtarn/service/current_status.h"
#include "libtarn/service/mount_dir.h"
#include "libtarn/service/oxbeam_service_measured.h"
#include "metricsutil/metrics.h"
#include "protocol/oxbeam1/tarn.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

TEST(CurrentStatusTest, WakesOnlyOnChanges) {
  tarnCurrentStatus status;
  auto [none, first] = status.CurrentStatus();
  EXPECT_TRUE(none.empty());

  status.PushConnectionStatusChange("md-server", base::Error(errDisconnected()));
  EXPECT_TRUE(first.IsSet());
  // A change sets the event handed out before it, so a waiter must ask again to get one for the
  // next change.
  auto [failing, second] = status.CurrentStatus();
  ASSERT_EQ(failing.size(), 1u);
  EXPECT_EQ(failing.at("md-server").Message(), "Disconnected");

  // The same service failing again wakes nobody, but keeps the new error.
  status.PushConnectionStatusChange("md-server", base::NewError("again"));
  EXPECT_FALSE(second.IsSet());
  EXPECT_EQ(status.CurrentStatus().first.at("md-server").Message(), "again");
  // Clearing a service that never failed wakes nobody.
  status.PushConnectionStatusChange("oxbeam-service", base::Error());
  EXPECT_FALSE(second.IsSet());
  status.PushConnectionStatusChange("md-server", base::Error());
  EXPECT_TRUE(second.IsSet());
  EXPECT_TRUE(status.CurrentStatus().first.empty());

  base::Event third = status.CurrentStatus().second;
  status.PushStatusChange();
  EXPECT_TRUE(third.IsSet());
  // The event given out after the wake starts unset, or a waiter that asks again would never
  // sleep.
  EXPECT_FALSE(status.CurrentStatus().second.IsSet());
}

TEST(MountDirTest, ChooseDefaultMount) {
  // With no drives the answer is K:, yet a listed L: ahead of K: wins, and "k:" comes back in the
  // spelling it was listed with.
  struct Case {
    std::vector<std::string> drives;
    std::string want;
  } cases[] = {
      {{"D:", "k:", "Z:"}, "k:"},
      {{"D:", "E:"}, "E:"},
      {{}, "K:"},
      {{"L:", "K:"}, "L:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseDefaultMount(base::Context::Background(), c.drives, nullptr), c.want);
  }
}

// Notes each call before looking at the scripted error, so failed calls show in `calls` too. A set
// is only noted and leaves `current` as it was.
class FakeMount : public oxbeam1::TarnMountInterface {
 public:
  base::Result<base::List<std::string>> GetAllAvailableMountDirs(const base::Context&) override {
    calls.push_back("list");
    if (listErr) return listErr;
    return base::List<std::string>(free);
  }
  base::Result<std::string> GetCurrentMountDir(const base::Context&) override {
    calls.push_back("current");
    if (currentErr) return currentErr;
    return current;
  }
  base::Error SetCurrentMountDir(const base::Context&, const std::string& dir) override {
    calls.push_back("set " + dir);
    return setErr;
  }

  std::string current;
  std::vector<std::string> free;
  base::Error currentErr, listErr, setErr;
  std::vector<std::string> calls;
};

TEST(MountDirTest, EstablishMountDir) {
  const base::Context ctx = base::Context::Background();
  FakeMount stored;
  stored.current = "M:";
  EXPECT_EQ(*EstablishMountDir(ctx, stored, nullptr), "M:");
  EXPECT_EQ(stored.calls, std::vector<std::string>{"current"});

  // An empty `current` counts as nothing stored, so the free drives are listed and L: is chosen.
  // The refused set does not fail the call.
  FakeMount fresh;
  fresh.free = {"D:", "L:"};
  fresh.setErr = base::NewError("refused");
  EXPECT_EQ(*EstablishMountDir(ctx, fresh, nullptr), "L:");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(fresh.calls, (std::vector<std::string>{"current", "list", "set L:"}));

  FakeMount noList;
  noList.listErr = base::NewError("no list");
  EXPECT_EQ(*EstablishMountDir(ctx, noList, nullptr), "K:");

  // Unlike a failed list, which falls back to K:, a failure to read the current drive is returned.
  FakeMount broken;
  broken.currentErr = base::NewError("down");
  EXPECT_EQ(EstablishMountDir(ctx, broken, nullptr).error().Message(), "down");
}

TEST(MeasuredServiceTest, TimesEveryCallUnderItsName) {
  std::vector<LocalUser> users = BuiltInLocalUsers();
  metricsutil::Registry registry;
  std::shared_ptr<OxbeamService> svc = NewOxbeamServiceMeasured(
      NewOxbeamDaemonMemory(users[0].UID, users, BuiltInLocalTeams(users), tarncodec::NewCodecMsgpack()), registry);
  const base::Context ctx = base::Context::Background();
  (void)svc->Resolve(ctx, "u1");
  (void)svc->Resolve(ctx, "nobody");  // failures count too
  (void)svc->Identify(ctx, "u1", "");
  (void)svc->LoadUserPlusKeys(ctx, users[0].UID, {});
  (void)svc->LoadTeamPlusKeys(ctx, oxbeam1::MakeTestTeamID(1), 0, {}, {});
  (void)svc->LoadUnverifiedKeys(ctx, users[0].UID);
  (void)svc->GetCurrentMerkleRoot(ctx);
  (void)svc->CurrentSession(ctx, 0);
  (void)svc->FavoriteAdd(ctx, {});
  (void)svc->FavoriteDelete(ctx, {});
  (void)svc->FavoriteList(ctx, 0);
  (void)svc->Notify(ctx, {});
  (void)svc->NotifySyncStatus(ctx, {});
  EXPECT_EQ(*svc->EstablishMountDir(ctx), "");

  std::map<std::string, int64_t> counts;
  registry.EachTimer([&](const std::string& name, const metricsutil::Timer& t) { counts[name] = t.Count(); });
  // The 13 calls before EstablishMountDir fall on 11 names: Resolve ran twice, and
  // NotifySyncStatus counts under Notify. EstablishMountDir adds no timer. The size is checked
  // before the loop, because counts[name] inserts a zero for a missing name.
  ASSERT_EQ(counts.size(), 11u);
  for (const std::string& name : oxbeamServiceTimerNames()) {
    int64_t want = name == "OxbeamService.Resolve" || name == "OxbeamService.Notify" ? 2 : 1;
    EXPECT_EQ(counts[name], want) << name;
  }
}

}  // namespace
}  // namespace libtarn
