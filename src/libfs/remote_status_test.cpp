/*
 * Checks which extra file the root shows for given failing services and when, and that the status
 * loop asks again after a change signal. The first test calls update() by hand under a fake clock
 * while the loop's own query is held back. The second lets the loop run against a scripted status
 * function and watches the user changes it reports. Whatever the loop's thread uses is declared
 * before the RemoteStatus, so that it is destroyed after it.
 */
#include "libfs/remote_status.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "libfs/testing/recording_log.h"
#include "libob/errors/login_errors.h"

namespace libfs {
namespace {

base::Error LoginRequired() { return libob::LoginRequiredError(); }

TEST(RemoteStatusTest, ExtraFileNamesAndTexts) {
  struct Case {
    const char* name;
    std::map<std::string, base::Error> failing;
    std::string want_name;
    std::string want_text;
  };
  const Case cases[] = {
      {"nothing fails", {}, "", ""},
      {"login only", {{"mdserver", LoginRequired()}}, "tarn.nologin.txt", "Not logged in\r\n"},
      {"login and another",
       {{"bserver", base::NewError("down")}, {"mdserver", LoginRequired()}},
       "tarn.error.txt", "bserver: down\r\n"},
      {"two others",
       {{"a", base::NewError("x")}, {"b", base::NewError("y")}},
       "tarn.error.txt", "a: x\r\nb: y\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::FakeClock clock(base::Time::FromUnix(1000));
    testing::RecordingLog log;
    base::Event never, answer;
    RemoteStatus rs;  // after the values its loop uses
    // The service answers only at the end, so only the updates below set what is shown.
    struct Release {
      base::Event& e;
      // Locals go in reverse order, so this runs before the destructor of rs. The status function
      // waits with a background context, which no cancellation ends, so only this event lets it
      // return.
      ~Release() { e.Set(); }
    } release{answer};
    rs.Init(base::Context::Background(), log.log,
            [&](const base::Context&) {
              (void)answer.Wait(base::Context::Background());
              return StatusAnswer{{"", {}}, never, {}};
            },
            nullptr, clock);
    rs.update(base::Context::Background(), RemoteStatusView{"u", c.failing});
    // One second short of the five, so even the failing cases show nothing yet.
    clock.Advance(base::kSecond * 4);
    EXPECT_EQ(rs.ExtraFileName(), "");
    EXPECT_EQ(rs.ExtraFileNameAndSize(), std::make_pair(std::string(), int64_t{0}));
    // A later update keeps the start of the run of failures.
    rs.update(base::Context::Background(), RemoteStatusView{"u", c.failing});
    // The clock now stands at 1005: five seconds after the first update but one after the second,
    // so a name here shows that the second did not restart the count.
    clock.Advance(base::kSecond);
    EXPECT_EQ(rs.ExtraFileName(), c.want_name);
    if (c.want_name.empty()) continue;
    EXPECT_EQ(rs.ExtraFileNameAndSize(),
              std::make_pair(c.want_name, static_cast<int64_t>(c.want_text.size())));
    RemoteStatus::Read read = rs.NewSpecialReadFunc(base::Context::Background())();
    EXPECT_EQ(read.data, c.want_text);
    EXPECT_TRUE(read.mtime.IsZero());
    // Gone as soon as nothing fails.
    rs.update(base::Context::Background(), RemoteStatusView{"u", {}});
    EXPECT_EQ(rs.ExtraFileName(), "");
  }
}

class Users : public RemoteStatusUpdater {
 public:
  void UserChanged(const base::Context&, const std::string& o, const std::string& n) override {
    std::lock_guard lock(mu);
    changes.push_back(o + ">" + n);
    if (changes.size() == 2) both.Set();
  }
  std::mutex mu;
  std::vector<std::string> changes;
  base::Event both;
};

TEST(RemoteStatusTest, LoopAsksAgainOnEachChangeEvenAfterAFailure) {
  base::FakeClock clock(base::Time::FromUnix(1000));
  testing::RecordingLog log;
  Users users;
  std::mutex mu;
  int asked = 0;
  base::Event first_change, never;
  auto status = [&](const base::Context&) {
    std::lock_guard lock(mu);
    ++asked;
    // The first answer carries both a user and an error: the user must still be taken over, and
    // the change event still waited for.
    if (asked == 1) return StatusAnswer{{"alice", {}}, first_change, base::NewError("slow")};
    return StatusAnswer{{"bob", {}}, never, {}};
  };
  {
    RemoteStatus rs;
    rs.Init(base::Context::Background(), log.log, status, &users, clock);
    first_change.Set();
    // Real time, only a bound for a hanging test; the fake clock stands still here.
    ASSERT_TRUE(users.both.WaitFor(std::chrono::seconds(60)));
  }
  // The first change starts from the empty user, since none was known before.
  EXPECT_EQ(users.changes, (std::vector<std::string>{">alice", "alice>bob"}));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(log.sink->Count("TARN Status failed: alice,true,slow"), 1);
}

}  // namespace
}  // namespace libfs
