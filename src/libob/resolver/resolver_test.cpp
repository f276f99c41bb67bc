/*
 * Drives ResolverImpl with a fake API server, fake loaders and a real local database layer, and
 * checks which source answered each lookup. The main tool is the trace in the resolver's debug
 * line: u for the user-ID shortcut, m for memory, d for disk, l for a loader, s for the server and
 * p for the disk write after it. Request counts and the Stats counters confirm the same path from
 * the outside. The fixture's resolver has its memory cache enabled; tests that need a cold or
 * missing cache replace it.
 */
#include "libob/resolver/resolver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libob/apiengine/testing/api_context.h"
#include "libob/assertion/testing/fake_assertion_context.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"

namespace libob {
namespace {

using base::kHour;
using base::kMinute;
using testing::FakeAPIServer;

const oxbeam1::UID kAlice = oxbeam1::MakeTestUID(1);

// An answer with exactly one match; the failure test sends lists of none and of two instead.
std::string OneUser(const oxbeam1::UID& uid, std::string_view name) {
  return FakeAPIServer::OK(base::Format(R"("them":[{"id":%q,"basics":{"username":%q}}])", uid.String(), name));
}

// Knows no services. The assertion context maker in the fixture ignores the collector it is given.
class NoServices : public ExternalServicesCollector {
 public:
  std::shared_ptr<const ServiceType> GetServiceType(std::string_view) const override { return nullptr; }
  std::vector<std::string> ListProofCheckers(std::string_view) const override { return {}; }
};

// Knows alice and the team acme.eng.
struct FakeLoaders {
  base::Result<NormalizedUsername> LookupUsername(const base::Context&, const oxbeam1::UID& uid) {
    // Counted before the check, so lookups of unknown users count too.
    ++calls;
    if (uid != kAlice) return base::NewError("unknown user");
    return NewNormalizedUsername("alice");
  }
  base::Result<oxbeam1::TeamName> MapIDToName(const base::Context&, const oxbeam1::TeamID& id) {
    if (id != oxbeam1::MakeTestTeamID(7)) return base::NewError("null team loader");
    oxbeam1::TeamName name;
    name.Parts = {"acme", "eng"};
    return name;
  }
  int calls = 0;
};

class ResolverTest : public ::testing::Test {
 protected:
  ResolverTest() {
    // Set before any lookup, since the resolver makes an assertion context for each input it
    // parses.
    Makers().MakeAssertionContext = [](ExternalServicesCollector&) {
      return std::make_shared<testing::FakeAssertionContext>();
    };
    g().SetServices(std::make_shared<NoServices>());
    r_ = NewResolver();
    r_->EnableCaching();
  }

  std::unique_ptr<ResolverImpl> NewResolver() {
    auto r = std::make_unique<ResolverImpl>(g());
    // The function captures the fixture, so the loader's call count survives when a test replaces
    // the resolver.
    r->LookupUsername = [this](const base::Context& ctx, const oxbeam1::UID& uid) {
      return loaders_.LookupUsername(ctx, uid);
    };
    r->MapIDToName = [this](const base::Context& ctx, const oxbeam1::TeamID& id) {
      return loaders_.MapIDToName(ctx, id);
    };
    return r;
  }

  GlobalContext& g() { return t_.g(); }
  FakeAPIServer& server() { return t_.server(); }
  size_t Lookups() { return server().Count("user/lookup"); }
  // The trace letters of the last lookup, from its debug line.
  std::string LastTrace() {
    const std::string text = t_.AllLogText();
    // The search runs from the end, so earlier lookups in the log do not matter. The marker is 7
    // characters long: with the marker at 100 and the bracket at 109, the text starts at 107 and
    // is 2 long, as in "sp".
    const size_t at = text.rfind("[trace:");
    if (at == std::string::npos) return "";
    return text.substr(at + 7, text.find(']', at) - at - 7);
  }

  // Members are destroyed in reverse order, so the resolver goes first, while the context and the
  // loaders it refers to still exist.
  testing::APITestContext t_;
  FakeLoaders loaders_;
  std::unique_ptr<ResolverImpl> r_;
};

TEST_F(ResolverTest, AUserIDResolvesAtOnceUnlessTheNameIsNeeded) {
  const std::string assertion = kAlice.String() + "@uid";
  ResolveResult res = r_->Resolve(assertion);
  ASSERT_FALSE(res.err) << res.err.Message();
  EXPECT_EQ(res.GetUID(), kAlice);
  EXPECT_EQ(res.GetUsername(), "");
  EXPECT_EQ(LastTrace(), "u");
  // The shortcut returns before the memory cache is asked, so no counter moves.
  EXPECT_TRUE(r_->Stats.Eq(0, 0, 0, 0, 0));
  EXPECT_EQ(loaders_.calls, 0);

  // Needing the name closes the shortcut. The first such call gets the name from the loader, and
  // the second finds it in memory, so the loader is called once.
  res = r_->ResolveFullExpressionNeedUsername(base::Context::Background(), assertion);
  ASSERT_FALSE(res.err) << res.err.Message();
  EXPECT_EQ(res.GetUsername(), "alice");
  EXPECT_TRUE(res.queriedByUID);
  EXPECT_FALSE(res.mutable_);
  EXPECT_EQ(LastTrace(), "l");
  res = r_->ResolveFullExpressionNeedUsername(base::Context::Background(), assertion);
  EXPECT_EQ(res.GetUsername(), "alice");
  EXPECT_EQ(LastTrace(), "m");
  EXPECT_EQ(loaders_.calls, 1);
  EXPECT_EQ(Lookups(), 0u);
}

TEST_F(ResolverTest, AUserNameFromTheServerIsCachedInMemoryAndOnDisk) {
  server().Reply("user/lookup", OneUser(kAlice, "Alice"));
  ResolveResult res = r_->ResolveWithBody("alice");
  ASSERT_FALSE(res.err) << res.err.Message();
  EXPECT_EQ(res.GetUID(), kAlice);
  EXPECT_EQ(res.GetUsername(), "Alice");
  EXPECT_EQ(res.GetNormalizedUsername(), "alice");
  EXPECT_EQ(res.GetNormalizedQueriedUsername(), "alice");
  EXPECT_TRUE(res.WasOBAssertion());
  ASSERT_TRUE(res.GetBody().has_value());
  // The server answered and the result was then written to disk.
  EXPECT_EQ(LastTrace(), "sp");
  std::vector<testing::APICall> calls = server().Calls("user/lookup");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::map<std::string, std::string>{
                               {"username", "alice"}, {"multi", "1"}, {"fields", "basics,public_keys,pictures"}}));
  EXPECT_EQ(r_->Stats.diskPuts, 1);
  base::Result<std::optional<jsonw::Wrapper>> record = g().GetLocalDb()->Get(resolveDbKey("oxbeam:alice"));
  // The record is found under the atom's cache key, "oxbeam:alice", and holds nothing but the user
  // ID.
  ASSERT_TRUE(record.ok() && record->has_value());
  EXPECT_EQ((*record)->GetString().value_or(""), kAlice.String());

  // A hit from a cache carries no body.
  res = r_->ResolveWithBody("alice");
  EXPECT_EQ(LastTrace(), "m");
  EXPECT_FALSE(res.GetBody().has_value());

  // After a restart: first a disk hit without the name, then a memory hit
  // with the name taken from the assertion.
  r_ = NewResolver();
  r_->EnableCaching();
  res = r_->Resolve("alice");
  EXPECT_EQ(LastTrace(), "d");
  EXPECT_EQ(res.GetUID(), kAlice);
  EXPECT_EQ(res.GetUsername(), "");
  // One memory miss and one disk hit. The record has no name, so the username is empty until the
  // next lookup fills it from the assertion.
  EXPECT_TRUE(r_->Stats.EqWithDiskHits(1, 0, 0, 0, 0, 1))
      << r_->Stats.misses << " " << r_->Stats.hits << " " << r_->Stats.diskGetHits;
  res = r_->Resolve("alice");
  EXPECT_EQ(LastTrace(), "m");
  EXPECT_EQ(res.GetUsername(), "alice");
  EXPECT_TRUE(r_->Stats.EqWithDiskHits(1, 0, 0, 0, 1, 1));
  EXPECT_EQ(Lookups(), 1u);
}

TEST_F(ResolverTest, SocialAnswersLastTwentyMinutesAndUserNamesTwelveHours) {
  server().Reply("user/lookup", OneUser(kAlice, "alice"));
  struct Case {
    std::string assertion;
    base::Duration served_until;
    bool mutable_result;
    std::string then;  // the trace once the memory entry is too old
  };
  const Case cases[] = {{"alice@twitter", 20 * kMinute, true, "s"}, {"bob", 12 * kHour, false, "d"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assertion);
    // The function below refers to this loop variable, so no lookup may run after the loop body
    // ends.
    base::Time now = base::Time::FromUnix(1500000000);
    r_->NowFunc = [&now] { return now; };
    ResolveResult res = r_->Resolve(c.assertion);
    ASSERT_FALSE(res.err) << res.err.Message();
    EXPECT_EQ(res.mutable_, c.mutable_result);
    const size_t before = Lookups();
    now = now + c.served_until;
    // Exactly at the limit the entry is still served; one tick later it is not. The social name
    // then needs a new request, while the user name comes from its disk record.
    r_->Resolve(c.assertion);
    EXPECT_EQ(LastTrace(), "m");
    now = now + base::Duration(1);
    r_->Resolve(c.assertion);
    EXPECT_EQ(LastTrace(), c.then);
    EXPECT_EQ(Lookups(), before + (c.then == "s" ? 1 : 0));
  }
  // Each case lets its entry expire once: the social one under the short limit, the user name
  // under the long one.
  EXPECT_EQ(r_->Stats.mutableTimeouts, 1);
  EXPECT_EQ(r_->Stats.timeouts, 1);
  // Only the plain user name reaches the disk, once.
  EXPECT_EQ(r_->Stats.diskPuts, 1);
}

TEST_F(ResolverTest, FailedLookupsCarryTheirErrorAndAreNotCached) {
  struct Case {
    std::string reply;
    std::string message;
    int kind;  // of a ResolutionError; -1 for another error
  };
  const Case cases[] = {
      {FakeAPIServer::OK(R"("them":[])"), "In resolving 'carol': No resolution found", 1},
      {FakeAPIServer::OK(R"("them":[{"id":"x"},{"id":"y"}])"), "In resolving 'carol': Identify is ambiguous", 2},
      {FakeAPIServer::Status(216, "DELETED"), "user \"carol\" deleted", -1},
      {FakeAPIServer::Status(205, "NOT_FOUND"), "Not found", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    server().Reply("user/lookup", c.reply);
    const size_t before = Lookups();
    // The second round shows that the failure was not cached, as it sends a request of its own.
    for (int i = 0; i < 2; ++i) {
      ResolveResult res = r_->Resolve("carol");
      ASSERT_TRUE(res.err);
      EXPECT_EQ(res.err.Message(), c.message);
      if (c.kind >= 0) {
        ASSERT_TRUE(base::isType<ResolutionError>(res.err));
        EXPECT_EQ(base::errorAs<ResolutionError>(res.err)->Kind, c.kind);
      }
    }
    EXPECT_EQ(Lookups(), before + 2);
  }
  // The comma operator installs the reply before the lookup runs.
  EXPECT_TRUE(base::isType<DeletedError>(
      (server().Reply("user/lookup", FakeAPIServer::Status(216)), r_->Resolve("carol")).err));
  EXPECT_TRUE(base::isType<NotFoundError>(
      (server().Reply("user/lookup", FakeAPIServer::Status(205)), r_->Resolve("carol")).err));
  EXPECT_EQ(r_->Stats.diskPuts, 0);
}

TEST_F(ResolverTest, ExpressionsResolveTheirBestAtomAndRefuseOr) {
  server().Reply("user/lookup", OneUser(kAlice, "alice"));
  const base::Context ctx = base::Context::Background();
  ResolveResult res = r_->ResolveFullExpression(ctx, "alice@twitter+alice@hackernews");
  ASSERT_FALSE(res.err) << res.err.Message();
  std::vector<testing::APICall> calls = server().Calls("user/lookup");
  // Of the two atoms joined by "+", only the twitter one is sent.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args.count("twitter"), 1u);

  // A comma means OR, which the parser refuses. The request and cache counters stay where the
  // first expression left them, so the lookup never started.
  res = r_->ResolveFullExpression(ctx, "alice@twitter,bob");
  EXPECT_TRUE(res.err);
  EXPECT_EQ(Lookups(), 1u);
  EXPECT_EQ(r_->Stats.misses + r_->Stats.hits, 1);
}

TEST_F(ResolverTest, TeamsComeFromTheTeamLoaderWhenItKnowsThem) {
  // The atom names no user, so the user loader is passed by and the team loader answers before the
  // server is needed.
  ResolveResult res = r_->Resolve(oxbeam1::MakeTestTeamID(7).String() + "@tid");
  ASSERT_FALSE(res.err) << res.err.Message();
  EXPECT_EQ(LastTrace(), "l");
  EXPECT_EQ(res.GetTeamID(), oxbeam1::MakeTestTeamID(7));
  EXPECT_EQ(res.UserOrTeam().Name, "acme.eng");
  EXPECT_EQ(res.UserOrTeam().Id, oxbeam1::MakeTestTeamID(7).AsUserOrTeam());
  EXPECT_EQ(res.String(), base::Format("{uid: teamID:%s err:ok mutable:false}", oxbeam1::MakeTestTeamID(7)));
}

TEST_F(ResolverTest, WithoutAMemoryCacheEveryLookupGoesOn) {
  // This resolver never had EnableCaching called. Social answers do not go to disk either, so both
  // lookups reach the server, and the counters stay at zero because nothing is counted without a
  // cache.
  r_ = NewResolver();
  server().Reply("user/lookup", OneUser(kAlice, "alice@twitter"));
  r_->Resolve("alice@twitter");
  r_->Resolve("alice@twitter");
  EXPECT_EQ(Lookups(), 2u);
  EXPECT_TRUE(r_->Stats.Eq(0, 0, 0, 0, 0));
}

TEST_F(ResolverTest, ConcurrentLookupsOfOneNameSendOneRequest) {
  server().Reply("user/lookup", OneUser(kAlice, "alice"));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never moves.
  std::vector<ResolveResult> results(4);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([this, &results, i] { results[i] = r_->Resolve("alice"); });
  }
  for (std::thread& t : threads) t.join();
  for (const ResolveResult& res : results) EXPECT_EQ(res.GetUID(), kAlice);
  // The named lock lets one thread through to the server; the others wait and then find its answer
  // in memory.
  EXPECT_EQ(Lookups(), 1u);
}

}  // namespace
}  // namespace libob
