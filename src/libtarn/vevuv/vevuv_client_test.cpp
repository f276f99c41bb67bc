/*
 * Checks the client's decisions against a scripted FakeOxbeamService: how long a revoked key
 * counts, the single flush, team membership and roots, lookups by ID and optional sessions. The
 * fixture gives the client a fixed service and a user with one current and two revoked keys. Tests
 * script further replies and read the service's call log, where a call shows as its name and
 * space-separated arguments. Replies and log are shared within a test, so the order of steps
 * matters. The last test uses a local registry instead and destroys it while the client lives on.
 */
#include "libtarn/vevuv/vevuv_client.h"

#include <gtest/gtest.h>

#include "libtarn/errors/errors.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/service/testing/fake_oxbeam_service.h"
#include "libtarn/testing/local_config.h"

namespace libtarn {
namespace {

// Takes the registry's place and hands out the same service on each call, so fixture tests don't
// reach the "no local service" error.
class FixedOwner : public oxbeamServiceOwner {
 public:
  explicit FixedOwner(std::shared_ptr<::libtarn::OxbeamService> svc) : svc_(std::move(svc)) {}
  std::shared_ptr<::libtarn::OxbeamService> OxbeamService() const override { return svc_; }

 private:
  std::shared_ptr<::libtarn::OxbeamService> svc_;
};

class VEVUVClientTest : public ::testing::Test {
 protected:
  // `revoked` was revoked at revokedAt_ (ms since the epoch), `old` at time 0.
  void SetUp() override {
    user_.UID = uid_;
    // This 3 shows up again in the logged team load of IsTeamWriter.
    user_.EldestSeqno = 3;
    user_.VerifyingKeys = {current_};
    user_.RevokedVerifyingKeys[revoked_] = oxbeam1::OxbeamTime{.Unix = revokedAt_};
    user_.RevokedVerifyingKeys[old_] = oxbeam1::OxbeamTime{.Unix = 0};
    // The reply serves repeated loads until another replaces it; RevokedKeySlack runs its five
    // cases on this one.
    svc_->calls.Reply("LoadUserPlusKeys", user_);
  }

  std::shared_ptr<testing::FakeOxbeamService> svc_ = std::make_shared<testing::FakeOxbeamService>();
  // Must stay below svc_: members are initialised in the order they are declared, and this one
  // copies that pointer. The null logger also runs the paths that skip logging.
  VEVUVClient client_{std::make_shared<FixedOwner>(svc_), nullptr};
  const base::Context ctx_ = base::Context::Background();
  const oxbeam1::UID uid_ = oxbeam1::MakeTestUID(1);
  const oxbeam1::TeamID tid_ = oxbeam1::MakeTestTeamID(1);
  const tarncrypto::VerifyingKey current_ = MakeLocalUserVerifyingKeyOrBust("current");
  const tarncrypto::VerifyingKey revoked_ = MakeLocalUserVerifyingKeyOrBust("revoked");
  const tarncrypto::VerifyingKey old_ = MakeLocalUserVerifyingKeyOrBust("old");
  // Left out of user_, so it is unknown unless a test adds it to a reply.
  const tarncrypto::VerifyingKey never_ = MakeLocalUserVerifyingKeyOrBust("never");
  const int64_t revokedAt_ = 1'600'000'000'000;
  UserInfo user_;
};

TEST_F(VEVUVClientTest, RevokedKeySlack) {
  const base::Time t = base::Time::FromUnixMilli(revokedAt_);
  // The times sit on both sides of the limit: 59'999'000'000 ns is 59.999 s, one millisecond
  // inside the 60 s slack, while exactly 60 s is already outside.
  struct Case {
    const char* name;
    tarncrypto::VerifyingKey key;
    base::Time at;
    bool trusted;
  } cases[] = {
      {"current key", current_, t + base::kSecond * 3600, true},
      {"just inside the slack", revoked_, t + base::Duration(59'999'000'000), true},
      {"at the end of the slack", revoked_, t + base::kSecond * 60, false},
      {"before the revocation", revoked_, t - base::kSecond, true},
      {"revoked at time 0", old_, t, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = client_.HasVerifyingKey(ctx_, uid_, c.key, c.at);
    EXPECT_EQ(err.ok(), c.trusted) << err.Message();
    // A revoked key past its slack gives the same error type as a key that was never the user's.
    if (!c.trusted) {
      EXPECT_TRUE(base::isType<VerifyingKeyNotFoundError>(err));
    }
  }
}

TEST_F(VEVUVClientTest, OneFlushThenNotFound) {
  base::Error err = client_.HasVerifyingKey(ctx_, uid_, never_, base::Time::FromUnixMilli(revokedAt_));
  EXPECT_EQ(err.Message(), base::Format("Could not find verifying key %s", never_));
  // The sequence is load, flush, load: two loads around one flush, and no third try.
  EXPECT_EQ(svc_->calls.Count("FlushUserFromLocalCache"), 1u);
  EXPECT_EQ(svc_->calls.Count("LoadUserPlusKeys"), 2u);
}

TEST_F(VEVUVClientTest, KeyLearnedAfterTheFlush) {
  // Runs during the flush, so between the two checks: the first load lacks never_ and the second
  // finds it.
  svc_->onFlush = [&] {
    UserInfo updated = user_;
    updated.VerifyingKeys.push_back(never_);
    svc_->calls.Reply("LoadUserPlusKeys", updated);
  };
  // A base::Error converts to true when it holds an error, so EXPECT_FALSE here means that the key
  // was found.
  EXPECT_FALSE(client_.HasVerifyingKey(ctx_, uid_, never_, base::Time::FromUnixMilli(revokedAt_)));
  EXPECT_EQ(svc_->calls.Count("FlushUserFromLocalCache"), 1u);
}

TEST_F(VEVUVClientTest, UnverifiedKeys) {
  // Only never_ is listed. That is why current_ fails below although it is in the user's verified
  // keys: the two lists are checked separately.
  svc_->calls.Reply("LoadUnverifiedKeys", std::vector<oxbeam1::PublicKey>{{.KID = never_.KID()}});
  EXPECT_FALSE(client_.HasUnverifiedVerifyingKey(ctx_, uid_, never_));
  // Found at the first try, so nothing is flushed; the one flush counted further down belongs to
  // the lookup of current_.
  EXPECT_EQ(svc_->calls.Count("FlushUserUnverifiedKeysFromLocalCache"), 0u);
  EXPECT_TRUE(base::isType<VerifyingKeyNotFoundError>(client_.HasUnverifiedVerifyingKey(ctx_, uid_, current_)));
  EXPECT_EQ(svc_->calls.Count("FlushUserUnverifiedKeysFromLocalCache"), 1u);
}

TEST_F(VEVUVClientTest, TeamMembership) {
  // User 1 is a writer, user 2 only a reader, and user 3, asked about below, is in neither map.
  TeamInfo team;
  team.Writers[uid_] = true;
  team.Readers[oxbeam1::MakeTestUID(2)] = true;
  svc_->calls.Reply("LoadTeamPlusKeys", team);

  // A key revoked at time 0 still counts for writing.
  for (const tarncrypto::VerifyingKey& k : {current_, revoked_, old_}) {
    base::Result<bool> writer = client_.IsTeamWriter(ctx_, tid_, uid_, k);
    ASSERT_TRUE(writer.ok());
    EXPECT_TRUE(*writer);
  }
  // After the team come generation 0, the user, EldestSeqno 3 from SetUp and 2 for the WRITER
  // role.
  EXPECT_EQ(svc_->calls.Calls().back(), base::Format("LoadTeamPlusKeys(%s 0 %s 3 2)", tid_.String(), uid_.String()));
  // Empties the log so that the count below covers just the next call. The scripted replies stay,
  // as the reader checks still get `team`.
  svc_->calls.Clear();
  base::Result<bool> stranger = client_.IsTeamWriter(ctx_, tid_, uid_, never_);
  ASSERT_TRUE(stranger.ok());
  EXPECT_FALSE(*stranger);
  // The key is turned down before the team is loaded.
  EXPECT_EQ(svc_->calls.Count("LoadTeamPlusKeys"), 0u);

  EXPECT_TRUE(*client_.IsTeamReader(ctx_, tid_, uid_));  // a writer reads
  EXPECT_TRUE(*client_.IsTeamReader(ctx_, tid_, oxbeam1::MakeTestUID(2)));
  EXPECT_FALSE(*client_.IsTeamReader(ctx_, tid_, oxbeam1::MakeTestUID(3)));
  // The reader check loads no user, so 0 stands where the writer check had 3; the final 1 is the
  // READER role.
  EXPECT_EQ(svc_->calls.Calls().back(),
            base::Format("LoadTeamPlusKeys(%s 0 %s 0 1)", tid_.String(), oxbeam1::MakeTestUID(3).String()));

  svc_->calls.FailWith("LoadTeamPlusKeys", base::NewError("down"));
  base::Result<bool> failed = client_.IsTeamReader(ctx_, tid_, uid_);
  EXPECT_EQ(failed.error().Message(), "down");
  // The value can be read despite the error and says "not a reader".
  EXPECT_FALSE(failed.value());
}

TEST_F(VEVUVClientTest, TeamRootAndKeys) {
  svc_->calls.Clear();
  EXPECT_EQ(*client_.GetTeamRootID(ctx_, tid_), tid_);
  // A root team is answered from its ID alone, without a call to the service.
  EXPECT_TRUE(svc_->calls.Calls().empty());

  TeamInfo sub;
  sub.RootID = tid_;
  sub.CryptKeys[2] = MakeLocalTLFCryptKeyOrBust("/oxbeam/team/a.b", 2);
  sub.LatestKeyGen = 2;
  svc_->calls.Reply("LoadTeamPlusKeys", sub);
  // Swaps the last two characters of the root's ID, which keeps its length. The assertion below
  // confirms that the result counts as a subteam; otherwise GetTeamRootID would return it
  // unchanged and never load the team.
  oxbeam1::TeamID subID(tid_.String().substr(0, tid_.String().size() - 2) + "25");
  ASSERT_TRUE(subID.IsSubTeam());
  EXPECT_EQ(*client_.GetTeamRootID(ctx_, subID), tid_);
  base::Result<TeamTLFCryptKeys> keys = client_.GetTeamTLFCryptKeys(ctx_, subID, 2);
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(keys->latest, 2);
  EXPECT_EQ(keys->keys.size(), 1u);
  // The two spaces after the generation surround an empty user ID, as no member is named in this
  // load.
  EXPECT_EQ(svc_->calls.Calls().back(), base::Format("LoadTeamPlusKeys(%s 2  0 0)", subID.String()));
}

TEST_F(VEVUVClientTest, NamesOfIDs) {
  (void)client_.GetNormalizedUsername(ctx_, uid_.AsUserOrTeam());
  (void)client_.GetNormalizedUsername(ctx_, tid_.AsUserOrTeam());
  // The answers above are dropped because only the text sent to Resolve is of interest.
  std::vector<std::string> calls = svc_->calls.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Resolve(uid:" + uid_.String() + ")");
  EXPECT_EQ(calls[1], "Resolve(tid:" + tid_.String() + ")");
}

TEST_F(VEVUVClientTest, SessionIfPossible) {
  svc_->calls.FailWith("CurrentSession", NoCurrentSessionError());
  base::Result<SessionInfo> none = GetCurrentSessionIfPossible(ctx_, client_, true);
  ASSERT_TRUE(none.ok());
  // The nil name is how a caller tells this empty session from a real login.
  EXPECT_TRUE(none->Name.IsNil());
  EXPECT_TRUE(base::isType<NoCurrentSessionError>(GetCurrentSessionIfPossible(ctx_, client_, false).error()));
  // A wrapped one is another failure.
  svc_->calls.FailWith("CurrentSession", base::Wrap(NoCurrentSessionError()));
  EXPECT_FALSE(GetCurrentSessionIfPossible(ctx_, client_, true).ok());
}

// A lookup that its caller gave up on may run on after the registry went:
// the client then finds no service instead of reading the registry's memory.
TEST(RegistryVEVUVClientTest, FindsNoServiceOnceTheRegistryIsGone) {
  std::shared_ptr<ConfigLocal> config = testing::MakeLocalConfig("u1");
  std::shared_ptr<VEVUVClient> client = NewVEVUVClient(*config);
  // Shows that the lookup works while the registry lives, so the failure at the end can only come
  // from its removal.
  ASSERT_TRUE(client->GetNormalizedUsername(base::Context::Background(), oxbeam1::MakeTestUID(1).AsUserOrTeam()).ok());
  // Watches the registry without holding it, so that reset() below can drop the last reference.
  std::weak_ptr<ConfigLocal> gone = config;
  config.reset();
  // Proves that the client doesn't keep the registry alive; if it did, the check after this would
  // say nothing about a registry that is gone.
  ASSERT_TRUE(gone.expired()) << "the registry is still held";
  base::Result<libob::NormalizedUsername> name =
      client->GetNormalizedUsername(base::Context::Background(), oxbeam1::MakeTestUID(1).AsUserOrTeam());
  // The message comes from the client's service(), which got an empty pointer from the link.
  EXPECT_EQ(name.error().Message(), "no local service");
}

}  // namespace
}  // namespace libtarn
