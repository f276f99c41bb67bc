/*
 * Calls the API role of a global proof context against a fake server, then compares settings with
 * those of the global context. It covers a good reply, a refused one, and the arguments that
 * arrive at the server.
 */
#include "libob/identify/global_proof_context.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/apiengine/testing/api_server.h"

namespace libob {
namespace {

TEST(GlobalProofContextTest, ServiceCallsGoThroughTheContextsAPIClient) {
  testing::APITestContext t;
  t.server().Reply("user/lookup", testing::FakeAPIServer::OK(R"("them":[7])"));
  std::unique_ptr<ProofContext> ctx = NewGlobalProofContext(t.g());
  base::Result<jsonw::Wrapper> body =
      ctx->GetAPI().Get(base::Context::Background(), "user/lookup", HTTPArgs{{"username", S("al")}}, 0);
  ASSERT_TRUE(body.ok()) << body.error().Message();
  EXPECT_EQ(*body->AtKey("them").AtIndex(0).GetInt64(), 7);
  std::vector<testing::APICall> calls = t.server().Calls("user/lookup");
  ASSERT_EQ(calls.size(), 1u);
  // Shows that the arguments were passed on, not just the endpoint.
  EXPECT_EQ(calls[0].args.at("username"), "al");

  // A refusal in the server's status must surface as an error, not as a body.
  t.server().Reply("user/lookup", testing::FakeAPIServer::Status(205, "NOT_FOUND"));
  EXPECT_FALSE(ctx->GetAPI().Get(base::Context::Background(), "user/lookup", HTTPArgs{}, 0).ok());
  EXPECT_EQ(ctx->GetServerURI(), t.g().GetServerURI());
  // Compares pointers, so it must be the very same logger.
  EXPECT_EQ(ctx->GetLog(), t.g().GetLog());
}

}  // namespace
}  // namespace libob
