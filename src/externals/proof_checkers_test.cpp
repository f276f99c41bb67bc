#include "externals/proof_checkers.h"

#include <gtest/gtest.h>

#include "codec/base64.h"
#include "externals/registry.h"
#include "externals/services.h"
#include "pvl/check.h"
#include "pvl/program.h"
#include "pvl/testing/fakes.h"

namespace externals {
namespace {

using oxbeam1::ProofStatus;

class Link : public libob::ProofLink {
 public:
  Link(std::string key, std::string display) : key_(std::move(key)), display_(std::move(display)) {}
  std::string TableKey() const override { return key_; }
  std::string ToDisplayString() const override { return display_; }
  std::string GetArmoredSig() const override { return codec::Base64Encode(base::AsBytes(std::string_view("body"))); }
  std::string GetUsername() const override { return "alice"; }
  std::string GetRemoteUsername() const override { return "alice"; }
  std::string GetHostname() const override { return "alice.test"; }
  std::string GetProtocol() const override { return "https"; }

 private:
  std::string key_, display_;
};

TEST(ProofCheckersTest, MakerErrors) {
  // A registry whose one service has no checker of its own.
  struct Unchecked : TwitterServiceType {
    std::shared_ptr<libob::ProofChecker> MakeProofChecker(std::shared_ptr<const libob::ProofLink>) const override {
      return nullptr;
    }
  };
  externalServicesCollection unchecked;
  unchecked.Register(std::make_shared<Unchecked>());
  const struct Case {
    const libob::ExternalServicesCollector* esc;
    std::string key, want;
  } cases[] = {
      {nullptr, "twitter", "No proof services configured"},
      {&ExternalServices(), "nosuch", "No proof service for type: nosuch"},
      {&unchecked, "twitter", "No proof checker for type: twitter"},
  };
  for (const Case& c : cases) {
    base::Result<std::shared_ptr<libob::ProofChecker>> r =
        MakeProofChecker(c.esc, std::make_shared<Link>(c.key, "x"));
    ASSERT_FALSE(r.ok());
    const auto* err = base::errorAs<libob::ProofError>(r.error());
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->GetProofStatus(), ProofStatus::UNKNOWN_TYPE);
    EXPECT_EQ(err->GetDesc(), c.want);
  }
  for (const char* key : {"twitter", "github", "reddit", "hackernews", "facebook", "dns", "web"}) {
    EXPECT_TRUE(MakeProofChecker(&ExternalServices(), std::make_shared<Link>(key, "x")).ok()) << key;
  }
}

TEST(ProofCheckersTest, PassiveModeAndTor) {
  pvl::testing::FakeProofContext ctx;
  pvl::testing::FakeScraper scraper;
  pvl::CheckEnv env;
  env.scraper = &scraper;
  const pvl::PvlUnparsed program{"hash", R"({"pvl_version":1,"revision":1,"services":{
      "dns":[[{"fill":{"with":"x","into":"y"}}]],
      "generic_web_site":[[{"fetch":{"kind":"string","from":"hint_url","into":"b"}}]],
      "twitter":[[{"fetch":{"kind":"string","from":"hint_url","into":"b"}}]]}})"};
  for (const char* key : {"dns", "web"}) {
    auto checker = MakeProofChecker(&ExternalServices(), std::make_shared<Link>(key, "https://alice.test")).value();
    base::Error err = checker->CheckStatus(ctx, env, "https://alice.test/p", libob::ProofCheckerMode::kPassive, program);
    const auto* perr = base::errorAs<libob::ProofError>(err);
    ASSERT_NE(perr, nullptr);
    EXPECT_EQ(perr->GetProofStatus(), ProofStatus::UNCHECKED);
    EXPECT_EQ(perr->GetDesc(), "Proof unchecked due to privacy concerns");
  }
  EXPECT_TRUE(scraper.calls.empty());
  EXPECT_NE(ctx.Lines().find("Web check skipped since proof checking was not in active mode (https://alice.test/p)"),
            std::string::npos);

  // A Twitter check runs in passive mode, and a web one in active mode.
  scraper.pages["https://alice.test/p"] = {200, "page"};
  for (const char* key : {"twitter", "web"}) {
    auto checker = MakeProofChecker(&ExternalServices(), std::make_shared<Link>(key, "x")).value();
    const auto mode = std::string(key) == "web" ? libob::ProofCheckerMode::kActive : libob::ProofCheckerMode::kPassive;
    EXPECT_FALSE(checker->CheckStatus(ctx, env, "https://alice.test/p", mode, program)) << key;
  }
  EXPECT_EQ(scraper.calls.size(), 2u);

  struct Case {
    std::string key, display;
    std::string tor;  // empty: none
  };
  const Case cases[] = {
      {"web", "https://example.com", ""},
      {"web", "http://example.com", "HTTP proofs aren't reliable over Tor"},
      {"web", "http://a b", "HTTP proofs aren't reliable over Tor"},
      {"dns", "example.com", "DNS proofs aren't reliable over Tor"},
      {"twitter", "alice", ""},
  };
  for (const Case& c : cases) {
    auto checker = MakeProofChecker(&ExternalServices(), std::make_shared<Link>(c.key, c.display)).value();
    base::Error tor = checker->GetTorError();
    if (c.tor.empty()) {
      EXPECT_FALSE(tor) << c.display;
    } else {
      const auto* perr = base::errorAs<libob::ProofError>(tor);
      ASSERT_NE(perr, nullptr);
      EXPECT_EQ(perr->GetProofStatus(), ProofStatus::TOR_SKIPPED);
      EXPECT_EQ(perr->GetDesc(), c.tor);
    }
  }
}

}  // namespace
}  // namespace externals
