/*
 * Runs the factory in both of its modes. With a local user it looks through the service it gets,
 * at sessions, teams, favorites and keys, to prove that the right user was picked. Without one it
 * uses environments whose socket fails, and checks that their error comes back unchanged.
 */
#include "libtarn/servicecn/oxbeam_service_cn.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "libtarn/config/context.h"
#include "libtarn/config/init_params.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/service/oxbeam_service.h"
#include "libtarn/testing/local_config.h"

namespace libtarn {
namespace {

// The environment has no service to reach, so a local-user test that strayed to the socket would
// fail. Make passes no logger, which the factory has to accept.
class FactoryTest : public ::testing::Test {
 protected:
  base::Result<std::shared_ptr<OxbeamService>> Make(std::string user, std::string storage) {
    InitParams params;
    params.LocalUser = std::move(user);
    params.LocalFavoriteStorage = std::move(storage);
    return factory_.NewOxbeamService(*config_, params, env_, nullptr);
  }

  std::shared_ptr<ConfigLocal> config_ = NewConfigLocal(InitMode::Default, nullptr, "");
  testing::NoServiceEnvironment env_;
  oxbeamDaemon factory_;
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(FactoryTest, LocalUserNames) {
  // The capital checks that the name is normalized before it is looked up.
  base::Result<std::shared_ptr<OxbeamService>> svc = Make("U1", "memory");
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->CurrentSession(ctx_, 0)->Name.String(), "u1");

  svc = Make("u10", "memory");
  ASSERT_TRUE(svc.ok());
  // The last user guards the order of the list: sorted as text, u10 would come right after u1 and
  // get another user's UID.
  EXPECT_EQ((*svc)->CurrentSession(ctx_, 0)->UID, oxbeam1::MakeTestUID(10));

  EXPECT_EQ(Make("nobody", "memory").error().Message(),
            "user nobody not in list [u1 u2 u3 u4 u5 u6 u7 u8 u9 u10]");
}

TEST_F(FactoryTest, FavoriteStorage) {
  // In turn: wrong case, a prefix with no path, a path with no prefix, and nothing. The user is
  // valid, so the storage alone causes the error.
  for (const char* bad : {"Memory", "dir:", "/x", ""}) {
    EXPECT_EQ(Make("u1", bad).error().Message(),
              "Can't user localuser without LocalFavoriteStorage being 'memory' or 'dir:/path/to/dir'")
        << bad;
  }
  // The process ID keeps test runs at the same time apart, and the removal clears what an earlier
  // run with the same ID left.
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("factory-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  base::Result<std::shared_ptr<OxbeamService>> svc = Make("u1", "dir:" + dir.string());
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_TRUE(std::filesystem::exists(dir / "tarn_favs"));
  (*svc)->Shutdown();
  // Comes after Shutdown, so that the folder is not deleted under a running service.
  std::filesystem::remove_all(dir);
}

TEST_F(FactoryTest, TeamsAndAssertions) {
  base::Result<std::shared_ptr<OxbeamService>> svc = Make("u9", "memory");
  ASSERT_TRUE(svc.ok());
  struct Case {
    std::string assertion;
    std::string name;
  } cases[] = {
      {"team:tarn", "tarn"}, {"team:core", "core"}, {"team:dokan", "dokan"},
      {localUserAssertions()[0], "u1"}, {localUserAssertions()[4], "u5"}, {localUserAssertions()[9], "u10"},
  };
  for (const Case& c : cases) {
    base::Result<ResolvedAssertion> got = (*svc)->Resolve(ctx_, c.assertion);
    // Stops the test here, since the next line reads through the result.
    ASSERT_TRUE(got.ok()) << c.assertion << ": " << got.error().Message();
    EXPECT_EQ(got->name.String(), c.name);
  }
  base::Result<ResolvedAssertion> dokan = (*svc)->Resolve(ctx_, "team:dokan");
  base::Result<TeamInfo> team = (*svc)->LoadTeamPlusKeys(ctx_, dokan->id.AsTeamOrBust(), 0, {}, {});
  ASSERT_TRUE(team.ok());
  EXPECT_TRUE(team->Writers.empty());
  EXPECT_EQ(team->Readers.size(), 2u);
  // u9 writes to tarn, reads core and dokan: three team favorites.
  EXPECT_EQ((*svc)->FavoriteList(ctx_, 0)->size(), 3u);
}

TEST_F(FactoryTest, WithoutALocalUserTheSocketComesFirst) {
  // The storage is valid but plays no part without a local user; the environment's error is what
  // returns.
  EXPECT_EQ(Make("", "memory").error().Message(), "no local service in tests");
}

// A socket configured but nobody answering on it: start-up ends with the
// dial's error, and no client of the service is made.
class UnansweredSocket : public testing::NoServiceEnvironment {
 public:
  base::Error ConfigureSocketInfo() override { return {}; }
  ServiceSocket GetSocket(bool clearError) override {
    // An expectation inside the fake still counts against the running test, so passing false would
    // fail it.
    EXPECT_TRUE(clearError) << "a failed dial is not kept";
    ++dials;
    ServiceSocket s;
    s.err = base::NewError("cannot reach the local service at \\\\.\\pipe\\svc: The system cannot find the file specified.");
    return s;
  }
  int dials = 0;
};

TEST_F(FactoryTest, WithoutALocalUserAServiceThatDoesNotAnswerEndsStartUp) {
  UnansweredSocket env;
  InitParams params;
  base::Result<std::shared_ptr<OxbeamService>> svc = factory_.NewOxbeamService(*config_, params, env, nullptr);
  ASSERT_FALSE(svc.ok());
  EXPECT_EQ(svc.error().Message(),
            "cannot reach the local service at \\\\.\\pipe\\svc: The system cannot find the file specified.");
  // One dial means the factory returned at the socket's error, before a client could ask for the
  // socket again.
  EXPECT_EQ(env.dials, 1) << "no client is made to dial again";
}

TEST_F(FactoryTest, CryptoOfTheLocalUser) {
  InitParams params;
  params.LocalUser = "U2";
  base::Result<std::shared_ptr<Crypto>> crypto = factory_.NewCrypto(*config_, params, env_, nullptr);
  ASSERT_TRUE(crypto.ok());
  const std::vector<uint8_t> data{7};
  // What is signed does not matter: the key ID in the signature shows whose key was used, and it
  // must be that of "u2" although the params say "U2".
  EXPECT_EQ((*crypto)->Sign(ctx_, data)->VerifyingKey.KID(), MakeLocalUserVerifyingKeyOrBust("u2").KID());
}

}  // namespace
}  // namespace libtarn
