/*
 * Runs LoadUser against a fake API server that serves one user, "alice", with a signed chain of
 * three links. The fixture builds the server replies and the matching merkle leaf from the same
 * key, links and id version, so a test creates a stale record or a mismatch by changing one value.
 * Request counts on the server show whether a load used the database, and a counting router shows
 * which loads announce a change.
 */
#include "libob/loaduser/load_user.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/users/uid.h"
#include "logger/tags.h"

namespace libob {
namespace {

using testing::BuildLink;
using testing::BuiltLink;
using testing::LinkSpec;

// Loads go through ByUID, whose request carries its own leaf, so no merkle lookup takes place.
// Hooks are process-wide, so the fixture saves them and puts them back for the next test.
class LoadUserTest : public ::testing::Test {
 protected:
  LoadUserTest() {
    EXPECT_GE(sodium_init(), 0);
    links_ = testing::BuildChain(signer_, 3);
    const std::string sigs = testing::SigsMembers(links_);
    t_.server().Handle("sig/get", [sigs](const testing::APICall&) { return testing::FakeAPIServer::OK(sigs); });
    // The handler reads id_version_ when a request arrives, so a test can raise the version
    // between two loads. The "sig/get" reply above is fixed at construction.
    t_.server().Handle("user/lookup", [this](const testing::APICall&) {
      return testing::FakeAPIServer::OK("\"them\":" + Them(id_version_));
    });
    saved_ = LoaderHooks();
  }
  ~LoadUserTest() override { LoaderHooks() = saved_; }

  // Must agree with Leaf in UID, username and id version, or the loaded user would not match its
  // leaf.
  std::string Them(int64_t id_version) const {
    return R"({"id":")" + uid_.String() + R"(","basics":{"username":"alice","id_version":)" +
           std::to_string(id_version) + R"(},"public_keys":{"all_bundles":[")" + signer_.GetKID().String() + R"("]}})";
  }
  // Points at the last of the three links, index 2 for seqno 3. Without the key, eldest stays
  // empty, and the loaded user ends up with no active key.
  MerkleUserLeaf Leaf(bool with_key = true) const {
    MerkleUserLeaf leaf;
    leaf.public_ = MerkleTriple{.Seqno = 3, .LinkID = links_[2].id, .SigID = links_[2].sig_id};
    if (with_key) leaf.eldest = signer_.GetKID();
    leaf.uid = uid_;
    leaf.username = "alice";
    leaf.idVersion = id_version_;
    return leaf;
  }
  LoadUserRequest ByUID(bool with_key = true) const {
    LoadUserRequest req;
    req.uid = uid_;
    req.MerkleLeaf = Leaf(with_key);
    return req;
  }

  NaclSigningKeyPair signer_ = testing::TestSigner(1);
  oxbeam1::UID uid_ = UsernameToUID("alice");
  int64_t id_version_ = 4;
  std::vector<BuiltLink> links_;
  UserLoaderHooks saved_;
  // Counts the user-changed notifications per UID.
  class Router : public NotifyRouter {
   public:
    void HandleLogout() override {}
    void HandleClientOutOfDate(const std::string&, const std::string&, const std::string&) override {}
    void HandleUserChanged(const oxbeam1::UID& uid) override { ++changed[uid.String()]; }
    void HandleKeyfamilyChanged(const oxbeam1::UID&) override {}
    void Shutdown() override {}
    std::map<std::string, int> changed;
  };
  std::shared_ptr<Router> router_ = std::make_shared<Router>();
  // Declared after router_ because its setup refers to that member; members are built in
  // declaration order and destroyed in reverse, so the router outlives the context.
  testing::APITestContext t_{[this] {
    Makers().NewLinkCache = &NewContextLinkCache;
    Makers().NewNotifyRouter = [this](GlobalContext&) { return router_; };
  }};
};

TEST_F(LoadUserTest, ArgumentChecks) {
  // Succeeds with an empty UID, which is how the "bob" case reaches the "No resolution" error. The
  // other two cases fail before the resolver is asked.
  LoaderHooks().resolve = [](GlobalContext&, const base::Context&, const std::string&) {
    return base::Result<ResolvedUser>(ResolvedUser());
  };
  struct Case {
    std::string name;
    LoadUserRequest req;
    std::string err;
  };
  LoadUserRequest none;
  LoadUserRequest self_and_name;
  self_and_name.self = true;
  self_and_name.Name = "alice";
  LoadUserRequest unresolved;
  unresolved.Name = "bob";
  const std::vector<Case> cases = {
      {"nothing", none, "no username given to LoadUser"},
      {"self and name", self_and_name, "If loading self, can't provide a username"},
      {"no resolution", unresolved, "No resolution for name=bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [user, err] = LoadUser(t_.g(), c.req);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(err.Message(), c.err);
  }
  // With no UID and no configured username, a self load has nothing to go by and fails before any
  // request is sent.
  LoadUserRequest self;
  self.self = true;
  auto [user, err] = LoadUser(t_.g(), self);
  EXPECT_TRUE(base::isType<SelfNotFoundError>(err));
  EXPECT_EQ(t_.server().Count("user/lookup"), 0u);
}

TEST_F(LoadUserTest, LoadsChecksAndStores) {
  // The database starts empty, so this load fetches the record and the chain and stores both; the
  // later steps of the test build on that.
  auto [user, err] = LoadUser(t_.g(), ByUID());
  ASSERT_FALSE(err) << err.Message();
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->GetName(), "alice");
  EXPECT_EQ(user->sigChainMem->Len(), 3);
  ASSERT_NE(user->IDTable(), nullptr);
  EXPECT_EQ(user->IDTable()->Len(), 3);
  EXPECT_FALSE(user->dirty);
  EXPECT_EQ(t_.server().Count("user/lookup"), 1u);

  // Stored and current: the record comes from the database.
  auto [again, again_err] = LoadUser(t_.g(), ByUID());
  ASSERT_FALSE(again_err) << again_err.Message();
  EXPECT_EQ(t_.server().Count("user/lookup"), 1u);
  // The chain comes from the database as well: its tail still matches the leaf, so no second
  // "sig/get" is sent.
  EXPECT_EQ(t_.server().Count("sig/get"), 1u);

  // A newer id version in the leaf makes the stored record stale.
  id_version_ = 5;
  // Leaf and server reply both move to 5 while the stored record still says 4, hence the second
  // lookup.
  auto [stale, stale_err] = LoadUser(t_.g(), ByUID());
  ASSERT_FALSE(stale_err) << stale_err.Message();
  EXPECT_EQ(t_.server().Count("user/lookup"), 2u);

  // Aborted when the chain did not change.
  LoadUserRequest abort = ByUID();
  abort.AbortIfSigchainUnchanged = true;
  // Null without an error tells an aborted load apart from a failed one.
  auto [none, none_err] = LoadUser(t_.g(), abort);
  EXPECT_FALSE(none_err);
  EXPECT_EQ(none, nullptr);
}

TEST_F(LoadUserTest, UserWithoutActiveKey) {
  auto [user, err] = LoadUser(t_.g(), ByUID(false));
  // The user comes back beside the error, so a caller can still inspect it.
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(base::isType<NoKeyError>(err));

  LoadUserRequest optional = ByUID(false);
  optional.public_key_optional = true;
  auto [ok_user, ok_err] = LoadUser(t_.g(), optional);
  EXPECT_NE(ok_user, nullptr);
  EXPECT_FALSE(ok_err) << ok_err.Message();
}

TEST_F(LoadUserTest, LeafForAnotherUserIsRefused) {
  LoadUserRequest req = ByUID();
  // The UID still fits and only the username differs, which is enough for the match to fail.
  req.MerkleLeaf->username = "mallory";
  auto [user, err] = LoadUser(t_.g(), req);
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(err);
  // A null chain shows that the load stopped at the match, before LoadSigChains.
  EXPECT_EQ(user->sigChainMem, nullptr);
}

// The steps share one database and run in order, and notices is a running total: 0 after the first
// fetch, 0 after the cached load, 1 once the stored record is stale.
TEST_F(LoadUserTest, OnlyAFetchedOrChangedUserIsAnnounced) {
  t_.g().SetService();
  struct Step {
    std::string what;
    int64_t id_version;
    int notices;  // for the user, after the step
  };
  const Step steps[] = {
      {"not stored: fetched, but nothing known changed", 4, 0},
      {"stored and current", 4, 0},
      {"stored but stale", 5, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    id_version_ = step.id_version;
    auto [user, err] = LoadUser(t_.g(), ByUID());
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(router_->changed[uid_.String()], step.notices);
  }
  // One lookup for the first step and one for the stale step; the middle step sent none.
  EXPECT_EQ(t_.server().Count("user/lookup"), 2u);
}

TEST_F(LoadUserTest, TheUserKeepsItsLoadsTaggedContext) {
  // Kept outside the block so that loaded is released at its end; the reset further down then
  // drops the test's last reference to the original user.
  std::shared_ptr<UserStandard> user;
  {
    auto [loaded, err] = LoadUser(t_.g(), ByUID());
    ASSERT_FALSE(err) << err.Message();
    user = loaded;
  }
  ASSERT_NE(user->GStrict(), nullptr);
  EXPECT_NE(user->GStrict(), &t_.g()) << "a copy of its own";
  const std::string tags = logger::TagSuffix(user->G().GetNetContext());
  EXPECT_NE(tags.find("LU="), std::string::npos) << tags;

  // Plain lines through the user's context carry the load's tag, also from a
  // partial copy that outlives the user.
  std::shared_ptr<UserStandard> copy = user->PartialCopy();
  user.reset();
  // Works only if the copy shares ownership of the load's context, since the original user has
  // been let go by now.
  copy->G().GetLog()->Debug("after the load");
  const std::vector<std::string> lines = t_.log().texts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after the load" + tags);
  EXPECT_EQ(t_.AllLogText().find("LoadUser called from:"), std::string::npos);

  t_.g().GetVDebugLog().Configure("dump-site-load-user");
  auto [again, err] = LoadUser(t_.g(), ByUID());
  ASSERT_FALSE(err) << err.Message();
  // The newline and tab after the colon show that at least one stack line follows the heading.
  EXPECT_NE(t_.AllLogText().find("LoadUser called from:\n\t"), std::string::npos);
}

}  // namespace
}  // namespace libob
