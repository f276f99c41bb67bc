#include "libob/loaduser/load_user.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/key_errors.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::BuildLink;
using testing::BuiltLink;
using testing::LinkSpec;

class LoadUserTest : public ::testing::Test {
 protected:
  LoadUserTest() {
    EXPECT_GE(sodium_init(), 0);
    links_ = testing::BuildChain(signer_, 3);
    const std::string sigs = testing::SigsMembers(links_);
    t_.server().Handle("sig/get", [sigs](const testing::APICall&) { return testing::FakeAPIServer::OK(sigs); });
    t_.server().Handle("user/lookup", [this](const testing::APICall&) {
      return testing::FakeAPIServer::OK("\"them\":" + Them(id_version_));
    });
    saved_ = LoaderHooks();
  }
  ~LoadUserTest() override { LoaderHooks() = saved_; }

  std::string Them(int64_t id_version) const {
    return R"({"id":")" + uid_.String() + R"(","basics":{"username":"alice","id_version":)" +
           std::to_string(id_version) + R"(},"public_keys":{"all_bundles":[")" + signer_.GetKID().String() + R"("]}})";
  }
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
  testing::APITestContext t_{[] { InstallLinkCacheMaker(); }};
};

TEST_F(LoadUserTest, ArgumentChecks) {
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
  LoadUserRequest self;
  self.self = true;
  auto [user, err] = LoadUser(t_.g(), self);
  EXPECT_TRUE(base::isType<SelfNotFoundError>(err));
  EXPECT_EQ(t_.server().Count("user/lookup"), 0u);
}

TEST_F(LoadUserTest, LoadsChecksAndStores) {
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
  EXPECT_EQ(t_.server().Count("sig/get"), 1u);

  // A newer id version in the leaf makes the stored record stale.
  id_version_ = 5;
  auto [stale, stale_err] = LoadUser(t_.g(), ByUID());
  ASSERT_FALSE(stale_err) << stale_err.Message();
  EXPECT_EQ(t_.server().Count("user/lookup"), 2u);

  // Aborted when the chain did not change.
  LoadUserRequest abort = ByUID();
  abort.AbortIfSigchainUnchanged = true;
  auto [none, none_err] = LoadUser(t_.g(), abort);
  EXPECT_FALSE(none_err);
  EXPECT_EQ(none, nullptr);
}

TEST_F(LoadUserTest, UserWithoutActiveKey) {
  auto [user, err] = LoadUser(t_.g(), ByUID(false));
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
  req.MerkleLeaf->username = "mallory";
  auto [user, err] = LoadUser(t_.g(), req);
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(err);
  EXPECT_EQ(user->sigChainMem, nullptr);
}

}  // namespace
}  // namespace libob
