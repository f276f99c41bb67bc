/*
 * Checks what an engine reports about a folder's past: the update history with its JSON form, and
 * the edit history of the current head. Every test starts from a History, whose constructor swaps
 * a name-giving registry and a scripted metadata source into the config and then makes the engine.
 * A test adds revisions or sets a head, asks the engine, and compares the answer. Recorded calls
 * and log lines show how often writers are looked up and how a request ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/history_md_ops.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

using base::testing::kCtx;

// An engine over a history of merged revisions, whose registry names users.
struct History {
  History() : env(InitMode::SingleOp) {
    vevuv->users = env.vevuv->users;
    // The session answer is carried over from the registry being replaced, so the same user stays
    // logged in after the swap.
    vevuv->calls.Reply("GetCurrentSession", env.vevuv->calls.Answer<SessionInfo>("GetCurrentSession").value());
    vevuv->names = {{testing::Alice().uid.AsUserOrTeam(), libob::NewNormalizedUsername("alice")},
                    {testing::Bob().uid.AsUserOrTeam(), libob::NewNormalizedUsername("bob")}};
    // Both doubles go in before MakeEngine, so whatever the engine takes from the config while it
    // is built is already theirs.
    env.config->SetVEVUV(vevuv);
    env.config->SetMDOps(mdops);
    fbo = env.MakeEngine();
  }
  // Runs before any member is destroyed, so the engine shuts down while its config and doubles
  // still exist.
  ~History() { EXPECT_FALSE(fbo->Shutdown(kCtx)); }
  // Revision `rev` by `writer` with `ops`.
  void Add(int64_t rev, const oxbeam1::UID& writer, std::vector<OpPtr> ops) {
    // Revision 2 gets id 2, predecessor id 1 and a disk usage of 200. The ids are cut to one byte,
    // so numbers must stay below 256 to remain distinct.
    mdops->AddMerged(MakeRev({.revision = rev,
                              .id = static_cast<uint8_t>(rev),
                              .prev = static_cast<uint8_t>(rev - 1),
                              .ops = std::move(ops),
                              .edit = [writer, rev](RootMetadata& md) {
                                md.SetLastModifyingWriter(writer);
                                md.SetDiskUsage(static_cast<uint64_t>(100 * rev));
                              }}));
  }

  EngineEnv env;
  std::shared_ptr<testing::NamingVEVUV> vevuv = std::make_shared<testing::NamingVEVUV>();
  std::shared_ptr<testing::HistoryMDOps> mdops = std::make_shared<testing::HistoryMDOps>();
  // Declared last and so destroyed first, ahead of the environment it runs in.
  std::unique_ptr<folderBranchOps> fbo;
};

TEST(UpdateHistoryTest, JSONOfTwoRevisions) {
  History h;
  // The `<` in the name makes the escaping of the JSON visible.
  auto create = *newCreateOp("a<b", NodePtr(1000), EntryType::File);
  create->AddUpdate(NodePtr(1000), NodePtr(1001));
  create->AddUpdate(NodePtr(20), NodePtr(21));
  create->AddRefBlock(NodePtr(30));
  h.Add(1, testing::Alice().uid, {create});
  h.Add(2, testing::Alice().uid, {std::make_shared<GCOp>()});

  base::Result<TLFUpdateHistory> got = h.fbo->GetUpdateHistory(kCtx, h.fbo->folderBranch());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Alice wrote both revisions, so the second one takes her name from the map.
  EXPECT_EQ(h.vevuv->calls.Count("GetNormalizedUsername"), 1u);
  base::Result<std::string> json = EncodeUpdateHistoryJSON(*got);
  ASSERT_TRUE(json.ok());

  // The updates' keys in byte order.
  std::vector<std::pair<std::string, std::string>> updates = {{NodePtr(1000).String(), NodePtr(1001).String()},
                                                              {NodePtr(20).String(), NodePtr(21).String()}};
  // Sorted here because the pointers' text need not sort as their numbers do, while the expected
  // JSON depends on that order.
  std::sort(updates.begin(), updates.end());
  // The whole text is compared, so field order and empty lists count too. LiveBytes are 100 and
  // 200, from 100 times the revision.
  const std::string want = base::Format(
      R"({"ID":"%s","Name":"/oxbeam/private/alice#bob","Updates":[)"
      R"({"Revision":1,"Date":"1970-01-01T00:01:40Z","Writer":"alice","LiveBytes":100,"Ops":[)"
      R"({"Op":"%s","Refs":["%s"],"Unrefs":[],"Updates":{"%s":"%s","%s":"%s"}}]},)"
      R"({"Revision":2,"Date":"1970-01-01T00:01:40Z","Writer":"alice","LiveBytes":200,"Ops":[)"
      R"({"Op":"gc 0","Refs":[],"Unrefs":[],"Updates":{}}]}]})",
      h.fbo->folderBranch().Tlf.String(), "create a\\u003cb (FILE)", NodePtr(30).String(), updates[0].first,
      updates[0].second, updates[1].first, updates[1].second);
  EXPECT_EQ(*json, want);
  EXPECT_EQ(create->String(), "create a<b (FILE)") << "the name is escaped only in the JSON";
}

TEST(UpdateHistoryTest, NamesEmptyHistoriesAndFailures) {
  {
    History h;
    h.Add(1, testing::Alice().uid, {});
    h.Add(2, testing::Bob().uid, {});
    h.Add(3, testing::Alice().uid, {});
    // Three summaries need two lookups: revision 3 finds the name stored for revision 1.
    base::Result<TLFUpdateHistory> got = h.fbo->GetUpdateHistory(kCtx, h.fbo->folderBranch());
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->Updates.size(), 3u);
    EXPECT_EQ(got->Updates[1].Writer, "bob");
    EXPECT_EQ(h.vevuv->calls.Count("GetNormalizedUsername"), 2u) << "one lookup per writer";
  }
  {
    History h;
    base::Result<TLFUpdateHistory> got = h.fbo->GetUpdateHistory(kCtx, h.fbo->folderBranch());
    ASSERT_TRUE(got.ok());
    // ID and Name are taken from the last revision, so without revisions both stay empty and the
    // call still succeeds.
    EXPECT_EQ(*EncodeUpdateHistoryJSON(*got), R"({"ID":"","Name":"","Updates":[]})");
  }
  {
    History h;
    h.Add(1, testing::Alice().uid, {});
    h.vevuv->calls.FailWith("GetNormalizedUsername", base::NewError("no such user"));
    // A failed lookup ends the whole request: the summaries gathered so far are not returned.
    base::Result<TLFUpdateHistory> got = h.fbo->GetUpdateHistory(kCtx, h.fbo->folderBranch());
    EXPECT_EQ(got.error().Message(), "no such user");
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(h.env.logs.Count("GetUpdateHistory done: no such user"), 1u);

    // A folder of another type is refused by both requests before they read any metadata.
    const FolderBranch other{testing::TestTlfID(tlf::Type::Public), ""};
    EXPECT_TRUE(base::isType<WrongOpsError>(h.fbo->GetUpdateHistory(kCtx, other).error()));
    EXPECT_TRUE(base::isType<WrongOpsError>(h.fbo->GetEditHistory(kCtx, other).error()));
  }
}

TEST(EditHistoryTest, TheCompleteHistoryOfTheHead) {
  History h;
  // Puts a trusted head in place directly, under the locks setHeadLocked needs, so no revision has
  // to be added to the metadata source.
  ASSERT_FALSE(testing::UnderHeadLocks(*h.fbo, [&](lockState* l) {
    return fboTestPeer::setHeadLocked(*h.fbo, kCtx, l, MakeRev({.revision = 3, .id = 3}), headTrustStatus::headTrusted);
  }));
  TlfWriterEdits edits;
  edits[testing::Alice().uid].push_back(TlfEdit{"/oxbeam/private/alice#bob/a", TlfEditNotificationType::FileCreated});
  h.env.editHistory->calls.Reply("GetComplete", edits);
  base::Result<TlfWriterEdits> got = h.fbo->GetEditHistory(kCtx, h.fbo->folderBranch());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->begin()->second.at(0).Filepath, "/oxbeam/private/alice#bob/a");
  EXPECT_EQ(h.env.logs.Count("GetEditHistory done: <nil>"), 1u);
}

}  // namespace
}  // namespace libtarn
