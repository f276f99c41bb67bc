/*
 * Tests identification against a fake that plays both the service and the name lookup. The fixture
 * fills it with three users and a team, and each test then changes its answers, errors, broken
 * users or blocked users before making a call. The fake notes each assertion with its reason, so
 * tests can check what was asked as well as what came back. It also sends records into the
 * context's queue, which lets the collection run as a whole.
 */
#include "libtarn/identify/identify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "base/event.h"
#include "libob/errors/sig_errors.h"
#include "libtarn/errors/errors.h"

namespace libtarn {
namespace {

libob::NormalizedUsername Name(const char* n) { return libob::NewNormalizedUsername(n); }

// Answers each assertion with its user as listed; like the service client, it
// sends one record per identified user when the context collects failures.
class FakeIdentifier : public identifier, public normalizedUsernameGetter {
 public:
  base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                           const std::string& reason) override {
    {
      // Identify runs in several tasks at once. The lock covers only this insert, so a blocked
      // call does not hold up the others, and blocked or failing calls are noted too.
      std::lock_guard lock(mu);
      calls.insert(assertion + "|" + reason);
    }
    // Waits until the task's own context is cancelled. The wait is given a background context, so
    // that the cancel is seen as the awaited event and not as an interrupted wait.
    if (block.count(assertion)) {
      (void)ctx.Done().Wait(base::Context::Background());
      cancelled++;
      return ctx.Err();
    }
    if (auto it = errors.find(assertion); it != errors.end()) return it->second;
    auto it = answers.find(assertion);
    if (it == answers.end()) return base::NewError("unknown " + assertion);
    // Teams send no record, which matches the count identifyUsersForTLF gives its collector.
    if (it->second.id.IsUser()) {
      if (std::shared_ptr<userBreaksQueue> q = getExtendedIdentify(ctx)->userBreaks()) {
        oxbeam1::TLFIdentifyFailure record{.User = {.Uid = it->second.id.AsUserOrBust(), .Username = assertion}};
        // Each identified user gets a record, but only a broken one has Breaks set; the collector
        // drops the rest.
        if (broken.count(assertion)) record.Breaks = oxbeam1::IdentifyTrackBreaks{};
        if (base::Error err = q->Send(ctx, record)) return err;
      }
    }
    return it->second;
  }
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context&,
                                                                const oxbeam1::UserOrTeamID& id) override {
    // Searches by id, since the answers are keyed by assertion.
    for (const auto& [a, r] : answers) {
      if (r.id == id) return r.name;
    }
    return base::NewError("no name");
  }

  // The tests fill these before a call starts its tasks, and the tasks only read them, so `mu` is
  // needed for `calls` alone.
  std::map<std::string, ResolvedAssertion> answers;
  std::map<std::string, base::Error> errors;
  std::set<std::string> broken, block;
  std::mutex mu;
  std::set<std::string> calls;
  // Atomic because several blocked tasks may add to it at the same time.
  std::atomic<int> cancelled{0};
};

class IdentifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives users "u1" to "u3" the test UIDs 1 to 3, each answering to its own name.
    for (int i = 1; i <= 3; ++i) {
      std::string n = "u" + std::to_string(i);
      ids_[n] = oxbeam1::MakeTestUID(i).AsUserOrTeam();
      fake_.answers[n] = {Name(n.c_str()), ids_[n]};
      users_[ids_[n]] = Name(n.c_str());
    }
    team_ = oxbeam1::MakeTestTeamID(1).AsUserOrTeam();
    // Keyed by the prefixed assertion while the answer holds the bare name, as identifyUser
    // expects for a single team.
    fake_.answers["team:core"] = {Name("core"), team_};
  }

  FakeIdentifier fake_;
  std::map<std::string, oxbeam1::UserOrTeamID> ids_;
  ResolvedUsers users_;
  oxbeam1::UserOrTeamID team_;
  const base::Context ctx_ = base::Context::Background();
};

TEST_F(IdentifyTest, ReasonsByFolderType) {
  struct Case {
    tlf::Type type;
    const char* name;
    std::string call;
  } cases[] = {
      {tlf::Type::Private, "u1", "u1|You accessed a private folder with u1."},
      {tlf::Type::Public, "u2", "u2|You accessed a public folder."},
      {tlf::Type::SingleTeam, "core", "team:core|You accessed a folder for private team core."},
      {tlf::Type::Unknown, "u3", "u3|"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the comparison below also shows that exactly one call was made.
    fake_.calls.clear();
    oxbeam1::UserOrTeamID id = std::string(c.name) == "core" ? team_ : ids_[c.name];
    EXPECT_FALSE(identifyUser(ctx_, fake_, fake_, Name(c.name), id, c.type));
    EXPECT_EQ(fake_.calls, std::set<std::string>{c.call});
  }
}

TEST_F(IdentifyTest, SkipMakesNoCall) {
  base::Result<base::Context> ctx = makeExtendedIdentify(ctx_, oxbeam1::TLFIdentifyBehavior::CHAT_SKIP);
  ASSERT_TRUE(ctx.ok());
  EXPECT_FALSE(identifyUsersForTLF(*ctx, fake_, fake_, users_, tlf::Type::Private));
  EXPECT_FALSE(identifyUserList(*ctx, fake_, fake_, {ids_["u1"]}, tlf::Type::Private));
  // Neither the map nor the list form reached the fake. The list form still looks up the name
  // first, which the fake does not note.
  EXPECT_TRUE(fake_.calls.empty());
  // A context that already carries a state refuses a second one, even with another behaviour.
  EXPECT_TRUE(base::isType<ExtendedIdentifyAlreadyExists>(
      makeExtendedIdentify(*ctx, oxbeam1::TLFIdentifyBehavior::CHAT_GUI).error()));
}

// A read asks the behavior alone: it is the carried state's, else the
// default that a state made for a bare context has.
TEST_F(IdentifyTest, BehaviorOfTheCarriedStateOrTheDefault) {
  EXPECT_EQ(getIdentifyBehavior(ctx_), oxbeam1::TLFIdentifyBehavior::DEFAULT_TARN);
  EXPECT_EQ(getIdentifyBehavior(ctx_), getExtendedIdentify(ctx_)->behavior());
  for (oxbeam1::TLFIdentifyBehavior b : {oxbeam1::TLFIdentifyBehavior::CHAT_SKIP, oxbeam1::TLFIdentifyBehavior::CHAT_GUI}) {
    base::Result<base::Context> ctx = makeExtendedIdentify(ctx_, b);
    ASSERT_TRUE(ctx.ok());
    EXPECT_EQ(getIdentifyBehavior(*ctx), b);
  }
}

TEST_F(IdentifyTest, MismatchesAndErrors) {
  // The id is right here, so only the name check can fail; the next case has the right name and a
  // wrong id.
  fake_.answers["u1"] = {Name("u1x"), ids_["u1"]};
  EXPECT_EQ(identifyUser(ctx_, fake_, fake_, Name("u1"), ids_["u1"], tlf::Type::Private).Message(),
            "Identify returned name=u1x, expected u1");
  fake_.answers["u1"] = {Name("u1"), ids_["u2"]};
  EXPECT_EQ(identifyUser(ctx_, fake_, fake_, Name("u1"), ids_["u1"], tlf::Type::Private).Message(),
            base::Format("Identify returned uid=%s, expected %s", ids_["u2"], ids_["u1"]));
  // Goes in as the libob error and must come out as the libtarn one, with the user's name in it.
  fake_.errors["u2"] = libob::NoSigChainError();
  base::Error err = identifyUser(ctx_, fake_, fake_, Name("u2"), ids_["u2"], tlf::Type::Private);
  ASSERT_TRUE(base::isType<NoSigChainError>(err)) << err.Message();
  EXPECT_EQ(base::errorAs<NoSigChainError>(err)->User, Name("u2"));
}

TEST_F(IdentifyTest, ChatGUICollectsTheBrokenUser) {
  base::Result<base::Context> ctx = makeExtendedIdentify(ctx_, oxbeam1::TLFIdentifyBehavior::CHAT_GUI);
  ASSERT_TRUE(ctx.ok());
  fake_.broken.insert("u2");
  // A team among the users sends no record and must not stall the collector.
  ResolvedUsers withTeam = users_;
  // In a private folder the team is asserted as "core", without the prefix, so the fake needs an
  // answer under that key as well.
  withTeam[team_] = Name("core");
  fake_.answers["core"] = fake_.answers["team:core"];
  // Four entries are identified, but only the three users send records, and of those only u2's has
  // breaks.
  base::Error err = identifyUsersForTLF(*ctx, fake_, fake_, withTeam, tlf::Type::Private);
  ASSERT_FALSE(err) << err.Message();
  oxbeam1::TLFBreak breaks = getExtendedIdentify(*ctx)->getTlfBreakAndClose();
  ASSERT_EQ(breaks.Breaks.size(), 1u);
  EXPECT_EQ(breaks.Breaks[0].User.Username, "u2");
}

TEST_F(IdentifyTest, ChatGUIOnATeamFolderReturns) {
  base::Result<base::Context> ctx = makeExtendedIdentify(ctx_, oxbeam1::TLFIdentifyBehavior::CHAT_GUI);
  ASSERT_TRUE(ctx.ok());
  // With no users the collector expects zero records and ends at once, though the context does
  // have a queue.
  ResolvedUsers team{{team_, Name("core")}};
  EXPECT_FALSE(identifyUsersForTLF(*ctx, fake_, fake_, team, tlf::Type::SingleTeam));
  EXPECT_TRUE(getExtendedIdentify(*ctx)->getTlfBreakAndClose().Breaks.empty());
  // Without collection the record is empty too.
  EXPECT_TRUE(getExtendedIdentify(ctx_)->getTlfBreakAndClose().Breaks.empty());
}

TEST_F(IdentifyTest, FirstFailureCancelsTheRest) {
  fake_.errors["u1"] = base::NewError("broken proofs");
  // These two return only once their context is cancelled, so the test would hang if u1's failure
  // did not cancel the group.
  fake_.block = {"u2", "u3"};
  EXPECT_EQ(identifyUsers(ctx_, fake_, fake_, users_, tlf::Type::Private).Message(), "broken proofs");
  // Both blocked calls have been counted by the time identifyUsers returns, so it waits for its
  // cancelled tasks as well.
  EXPECT_EQ(fake_.cancelled.load(), 2);
  EXPECT_FALSE(identifyUsers(ctx_, fake_, fake_, {}, tlf::Type::Private));
}

TEST_F(IdentifyTest, ClosedQueueFailsACollection) {
  // The state is built by hand to have a closed queue still attached. getTlfBreakAndClose would
  // detach it, and the collection would then return without an error.
  auto queue = std::make_shared<userBreaksQueue>(1);
  queue->Close();
  extendedIdentify ei(oxbeam1::TLFIdentifyBehavior::CHAT_GUI, queue);
  // Asks for one record, because with zero the queue would not be read and its closing not
  // noticed.
  EXPECT_EQ(ei.makeTlfBreaksIfNeeded(ctx_, 1).Message(),
            "makeTlfBreaksIfNeeded called on extendedIdentify with closed userBreaks channel.");
}

}  // namespace
}  // namespace libtarn
