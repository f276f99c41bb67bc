/*
 * Tests the two renames that change only the in-memory head: local finalization of a folder and a
 * team's change of name. LocalFolder starts an engine whose name lookups are answered from a table
 * and attaches an observer. A test installs a head, triggers the rename, and compares the new head
 * with the old one. Since both engine methods return nothing, success and failure are read from
 * the head, the observer's list and the log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "tlf/handle_extension.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;

using base::testing::kCtx;

// Keeps the canonical name from each handle change in order, so a test sees both the names and the
// number of notices. The other callbacks are of no interest here.
class NameObserver : public Observer {
 public:
  void BatchChanges(const base::Context&, const std::vector<NodeChange>&) override {}
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange&) override {}
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>& h) override {
    names.push_back(std::string(h->GetCanonicalName()));
  }
  std::vector<std::string> names;
};

// An engine whose registry names users and teams from `vevuv`.
struct LocalFolder {
  explicit LocalFolder(tlf::Type type = tlf::Type::Private) : env(InitMode::SingleOp) {
    // The replacement lookup takes over the fixture's users and session, so the engine still runs
    // as the same user.
    vevuv->users = env.vevuv->users;
    vevuv->calls.Reply("GetCurrentSession", env.vevuv->calls.Answer<SessionInfo>("GetCurrentSession").value());
    // Maps IDs to names, the direction needed to name a finalized handle and to look up a renamed
    // team.
    vevuv->names = {{testing::Alice().uid.AsUserOrTeam(), libob::NewNormalizedUsername("alice")},
                    {testing::Bob().uid.AsUserOrTeam(), libob::NewNormalizedUsername("bob")},
                    {kTeam.AsUserOrTeam(), libob::NewNormalizedUsername("eng")}};
    // Has to come before MakeEngine, so that the engine starts out with this lookup.
    env.config->SetVEVUV(vevuv);
    fbo = env.MakeEngine(type);
    fbo->observers().add(observer);
  }
  ~LocalFolder() { EXPECT_FALSE(fbo->Shutdown(kCtx)); }
  void SetHead(ImmutableRootMetadataPtr md) {
    // A fatal failure leaves only this helper, not the test that called it.
    ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, md, headTrustStatus::headTrusted);
    }));
  }
  ImmutableRootMetadataPtr Head() {
    lockState l = makeFboLockState();
    // Null while no head is set.
    return fboTestPeer::getHead(*fbo, &l).first;
  }

  // Shared by the name table, TeamRev and the cases, which have to mean the same team.
  static inline const oxbeam1::TeamID kTeam = oxbeam1::MakeTestTeamID(5);
  EngineEnv env;
  std::shared_ptr<testing::NamingVEVUV> vevuv = std::make_shared<testing::NamingVEVUV>();
  std::unique_ptr<folderBranchOps> fbo;
  std::shared_ptr<NameObserver> observer = std::make_shared<NameObserver>();
};

TEST(LocalFinalizeTest, TheHeadBecomesItsFinalizedCopy) {
  LocalFolder f;
  fboTestPeer::locallyFinalizeTLF(*f.fbo, kCtx);
  EXPECT_EQ(f.Head(), nullptr) << "nothing to finalize without a head";

  // As read from the server: with its encrypted private part.
  ImmutableRootMetadataPtr head = MakeRev({.revision = 10, .id = 10, .prev = 9, .edit = [](RootMetadata& md) {
                                             md.SetSerializedPrivateMetadata(base::Bytes{1, 2, 3});
                                           }});
  f.SetHead(head);
  // Moves the clock well past its start, so a finalization that used an older time would yield
  // another name.
  f.env.clock->Advance(base::kHour * 24 * 400);
  fboTestPeer::locallyFinalizeTLF(*f.fbo, kCtx);
  ImmutableRootMetadataPtr final = f.Head();
  // The method only logs its errors, so they are shown here before the checks that would fail
  // because of them.
  for (const std::string& line : f.env.logs.Lines("Couldn't")) ADD_FAILURE() << line;
  ASSERT_NE(final, head);
  // One further than the 10 set above.
  EXPECT_EQ(tarnmd::Number(final->md().Revision()), 11);
  EXPECT_TRUE(final->md().IsFinal());
  EXPECT_FALSE(final->putToServer());
  // Rebuilt from the same inputs as in the engine; the clock has not moved since, so both
  // extensions are equal.
  const tlf::HandleExtension ext = *tlf::NewHandleExtension(tlf::HandleExtensionFinalized, 1,
                                                            libob::NewNormalizedUsername("<unknown>"),
                                                            f.env.clock->Now());
  const std::string name = "alice#bob " + ext.String();
  EXPECT_EQ(std::string(final->GetTlfHandle().GetCanonicalName()), name);
  // Exactly one notice: neither the call without a head nor SetHead reported a name.
  EXPECT_EQ(f.observer->names, std::vector<std::string>{name});

  // A final revision has no successor to finalize.
  fboTestPeer::locallyFinalizeTLF(*f.fbo, kCtx);
  EXPECT_EQ(f.Head(), final);
  EXPECT_EQ(f.env.logs.Count("Couldn't finalize MD: Metadata is final"), 1u);
}

// A team folder's revision under `name`, with number, ID and time set to recognizable values, so
// the later comparisons can tell whether a rename kept them.
ImmutableRootMetadataPtr TeamRev(const std::string& name) {
  TlfHandle h(tlf::Type::SingleTeam, {{LocalFolder::kTeam.AsUserOrTeam(), libob::NewNormalizedUsername(name)}}, {}, {},
              {}, std::nullopt, std::nullopt, name);
  auto md = std::make_shared<RootMetadata>(
      makeRootMetadata(testing::TeamRecord(LocalFolder::kTeam), nullptr, std::make_shared<TlfHandle>(h)));
  md->SetRevision(tarnmd::Revision(10));
  return std::make_shared<const ImmutableRootMetadata>(md, tarncrypto::VerifyingKey(), testing::MDIDOf(10),
                                                       base::Time::FromUnix(100), true);
}

// Each case ends at a different point of TeamNameChanged, identified by its log line. Team 6 also
// resolves to "eng": that differs from "oldeng", so the case passes the name check and is stopped
// by the check of the folder's writer.
TEST(TeamNameChangedTest, OnlyTheTeamsOwnFolderTakesTheNewName) {
  struct Case {
    const char* name;
    // Whether a head is installed before the notice arrives.
    bool head;
    std::string oldName;
    oxbeam1::TeamID team;
    base::Error lookupErr;
    // Part of the expected log line; for the other team it stops before the ID.
    std::string logged;
    bool renamed;
  } cases[] = {
      {"renamed", true, "oldeng", LocalFolder::kTeam, {}, "Team name changed from oldeng to eng", true},
      {"same name", true, "eng", LocalFolder::kTeam, {}, "Name didn't change: eng", false},
      {"another team", true, "oldeng", oxbeam1::MakeTestTeamID(6), {}, "Old handle doesn't include changed team ID: ",
       false},
      {"no head", false, "oldeng", LocalFolder::kTeam, {}, "No head to update", false},
      {"lookup fails", true, "oldeng", LocalFolder::kTeam, base::NewError("offline"), "Error getting new team name: offline",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalFolder f(tlf::Type::SingleTeam);
    // Another team's name lookup answers with the known team's new name.
    f.vevuv->names[oxbeam1::MakeTestTeamID(6).AsUserOrTeam()] = libob::NewNormalizedUsername("eng");
    if (c.lookupErr) f.vevuv->calls.FailWith("GetNormalizedUsername", c.lookupErr);
    ImmutableRootMetadataPtr old = TeamRev(c.oldName);
    if (c.head) f.SetHead(old);
    // Drops anything reported while the head was set, so only the notice under test counts.
    f.observer->names.clear();
    f.fbo->TeamNameChanged(kCtx, c.team);
    EXPECT_EQ(f.env.logs.Count(c.logged), 1u);
    ImmutableRootMetadataPtr head = f.Head();
    // Without a head there is no name or revision to compare.
    if (!c.head) {
      EXPECT_EQ(head, nullptr);
      continue;
    }
    EXPECT_EQ(std::string(head->GetTlfHandle().GetCanonicalName()), c.renamed ? "eng" : c.oldName);
    EXPECT_EQ(f.observer->names, c.renamed ? std::vector<std::string>{"eng"} : std::vector<std::string>{});
    // The same revision under another name.
    EXPECT_EQ(head->md().Revision(), old->md().Revision());
    EXPECT_EQ(head->MdID(), old->MdID());
    EXPECT_EQ(head->LocalTimestamp(), old->LocalTimestamp());
    EXPECT_EQ(head->putToServer(), old->putToServer());
    // Compares pointers: a refused rename must not even swap in an equal copy.
    if (!c.renamed) {
      EXPECT_EQ(head, old);
    }
  }
}

}  // namespace
}  // namespace libtarn
