#include "libob/tracking/local_track.h"

#include <gtest/gtest.h>

#include <string>

#include "libob/apiengine/testing/api_context.h"
#include "libob/tables/error_values.h"
#include "libob/tracking/track_lookup.h"

namespace libob {
namespace {

using base::kHour;

const oxbeam1::UID kBob = oxbeam1::MakeTestUID(1);
const oxbeam1::UID kAlice = oxbeam1::MakeTestUID(2);

// The payload of a track statement by bob of alice, made `ctime`, tracking a
// twitter account, a web site and a DNS domain.
std::string Statement(int64_t ctime, std::string_view eldest = "") {
  const std::string key = eldest.empty() ? "" : base::Format(R"(,"key":{"kid":%q})", eldest);
  return base::Format(
      R"({"body":{"key":{"uid":%q,"username":"bob"},"type":"track","track":{"basics":{"username":"Alice"},)"
      R"("id":%q%s,"remote_proofs":[)"
      R"({"remote_key_proof":{"state":1,"proof_type":2,"check_data_json":{"username":"alice","name":"twitter"}}},)"
      R"({"remote_key_proof":{"state":1,"proof_type":1000,"check_data_json":{"protocol":"https:","hostname":"a.org"}}},)"
      R"({"remote_key_proof":{"state":2,"proof_type":1001,"check_data_json":{"protocol":"dns","domain":"b.org"}}}]}},)"
      R"("ctime":%d,"seqno":4,"prev":null,"expire_in":1000})",
      kBob, kAlice, key, ctime);
}

class LocalTrackTest : public ::testing::Test {
 protected:
  GlobalContext& g() { return t_.g(); }
  const base::Context& ctx() { return ctx_; }
  void Store(bool expiring, std::string_view json) {
    ASSERT_FALSE(g().GetLocalDb()->Put(LocalTrackDBKey(kBob, kAlice, expiring), {}, *jsonw::Wrapper::Unmarshal(json)));
  }
  bool Stored(bool expiring) {
    base::Result<std::optional<jsonw::Wrapper>> r = g().GetLocalDb()->Get(LocalTrackDBKey(kBob, kAlice, expiring));
    return r.ok() && r->has_value();
  }
  int64_t Now() { return t_.clock().Now().Unix(); }

  testing::APITestContext t_;
  base::Context ctx_ = base::Context::Background();
};

TEST_F(LocalTrackTest, KeysNameBothUsers) {
  const oxbeam1::UID a("aa19"), b("bb19");
  EXPECT_EQ(LocalTrackDBKey(a, b, false), (DbKey{0xe1, "aa19-bb19"}));
  EXPECT_EQ(LocalTrackDBKey(a, b, true), (DbKey{0xe1, "aa19-bb19-expires"}));
}

TEST_F(LocalTrackTest, NoRecordIsNoTrack) {
  for (bool expiring : {false, true}) {
    base::Result<std::shared_ptr<TrackChainLink>> link =
        expiring ? LocalTmpTrackChainLinkFor(kBob, kAlice, ctx(), g()) : LocalTrackChainLinkFor(kBob, kAlice, ctx(), g());
    ASSERT_TRUE(link.ok()) << link.error().Message();
    EXPECT_EQ(*link, nullptr);
  }
  EXPECT_TRUE(t_.log().Has("| No local track found"));
}

TEST_F(LocalTrackTest, ALocalTrackNeverLapsesAndReadsAsLocal) {
  Store(false, Statement(Now() - 1000 * kHour / base::kSecond));
  base::Result<std::shared_ptr<TrackChainLink>> link = LocalTrackChainLinkFor(kBob, kAlice, ctx(), g());
  ASSERT_TRUE(link.ok()) << link.error().Message();
  ASSERT_NE(*link, nullptr);
  EXPECT_TRUE((*link)->local);
  EXPECT_EQ((*link)->whomUID, kAlice);

  std::shared_ptr<TrackLookup> lookup = NewTrackLookup(*link);
  EXPECT_FALSE(lookup->IsRemote());
  EXPECT_FALSE(lookup->ToSummary().IsRemote());
  EXPECT_EQ(lookup->ToSummary().Username(), "");
  EXPECT_TRUE(lookup->GetTmpExpireTime().IsZero());
  EXPECT_EQ(lookup->GetTrackerSeqno(), 4);
  EXPECT_TRUE(Stored(false));
}

TEST_F(LocalTrackTest, ATemporaryTrackLapsesAfterTheMaximumAge) {
  const base::Duration max_age = g().GetEnv().GetLocalTrackMaxAge();
  ASSERT_EQ(max_age, 48 * kHour);
  struct Case {
    base::Duration age;
    bool valid;
  };
  for (const Case& c : {Case{47 * kHour, true}, Case{48 * kHour, true}, Case{48 * kHour + base::kSecond, false}}) {
    SCOPED_TRACE(c.age.String());
    const int64_t created = Now() - c.age / base::kSecond;
    Store(true, Statement(created));
    base::Result<std::shared_ptr<TrackChainLink>> link = LocalTmpTrackChainLinkFor(kBob, kAlice, ctx(), g());
    if (c.valid) {
      ASSERT_TRUE(link.ok()) << link.error().Message();
      ASSERT_NE(*link, nullptr);
      EXPECT_EQ((*link)->GetTmpExpireTime(), base::Time::FromUnix(created) + max_age);
      EXPECT_EQ(NewTrackLookup(*link)->GetTmpExpireTime(), (*link)->GetTmpExpireTime());
      EXPECT_TRUE(Stored(true));
      // A statement from the sig chain has no expiry, whatever it carries.
      (*link)->local = false;
      std::shared_ptr<TrackLookup> remote = NewTrackLookup(*link);
      EXPECT_TRUE(remote->IsRemote());
      EXPECT_TRUE(remote->ToSummary().IsRemote());
      EXPECT_TRUE(remote->GetTmpExpireTime().IsZero());
    } else {
      EXPECT_EQ(link.error(), ErrTrackingExpired());
      EXPECT_EQ(link.error().Message(), "Local track expired");
      EXPECT_FALSE(Stored(true));
    }
  }
}

TEST_F(LocalTrackTest, ARecordThatIsNoStatementFailsAndStays) {
  Store(false, R"({"body":{"type":"track"}})");
  base::Result<std::shared_ptr<TrackChainLink>> link = LocalTrackChainLinkFor(kBob, kAlice, ctx(), g());
  EXPECT_TRUE(link.error());
  EXPECT_TRUE(Stored(false));
}

TEST_F(LocalTrackTest, ALookupGroupsTheTrackedProofs) {
  Store(false, Statement(Now(), "0120" + std::string(64, 'a') + "0a"));
  std::shared_ptr<TrackLookup> lookup = NewTrackLookup(*LocalTrackChainLinkFor(kBob, kAlice, ctx(), g()));
  EXPECT_EQ(lookup->ids(), (std::map<std::string, std::vector<std::string>>{
                               {"twitter", {"alice"}}, {"https", {"a.org"}}, {"dns", {"b.org"}}}));
  EXPECT_EQ(lookup->set().ids().size(), 3u);
  EXPECT_EQ(lookup->GetProofState("alice@twitter"), oxbeam1::ProofState::OK);
  EXPECT_EQ(lookup->GetProofState("dns://b.org"), oxbeam1::ProofState::TEMP_FAILURE);
  EXPECT_EQ(lookup->GetProofState("nobody@twitter"), oxbeam1::ProofState::NONE);
  EXPECT_EQ(lookup->GetEldestKID().String(), "0120" + std::string(64, 'a') + "0a");
  EXPECT_EQ(lookup->GetCTime().Unix(), Now());
}

TEST_F(LocalTrackTest, UnreadableKeysGiveEmptyAnswers) {
  std::string json = Statement(Now());
  json.replace(json.find(R"("remote_proofs")"), 0, R"("key":7,"pgp_keys":[7],)");
  Store(false, json);
  std::shared_ptr<TrackLookup> lookup = NewTrackLookup(*LocalTrackChainLinkFor(kBob, kAlice, ctx(), g()));
  EXPECT_TRUE(lookup->GetEldestKID().IsNil());
  EXPECT_TRUE(lookup->GetTrackedKeys().empty());
  EXPECT_EQ(lookup->set().ids().size(), 3u);
}

}  // namespace
}  // namespace libob
