/*
 * Checks that the registry built for u2 gives one consistent identity: the session, the signing
 * key and the write access to team:core all belong to that user.
 */
#include "libtarn/testing/local_config.h"

#include <gtest/gtest.h>

#include "libtarn/crypto/crypto.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn::testing {
namespace {

TEST(LocalConfigTest, RunsOnTheFakeService) {
  std::shared_ptr<ConfigLocal> config = MakeLocalConfig("u2");
  const base::Context ctx = base::Context::Background();
  base::Result<SessionInfo> session = config->VEVUV()->GetCurrentSession(ctx);
  ASSERT_TRUE(session.ok());
  EXPECT_EQ(session->Name.String(), "u2");
  EXPECT_EQ(session->VerifyingKey.KID(), MakeLocalUserVerifyingKeyOrBust("u2").KID());
  const std::vector<uint8_t> data{1};
  // A signature names the key that made it, which ties Crypto to the very key the session reports.
  EXPECT_EQ(config->Crypto()->Sign(ctx, data)->VerifyingKey.KID(), session->VerifyingKey.KID());
  base::Result<ResolvedAssertion> core = config->VEVUV()->Resolve(ctx, "team:core");
  ASSERT_TRUE(core.ok());
  EXPECT_TRUE(*config->VEVUV()->IsTeamWriter(ctx, core->id.AsTeamOrBust(), session->UID, session->VerifyingKey));
}

}  // namespace
}  // namespace libtarn::testing
