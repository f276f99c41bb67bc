/*
 * Tests the building of handles against FakeNameService, which stands in for the resolver,
 * identifier, session and name lookups and records what it was asked. The first tests follow typed
 * names through the strict, loose and preferred parses, then come stored handles, the rules of the
 * build itself, and resolving again. The last three look at timing: they use the fake's
 * rendezvous, latency and gate to hold lookups at chosen points and check that none runs on after
 * a build returns.
 */
#include "libtarn/tlfhandle/resolve.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "libtarn/errors/errors.h"
#include "libtarn/tlfhandle/testing/fake_name_service.h"
#include "protocol/oxbeam1/public_uid.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::FakeNameService;
using testing::LookupsOf;

const oxbeam1::UID kAlice = oxbeam1::MakeTestUID(1);
const oxbeam1::UID kBob = oxbeam1::MakeTestUID(2);
const oxbeam1::UID kCarol = oxbeam1::MakeTestUID(3);
const oxbeam1::TeamID kAcme = oxbeam1::MakeTestTeamID(7);

// Starts each test with alice logged in and alice, bob, carol and the team acme known. Bob and
// carol can also be found by their twitter assertions; nobody answers to dave@twitter or
// carol@hackernews, so these stay unresolved.
class ResolveTest : public ::testing::Test {
 protected:
  ResolveTest() {
    names.AddUser("alice", kAlice.AsUserOrTeam());
    names.AddUser("bob", kBob.AsUserOrTeam(), {"bob@twitter"});
    names.AddUser("carol", kCarol.AsUserOrTeam(), {"carol@twitter"});
    names.AddTeam("acme", kAcme);
    SessionAs("alice", kAlice);
  }
  // Runs while `names` still exists, so a lookup that is still busy is reported before the service
  // it uses is destroyed. The wait is limited to 30 seconds, so a stuck lookup fails the test
  // instead of hanging it.
  ~ResolveTest() override { EXPECT_TRUE(names.WaitIdle(base::kSecond * 30)) << "a lookup outlived its test"; }

  void SessionAs(const char* name, const oxbeam1::UID& uid) {
    SessionInfo s;
    s.Name = libob::NewNormalizedUsername(name);
    s.UID = uid;
    names.session = s;
  }
  // Goes through the strict parse, so a name that is not canonical gives an error and no handle.
  base::Result<TlfHandle> Parse(const std::string& name, tlf::Type type = tlf::Type::Private) {
    return ParseTlfHandle(ctx, LookupsOf(names), name, type);
  }

  FakeNameService names;
  const base::Context ctx = base::Context::Background();
  // ResolvesTo needs a codec to compare handles.
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
};

TEST_F(ResolveTest, CanonicalNamesParse) {
  struct Case {
    std::string name;
    tlf::Type type;
  };
  const Case cases[] = {{"alice", tlf::Type::Private},
                        {"alice,bob#carol", tlf::Type::Private},
                        {"alice,carol@hackernews", tlf::Type::Private},
                        {"alice (conflicted copy 2017-01-02)", tlf::Type::Private},
                        {"bob", tlf::Type::Public},
                        {"acme", tlf::Type::SingleTeam}};
  // Each name has to come back unchanged as the canonical name, which covers sorting, the reader
  // part and the extension suffix in one comparison.
  for (const Case& c : cases) {
    auto h = Parse(c.name, c.type);
    ASSERT_TRUE(h.ok()) << c.name << ": " << h.error().Message();
    EXPECT_EQ(h->GetCanonicalName(), c.name);
    EXPECT_EQ(h->Type(), c.type);
  }
  auto team = Parse("acme", tlf::Type::SingleTeam);
  EXPECT_EQ(team->FirstResolvedWriter(), kAcme.AsUserOrTeam());
  auto unresolved = Parse("alice,carol@hackernews");
  EXPECT_EQ(unresolved->UnresolvedWriters().size(), 1u) << "an unknown assertion stays unresolved";
  // Even the unresolved assertion counts as unchanged, because its text equals what was typed; so
  // the loose parse does not reach identifyHandle.
  EXPECT_TRUE(names.identifiedHandles.empty()) << "nothing renamed, nothing identified";
}

TEST_F(ResolveTest, NamesThatAreNotCanonical) {
  struct Case {
    std::string name;
    std::string toTry;
  };
  const Case cases[] = {
      {"bob,alice", "alice,bob"},              // sorted by the build
      {"alice#alice", "alice"},                // a writer is not also a reader
      {"alice,bob@twitter", "alice,bob"},      // the assertion is bob
      {"Alice", "alice"},                      // normalised before anything resolves
  };
  // The rows fail in different places. For alice,bob@twitter the loose parse itself reports the
  // renaming, while bob,alice passes it and fails on ParseTlfHandle's comparison.
  for (const Case& c : cases) {
    auto h = Parse(c.name);
    const auto* e = base::errorAs<TlfNameNotCanonical>(h.error());
    ASSERT_NE(e, nullptr) << c.name << ": " << h.error().Message();
    EXPECT_EQ(e->Name, c.name);
    EXPECT_EQ(e->NameToTry, c.toTry) << c.name;
    EXPECT_FALSE(h.has_value()) << c.name << ": ParseTlfHandle gives no handle with it";
  }

  // The loose parse hands back the identified handle with the name to try.
  names.identifiedHandles.clear();
  // Resolving bob@twitter to bob sets the change event, so this result holds a handle and an error
  // together.
  auto loose = parseTlfHandleLoose(ctx, LookupsOf(names), "alice,bob@twitter", tlf::Type::Private);
  ASSERT_TRUE(loose.has_value());
  EXPECT_TRUE(base::isType<TlfNameNotCanonical>(loose.error()));
  EXPECT_EQ(loose->GetCanonicalName(), "alice,bob");
  EXPECT_TRUE(loose->IsWriter(kBob.AsUserOrTeam()));
  EXPECT_EQ(names.identifiedHandles, std::vector<std::string>{"alice,bob"});
  // A failed identification replaces both: the caller sees this error instead of the name to try,
  // and gets no handle.
  names.identifyHandleErr = base::NewError("identify failed");
  auto failed = parseTlfHandleLoose(ctx, LookupsOf(names), "alice,bob@twitter", tlf::Type::Private);
  EXPECT_EQ(failed.error().Message(), "identify failed");
  EXPECT_FALSE(failed.has_value());

  // Both texts resolve to just what was typed, so the loose parse reports no change even though
  // the reader was merged away. Finding alice#alice not canonical is left to the strict parse.
  auto looseSame = parseTlfHandleLoose(ctx, LookupsOf(names), "alice#alice", tlf::Type::Private);
  ASSERT_TRUE(looseSame.ok());
  EXPECT_EQ(looseSame->GetCanonicalName(), "alice");
  EXPECT_TRUE(looseSame->resolvedReaders().empty());
}

TEST_F(ResolveTest, AccessAndSessions) {
  // Alice is logged in but is neither a writer nor a reader of this folder.
  auto h = Parse("bob,carol");
  EXPECT_EQ(h.error().Message(), "alice does not have read access to directory /oxbeam/private/bob,carol");
  EXPECT_TRUE(base::isType<ReadAccessError>(h.error()));
  // From here on nobody is logged in. Parsing a private name needs the session for its access
  // check, so even alice's own folder fails.
  names.session.reset();
  EXPECT_TRUE(base::isType<NoCurrentSessionError>(Parse("alice").error()));
  auto pub = Parse("bob,carol", tlf::Type::Public);
  EXPECT_TRUE(pub.ok()) << "a public folder needs no session: " << pub.error().Message();
  // The preferred format depends on the current user; without one, the canonical spelling is
  // accepted.
  auto preferredPub = ParseTlfHandlePreferred(ctx, LookupsOf(names), "bob,carol", tlf::Type::Public);
  EXPECT_TRUE(preferredPub.ok()) << preferredPub.error().Message();
}

TEST_F(ResolveTest, PreferredFormat) {
  // The preferred format puts the current user first, so bob's spelling is accepted while the
  // handle still carries the canonical name.
  SessionAs("bob", kBob);
  auto h = ParseTlfHandlePreferred(ctx, LookupsOf(names), "bob,alice", tlf::Type::Private);
  ASSERT_TRUE(h.ok()) << h.error().Message();
  EXPECT_EQ(h->GetCanonicalName(), "alice,bob");
  auto canonical = ParseTlfHandlePreferred(ctx, LookupsOf(names), "alice,bob", tlf::Type::Private);
  // The canonical spelling is the wrong one here, the reverse of what ParseTlfHandle asks for.
  const auto* e = base::errorAs<TlfNameNotCanonical>(canonical.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->NameToTry, "bob,alice");
  EXPECT_FALSE(canonical.has_value());
}

TEST_F(ResolveTest, ExtensionSuffixMustBeCanonical) {
  // Both extensions are valid but in the wrong order: a conflict comes before a finalized mark.
  // The names resolve, and the comparison of the suffix refuses the text.
  auto unsorted = Parse("alice (files before account reset 2017-01-03) (conflicted copy 2017-01-02)");
  const auto* e = base::errorAs<TlfNameNotCanonical>(unsorted.error());
  ASSERT_NE(e, nullptr) << unsorted.error().Message();
  EXPECT_EQ(e->NameToTry, "alice (conflicted copy 2017-01-02) (files before account reset 2017-01-03)");
  EXPECT_FALSE(unsorted.has_value());
  // This text and the next are malformed rather than badly ordered, so there is no name to try.
  EXPECT_EQ(Parse("alice (conflicted copy 2017-01-02 #1)").error().Message(), "Invalid TLF handle extension number");
  EXPECT_EQ(Parse("alice (bogus)").error().Message(), "Invalid TLF handle extension string");
}

TEST_F(ResolveTest, MakeTlfHandleFromStoredHandles) {
  // A public handle stores the public UID as its reader.
  tlf::Handle pub = *tlf::MakeHandle({kAlice.AsUserOrTeam()}, {oxbeam1::PublicUID().AsUserOrTeam()}, {}, {}, {});
  auto h = MakeTlfHandle(ctx, pub, names);
  ASSERT_TRUE(h.ok()) << h.error().Message();
  EXPECT_EQ(h->Type(), tlf::Type::Public);
  // MakeTlfHandle leaves that reader out of the built handle, yet the next check finds it in the
  // bare form, without which the round trip would fail.
  EXPECT_TRUE(h->resolvedReaders().empty());
  EXPECT_EQ(h->ToBareHandle()->Readers, tlf::UIDList({oxbeam1::PublicUID().AsUserOrTeam()}));

  tlf::Handle priv = *tlf::MakeHandle({kAlice.AsUserOrTeam()}, {kBob.AsUserOrTeam()},
                                      {}, {oxbeam1::SocialAssertion{"dave", "twitter"}}, {});
  auto ph = MakeTlfHandle(ctx, priv, names);
  ASSERT_TRUE(ph.ok()) << ph.error().Message();
  // The resolved reader comes before the unresolved one, and dave@twitter needed no lookup.
  EXPECT_EQ(ph->GetCanonicalName(), "alice#bob,dave@twitter");

  // A stored handle whose lists are out of order does not survive the round trip.
  tlf::Handle unsorted = priv;
  // Bob is listed before alice, while the build gives them back sorted by ID, 1 before 2.
  unsorted.Writers = tlf::UIDList({kBob.AsUserOrTeam(), kAlice.AsUserOrTeam()});
  // Bob is a writer now, and the build would drop him from the readers. Clearing them leaves the
  // order of the writers as the one difference.
  unsorted.Readers = {};
  auto mismatch = MakeTlfHandle(ctx, unsorted, names);
  // The start and a middle part are checked, since the rest of the message prints both handles in
  // full.
  EXPECT_EQ(mismatch.error().Message().rfind("newHandle=", 0), 0u) << mismatch.error().Message();
  EXPECT_NE(mismatch.error().Message().find("unexpectedly not equal to bareHandle="), std::string::npos);
  EXPECT_FALSE(mismatch.has_value());

  // Stored handles are looked up by ID, so the failure is keyed by bob's ID and not by his name.
  names.FailFor(kBob.String(), base::NewError("lookup failed"));
  EXPECT_EQ(MakeTlfHandle(ctx, priv, names).error().Message(), "lookup failed");
}

TEST_F(ResolveTest, BuildRules) {
  // Gives the build fixed pairs, so its rules are tested without a call to the name service.
  auto pair = [](const oxbeam1::UserOrTeamID& id, const char* name) {
    return resolvableNameUIDPair(nameIDPair{libob::NewNormalizedUsername(name), id});
  };
  EXPECT_EQ(makeTlfHandleHelper(ctx, tlf::Type::Public, {pair(kAlice.AsUserOrTeam(), "alice")},
                                {pair(kBob.AsUserOrTeam(), "bob")}, {})
                .error()
                .Message(),
            "public or team folder cannot have readers");
  EXPECT_EQ(makeTlfHandleHelper(ctx, tlf::Type::SingleTeam,
                                {pair(kAcme.AsUserOrTeam(), "acme"), pair(kAlice.AsUserOrTeam(), "alice")}, {}, {})
                .error()
                .Message(),
            "team folder cannot have more than one writer");
  // The pair itself is valid, but a team cannot write a private folder; the error names the folder
  // as it would have been called. The next check is the reverse, a user as the writer of a team
  // folder.
  auto kinds = makeTlfHandleHelper(ctx, tlf::Type::Private, {pair(kAcme.AsUserOrTeam(), "acme")}, {}, {});
  EXPECT_EQ(kinds.error().Message(), "acme doesn't exist");
  EXPECT_TRUE(base::isType<NoSuchNameError>(kinds.error()));
  EXPECT_EQ(makeTlfHandleHelper(ctx, tlf::Type::SingleTeam, {pair(kAlice.AsUserOrTeam(), "alice")}, {}, {})
                .error()
                .Message(),
            "alice doesn't exist");

  // Succeeds but delivers neither a pair nor an assertion, which deliver must turn into an error.
  // The word ghost in the message comes from String.
  class emptyUser : public resolvableUser {
   public:
    base::Result<resolvedUser> resolve(const base::Context&) override { return resolvedUser{}; }
    std::string String() const override { return "ghost"; }
  };
  EXPECT_EQ(makeTlfHandleHelper(ctx, tlf::Type::Private, {std::make_shared<emptyUser>()}, {}, {}).error().Message(),
            "Resolving ghost resulted in empty userInfo and empty socialAssertion");

  // Duplicates collapse; a reader who is a writer stays only a writer.
  auto h = makeTlfHandleHelper(
      ctx, tlf::Type::Private, {pair(kAlice.AsUserOrTeam(), "alice"), pair(kAlice.AsUserOrTeam(), "alice")},
      {pair(kAlice.AsUserOrTeam(), "alice"), resolvableSocialAssertion({"x", "twitter"}),
       resolvableSocialAssertion({"x", "twitter"})},
      {});
  ASSERT_TRUE(h.ok());
  // Alice was given three times and x@twitter twice; one writer and one unresolved reader are
  // left.
  EXPECT_EQ(h->GetCanonicalName(), "alice#x@twitter");
}

TEST_F(ResolveTest, AssertionRules) {
  // Resolves a single text directly, without a build, so the outcome is seen before any merging or
  // checking of kinds.
  auto one = [&](std::string text, identifier* ident) {
    return resolvableAssertion(names, ident, std::move(text), std::nullopt)->resolve(ctx);
  };
  EXPECT_EQ(one("_public", &names).error().Message(), "Invalid name _public");
  EXPECT_EQ(one("alice+bob@twitter", nullptr).error().Message(), "Can't resolve an AND assertion without an identifier");
  // Adds the compound text as one more assertion of alice, so that the fake's Resolve finds it as
  // a whole.
  names.AddUser("alice", kAlice.AsUserOrTeam(), {"alice+alice@twitter"});
  auto both = one("alice+alice@twitter", &names);
  ASSERT_TRUE(both.ok()) << both.error().Message();
  EXPECT_EQ(names.identified.back(), "alice+alice@twitter / You accessed a folder with alice+alice@twitter.");
  // Makes identification answer with another name than resolution, and the two have to agree.
  names.identifyAs["alice+alice@twitter"] = ResolvedAssertion{libob::NewNormalizedUsername("mallory"), kBob.AsUserOrTeam()};
  EXPECT_EQ(one("alice+alice@twitter", &names).error().Message(),
            "Resolved name alice doesn't match identified name mallory for assertion alice+alice@twitter");
  // Nobody is found, but the text has the form of a social assertion, so the outcome is a success
  // with the assertion filled.
  auto unknown = one("zed@twitter", &names);
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(unknown->assertion, (oxbeam1::SocialAssertion{"zed", "twitter"}));
  EXPECT_TRUE(base::isType<NoSuchUserError>(one("zed", &names).error())) << "a plain user that does not exist";
}

TEST_F(ResolveTest, ResolveAgain) {
  const std::vector<oxbeam1::SocialAssertion> uw = {{"bob", "twitter"}, {"carol", "twitter"}};
  const ResolvedUsers alice = {{kAlice.AsUserOrTeam(), libob::NewNormalizedUsername("alice")}};
  TlfHandle h(tlf::Type::Private, alice, {}, uw, {}, std::nullopt, std::nullopt,
              MakeCanonicalName(tlf::Type::Private, alice, {}, uw, {}, {}));
  // Both assertions can be resolved, but carol@twitter leads to carol and not to bob, so it is put
  // back as an assertion.
  auto forBob = ResolveAgainForUser(ctx, h, names, kBob);
  ASSERT_TRUE(forBob.ok()) << forBob.error().Message();
  EXPECT_EQ(forBob->GetCanonicalName(), "alice,bob,carol@twitter") << "only assertions that are bob resolve";
  auto forAnyone = ResolveAgain(ctx, h, names);
  ASSERT_TRUE(forAnyone.ok());
  EXPECT_EQ(forAnyone->GetCanonicalName(), "alice,bob,carol");

  TlfHandle finalized = h;
  finalized.SetFinalizedInfo(*tlf::NewHandleExtension(tlf::HandleExtensionFinalized, 1, {}, base::Time::FromUnix(0)));
  // The same assertions resolved two lines of checks earlier, so it is the finalized mark that
  // holds them back here.
  auto same = ResolveAgain(ctx, finalized, names);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->UnresolvedWriters().size(), 2u) << "a finalized handle stays as it is";
}

TEST_F(ResolveTest, ResolvesTo) {
  const std::vector<oxbeam1::SocialAssertion> uw = {{"bob", "twitter"}};
  const ResolvedUsers alice = {{kAlice.AsUserOrTeam(), libob::NewNormalizedUsername("alice")}};
  // The handle as it was written before bob could be found; `now` is the same folder typed today.
  TlfHandle stored(tlf::Type::Private, alice, {}, uw, {}, std::nullopt, std::nullopt, "alice,bob@twitter");
  auto now = Parse("alice,bob");
  ASSERT_TRUE(now.ok());
  auto r = ResolvesTo(ctx, *codec, names, stored, *now);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_TRUE(r->resolvesTo);
  EXPECT_EQ(r->partiallyResolved.GetCanonicalName(), "alice,bob");
  // The current handle has no assertions left to resolve, so it is returned as it is and cannot
  // become the older one.
  auto back = ResolvesTo(ctx, *codec, names, *now, stored);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->resolvesTo) << "bob@twitter stays unresolved as the other side has it";
  // An empty error means a match. The forward direction alone is enough for it, and a null logger
  // is allowed.
  EXPECT_FALSE(MutuallyResolvesTo(ctx, *codec, names, stored, *now, tarnmd::Revision(4), tlf::ID(), nullptr));

  // A conflict added to the expected handle is ignored, unless the fetched one is finalized.
  auto conflicted = now->WithUpdatedConflictInfo(
      *codec, *tlf::NewHandleExtension(tlf::HandleExtensionConflict, 1, {}, base::Time::FromUnix(0)));
  ASSERT_TRUE(conflicted.ok());
  // The conflict is taken off a copy of the expected handle, and the names are then ignored, since
  // they still differ by the suffix.
  EXPECT_TRUE(ResolvesTo(ctx, *codec, names, stored, *conflicted)->resolvesTo);
  TlfHandle finalized = stored;
  finalized.SetFinalizedInfo(*tlf::NewHandleExtension(tlf::HandleExtensionFinalized, 1, {}, base::Time::FromUnix(0)));
  EXPECT_TRUE(base::isType<TlfHandleFinalizedError>(ResolvesTo(ctx, *codec, names, finalized, *conflicted).error()));

  auto other = Parse("alice,carol");
  ASSERT_TRUE(other.ok());
  // Bob and carol are different users, so neither direction can match.
  base::Error err = MutuallyResolvesTo(ctx, *codec, names, stored, *other, tarnmd::Revision(4), tlf::ID(), nullptr);
  const auto* mismatch = base::errorAs<MDMismatchError>(err);
  ASSERT_NE(mismatch, nullptr) << err.Message();
  EXPECT_EQ(mismatch->Revision, tarnmd::Revision(4));
  // Each arrow leads from a handle to the form it resolved to. The first goes from bob@twitter to
  // bob; the second stays the same, as alice,carol has nothing to resolve.
  EXPECT_EQ(mismatch->Err.Message(),
            "MD contained unexpected handle path /oxbeam/private/alice,carol (/oxbeam/private/alice,bob@twitter -> "
            "/oxbeam/private/alice,bob) (/oxbeam/private/alice,carol -> /oxbeam/private/alice,carol)");
}

TEST_F(ResolveTest, EveryNameIsLookedUpAtOnce) {
  std::vector<std::string> users = {"alice"};
  // Seven users with IDs 100 to 106 join alice, which makes the eight lookups that the rendezvous
  // below expects.
  for (int i = 0; i < 7; ++i) {
    std::string name = "user" + std::to_string(i);
    names.AddUser(name, oxbeam1::MakeTestUID(100 + i).AsUserOrTeam());
    users.push_back(name);
  }
  std::string joined;
  for (const auto& u : users) joined += (joined.empty() ? "" : ",") + u;
  names.rendezvous = 8;  // each lookup waits until all eight run
  auto h = Parse(joined);
  ASSERT_TRUE(h.ok()) << h.error().Message();
  // Lookups run one after another would not meet at the rendezvous; the peak of eight shows that
  // they overlapped.
  EXPECT_EQ(names.maxRunning.load(), 8);
  EXPECT_EQ(h->resolvedWriters().size(), 8u);
}

// The lookups use the caller's name services, which may go once the build
// returns: a build ends its other lookups and returns only once they ended,
// even those that take their time to notice.
TEST_F(ResolveTest, TheFirstErrorEndsTheRestBeforeTheBuildReturns) {
  // Long enough that the other lookups can end in time only by being canceled, while carol fails
  // at once.
  names.latency = base::kSecond * 60;
  names.FailFor("carol", base::NewError("carol is broken"));
  auto h = Parse("alice,bob,carol,dave@twitter");
  EXPECT_EQ(h.error().Message(), "carol is broken");
  // A wait of zero length just asks whether the service is idle at this moment, right after the
  // build returned.
  EXPECT_TRUE(names.WaitIdle(base::Duration())) << "a lookup ran on after the build returned";
  // The three are alice, bob and dave@twitter; carol ended with her own error.
  EXPECT_EQ(names.canceled.load(), 3) << "the other lookups saw their context end";
}

TEST_F(ResolveTest, TheBuildWaitsForLookupsThatIgnoreTheirContext) {
  names.gate.emplace();
  names.FailFor("carol", base::NewError("carol is broken"));
  // The delay gives carol's error time to reach the build while alice and bob are still held, so
  // the build has to wait for lookups that cancellation does not end.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    names.gate->Set();  // alice and bob wait for it, whatever their context
  });
  auto h = Parse("alice,bob,carol");
  EXPECT_EQ(h.error().Message(), "carol is broken");
  EXPECT_TRUE(names.WaitIdle(base::Duration())) << "a lookup ran on after the build returned";
  // The thread uses the gate inside the fixture and has to be joined before that goes away;
  // destroying a thread that is still joinable would also end the program.
  opener.join();
}

}  // namespace
}  // namespace libtarn
