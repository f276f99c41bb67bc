/*
 * Runs the disk limiter on scripted inputs: paramsFor replaces its clock, volume probe, delay and
 * quota fetch with callbacks over a shared World, so outcomes follow from numbers set in the test.
 * An ordinary put passes its computed delay to delayFn, then takes room, and is committed once it
 * has it. Tests of waiting puts run the put on a thread, wait for the delayed event, and only then
 * advance the fake clock or release room. The counts checked throughout are room left, a maximum
 * minus what is stored or reserved, and they may be negative.
 */
#include "libtarn/journal/limiter/backpressure_disk_limiter.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/event.h"
#include "jsonw/codec.h"
#include "libtarn/journal/limiter/free_space.h"
#include "libtarn/journal/space_freeing_puts.h"
#include "libtarn/md/testing/fetch_watch.h"

namespace libtarn {
namespace {

using base::kSecond;
// Stands for no limit: as a quota it means the quota is unknown and slows nothing, and as a file
// count it leaves the configured file limit in charge.
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
const oxbeam1::UserOrTeamID kAlice = oxbeam1::MakeTestUID(1).AsUserOrTeam();

// The volume, the delays and the quota a limiter sees, all scripted. The
// volume's free bytes are `capacity` minus what `shrinkWith` says is stored.
struct World {
  // Guards the fields the callbacks read or write, because puts may run on a thread of their own.
  // quotaCalls is atomic instead, as it is counted before the lock is taken.
  std::mutex mu;
  // Far above the 2000 byte limit, so the configured caps decide the room until a test lowers
  // this.
  int64_t freeBytes = int64_t{1} << 40;
  int64_t freeFiles = kMaxInt64;
  base::Error probeErr;
  // Bytes used on the server, then the quota. The limiter adds its own unflushed bytes to the
  // first.
  std::pair<int64_t, int64_t> quota{0, kMaxInt64};
  std::atomic<int> quotaCalls{0};
  // One entry for each delayFn call, including zero and negative delays, so its size counts the
  // puts that reached the delay step.
  std::vector<base::Duration> delays;
  base::Event delayed;  // set by the first delay
};

// Fixture holding the fake clock, the World and the log that paramsFor and make wire into a
// limiter. A test that needs fresh state for each case builds its own World and replaces log_
// before calling make.
class LimiterTest : public ::testing::Test {
 protected:
  // A journal share of 0.5 of 2000 bytes and 2000 files: caps of 1000 each;
  // the caches may hold 200 bytes each.
  backpressureDiskLimiterParams paramsFor(std::shared_ptr<World> w) {
    auto p = makeDefaultBackpressureDiskLimiterParams("/unused", nullptr);
    p.journalFrac = 0.5;
    p.byteLimit = 2000;
    p.fileLimit = 2000;
    p.clock = clock_;
    // The callbacks hold the World by shared_ptr, so it lives as long as any limiter or parameter
    // copy that may still call them.
    p.freeBytesAndFilesFn = [w] {
      std::lock_guard lock(w->mu);
      return std::make_tuple(w->freeBytes, w->freeFiles, w->probeErr);
    };
    // Records the delay and returns at once, so a put goes straight on to its reservation.
    // Returning ctx.Err() makes a put whose context has already ended fail here.
    p.delayFn = [w](const base::Context& ctx, base::Duration d) {
      {
        std::lock_guard lock(w->mu);
        w->delays.push_back(d);
      }
      // Set after the delay is stored, so a test woken by the event finds the entry in delays.
      w->delayed.Set();
      return ctx.Err();
    };
    p.quotaFn = [w](const base::Context&, const oxbeam1::UserOrTeamID&) {
      ++w->quotaCalls;
      std::lock_guard lock(w->mu);
      return w->quota;
    };
    return p;
  }

  std::shared_ptr<backpressureDiskLimiter> make(const backpressureDiskLimiterParams& p) {
    auto l = newBackpressureDiskLimiter(std::make_shared<logger::TestLogger>(log_), p);
    EXPECT_TRUE(l.ok()) << l.error().Message();
    return std::move(l).value();
  }
  std::shared_ptr<backpressureDiskLimiter> make() { return make(paramsFor(world_)); }

  static std::vector<base::Duration> delaysOf(World& w) {
    std::lock_guard lock(w.mu);
    return w.delays;
  }

  // A put of one file that is committed at once when it gets room.
  diskLimiterReservation put(backpressureDiskLimiter& l, const base::Context& ctx,
                             int64_t bytes = 1) {
    auto r = l.reserveWithBackpressure(ctx, trackerTypeJournal, bytes, 1, kAlice);
    // A put that failed holds no reservation, so there is nothing to commit or roll back. Rolling
    // back here would add room that was never taken.
    if (!r.err) l.commitOrRollback(ctx, trackerTypeJournal, bytes, 1, true, kAlice);
    return r;
  }

  // What must go on while a put waits: a cache reservation and its commit,
  // a flush report, a status read.
  void workBesideAPut(backpressureDiskLimiter& l) {
    auto [cacheCount, cacheErr] = l.reserveBytes(bg_, trackerTypeSyncCache, 10);
    EXPECT_FALSE(cacheErr);
    // A cache reservation reports refusal as a negative count without an error, so both have to be
    // checked. Zero is a grant that used the last byte.
    EXPECT_GE(cacheCount, 0);
    l.commitOrRollback(bg_, trackerTypeSyncCache, 10, 0, true, kAlice);
    l.onBlocksFlush(bg_, 100, kAlice);
    (void)l.getDiskLimitInfo();
  }

  // Returns the journal's room left in bytes and files, not its usage: 100 bytes stored under the
  // cap of 1000 give 900. It goes through getStatusRecord, which fetches the quota if that is not
  // yet known, so it can run quotaFn.
  std::pair<int64_t, int64_t> journalCounts(backpressureDiskLimiter& l) {
    auto s = l.getStatusRecord(bg_, kAlice).JournalTrackerStatus;
    return {s.ByteStatus.Count, s.FileStatus.Count};
  }

  // Moves only when a test calls Advance, so deadlines built from its Now() expire exactly when
  // the test chooses.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<World> world_ = std::make_shared<World>();
  std::shared_ptr<testing::LogWatch> log_ = std::make_shared<testing::LogWatch>();
  base::Context bg_ = base::Context::Background();
};

// The expected values fit one formula: the largest scale times the smaller of 10 s and the time to
// the deadline less 1 s. At 725 of 1000 the scale is (0.725 - 0.5) / (0.95 - 0.5) = 0.5, so 5 s
// without a deadline. With 3 s left it is 0.5 * (3 - 1) = 1 s, and with 0.5 s left 0.5 * (0.5 - 1)
// = -0.25 s.
TEST_F(LimiterTest, DelayFollowsTheFullestScaleAndTheDeadline) {
  struct Case {
    const char* name;
    int64_t storedBytes, storedFiles;
    std::pair<int64_t, int64_t> quota;
    std::optional<base::Duration> deadline;
    base::Duration want;  // not positive: no delay
  };
  const Case cases[] = {
      {"40% bytes, 10% files, unknown quota", 400, 100, {0, kMaxInt64}, {}, base::Duration()},
      {"72.5% of bytes", 725, 0, {0, kMaxInt64}, {}, 5 * kSecond},
      {"72.5% of files", 0, 725, {0, kMaxInt64}, {}, 5 * kSecond},
      {"deadline 3 s away", 725, 0, {0, kMaxInt64}, 3 * kSecond, 1 * kSecond},
      {"deadline 0.5 s away", 725, 0, {0, kMaxInt64}, kSecond / 2, -kSecond / 4},
      {"110% of quota, empty disk", 0, 0, {1100, 1000}, {}, 5 * kSecond},
      {"quota of 0 with usage", 0, 0, {1, 0}, {}, 10 * kSecond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto world = std::make_shared<World>();
    world->quota = c.quota;
    // A new log for each case, as the message count below must cover this case's put alone.
    log_ = std::make_shared<testing::LogWatch>();
    auto l = make(paramsFor(world));
    (void)l->onJournalEnable(bg_, c.storedBytes, 0, c.storedFiles, kAlice);
    auto [ctx, cancel] = c.deadline ? bg_.WithDeadline(clock_->Now() + *c.deadline, *clock_)
                                    : bg_.WithCancel();
    EXPECT_FALSE(put(*l, ctx).err);
    cancel();
    auto delays = delaysOf(*world);
    // delayFn is called once even when the delay is zero or negative, while the log line appears
    // only for a positive one.
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0], c.want) << delays[0].String();
    EXPECT_EQ(log_->Count("Delaying block put of 1 bytes and 1 files by"),
              c.want.Nanoseconds() > 0 ? 1 : 0);
  }
}

// Each refusal still has to carry the room left, here 1000 - 100 = 900 bytes and 1000 - 10 = 990
// files, and must leave those counts unchanged.
TEST_F(LimiterTest, RefusedPutsReportTheJournalCounts) {
  auto l = make();
  (void)l->onJournalEnable(bg_, 100, 0, 10, kAlice);
  struct Case {
    diskLimitTrackerType typ;
    int64_t bytes, files;
    const char* want;
  };
  const Case cases[] = {
      {trackerTypeWorkingSetCache, 1, 1, "reserveWithBackpressure called with non-journal tracker type."},
      {trackerTypeJournal, 0, 1, "reserveWithBackpressure called with 0 blockBytes"},
      {trackerTypeJournal, 1, 0, "reserveWithBackpressure called with 0 blockFiles"},
  };
  for (const auto& c : cases) {
    auto r = l->reserveWithBackpressure(bg_, c.typ, c.bytes, c.files, kAlice);
    ASSERT_TRUE(r.err) << c.want;
    EXPECT_EQ(r.err.Message(), c.want);
    EXPECT_EQ(std::make_pair(r.availableBytes, r.availableFiles), journalCounts(*l));
    EXPECT_EQ(r.availableBytes, 900);
    EXPECT_EQ(r.availableFiles, 990);
  }
  // Bad arguments are turned away before the delay step, so delayFn was never reached.
  EXPECT_TRUE(delaysOf(*world_).empty());

  // A failed probe fails the put before any delay.
  world_->probeErr = base::NewError("no volume");
  auto r = l->reserveWithBackpressure(bg_, trackerTypeJournal, 1, 1, kAlice);
  EXPECT_EQ(r.err.Message(), "no volume");
  EXPECT_EQ(r.availableBytes, 900);
  EXPECT_TRUE(delaysOf(*world_).empty());
}

// A cache reservation takes room from the whole-disk tracker and from the cache's own, so each
// step checks overallCount as well. A non-negative result is the cache's room left after a grant,
// and a negative one is the shortfall.
TEST_F(LimiterTest, CacheReservationsNeverWait) {
  auto l = make();
  auto [typeErrCount, typeErr] = l->reserveBytes(bg_, trackerTypeJournal, 10);
  EXPECT_EQ(typeErrCount, 0);
  ASSERT_TRUE(base::isType<unknownTrackerTypeError>(typeErr));
  EXPECT_EQ(base::errorAs<unknownTrackerTypeError>(typeErr)->typ, trackerTypeJournal);
  EXPECT_EQ(typeErr.Message(), "Unknown tracker type: 1");
  auto [zeroCount, zeroErr] = l->reserveBytes(bg_, trackerTypeSyncCache, 0);
  EXPECT_EQ(zeroCount, 0);
  EXPECT_EQ(zeroErr.Message(), "reserve called with 0 blockBytes");

  const int64_t overall = l->overallCount();
  EXPECT_EQ(overall, 2000);
  // More than the cache's 200 bytes: refused, and the whole-disk room is back.
  auto [refused, refusedErr] = l->reserveBytes(bg_, trackerTypeWorkingSetCache, 300);
  EXPECT_FALSE(refusedErr);
  // The cache has 200 bytes of room, and 200 - 300 = -100. Refusal is a plain result here, not an
  // error.
  EXPECT_EQ(refused, -100);
  EXPECT_EQ(l->overallCount(), overall);

  auto [granted, grantedErr] = l->reserveBytes(bg_, trackerTypeSyncCache, 150);
  EXPECT_FALSE(grantedErr);
  EXPECT_EQ(granted, 50);
  l->commitOrRollback(bg_, trackerTypeSyncCache, 150, 0, true, kAlice);
  EXPECT_EQ(l->overallCount(), overall - 150);
  // The other cache has its own share.
  EXPECT_EQ(l->reserveBytes(bg_, trackerTypeWorkingSetCache, 200).first, 0);
  // Rolling back returns the 200 bytes to both trackers. Without it the final check against the
  // starting count would fail.
  l->commitOrRollback(bg_, trackerTypeWorkingSetCache, 200, 0, false, kAlice);
  l->release(bg_, trackerTypeSyncCache, 150, 0);
  EXPECT_EQ(l->overallCount(), overall);

  // A full volume refuses at the whole-disk tracker.
  world_->freeBytes = 10;
  // With nothing stored and 10 bytes free the whole-disk maximum falls to 10, so 10 - 11 = -1
  // although the cache's own share may have more.
  EXPECT_EQ(l->reserveBytes(bg_, trackerTypeWorkingSetCache, 11).first, -1);
  EXPECT_EQ(l->overallCount(), 10);
}

// Whatever an enable adds, a disable with the same amounts has to take away. The unflushed bytes
// are the exception to equal amounts: flushes lower them in between, so the disable passes 400
// after 700 - 300.
TEST_F(LimiterTest, EnableAndDisableBracketTheirAmounts) {
  auto l = make();
  l->onSimpleByteTrackerEnable(bg_, trackerTypeWorkingSetCache, 150);
  auto [bytes, files] = l->onJournalEnable(bg_, 1200, 700, 5, kAlice);
  EXPECT_EQ(bytes, -200);  // more than the journal's cap of 1000
  EXPECT_EQ(files, 995);
  // Only the 700 unflushed bytes count as quota usage, not the 1200 stored, because the rest has
  // already reached the server.
  EXPECT_EQ(l->getQuotaInfo(kAlice), std::make_pair(int64_t{700}, kMaxInt64));
  auto info = l->getDiskLimitInfo();
  EXPECT_EQ(info.usedBytes, 1200);
  EXPECT_EQ(info.usedFiles, 5);
  EXPECT_EQ(info.limitFiles, 1000);
  l->onBlocksFlush(bg_, 300, kAlice);
  EXPECT_EQ(l->getQuotaInfo(kAlice).first, 400);
  l->onJournalDisable(bg_, 1200, 400, 5, kAlice);
  l->onSimpleByteTrackerDisable(bg_, trackerTypeWorkingSetCache, 150);
  EXPECT_EQ(l->getQuotaInfo(kAlice).first, 0);
  EXPECT_EQ(l->overallCount(), 2000);
  // Both counts are back at the full caps, which shows that the 200 bytes over the cap were
  // tracked as debt and not cut off at zero.
  EXPECT_EQ(journalCounts(*l), std::make_pair(int64_t{1000}, int64_t{1000}));
}

// The quota is fetched on the first status read and reused on the second. The JSON key sets are
// compared for equality, so adding, removing or renaming a status field fails this test until the
// sets here are changed too.
TEST_F(LimiterTest, StatusAsksTheQuotaOnceAndHasTheRecordsKeys) {
  auto l = make();
  world_->quota = {1100, 1000};
  auto first = l->getStatusRecord(bg_, kAlice);
  EXPECT_EQ(world_->quotaCalls.load(), 1);
  EXPECT_EQ(first.Type, "BackpressureDiskLimiter");
  EXPECT_EQ(first.JournalTrackerStatus.QuotaStatus.RemoteUsedBytes, 1100);
  EXPECT_EQ(first.JournalTrackerStatus.QuotaStatus.QuotaBytes, 1000);
  // The delay was computed before the quota was learnt.
  EXPECT_EQ(first.CurrentDelaySec, 0);
  auto second = l->getStatusRecord(bg_, kAlice);
  EXPECT_EQ(world_->quotaCalls.load(), 1);
  // Usage of 1100 against a quota of 1000 gives half of the 10 s maximum, now that the earlier
  // read has stored the quota.
  EXPECT_EQ(second.CurrentDelaySec, 5);

  auto json = jsonw::Encode(l->getStatus(bg_, kAlice));
  ASSERT_TRUE(json.ok());
  auto parsed = jsonw::Parse(*json, jsonw::Numbers::kAsText);
  ASSERT_TRUE(parsed.ok());
  auto keys = [](const jsonw::Value& v) {
    std::set<std::string> out;
    for (const auto& [k, _] : *v.object()) out.insert(k);
    return out;
  };
  using Keys = std::set<std::string>;
  const Keys tracker = {"UsedFrac", "DelayScale", "MinThreshold", "MaxThreshold", "LimitFrac",
                        "Limit",    "Used",       "Free",         "Max",          "Count"};
  const Keys quota = {"UsedFrac",       "DelayScale",      "MinThreshold", "MaxThreshold",
                      "UnflushedBytes", "RemoteUsedBytes", "QuotaBytes"};
  const auto& top = *parsed->object();
  EXPECT_EQ(keys(*parsed),
            (Keys{"Type", "CurrentDelaySec", "JournalTrackerStatus", "DiskCacheByteStatus"}));
  EXPECT_EQ(keys(top.at("DiskCacheByteStatus")), tracker);
  const auto& journal = top.at("JournalTrackerStatus");
  EXPECT_EQ(keys(journal), (Keys{"ByteStatus", "FileStatus", "QuotaStatus"}));
  EXPECT_EQ(keys(journal.object()->at("ByteStatus")), tracker);
  EXPECT_EQ(keys(journal.object()->at("QuotaStatus")), quota);
  EXPECT_NE(json->find(R"("Type":"BackpressureDiskLimiter")"), std::string::npos) << *json;
  EXPECT_NE(json->find(R"("CurrentDelaySec":5)"), std::string::npos) << *json;
}

// Construction reports a problem as an error result with its exact text. The threshold and share
// messages come from newBackpressureTracker, whose order of checks decides which message appears
// when several values are wrong.
TEST_F(LimiterTest, BadParametersAndProbesFailConstruction) {
  struct Case {
    const char* name;
    std::function<void(backpressureDiskLimiterParams&)> change;
    const char* want;
  };
  const Case cases[] = {
      {"probe", [](auto&) {}, "no volume"},
      {"thresholds", [](auto& p) { p.maxThreshold = 0.4; }, "maxThreshold=0.400000 < minThreshold=0.500000"},
      {"cache share", [](auto& p) { p.diskCacheFrac = 0; }, "limitFrac=0.000000 < 0.01"},
  };
  for (const auto& c : cases) {
    auto world = std::make_shared<World>();
    // This case fails through the World and not through a parameter, so its change function does
    // nothing.
    if (std::string(c.name) == "probe") world->probeErr = base::NewError("no volume");
    auto p = paramsFor(world);
    c.change(p);
    auto l = newBackpressureDiskLimiter(std::make_shared<logger::TestLogger>(log_), p);
    ASSERT_FALSE(l.ok()) << c.name;
    EXPECT_EQ(l.error().Message(), c.want);
  }
}

using LimiterDeathTest = LimiterTest;

// EXPECT_DEATH runs its statement in a child process, so the limiter in this process keeps its
// state from one check to the next.
TEST_F(LimiterDeathTest, BadTrackerTypesStop) {
  auto l = make();
  const auto bad = static_cast<diskLimitTrackerType>(4);
  EXPECT_DEATH(l->commitOrRollback(bg_, bad, 1, 1, true, kAlice), "Bad tracker type for commitOrRollback");
  EXPECT_DEATH(l->release(bg_, bad, 1, 1), "Bad tracker type for release");
  // The journal is a valid tracker type but not one for this call: it has bytes, files and
  // unflushed bytes to account for, which go through onJournalEnable.
  EXPECT_DEATH(l->onSimpleByteTrackerEnable(bg_, trackerTypeJournal, 1),
               "Invalid tracker type passed to onByteTrackerEnable");
  EXPECT_DEATH(l->onSimpleByteTrackerDisable(bg_, bad, 1),
               "Invalid tracker type passed to onByteTrackerDisable");
}

// The volume shrinks by what the journal commits; the journal's share of it
// is 0.5 of 2000 bytes.
TEST_F(LimiterTest, FullDiskSlowsPutsThenEndsThemAtTheirDeadline) {
  world_->freeBytes = 2000;
  auto l = make();
  int firstDelayed = -1;
  // Each round stores 100 bytes and takes 100 from the volume, so used plus free stays at 2000 and
  // the journal's cap at 1000. Put 5 sees 500 of 1000, which is still at the 0.5 threshold and
  // gives no delay, while put 6 sees 600.
  for (int i = 0; i < 10; i++) {
    auto [ctx, cancel] = bg_.WithDeadline(clock_->Now() + 11 * kSecond, *clock_);
    auto r = put(*l, ctx, 100);
    cancel();
    ASSERT_FALSE(r.err) << i << ": " << r.err.Message();
    world_->freeBytes -= 100;
    if (firstDelayed < 0 && delaysOf(*world_).back().Nanoseconds() > 0) firstDelayed = i;
  }
  // Puts 0 to 5 find the journal at or below half its share; put 6 is the first slowed.
  EXPECT_EQ(firstDelayed, 6);
  auto countsBefore = journalCounts(*l);
  const int64_t overallBefore = l->overallCount();
  EXPECT_EQ(countsBefore.first, 0);

  // The journal's share is used up: a put waits until its deadline.
  auto [ctx, cancel] = bg_.WithDeadline(clock_->Now() + 11 * kSecond, *clock_);
  // The event is still set from the puts above. Without a new one the wait below would return
  // before the waiting put has computed its delay.
  world_->delayed = base::Event();
  std::optional<diskLimiterReservation> result;
  std::thread waiting([&, c = ctx] { result = l->reserveWithBackpressure(c, trackerTypeJournal, 100, 1, kAlice); });
  ASSERT_TRUE(world_->delayed.WaitFor(30 * kSecond));
  // Comes after the delay was recorded. Advancing sooner would shorten the time left to the
  // deadline, and the 10 s expected below would come out smaller.
  clock_->Advance(11 * kSecond);
  waiting.join();
  cancel();
  ASSERT_TRUE(result->err);
  EXPECT_TRUE(base::causeIs(result->err, base::DeadlineExceeded())) << result->err.Message();
  EXPECT_EQ(delaysOf(*world_).back(), 10 * kSecond);
  // A put ended while waiting must give back whatever it took, in the journal trackers and in the
  // whole-disk one.
  EXPECT_EQ(journalCounts(*l), countsBefore);
  EXPECT_EQ(l->overallCount(), overallBefore);

  // Once the volume itself is full the caches are refused at once.
  world_->freeBytes = 0;
  // The journal's 1000 stored bytes are now the whole of used plus free, so the whole-disk room is
  // 0 and one byte more gives -1.
  EXPECT_EQ(l->reserveBytes(bg_, trackerTypeWorkingSetCache, 1).first, -1);
  EXPECT_EQ(l->overallCount(), 0);
}

// The context has no deadline and the journal is exactly at its cap, so only a release or the
// cancel can end the put. That it is still waiting after the side work shows that this work
// neither blocks on it nor frees journal room.
TEST_F(LimiterTest, AWaitingPutLetsOthersWorkAndWakesOnRelease) {
  auto l = make();
  (void)l->onJournalEnable(bg_, 1000, 0, 10, kAlice);
  auto [ctx, cancel] = bg_.WithCancel();
  base::Event done;
  std::optional<diskLimiterReservation> result;
  std::thread waiting([&, c = ctx] {
    result = l->reserveWithBackpressure(c, trackerTypeJournal, 100, 1, kAlice);
    done.Set();
  });
  ASSERT_TRUE(world_->delayed.WaitFor(30 * kSecond));

  // Commits, flush reports and cache reservations go on meanwhile.
  workBesideAPut(*l);
  EXPECT_FALSE(done.IsSet());

  // The journal gives room back and the put gets it.
  l->release(bg_, trackerTypeJournal, 100, 1);
  bool woke = done.WaitFor(30 * kSecond);
  // If the put did not wake, cancelling ends its wait so that the join cannot hang. The check on
  // woke comes after the join for the same reason.
  if (!woke) cancel();
  waiting.join();
  cancel();
  ASSERT_TRUE(woke);
  ASSERT_FALSE(result->err) << result->err.Message();
  // The release leaves 100 bytes of room and the put takes all of them.
  EXPECT_EQ(result->availableBytes, 0);
}

// A journal over its share, as when the servers it flushes to fill its
// disk: the volume has room, the journal's share has none.
TEST_F(LimiterTest, AJournalOverItsShareTakesOnlyPutsThatFreeSpace) {
  auto l = make();
  (void)l->onJournalEnable(bg_, 1200, 0, 5, kAlice);  // 200 over the cap of 1000
  struct Case {
    const char* name;
    bool freesSpace;
    bool wantErr;
  };
  const Case cases[] = {
      {"a put that adds bytes waits for a flush", false, true},
      {"a removal's put goes in at once", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_->delayed = base::Event();
    const size_t delaysBefore = delaysOf(*world_).size();
    auto [deadlined, cancel] = bg_.WithDeadline(clock_->Now() + 11 * kSecond, *clock_);
    // The mark travels in the context, so both cases make the same call with the same sizes and
    // deadline and differ only in this.
    const base::Context ctx = c.freesSpace ? withSpaceFreeingPuts(deadlined) : deadlined;
    std::optional<diskLimiterReservation> r;
    base::Event done;
    std::thread putting([&, ctx] {
      r = l->reserveWithBackpressure(ctx, trackerTypeJournal, 100, 1, kAlice);
      done.Set();
    });
    // The put that waits is ended by its deadline; the other must not wait.
    const bool endedAlone = c.freesSpace ? done.WaitFor(30 * kSecond) : world_->delayed.WaitFor(30 * kSecond);
    // Ends the put that is meant to wait. For the other one the clock moves only if it failed to
    // finish, so that the join returns and the failure is reported.
    if (!endedAlone || !c.freesSpace) clock_->Advance(11 * kSecond);
    putting.join();
    cancel();
    EXPECT_TRUE(endedAlone);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(static_cast<bool>(r->err), c.wantErr) << r->err.Message();
    // The room left is never below none, whatever the journal owes.
    EXPECT_EQ(r->availableBytes, 0);
    // A space-freeing put bypasses delayFn altogether, while the ordinary one adds one entry.
    EXPECT_EQ(delaysOf(*world_).size(), delaysBefore + (c.freesSpace ? 0 : 1));
    if (!r->err) l->commitOrRollback(bg_, trackerTypeJournal, 100, 1, true, kAlice);
  }
  EXPECT_EQ(l->getDiskLimitInfo().usedBytes, 1300);
  // The granted put raised usage from 1200 to 1300, so the count is 1000 - 1300 = -300. The
  // refused put left no trace in either figure.
  EXPECT_EQ(journalCounts(*l).first, -300);

  // Such a put only takes room the volume has.
  world_->freeBytes = 0;
  auto [deadlined, cancel] = bg_.WithDeadline(clock_->Now() + 11 * kSecond, *clock_);
  std::optional<diskLimiterReservation> r;
  std::thread putting([&, ctx = withSpaceFreeingPuts(deadlined)] {
    r = l->reserveWithBackpressure(ctx, trackerTypeJournal, 100, 1, kAlice);
  });
  // Its deadline ends it, before or while it waits.
  clock_->Advance(11 * kSecond);
  putting.join();
  cancel();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(base::causeIs(r->err, base::DeadlineExceeded())) << r->err.Message();
  EXPECT_EQ(l->getDiskLimitInfo().usedBytes, 1300);
}

// The quota's first fetch waits for the server: a put asking for it holds
// no other put's commit or release, nor a status read, behind it.
TEST_F(LimiterTest, APutFetchingTheQuotaLetsOthersWork) {
  auto p = paramsFor(world_);
  // Declared before the limiter because quotaFn refers to both events, so they are destroyed after
  // it.
  base::Event asking;
  base::Event answer;
  p.quotaFn = [&](const base::Context&, const oxbeam1::UserOrTeamID&) {
    asking.Set();
    EXPECT_TRUE(answer.WaitFor(60 * kSecond));
    return std::pair<int64_t, int64_t>{0, kMaxInt64};
  };
  auto l = make(p);
  std::optional<diskLimiterReservation> fetching;
  std::thread putting([&] { fetching = put(*l, bg_); });
  // From here the put is known to be inside the quota fetch, which is the state the other thread
  // has to work beside.
  ASSERT_TRUE(asking.WaitFor(60 * kSecond));

  base::Event others;
  std::thread working([&] {
    workBesideAPut(*l);
    others.Set();
  });
  // Kept in a variable and checked last, because the answer must be set and both threads joined
  // whatever the outcome. A std::thread destroyed while still joinable ends the process.
  const bool worked = others.WaitFor(60 * kSecond);
  answer.Set();
  working.join();
  putting.join();
  EXPECT_TRUE(worked);
  ASSERT_TRUE(fetching.has_value());
  EXPECT_FALSE(fetching->err) << fetching->err.Message();
}

// A small tmpfs of its own, mounted for the test when the process may.
class TmpfsVolume {
 public:
  // Leaves either a mounted volume or a reason that the test prints when it skips. dir_ is set
  // only once mkdtemp has created the folder, so the destructor removes nothing it did not make.
  TmpfsVolume() {
    std::string tmpl = ::testing::TempDir() + "limiter-tmpfs-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      reason_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    dir_ = tmpl;
    if (::geteuid() != 0) {
      reason_ = "mounting a tmpfs needs root";
    } else if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      reason_ = std::string("mount tmpfs: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~TmpfsVolume() {
    // The unmount has to come first, since rmdir cannot remove a mount point. The files written by
    // the test go with the tmpfs, which leaves the folder empty.
    if (mounted_) (void)::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) (void)::rmdir(dir_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string reason_;
  bool mounted_ = false;
};

TEST_F(LimiterTest, RealSmallVolumeFillsUp) {
  TmpfsVolume volume;
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  constexpr int64_t kBlock = 64 * 1024;
  auto p = paramsFor(world_);
  // The default limits and shares; only the volume is small.
  auto defaults = makeDefaultBackpressureDiskLimiterParams(volume.dir(), nullptr);
  p.journalFrac = defaults.journalFrac;
  p.byteLimit = defaults.byteLimit;
  p.fileLimit = defaults.fileLimit;
  p.freeBytesAndFilesFn = [dir = volume.dir()] { return defaultGetFreeBytesAndFiles(dir); };
  // The delay runs after the put has probed the volume and before it
  // reserves, so it can tell whether the put will find room.
  std::shared_ptr<backpressureDiskLimiter> limiter;
  std::atomic<bool> willWait{false};
  // Copied before delayFn is replaced, so the new callback can still record the delay and set the
  // event.
  auto recordDelay = p.delayFn;
  p.delayFn = [&](const base::Context& ctx, base::Duration d) {
    auto [bytes, files] = journalCounts(*limiter);
    // A put needs room in three places: the journal's bytes, its files and the whole disk.
    // willWait has to be stored before recordDelay sets the event, because the test thread reads
    // it as soon as it wakes.
    willWait = bytes < kBlock || files < 1 || limiter->overallCount() < kBlock;
    return recordDelay(ctx, d);
  };
  limiter = make(p);
  auto& l = limiter;
  const std::string block(kBlock, 'b');
  int firstDelayed = -1;
  int stored = 0;
  // The volume holds 16 blocks of 64 KiB, so 64 rounds are more than can fit and the loop is left
  // through the break.
  for (int i = 0; i < 64; i++) {
    auto [ctx, cancel] = bg_.WithDeadline(clock_->Now() + 11 * kSecond, *clock_);
    world_->delayed = base::Event();
    std::optional<diskLimiterReservation> r;
    std::thread putter([&, c = ctx] { r = l->reserveWithBackpressure(c, trackerTypeJournal, kBlock, 1, kAlice); });
    ASSERT_TRUE(world_->delayed.WaitFor(30 * kSecond));
    // A put with no room waits on; its deadline ends it.
    if (willWait) clock_->Advance(11 * kSecond);
    putter.join();
    cancel();
    if (firstDelayed < 0 && delaysOf(*world_).back().Nanoseconds() > 0) firstDelayed = i;
    if (r->err) {
      EXPECT_TRUE(willWait);
      EXPECT_TRUE(base::causeIs(r->err, base::DeadlineExceeded())) << r->err.Message();
      break;
    }
    // The stream is a temporary, closed at the end of this statement, so the block is on the
    // volume before the next put probes it. Usage then rises by as much as free space falls, and
    // the journal's cap stays nearly level.
    std::ofstream(volume.dir() + "/" + std::to_string(i)) << block;
    l->commitOrRollback(bg_, trackerTypeJournal, kBlock, 1, true, kAlice);
    stored++;
  }
  // The journal may fill half of the 1 MiB volume before puts slow down, and
  // stops at its share of it.
  EXPECT_GE(stored, 11);
  EXPECT_LE(stored, 14);
  EXPECT_GE(firstDelayed, 5);
  EXPECT_LE(firstDelayed, 8);
  EXPECT_EQ(l->getDiskLimitInfo().usedBytes, stored * kBlock);
  // With at least 11 of 16 blocks stored, at most 5 blocks or 320 KiB are left, too little for 512
  // KiB.
  EXPECT_LT(l->reserveBytes(bg_, trackerTypeWorkingSetCache, 512 * 1024).first, 0);
}

// A zero or negative delay must return without an error, as the limiter produces both. The
// hour-long delay ends at once because its context is already cancelled, and the cancellation is
// what it returns.
TEST(DefaultDoDelay, EndsWithItsTimerOrItsContext) {
  auto bg = base::Context::Background();
  EXPECT_FALSE(defaultDoDelay(bg, base::Duration()));
  EXPECT_FALSE(defaultDoDelay(bg, -kSecond));
  EXPECT_FALSE(defaultDoDelay(bg, base::Duration(1000)));
  auto [ctx, cancel] = bg.WithCancel();
  cancel();
  auto err = defaultDoDelay(ctx, 3600 * kSecond);
  EXPECT_TRUE(base::causeIs(err, base::ContextCanceled())) << err.Message();
}

TEST(FreeSpace, ProbesTheVolumeOfAFolder) {
  auto [freeBytes, freeFiles, err] = defaultGetFreeBytesAndFiles(::testing::TempDir());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(freeBytes, 0);
  // The probe sets no bound on files for this folder, which leaves the limiter's own file limit to
  // apply.
  EXPECT_EQ(freeFiles, kMaxInt64);
  auto [missingBytes, missingFiles, missingErr] = defaultGetFreeBytesAndFiles("/no/such/folder");
  EXPECT_TRUE(missingErr);
  // Both numbers are zero on failure, so a caller has to look at the error before reading them as
  // a full volume.
  EXPECT_EQ(missingBytes, 0);
  EXPECT_EQ(missingFiles, 0);
  auto [badBytes, badFiles, badErr] = getDiskLimits(std::string("\xff\xfe", 2));
  EXPECT_TRUE(badErr);
}

}  // namespace
}  // namespace libtarn
