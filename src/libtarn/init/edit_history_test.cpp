// A folder's edit history read through the facade of a registry started on
// in-memory servers: files written and synced show up once each, newest
// last, and later changes reach the stored history through the engine's
// batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/testing/background.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

class EditHistoryEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-edits-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    storage_ = tmpl;
    InitParams params = DefaultInitParams(*env_);
    params.BServerAddr = "memory";
    params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = storage_;
    base::Result<std::shared_ptr<Config>> c = Init(kCtx, env_, params, nullptr, nullptr, logger::NewNull());
    ASSERT_TRUE(c.ok()) << c.error().Message();
    config_ = *c;
    VEVUV& vevuv = *config_->VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    base::Result<TlfHandle> h = ParseTlfHandle(kCtx, {vevuv, vevuv, vevuv, handles}, "u1", tlf::Type::Private);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    base::Result<NodeAndEntry> root = ops().GetOrCreateRootNode(ctx_, std::make_shared<const TlfHandle>(*h), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    root_ = root->node;
  }
  void TearDown() override {
    if (config_) {
      const base::Error err = Shutdown(kCtx, *config_);
      EXPECT_FALSE(err) << err.Message();
    }
    std::filesystem::remove_all(storage_);
  }
  TARNOps& ops() { return *config_->TARNOps(); }

  // Creates `name` unless it exists, writes `text` at its start and syncs
  // the folder.
  void WriteFile(const std::string& name, const std::string& text) {
    base::Result<NodeAndEntry> file = ops().Lookup(ctx_, root_, name);
    if (!file.ok()) file = ops().CreateFile(ctx_, root_, name, false, Excl::Unset);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    if (!text.empty()) {
      ASSERT_FALSE(ops().Write(ctx_, file->node,
                               std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0));
    }
    ASSERT_FALSE(ops().SyncAll(ctx_, root_->GetFolderBranch()));
  }

  // "path type" of the one writer's edits, oldest first.
  std::vector<std::string> History() {
    base::Result<TlfWriterEdits> edits = ops().GetEditHistory(ctx_, root_->GetFolderBranch());
    EXPECT_TRUE(edits.ok()) << edits.error().Message();
    if (!edits.ok()) return {};
    EXPECT_EQ(edits->size(), 1u) << "the folder's one writer";
    std::vector<std::string> out;
    if (edits->empty()) return out;
    const TlfEditList& list = edits->begin()->second;
    for (size_t i = 0; i < list.size(); ++i) {
      out.push_back(base::Format("%s %d", list[i].Filepath, static_cast<int>(list[i].Type)));
      if (i > 0) {
        EXPECT_LE(list[i - 1].LocalTime, list[i].LocalTime) << "oldest first";
      }
    }
    return out;
  }

  const base::Context ctx_ = BackgroundContextWithCancellationDelayer();
  std::shared_ptr<testing::NoServiceEnvironment> env_ = std::make_shared<testing::NoServiceEnvironment>();
  std::shared_ptr<Config> config_;
  NodePtr root_;
  std::string storage_;
};

TEST_F(EditHistoryEndToEndTest, FilesWrittenOnTheServersReadBackAsTheFoldersEditHistory) {
  WriteFile("a", "first text of a");
  WriteFile("b", "text of b");
  WriteFile("empty", "");
  WriteFile("a", "second text");
  // Each file once: a was created within the history, so its last write
  // counts as its creation.
  std::vector<std::string> history = History();
  std::vector<std::string> sorted = history;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"u1/a 0", "u1/b 0", "u1/empty 0"}));
  EXPECT_EQ(history.back(), "u1/a 0") << "the latest write comes last";

  // Later revisions reach the stored history through the engine's batches.
  ASSERT_FALSE(ops().RemoveEntry(ctx_, root_, "b"));
  WriteFile("c", "text of c");
  ASSERT_FALSE(ops().SyncFromServerForTesting(ctx_, root_->GetFolderBranch()));
  history = History();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back(), "u1/c 0");
  EXPECT_EQ(std::count(history.begin(), history.end(), "u1/b 0"), 0) << "a removed file has no edit";
  EXPECT_EQ(history.size(), 3u);
}

}  // namespace
}  // namespace libtarn
