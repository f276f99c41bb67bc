/*
 * Tests CachedFullSelf against a fake API server, a three-link signature chain and a clock moved
 * by hand. Requests carry their own merkle leaf, so a first load needs no tree lookup. Whether a
 * user came from the cache is read from the log, by counting the lines that LoadUser writes. Most
 * cases use the fixture's own cacher_; the shutdown case uses the one registered in the context.
 */
#include "libob/loaduser/full_self_cacher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/env/config_file.h"
#include "libob/env/user_config.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/upak/cached_upak_loader.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

class CachedFullSelfTest : public ::testing::Test {
 protected:
  CachedFullSelfTest() {
    EXPECT_GE(sodium_init(), 0);
    links_ = testing::BuildChain(signer_, 3);
    const std::string sigs = testing::SigsMembers(links_);
    t_.server().Handle("sig/get", [sigs](const testing::APICall&) { return testing::FakeAPIServer::OK(sigs); });
    // The ID version 4 here and the three links served above agree with the leaf built in Self.
    t_.server().Handle("user/lookup", [this](const testing::APICall&) {
      return testing::FakeAPIServer::OK(R"("them":{"id":")" + uid_.String() +
                                        R"(","basics":{"username":"alice","id_version":4},)"
                                        R"("public_keys":{"all_bundles":[")" +
                                        signer_.GetKID().String() + R"("]}})");
    });
  }

  // With self false the request names the user by UID alone, which tests recognition without the
  // flag.
  LoadUserRequest Self(bool self = true) const {
    LoadUserRequest req;
    req.self = self;
    req.uid = uid_;
    MerkleUserLeaf leaf;
    // The leaf names the last of the three links as the tip: seqno 3 is links_[2].
    leaf.public_ = MerkleTriple{.Seqno = 3, .LinkID = links_[2].id, .SigID = links_[2].sig_id};
    leaf.eldest = signer_.GetKID();
    leaf.uid = uid_;
    leaf.username = "alice";
    leaf.idVersion = 4;
    req.MerkleLeaf = leaf;
    return req;
  }
  // The user the cacher hands to its callback.
  User* Load(LoadUserRequest req) {
    // The pointer outlives the callback and is good only while something still holds the user.
    // Where the user is not cached, the tests compare it with null and never read through it.
    User* seen = nullptr;
    base::Error err = cacher_.WithUserRequest(std::move(req), [&](User& u) {
      seen = &u;
      return base::Error();
    });
    EXPECT_FALSE(err) << err.Message();
    return seen;
  }
  // Users loaded rather than taken from the cache.
  size_t Loads() { return t_.log().Count("+ LoadUser(uid="); }
  // Makes alice the current user in the configuration. Update, OnLogin and the caching of requests
  // without the self flag compare with that user.
  void LogIn() {
    ASSERT_FALSE(t_.config().SetUserConfig(
        NewUserConfig(uid_, NewNormalizedUsername("alice"), base::Bytes{1, 2}, oxbeam1::DeviceID()), false));
  }

  NaclSigningKeyPair signer_ = testing::TestSigner(1);
  oxbeam1::UID uid_ = UsernameToUID("alice");
  std::vector<testing::BuiltLink> links_;
  testing::APITestContext t_{[] {
    Makers().NewLinkCache = &NewContextLinkCache;
    Makers().NewFullSelfer = &NewFullSelfer;
  }};
  // Declared after t_, whose context it points to, so that it is destroyed first.
  CachedFullSelf cacher_{&t_.g()};
};

TEST_F(CachedFullSelfTest, KeepsTheSelfUserForTenMinutes) {
  ASSERT_NE(Load(Self()), nullptr);
  EXPECT_EQ(Loads(), 1u);
  t_.clock().Advance(10 * base::kSecond);
  ASSERT_NE(Load(Self()), nullptr);
  EXPECT_EQ(Loads(), 1u);
  EXPECT_EQ(t_.log().Count("| was fresh, last loaded 10s ago"), 1u);
  // By name in other letter case, too.
  LoadUserRequest by_name = Self(false);
  // With the UID cleared and self false, the name alone can match.
  by_name.uid = oxbeam1::UID();
  by_name.Name = "ALICE";
  ASSERT_NE(Load(by_name), nullptr);
  // Still one load and one server lookup after three requests, so the second and third were cache
  // hits.
  EXPECT_EQ(Loads(), 1u);
  EXPECT_EQ(t_.server().Count("user/lookup"), 1u);

  // Past ten minutes the merkle check runs; it cannot here, so the entry goes.
  t_.clock().Advance(700 * base::kSecond);
  // Cache hits do not renew the entry, so its age is now 10 + 700 = 710 seconds, over the limit of
  // 600.
  ASSERT_NE(Load(Self()), nullptr);
  EXPECT_EQ(Loads(), 2u);
}

TEST_F(CachedFullSelfTest, OtherUsersAreNotCached) {
  // Nobody is logged in, so a request without the self flag cannot be recognized as the own user,
  // even though it is alice. The self request after it therefore has to load again, making two.
  ASSERT_NE(Load(Self(false)), nullptr);
  EXPECT_EQ(t_.log().Count("| CachedFullSelf#WithUser: other user"), 1u);
  ASSERT_NE(Load(Self()), nullptr);
  EXPECT_EQ(Loads(), 2u);
}

TEST_F(CachedFullSelfTest, NotificationsDropTheEntry) {
  LogIn();
  ASSERT_NE(Load(Self()), nullptr);
  // A change to bob and a login as the same alice both leave the entry, so the count stays at 1
  // through three requests. Her own change and the logout each force one more load.
  ASSERT_FALSE(cacher_.HandleUserChanged(UsernameToUID("bob")));
  ASSERT_NE(Load(Self()), nullptr);
  ASSERT_FALSE(cacher_.OnLogin());
  ASSERT_NE(Load(Self()), nullptr);
  EXPECT_EQ(Loads(), 1u);
  ASSERT_FALSE(cacher_.HandleUserChanged(uid_));
  ASSERT_NE(Load(Self()), nullptr);
  EXPECT_EQ(Loads(), 2u);
  ASSERT_FALSE(cacher_.OnLogout());
  ASSERT_NE(Load(Self()), nullptr);
  EXPECT_EQ(Loads(), 3u);
}

TEST_F(CachedFullSelfTest, UpdateTakesOnlyNewerCopies) {
  LogIn();
  User* cached = Load(Self());
  ASSERT_NE(cached, nullptr);
  // Loaded directly, past the cacher, this is a separate object with the same chain and ID
  // version. It is therefore not newer, and the cached pointer must survive the Update.
  auto [older, err] = LoadUser(t_.g(), Self());
  ASSERT_FALSE(err) << err.Message();
  ASSERT_FALSE(cacher_.Update(base::Context::Background(), older));
  EXPECT_EQ(t_.log().Count("CachedFullSelf#Update called with older user"), 1u);
  EXPECT_EQ(Load(Self()), cached);

  // Raising the ID version from 4 to 5 is enough to make the copy newer, though its chain is
  // unchanged. Comparing pointers then shows that this very object was cached.
  older->basics = *jsonw::Wrapper::Unmarshal(R"({"username":"alice","id_version":5})");
  ASSERT_FALSE(cacher_.Update(base::Context::Background(), older));
  EXPECT_EQ(Load(Self()), older.get());
}

TEST_F(CachedFullSelfTest, ShutdownDropsTheRegistrysCachedSelf) {
  t_.g().ConfigureMemCaches();
  auto* cacher = dynamic_cast<CachedFullSelf*>(t_.g().GetFullSelfer().get());
  ASSERT_NE(cacher, nullptr);
  auto load = [&] {
    EXPECT_FALSE(cacher->WithUserRequest(Self(), [](User&) { return base::Error(); }));
    return Loads();
  };
  EXPECT_EQ(load(), 1u);
  EXPECT_EQ(load(), 1u) << "cached";
  ASSERT_FALSE(t_.g().Shutdown());
  // The cached user is private, so a change notice serves as the probe: it logs "Ignoring" for
  // alice's own UID only when nothing is cached.
  ASSERT_FALSE(cacher->HandleUserChanged(uid_));
  EXPECT_TRUE(t_.log().Has("| CachedFullSelf#HandleUserChanged: Ignoring cache bust for UID=" + uid_.String()))
      << "the cached user went with the shutdown";
}

TEST_F(CachedFullSelfTest, ACachedSelfGoesToTheUserPlusKeysLoader) {
  t_.g().OverrideUPAKLoader(NewUPAKLoader(t_.g(), true, base::kMinute));
  LogIn();
  const std::string put = "| Caching UPAK for " + uid_.String();
  // The request lacks the self flag, but its result is the logged-in user, so it is cached and
  // handed to the loader.
  ASSERT_NE(Load(Self(false)), nullptr);
  EXPECT_EQ(t_.log().Count(put), 1u) << "the logged-in user, cached and handed on";
  // Empties the cacher first; otherwise the next request for alice would match by UID and never
  // reach the load.
  ASSERT_FALSE(cacher_.OnLogout());
  LoadUserRequest other = Self(false);
  // With bob logged in, the same request for alice now yields another user, and the count of
  // hand-offs must stay at 1.
  ASSERT_FALSE(t_.config().SetUserConfig(NewUserConfig(UsernameToUID("bob"), NewNormalizedUsername("bob"),
                                                       base::Bytes{1, 2}, oxbeam1::DeviceID()),
                                         false));
  ASSERT_NE(Load(other), nullptr);
  EXPECT_EQ(t_.log().Count(put), 1u) << "another user is neither cached nor handed on";
}

}  // namespace
}  // namespace libob
