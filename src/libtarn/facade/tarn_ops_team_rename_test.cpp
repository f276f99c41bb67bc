// The facade tells the engine of a renamed team's folder, and no other.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/testing/background.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/facade/testing/standard_facade.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/tlfhandle/tlf_handle.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
const oxbeam1::TeamID kTeam = oxbeam1::MakeTestTeamID(5);

// Builds a head at revision 10 whose handle has the team as its one writer, under the given name.
// The id stays kTeam whatever the name, so a head made with "oldeng" still belongs to the team
// that the name service calls "eng".
ImmutableRootMetadataPtr TeamHead(const std::string& name) {
  TlfHandle h(tlf::Type::SingleTeam, {{kTeam.AsUserOrTeam(), libob::NewNormalizedUsername(name)}}, {}, {}, {},
              std::nullopt, std::nullopt, name);
  auto md = std::make_shared<RootMetadata>(
      makeRootMetadata(testing::TeamRecord(kTeam), nullptr, std::make_shared<TlfHandle>(h)));
  md->SetRevision(tarnmd::Revision(10));
  // Only the BlockPointer part of the directory entry is assigned through the cast; the entry's
  // other fields stay, so the type is set on its own next.
  static_cast<BlockPointer&>(md->Data().Dir) = testing::NodePtr(1000);
  md->Data().Dir.Type = EntryType::Dir;
  return std::make_shared<const ImmutableRootMetadata>(md, tarncrypto::VerifyingKey(), testing::MDIDOf(10),
                                                       base::Time::FromUnix(100), true);
}

// Each case gets its own environment, facade and engine, so log counts and heads never carry over
// from one row to the next. The outcome is read twice: from the logs, and from the name in the
// team folder's head.
TEST(TeamNameChangedTest, TheFacadeTellsTheTeamFoldersEngine) {
  struct Case {
    const char* name;
    oxbeam1::TeamID team;
    bool head;
    // The canonical name of the head at the end; not compared in the row without a head.
    std::string wantName;
    std::string logged;
    bool told;
    // The facade shut down before the news came: nothing starts then.
    bool afterShutdown = false;
  } cases[] = {
      {"the folder's team", kTeam, true, "eng", "Team name changed for team ", true},
      {"another team", oxbeam1::MakeTestTeamID(6), true, "oldeng", "Got TeamNameChanged for ", false},
      {"no head yet", kTeam, false, "", "Error getting root node for ", false},
      {"after the shutdown", kTeam, true, "oldeng", "Got TeamNameChanged for ", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::EngineEnv env(InitMode::SingleOp);
    // Takes over the users and the session answer of the environment's own service, so the same
    // user stays logged in, and adds the team's new name, "eng".
    auto vevuv = std::make_shared<testing::NamingVEVUV>();
    vevuv->users = env.vevuv->users;
    vevuv->calls.Reply("GetCurrentSession", env.vevuv->calls.Answer<SessionInfo>("GetCurrentSession").value());
    vevuv->names = {{kTeam.AsUserOrTeam(), libob::NewNormalizedUsername("eng")}};
    env.config->SetVEVUV(vevuv);
    auto facade = testing::StartFacadeOver(env);
    env.config->SetTARNOps(facade);
    // A private folder's engine is passed over.
    (void)facade->getOpsNoAdd(kCtx, {testing::TestTlfID(tlf::Type::Private), ""});
    // Held here as a shared pointer, so the head can still be read once the facade is gone.
    std::shared_ptr<folderBranchOps> team =
        facade->getOpsNoAdd(kCtx, {testing::TestTlfID(tlf::Type::SingleTeam), ""}).value();
    if (c.head) {
      ASSERT_FALSE(testing::UnderHeadLocks(*team, [&](lockState* l) {
        return fboTestPeer::setHeadLocked(*team, kCtx, l, TeamHead("oldeng"), headTrustStatus::headTrusted);
      }));
    }
    if (c.afterShutdown) {
      ASSERT_FALSE(facade->Shutdown(kCtx));
    }
    facade->TeamNameChanged(kCtx, c.team);
    if (!c.afterShutdown) {
      ASSERT_FALSE(facade->Shutdown(kCtx));  // waits for the rename
    }
    // A rename started after the shutdown would end only here.
    env.config->SetTARNOps(nullptr);
    facade.reset();
    EXPECT_GE(env.logs.Count(c.logged), 1u);
    // The row without a head also expects 0: the news reaches the team's folder, but the root node
    // lookup fails before the change starts.
    EXPECT_EQ(env.logs.Count("Starting name change for team"), c.told ? 1u : 0u) << "only one engine is told";
    lockState l = makeFboLockState();
    ImmutableRootMetadataPtr head = fboTestPeer::getHead(*team, &l).first;
    if (!c.head) {
      EXPECT_EQ(head, nullptr);
    } else {
      // In the first row "oldeng" has become "eng"; in the other rows with a head it is still
      // "oldeng".
      EXPECT_EQ(std::string(head->GetTlfHandle().GetCanonicalName()), c.wantName);
    }
  }
}

}  // namespace
}  // namespace libtarn
