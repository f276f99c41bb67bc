/*
 * Runs the proof cache on a test context whose clock the tests move by hand, and checks which
 * results are served, under which program hash, and what lands in the local database. Several
 * tests read one result twice: through the cache that took it, and through a second ProofCacheImpl
 * whose memory layer is still empty and which must therefore decode the database record. Small
 * helpers turn a letter into a signature ID and a proof status into an error, so cases are kept
 * apart by their letter.
 */
#include "libob/proofs/proof_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/proof_errors.h"
#include "libob/globals/global_context.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"

namespace libob {
namespace {

using base::Duration;
using oxbeam1::CheckResultFreshness;
using oxbeam1::ProofStatus;

using base::kHour;
using base::kMinute;

// Different letters give different IDs and so different database keys; 'a' gives 64 times "a"
// followed by "0f".
oxbeam1::SigID Sig(char c) { return oxbeam1::SigID(std::string(64, c) + "0f"); }

// The fixed text "failed" is the "desc" that RecordsOnDisk expects in the stored record.
base::Error Failure(ProofStatus s) { return ProofErrorImpl(s, "failed"); }

class ProofCacheTest : public ::testing::Test {
 protected:
  ProofCacheTest() {
    // New York is hours away from UTC, so a time that went through local time would not match the
    // Unix seconds compared in RecordsOnDisk. The tzset call makes the C library take up the
    // changed variable.
    setenv("TZ", "America/New_York", 1);
    tzset();
  }
  ~ProofCacheTest() override {
    // The variable belongs to the whole process; left set, it would also apply to tests that run
    // later.
    unsetenv("TZ");
    tzset();
  }
  GlobalContext& g() { return t_.g(); }
  // Reads the database past the cache, so a test can tell a deleted record from one that is merely
  // not served. The call to value() relies on the read itself succeeding; an absent record is the
  // empty optional.
  std::optional<jsonw::Wrapper> Record(char c) {
    return g().GetLocalDb()->Get(DbKey{ObjTypeProofCheck, Sig(c).ToString(true)}).value();
  }

  testing::APITestContext t_;
};

TEST_F(ProofCacheTest, AgesOfResults) {
  ProofCacheImpl cache(g(), 16);
  struct Case {
    base::Error status;
    Duration age;
    bool served;
    CheckResultFreshness fresh;
  };
  // Successes stay fresh past 5 hours, are aged but still served at 7, and are gone by 49. A
  // NOT_FOUND failure is kept for a much shorter time, between 20 and 31 minutes. The last three
  // failures are rancid at age zero, so they are not served even right after the Put.
  const Case cases[] = {
      {{}, 5 * kHour, true, CheckResultFreshness::FRESH},
      {{}, 7 * kHour, true, CheckResultFreshness::AGED},
      {{}, 49 * kHour, false, CheckResultFreshness::RANCID},
      {Failure(ProofStatus::NOT_FOUND), 20 * kMinute, true, CheckResultFreshness::FRESH},
      {Failure(ProofStatus::NOT_FOUND), 31 * kMinute, false, CheckResultFreshness::RANCID},
      {Failure(ProofStatus::TIMEOUT), Duration(), false, CheckResultFreshness::RANCID},
      {Failure(ProofStatus::INVALID_PVL), Duration(), false, CheckResultFreshness::RANCID},
      {Failure(ProofStatus::MISSING_PVL), Duration(), false, CheckResultFreshness::RANCID},
  };
  char c = 'a';
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(1, c));
    // Made at the same clock time as the Put below. Freshness is asked for only after the clock
    // has moved, so it gives the age class at reading time.
    const CheckResult made = NewNowCheckResult(g(), tc.status);
    ASSERT_FALSE(cache.Put(Sig(c), tc.status, "h1"));
    t_.clock().Advance(tc.age);
    EXPECT_EQ(made.Freshness(), tc.fresh);
    // Memory first, then the database alone.
    EXPECT_EQ(cache.Get(Sig(c), "h1").has_value(), tc.served);
    // Its memory layer has seen no Put, so a hit here must come from the database.
    ProofCacheImpl disk_only(g(), 16);
    EXPECT_EQ(disk_only.Get(Sig(c), "h1").has_value(), tc.served);
    EXPECT_EQ(Record(c).has_value(), tc.served);  // a rancid record is deleted
    // Back to the starting time, so that ages do not add up from case to case.
    t_.clock().Advance(-tc.age);
    ++c;
  }
}

TEST_F(ProofCacheTest, DurationsApplyAtOnce) {
  ProofCacheImpl cache(g(), 16);
  ASSERT_FALSE(cache.Put(Sig('a'), {}, "h"));
  // The stored entry is not touched again. At 2 hours old it is served, becomes aged once the
  // medium duration is 1 hour, and is refused once the long duration is 90 minutes.
  t_.clock().Advance(2 * kHour);
  EXPECT_TRUE(cache.Get(Sig('a'), "h").has_value());
  t_.SetVar("OXBEAM_PROOF_CACHE_MEDIUM_DUR", "1h");
  EXPECT_EQ(cache.Get(Sig('a'), "h")->Freshness(), CheckResultFreshness::AGED);
  t_.SetConfig("cache.long_duration.proofs", "\"90m\"");
  EXPECT_FALSE(cache.Get(Sig('a'), "h").has_value());
}

TEST_F(ProofCacheTest, ProgramHashes) {
  ProofCacheImpl cache(g(), 16);
  // A result stored under an empty program hash is not served, not even to a reader who passes an
  // empty hash too.
  ASSERT_FALSE(cache.Put(Sig('a'), {}, ""));
  EXPECT_FALSE(cache.Get(Sig('a'), "").has_value());
  ASSERT_FALSE(cache.Put(Sig('b'), {}, "h1"));
  EXPECT_FALSE(cache.Get(Sig('b'), "h2").has_value());
  EXPECT_TRUE(cache.Get(Sig('b'), "h1").has_value());  // the foreign read kept it
  EXPECT_NE(t_.AllLogText().find("ignoring entry with pvl-hash mismatch"), std::string::npos);
  EXPECT_NE(t_.AllLogText().find("ignoring entry with pvl-hash empty"), std::string::npos);
}

TEST_F(ProofCacheTest, RecordsOnDisk) {
  ProofCacheImpl cache(g(), 16);
  // Adds a part of a second, which the record drops: it keeps whole seconds, so the time read back
  // below is exactly now times 1000000000 nanoseconds.
  t_.clock().Advance(700 * base::kMillisecond);
  ASSERT_FALSE(cache.Put(Sig('a'), Failure(ProofStatus::NOT_FOUND), "h"));
  const int64_t now = g().Clock().Now().Unix();
  EXPECT_EQ(Record('a')->Marshal().value(),
            base::Format(R"({"pvlhash":"h","status":{"code":201,"desc":"failed"},"time":%d})", now));
  ASSERT_FALSE(cache.Put(Sig('b'), {}, "h"));
  // A success is written without a "status" key at all.
  EXPECT_EQ(Record('b')->Marshal().value(), base::Format(R"({"pvlhash":"h","time":%d})", now));

  // Empty memory forces the way through the record, which must give back a ProofError with the
  // same status and description.
  ProofCacheImpl fresh(g(), 16);
  std::optional<CheckResult> back = fresh.Get(Sig('a'), "h");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Time.UnixNano(), now * 1000000000);
  const auto* err = base::errorAs<ProofError>(back->Status);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->GetProofStatus(), ProofStatus::NOT_FOUND);
  EXPECT_EQ(err->GetDesc(), "failed");
  EXPECT_FALSE(fresh.Get(Sig('b'), "h")->Status);

  // Records that lack a required key are refused and stay.
  for (const char* bad : {R"({"pvlhash":"h"})", R"({"time":1})", R"({"time":1,"pvlhash":"h","status":{"code":1}})"}) {
    SCOPED_TRACE(bad);
    const DbKey key{ObjTypeProofCheck, Sig('c').ToString(true)};
    // Written straight to the database, replacing the record of the round before. The cache named
    // fresh has never held 'c' in memory, so its Get has to read this text.
    ASSERT_FALSE(g().GetLocalDb()->Put(key, {}, jsonw::Wrapper::Unmarshal(bad).value()));
    EXPECT_FALSE(fresh.Get(Sig('c'), "h").has_value());
    EXPECT_TRUE(Record('c').has_value());
    EXPECT_FALSE(NewCheckResult(g(), jsonw::Wrapper::Unmarshal(bad).value()).ok());
  }
}

TEST_F(ProofCacheTest, DisableDiskCapacityAndEviction) {
  ProofCacheImpl cache(g(), 2);
  cache.DisableDisk();
  ASSERT_FALSE(cache.Put(Sig('a'), {}, "h"));
  EXPECT_FALSE(Record('a').has_value());
  ASSERT_FALSE(cache.Put(Sig('b'), {}, "h"));
  // This read also makes a the more recently used of the two entries, which is why the third Put
  // pushes out b.
  EXPECT_TRUE(cache.Get(Sig('a'), "h").has_value());
  ASSERT_FALSE(cache.Put(Sig('c'), {}, "h"));  // evicts b, the least recently used
  EXPECT_TRUE(cache.Get(Sig('a'), "h").has_value());
  EXPECT_FALSE(cache.Get(Sig('b'), "h").has_value());
  EXPECT_TRUE(cache.Get(Sig('c'), "h").has_value());
  // With the database off, dropping the memory layer loses the results for good.
  ASSERT_FALSE(cache.Reset());
  EXPECT_FALSE(cache.Get(Sig('a'), "h").has_value());

  // With capacity 0 no memory layer can be made. Reset reports that, but Put still succeeds
  // through the database.
  ProofCacheImpl none(g(), 0);
  EXPECT_EQ(none.Reset().Message(), "Must provide a positive size");
  ASSERT_FALSE(none.Put(Sig('d'), {}, "h"));
  EXPECT_TRUE(none.Get(Sig('d'), "h").has_value());  // from the database alone

  EXPECT_FALSE(ProofCacheGet(nullptr, Sig('a'), "h").has_value());
  EXPECT_FALSE(ProofCachePut(nullptr, Sig('a'), {}, "h"));
}

// A database whose reads fail.
class FailingDb : public LocalDb {
 public:
  base::Error Delete(const DbKey&) override { return base::NewError("broken"); }
  base::Result<DbValue> Get(const DbKey&) override { return base::NewError("broken"); }
  base::Result<DbValue> Lookup(const DbKey&) override { return base::NewError("broken"); }
  base::Error Put(const DbKey&, const std::vector<DbKey>&, std::span<const uint8_t>) override {
    return base::NewError("broken");
  }
  // Opening and closing succeed, so the failures come from the calls that handle records or
  // transactions.
  base::Error Close() override { return {}; }
  base::Error ForceOpen() override { return {}; }
  base::Result<std::string> Nuke() override { return std::string(); }
  base::Error Open() override { return {}; }
  base::Result<std::unique_ptr<LocalDbTransaction>> OpenTransaction() override { return base::NewError("broken"); }
};

TEST_F(ProofCacheTest, FailingDatabaseIsAMiss) {
  g().SetLocalDb(std::make_unique<JSONLocalDb>(std::make_unique<FailingDb>()));
  ProofCacheImpl cache(g(), 4);
  EXPECT_TRUE(cache.Put(Sig('a'), {}, "h"));           // the failed write is reported
  EXPECT_TRUE(cache.Get(Sig('a'), "h").has_value());   // after memory took it
  // This cache has nothing in memory and must ask the database; the read error turns into a miss
  // and a log line.
  ProofCacheImpl other(g(), 4);
  EXPECT_FALSE(other.Get(Sig('a'), "h").has_value());
  EXPECT_NE(t_.AllLogText().find("Error lookup up proof check in DB"), std::string::npos);
}

}  // namespace
}  // namespace libob
