#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/apiengine/testing/api_server.h"
#include "libob/services/proof_context.h"

namespace libob {
namespace {

// Proof checks reach the API server through the global context as their
// proof services, with its client, settings and log.
TEST(ProofServicesTest, ServiceCallsGoThroughTheContextsAPIClient) {
  testing::APITestContext t;
  t.server().Reply("user/lookup", testing::FakeAPIServer::OK(R"("them":[7])"));
  const ProofContext& ctx = t.g();
  base::Result<jsonw::Wrapper> body = ProofAPIGet(ctx, "user/lookup", HTTPArgs{{"username", S("al")}}, 0);
  ASSERT_TRUE(body.ok()) << body.error().Message();
  EXPECT_EQ(*body->AtKey("them").AtIndex(0).GetInt64(), 7);
  std::vector<testing::APICall> calls = t.server().Calls("user/lookup");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args.at("username"), "al");

  t.server().Reply("user/lookup", testing::FakeAPIServer::Status(205, "NOT_FOUND"));
  EXPECT_FALSE(ProofAPIGet(ctx, "user/lookup", HTTPArgs{}, 0).ok());
  EXPECT_EQ(ctx.GetServerURI(), t.g().GetServerURI());
  EXPECT_EQ(ctx.GetLog(), t.g().GetLog());
}

}  // namespace
}  // namespace libob
