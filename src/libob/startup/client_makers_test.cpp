#include "libob/startup/client_makers.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/upak/cached_upak_loader.h"

namespace libob {
namespace {

// A started client library loads users, with all their keys, and has keyrings.
TEST(ClientMakersTest, AStartedContextHasUserLoadingAndKeyrings) {
  testing::APITestContext t(InstallClientMakers);
  EXPECT_TRUE(Makers().LoadUser);
  EXPECT_TRUE(Makers().NewPerUserKeyring);
  ASSERT_FALSE(t.g().ConfigureKeyring());
  EXPECT_NE(t.g().GetKeyrings(), nullptr);
  // The caching loader has replaced the uncached one of Init.
  EXPECT_NE(dynamic_cast<CachedUPAKLoader*>(t.g().GetUPAKLoader().get()), nullptr);
  EXPECT_NE(t.AllLogText().find("made a new cached UPAK loader (timeout=10m0s)"), std::string::npos);
}

TEST(ClientMakersTest, FilledSlotsStay) {
  bool ours = false;
  testing::APITestContext t([&] {
    Makers().NewKeyrings = [&ours](GlobalContext&) -> std::shared_ptr<Keyrings> {
      ours = true;
      return nullptr;
    };
    InstallClientMakers();
    InstallClientMakers();
  });
  ASSERT_FALSE(t.g().ConfigureKeyring());
  EXPECT_TRUE(ours);
  EXPECT_TRUE(Makers().NewUPAKLoader);
}

}  // namespace
}  // namespace libob
