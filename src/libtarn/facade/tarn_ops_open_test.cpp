/*
 * Tests how the facade opens a folder: by name only, with creation, from several threads, from an
 * unmerged branch, when unreadable, and through the key calls. ServerMDOps plays the metadata
 * server, and the fixture swaps the engine's first-head, root-node and rekey calls for small
 * models of them. Those models keep one head per engine and count writes and prompts, so a test
 * compares counts and heads after going through the public calls. Creating a folder in the model
 * also changes the server's merged answer, which is what later opens then see.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/testing/background.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/facade/testing/folder_node.h"
#include "libtarn/favorites/testing/fake_favorites.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/tlfhandle/tlf_handle.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::FakeFavorites;
using testing::FolderNode;
using testing::HandleFor;
using testing::MakeRev;
using testing::RevSpec;

using base::testing::kCtx;

tlf::ID PrivateID() { return testing::TestTlfID(tlf::Type::Private); }

// The server's answers by merge status; a folder without metadata is bound
// to PrivateID until revision 1 is written.
class ServerMDOps : public testing::FakeMDOps {
 public:
  // The base fake goes first, so that the call is recorded and a failure set up by a test wins
  // over the stored answer.
  base::Result<MDForHandle> GetForHandle(const base::Context& ctx, const TlfHandle& h, MergeStatus m) override {
    TARN_RETURN_IF_ERROR(testing::FakeMDOps::GetForHandle(ctx, h, m).error());
    std::lock_guard lock(mu);
    return m == MergeStatus::Merged ? merged : unmerged;
  }
  // Guards both answers: creators on several threads read them while setInitialHeadToNew replaces
  // the merged one.
  std::mutex mu;
  MDForHandle merged{PrivateID(), nullptr};
  MDForHandle unmerged{};
};

// Engines whose first-head calls behave as the engine's do: revision 1 is
// written once per engine, under its own lock, and a head once set is kept.
class OpeningTest : public ::testing::Test {
 protected:
  OpeningTest() { env.config->SetMDOps(mdops); }

  std::shared_ptr<TARNOpsStandard> MakeFacade() {
    engineCalls engine = standardEngineCalls();
    engine.setInitialHeadToNew = [this](const base::Context&, folderBranchOps& fbo, const tlf::ID& id,
                                        const TlfHandlePtr&) -> base::Error {
      std::lock_guard lock(mu_);
      // emplace succeeds only for an engine not seen before. Any later creator finds the entry and
      // returns success without writing, so writes stays at 1 per engine. The entry's head remains
      // null until setInitialHeadFromServer fills it.
      if (!heads_.emplace(&fbo, nullptr).second) return {};
      ++writes;
      // Taken while mu_ is held. GetForHandle takes only this lock, so the two are never acquired
      // in the opposite order.
      std::lock_guard serverLock(mdops->mu);
      mdops->merged = MDForHandle{id, MakeRev({})};
      return {};
    };
    engine.setInitialHeadFromServer = [this](const base::Context&, folderBranchOps& fbo,
                                             const ImmutableRootMetadataPtr& md) -> base::Error {
      std::lock_guard lock(mu_);
      auto& head = heads_[&fbo];
      // The first head stays: a second open with newer metadata does not replace it.
      if (!head) head = md;
      return {};
    };
    engine.getRootNode = [](const base::Context&, folderBranchOps& fbo) -> base::Result<NodeAndEntry> {
      return NodeAndEntry{std::make_shared<FolderNode>(fbo.folderBranch()), {}};
    };
    engine.requestPaperPromptRekey = [this](const base::Context&, folderBranchOps&) { ++rekeyPrompts; };
    // Held by a shared_ptr from the beginning, because Start and the name observers use
    // weak_from_this.
    auto tarnOps = std::make_shared<TARNOpsStandard>(
        *env.config,
        [this](const base::Context& ctx, Config& config, const FolderBranch& fb) {
          ++made;
          auto fbo = std::make_shared<folderBranchOps>(ctx, config, fb, env.Components());
          // A new engine may reuse a destroyed one's address; it starts headless.
          std::lock_guard lock(mu_);
          heads_.erase(fbo.get());
          return fbo;
        },
        favs, std::move(engine));
    tarnOps->Start();
    return tarnOps;
  }
  // Null means either that the engine is unknown or that it is known and has no head yet.
  ImmutableRootMetadataPtr HeadOf(const std::shared_ptr<folderBranchOps>& fbo) {
    std::lock_guard lock(mu_);
    auto it = heads_.find(fbo.get());
    return it == heads_.end() ? nullptr : it->second;
  }
  // Counts exact matches of the whole call text, so an add without the "created" mark is not
  // included.
  size_t AddsOf(const std::string& text) {
    size_t n = 0;
    for (const std::string& call : favs->calls.Calls()) n += call == text ? 1 : 0;
    return n;
  }

  EngineEnv env;
  std::shared_ptr<ServerMDOps> mdops = std::make_shared<ServerMDOps>();
  std::shared_ptr<FakeFavorites> favs = std::make_shared<FakeFavorites>();
  TlfHandlePtr h = std::make_shared<const TlfHandle>(HandleFor(RevSpec{}));
  std::atomic<int> made{0}, writes{0}, rekeyPrompts{0};

 private:
  std::mutex mu_;
  std::map<folderBranchOps*, ImmutableRootMetadataPtr> heads_;
};

// Runs three opens on one folder: by name, creating, and again. The single engine and the single
// write show that each step builds on the one before.
TEST_F(OpeningTest, ABoundFolderIsCreatedOnlyWhenAsked) {
  auto tarnOps = MakeFacade();
  auto byName = tarnOps->GetRootNode(kCtx, h, "");
  ASSERT_TRUE(byName.ok()) << byName.error().Message();
  EXPECT_EQ(byName.value().node, nullptr);
  EXPECT_EQ(writes.load(), 0) << "nothing is written";
  EXPECT_GT(env.vevuv->calls.Count("Identify"), 0u);

  auto created = tarnOps->GetOrCreateRootNode(kCtx, h, "");
  ASSERT_TRUE(created.ok()) << created.error().Message();
  ASSERT_NE(created.value().node, nullptr);
  EXPECT_EQ(created.value().node->GetFolderBranch(), (FolderBranch{PrivateID(), ""}));
  EXPECT_EQ(writes.load(), 1);
  EXPECT_EQ(made.load(), 1) << "the engine made by name serves the new folder";
  EXPECT_EQ(AddsOf("AddAsync(alice#bob private created)"), 1u) << "a new folder is a newly created favorite";

  auto again = tarnOps->GetOrCreateRootNode(kCtx, h, "");
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(writes.load(), 1) << "an existing folder is opened";
  // The creating call left the model's head empty; it was this third open, finding revision 1 on
  // the server, that set it.
  EXPECT_NE(HeadOf(tarnOps->opsByFavForTest(h->ToFavorite())), nullptr);
  EXPECT_EQ(AddsOf("AddAsync(alice#bob private created)"), 1u) << "an existing folder is an ordinary favorite";
  // One closing line for each of the three opens, the one that returned no node included.
  EXPECT_EQ(env.logs.Count("Done: "), 3u);
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(OpeningTest, ConcurrentCreatorsWriteRevisionOneOnce) {
  auto tarnOps = MakeFacade();
  constexpr int kCallers = 8;
  // Each thread writes only its own element, so no lock is needed. The filler is an error, so a
  // caller that never stored its result fails the check below.
  std::vector<base::Result<NodeAndEntry>> got(kCallers, base::NewError("not run"));
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] { got[i] = tarnOps->GetOrCreateRootNode(kCtx, h, ""); });
  }
  for (auto& t : callers) t.join();
  for (const auto& r : got) {
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_NE(r.value().node, nullptr);
  }
  EXPECT_EQ(writes.load(), 1);
  EXPECT_EQ(made.load(), 1);
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(OpeningTest, AnUnmergedBranchWinsOverTheMergedHistory) {
  auto tarnOps = MakeFacade();
  // Revision 5 on a branch stands against merged revision 4; the engine's head must be the very
  // object served as unmerged.
  ImmutableRootMetadataPtr unmerged = MakeRev({.revision = 5, .id = 5, .bid = testing::BranchOf(9)});
  mdops->merged = MDForHandle{PrivateID(), MakeRev({.revision = 4, .id = 4})};
  mdops->unmerged = MDForHandle{PrivateID(), unmerged};
  auto got = tarnOps->GetOrCreateRootNode(kCtx, h, "");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(HeadOf(tarnOps->opsByFavForTest(h->ToFavorite())), unmerged);
  EXPECT_EQ(mdops->calls.Calls(), std::vector<std::string>{"GetForHandle(unmerged)"})
      << "the merged history is not read";
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

// Opens the unreadable folder twice, without and then with an existing engine. The caller sees the
// same error both times; only the second has an engine to prompt.
TEST_F(OpeningTest, AnUnreadableFolderGetsNoEngine) {
  auto tarnOps = MakeFacade();
  mdops->merged = MDForHandle{PrivateID(), MakeRev({.readable = false})};
  auto got = tarnOps->GetOrCreateRootNode(kCtx, h, "");
  ASSERT_FALSE(got.ok());
  const std::string readError = got.error().Message();
  EXPECT_EQ(made.load(), 0);
  EXPECT_EQ(rekeyPrompts.load(), 0) << "no engine to prompt";

  // Makes the engine directly by folder-branch, which gives it neither a head nor a favorite.
  auto fbo = tarnOps->getOpsNoAdd(kCtx, {PrivateID(), ""}).value();
  got = tarnOps->GetOrCreateRootNode(kCtx, h, "");
  EXPECT_EQ(got.error().Message(), readError);
  EXPECT_EQ(rekeyPrompts.load(), 1) << "an existing engine is asked for a paper-prompt rekey";
  EXPECT_EQ(env.logs.Count("Triggering a paper prompt rekey on folder access due to unreadable MD for "), 1u);
  // The readability check returns before setInitialHeadFromServer, so the engine stays without a
  // head.
  EXPECT_EQ(HeadOf(fbo), nullptr);
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

TEST_F(OpeningTest, KeyCallsCreateRevisionOne) {
  struct Case {
    const char* name;
    std::function<base::Result<tlf::ID>(TARNOpsStandard&, const TlfHandlePtr&)> call;
  } cases[] = {
      {"GetTLFID", [](TARNOpsStandard& t, const TlfHandlePtr& h) { return t.GetTLFID(kCtx, h); }},
      {"GetTLFCryptKeys",
       [](TARNOpsStandard& t, const TlfHandlePtr& h) -> base::Result<tlf::ID> {
         auto got = t.GetTLFCryptKeys(kCtx, h);
         if (!got.ok()) return got.error();
         return got.value().id;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture outlives the loop's passes, so the counter and the server's answer are reset to
    // let the second case create its folder anew.
    writes = 0;
    mdops->merged = MDForHandle{PrivateID(), nullptr};
    auto tarnOps = MakeFacade();
    auto id = c.call(*tarnOps, h);
    ASSERT_TRUE(id.ok()) << id.error().Message();
    EXPECT_EQ(id.value(), PrivateID());
    EXPECT_EQ(writes.load(), 1);
    id = c.call(*tarnOps, h);
    ASSERT_TRUE(id.ok()) << id.error().Message();
    EXPECT_EQ(writes.load(), 1) << "the second call reads the engine's head";
    ASSERT_FALSE(tarnOps->Shutdown(kCtx));
  }
  // Only the GetTLFCryptKeys case reaches the key manager, once for each of its two calls.
  EXPECT_EQ(env.keyManager->calls.Count("GetTLFCryptKeyOfAllGenerations"), 2u);

  // With neither ID nor metadata the call fails before any engine is made, even though it is
  // allowed to create.
  mdops->merged = MDForHandle{};
  auto tarnOps = MakeFacade();
  EXPECT_EQ(tarnOps->GetTLFID(kCtx, h).error().Message(), "No ID or MD");
  env.keyManager->calls.FailWith("GetTLFCryptKeyOfAllGenerations", base::NewError("no keys"));
  mdops->merged = MDForHandle{PrivateID(), MakeRev({})};
  auto keys = tarnOps->GetTLFCryptKeys(kCtx, h);
  EXPECT_EQ(keys.error().Message(), "no keys");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys.value().id, PrivateID()) << "the ID comes back with the key manager's error";
  ASSERT_FALSE(tarnOps->Shutdown(kCtx));
}

}  // namespace
}  // namespace libtarn
