// A folder opened through the facade of a registry started on local servers
// (in memory and on disk) as the built-in user: the node calls reach the
// folder's real engine, and on disk the folder outlives a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/testing/background.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

// The parameter names the servers: "memory", or "dir" for on-disk servers
// in the test's folder.
class OpenFolderTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-open-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and is copied to root_ only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // A fatal failure inside Start returns from Start alone, but gtest then skips the test body
    // and still runs TearDown.
    Start();
  }
  void TearDown() override {
    // The stop comes before the removal because shutting down can still write to the servers'
    // folder under root_.
    Stop();
    std::filesystem::remove_all(root_);
  }
  // Builds a new registry over the current root_, so calling it again after Stop is a restart on
  // the same folders. Its fatal assertions end only this function, so a test that restarts checks
  // config_ itself before going on.
  void Start() {
    InitParams params = DefaultInitParams(*env_);
    // With a root_ of /tmp/tarn-open-abc123 the "dir" run gets
    // "dir:/tmp/tarn-open-abc123/servers", while "memory" is passed through as it is. Block and
    // metadata servers share the one address.
    const std::string servers = GetParam() == "dir" ? "dir:" + root_ + "/servers" : GetParam();
    params.BServerAddr = servers;
    params.MDServerAddr = servers;
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root_ + "/storage";
    base::Result<std::shared_ptr<Config>> c = Init(kCtx, env_, params, nullptr, nullptr, logger::NewNull());
    ASSERT_TRUE(c.ok()) << c.error().Message();
    config_ = *c;
    VEVUV& vevuv = *config_->VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    // The handle is resolved again on each start, against the new registry's own service, and
    // replaces the one from before the restart.
    base::Result<TlfHandle> h = ParseTlfHandle(kCtx, {vevuv, vevuv, vevuv, handles}, "u1", tlf::Type::Private);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    handle_ = std::make_shared<const TlfHandle>(*h);
  }
  // Does nothing when config_ is null, so a test may stop the registry itself and TearDown can
  // still call this again.
  void Stop() {
    if (config_) {
      const base::Error err = Shutdown(kCtx, *config_);
      // Not fatal, so that config_ is reset even when the shutdown reports an error.
      EXPECT_FALSE(err) << err.Message();
    }
    config_.reset();
  }
  // Dereferences config_, so it may be called only between a Start that succeeded and the next
  // Stop.
  TARNOps& ops() { return *config_->TARNOps(); }

  // Made once per test and handed to every Init, so a restart runs in the same environment as the
  // first start.
  std::shared_ptr<testing::NoServiceEnvironment> env_ = std::make_shared<testing::NoServiceEnvironment>();
  // Null before Start and after Stop.
  std::shared_ptr<Config> config_;
  TlfHandlePtr handle_;
  std::string root_;
};

TEST_P(OpenFolderTest, ANewPrivateFolderServesItsRootThroughTheFacade) {
  // Must come before the creation below: a folder that does not exist yet is a success with a null
  // node, not an error.
  base::Result<NodeAndEntry> none = ops().GetRootNode(kCtx, handle_, "");
  ASSERT_TRUE(none.ok()) << none.error().Message();
  EXPECT_EQ(none->node, nullptr) << "opening without creating writes nothing";

  base::Result<NodeAndEntry> made = ops().GetOrCreateRootNode(kCtx, handle_, "");
  ASSERT_TRUE(made.ok()) << made.error().Message();
  ASSERT_NE(made->node, nullptr);
  const NodePtr root = made->node;
  EXPECT_EQ(root->GetBasename(), "u1");
  EXPECT_EQ(made->entry.Type, EntryType::Dir);

  base::Result<MDForHandle> stored = config_->MDOps()->GetForHandle(kCtx, *handle_, MergeStatus::Merged);
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  ASSERT_NE(stored->md, nullptr);
  // Creating the root puts revision 1 on the server by itself; no SyncAll has run here. The later
  // tests count their revisions from this one.
  EXPECT_EQ(stored->md->md().Revision(), tarnmd::Revision(1));
  EXPECT_EQ(root->GetFolderBranch(), (FolderBranch{stored->id, ""}));

  struct Case {
    const char* name;
    std::function<void()> check;
  };
  // The cases share the one folder made above and capture root and stored by reference. A fatal
  // assertion leaves only its own lambda, so the remaining cases still run.
  const std::vector<Case> cases = {
      {"the new root lists empty",
       [&] {
         auto children = ops().GetDirChildren(kCtx, root);
         ASSERT_TRUE(children.ok()) << children.error().Message();
         EXPECT_TRUE(children->empty());
       }},
      {"the root stats as a directory made at one moment",
       [&] {
         auto info = ops().Stat(kCtx, root);
         ASSERT_TRUE(info.ok()) << info.error().Message();
         EXPECT_EQ(info->Type, EntryType::Dir);
         EXPECT_EQ(info->Mtime, info->Ctime);
         // Without this, two times that were both left at zero would pass the equality above.
         EXPECT_NE(info->Mtime, 0);
       }},
      {"the root's writer is the user",
       [&] {
         auto md = ops().GetNodeMetadata(kCtx, root);
         ASSERT_TRUE(md.ok()) << md.error().Message();
         EXPECT_EQ(md->LastWriterUnverified.String(), "u1");
         // Ties the node served by the facade to the stored revision: both must name the same root
         // block.
         EXPECT_EQ(md->BlockInfo.ID, stored->md->md().Data().Dir.ID);
       }},
      {"a missing name is no such name",
       [&] {
         auto child = ops().Lookup(kCtx, root, "missing");
         EXPECT_TRUE(base::isType<NoSuchNameError>(child.error())) << child.error().Message();
       }},
      {"opening again gives the same root",
       [&] {
         auto again = ops().GetRootNode(kCtx, handle_, "");
         ASSERT_TRUE(again.ok()) << again.error().Message();
         ASSERT_NE(again->node, nullptr);
         // Compares IDs, not pointers, so the facade may hand out a different node object for the
         // same root.
         EXPECT_EQ(again->node->GetID(), root->GetID());
       }},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure reported from inside its lambda.
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// The calls the drive makes to change a folder reach the engine and, once
// synced, the server.
TEST_P(OpenFolderTest, DirectoryOperationsThroughTheFacade) {
  const base::Context ctx = BackgroundContextWithCancellationDelayer();
  base::Result<NodeAndEntry> made = ops().GetOrCreateRootNode(ctx, handle_, "");
  ASSERT_TRUE(made.ok()) << made.error().Message();
  const NodePtr root = made->node;
  // Lists a directory's names in the order of the map's keys, so the expected lists below are
  // alphabetical and not in order of creation. The check inside is not fatal because gtest's fatal
  // assertions need a function returning void; a failed listing yields an empty list.
  auto names = [&](const NodePtr& dir) {
    std::vector<std::string> out;
    base::Result<std::map<std::string, EntryInfo>> children = ops().GetDirChildren(ctx, dir);
    EXPECT_TRUE(children.ok()) << children.error().Message();
    if (children.ok()) {
      for (const auto& [name, info] : *children) out.push_back(name);
    }
    return out;
  };
  base::Result<NodeAndEntry> dir = ops().CreateDir(ctx, root, "a");
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  EXPECT_EQ(dir->entry.Type, EntryType::Dir);
  // The true makes the file executable, hence the Exec type expected below; the tests that pass
  // false get a plain File.
  base::Result<NodeAndEntry> file = ops().CreateFile(ctx, dir->node, "f", true, Excl::Unset);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  EXPECT_EQ(file->entry.Type, EntryType::Exec);
  base::Result<EntryInfo> link = ops().CreateLink(ctx, root, "l", "a/f");
  ASSERT_TRUE(link.ok()) << link.error().Message();
  EXPECT_EQ(names(root), (std::vector<std::string>{"a", "l"}));
  EXPECT_EQ(names(dir->node), (std::vector<std::string>{"f"}));

  // Refused because "a" still holds "f". Once the rename has moved "f" out to the root as "g", the
  // same call succeeds further down.
  const base::Error full = ops().RemoveDir(ctx, root, "a");
  EXPECT_TRUE(base::isType<DirNotEmptyError>(full)) << full.Message();
  // An error converts to true when it is set, so ASSERT_FALSE on a call means that it succeeded.
  ASSERT_FALSE(ops().Rename(ctx, dir->node, "f", root, "g"));
  EXPECT_EQ(names(root), (std::vector<std::string>{"a", "g", "l"}));
  ASSERT_FALSE(ops().RemoveEntry(ctx, root, "g"));
  ASSERT_FALSE(ops().RemoveDir(ctx, root, "a"));
  ASSERT_FALSE(ops().CreateDir(ctx, root, "kept").error());
  // From a, g, l the two removals leave l, and the new directory adds kept.
  EXPECT_EQ(names(root), (std::vector<std::string>{"kept", "l"}));

  ASSERT_FALSE(ops().SyncAll(ctx, root->GetFolderBranch()));
  base::Result<MDForHandle> stored = config_->MDOps()->GetForHandle(ctx, *handle_, MergeStatus::Merged);
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  ASSERT_NE(stored->md, nullptr);
  // Seven changes succeeded since revision 1: three creations, a rename, two removals and "kept".
  // A revision for each would have given 8.
  EXPECT_EQ(stored->md->md().Revision(), tarnmd::Revision(2)) << "one revision for all cached operations";
  EXPECT_EQ(names(root), (std::vector<std::string>{"kept", "l"}));
}

// A big file's removal unreferences every one of its blocks, more than a
// revision holds inline: once the file was synced and removed, the folder
// still takes new entries, and the removal reaches the server.
TEST_P(OpenFolderTest, ASyncedBigFileCanBeRemovedAndTheFolderStillChanges) {
  const base::Context ctx = BackgroundContextWithCancellationDelayer();
  base::Result<NodeAndEntry> made = ops().GetOrCreateRootNode(ctx, handle_, "");
  ASSERT_TRUE(made.ok()) << made.error().Message();
  const NodePtr root = made->node;
  base::Result<NodeAndEntry> file = ops().CreateFile(ctx, root, "big", false, Excl::Unset);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  std::vector<uint8_t> chunk(1 << 20);
  // Fills one buffer of 1 MiB that is reused for every write.
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31 + 7);
  constexpr int64_t kChunks = 32;
  for (int64_t i = 0; i < kChunks; ++i) {
    // Changes the first byte for each write; otherwise all 32 chunks would be identical data.
    chunk[0] = static_cast<uint8_t>(i);
    // Chunk i starts at i MiB, so the writes join without gaps into a file of 32 MiB.
    ASSERT_FALSE(ops().Write(ctx, file->node, chunk, i * static_cast<int64_t>(chunk.size())));
  }
  // The file has to be synced before it is removed: only then does the removal have stored blocks
  // to unreference, rather than just dropping cached writes.
  ASSERT_FALSE(ops().SyncAll(ctx, root->GetFolderBranch()));

  ASSERT_FALSE(ops().RemoveEntry(ctx, root, "big"));
  // Made while the removal is still unsynced, so the folder must accept a change on top of the
  // pending one.
  base::Result<NodeAndEntry> after = ops().CreateFile(ctx, root, "after", false, Excl::Unset);
  ASSERT_TRUE(after.ok()) << after.error().Message();
  ASSERT_FALSE(ops().SyncAll(ctx, root->GetFolderBranch()));
  base::Result<std::map<std::string, EntryInfo>> children = ops().GetDirChildren(ctx, root);
  ASSERT_TRUE(children.ok()) << children.error().Message();
  EXPECT_EQ(children->size(), 1u);
  EXPECT_TRUE(children->contains("after"));
  base::Result<MDForHandle> stored = config_->MDOps()->GetForHandle(ctx, *handle_, MergeStatus::Merged);
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  ASSERT_NE(stored->md, nullptr);
  // Leaves room for what the folder itself and the empty file take, but is far below the 32 MiB
  // the removed file held.
  EXPECT_LT(stored->md->md().DiskUsage(), uint64_t{1} << 20) << "the removed file's blocks no longer count";
}

// A file's whole life through the facade: made, written, read back before and
// after its sync, and the registry shut down cleanly; on disk servers it is
// read back, content and size, by the next start.
TEST_P(OpenFolderTest, AFileWrittenThroughTheFacadeReadsBackAndOnDiskOutlivesARestart) {
  const base::Context ctx = BackgroundContextWithCancellationDelayer();
  // Over one block, so that the file's top block points at children.
  std::vector<uint8_t> content(600 * 1024);
  // The first term repeats every 256 bytes; the second raises the pattern by one every 4096, so
  // byte 0 is 0 and byte 4096 is 1. Data put back at the wrong 4 KiB step therefore does not
  // compare equal.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  const auto readAll = [&](const NodePtr& file) {
    // Ten bytes more than expected, so a file that came back too long gives a longer result and
    // fails the comparison instead of being cut to fit.
    std::vector<uint8_t> got(content.size() + 10);
    base::Result<int64_t> n = ops().Read(ctx, file, got, 0);
    EXPECT_TRUE(n.ok()) << n.error().Message();
    // A failed read returns an empty vector, which never equals the content.
    got.resize(n.ok() ? static_cast<size_t>(*n) : 0);
    return got;
  };

  base::Result<NodeAndEntry> root = ops().GetOrCreateRootNode(ctx, handle_, "");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  base::Result<NodeAndEntry> file = ops().CreateFile(ctx, root->node, "notes.bin", false, Excl::Unset);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  // The content goes in as two writes that meet at byte 1000, so the second must extend the file
  // from the middle of its data.
  ASSERT_FALSE(ops().Write(ctx, file->node, std::span(content).first(1000), 0));
  ASSERT_FALSE(ops().Write(ctx, file->node, std::span(content).subspan(1000), 1000));
  EXPECT_EQ(readAll(file->node), content) << "the unsynced writes read back";

  const FolderBranch fb = root->node->GetFolderBranch();
  ASSERT_FALSE(ops().SyncAll(ctx, fb));
  EXPECT_EQ(readAll(file->node), content) << "the synced file reads back";
  base::Result<EntryInfo> info = ops().Stat(ctx, file->node);
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_EQ(info->Size, content.size());
  EXPECT_EQ(info->Type, EntryType::File);
  base::Result<MDForHandle> stored = config_->MDOps()->GetForHandle(ctx, *handle_, MergeStatus::Merged);
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  ASSERT_NE(stored->md, nullptr);
  EXPECT_EQ(stored->md->md().Revision(), tarnmd::Revision(2));
  // Left unsynced: the library's shutdown syncs it.
  base::Result<NodeAndEntry> late = ops().CreateFile(ctx, root->node, "late", false, Excl::Unset);
  ASSERT_TRUE(late.ok()) << late.error().Message();
  const std::string lateText = "written just before the shutdown";
  // The write is not followed by SyncAll, so the lookup of "late" after the restart depends on
  // Stop alone.
  ASSERT_FALSE(ops().Write(ctx, late->node, std::span(reinterpret_cast<const uint8_t*>(lateText.data()), lateText.size()), 0));

  // Also checks that the shutdown reports no error. The nodes obtained so far belong to the old
  // registry and are not used after this.
  Stop();
  ASSERT_EQ(config_, nullptr);
  // The memory run ends here; only the on-disk run goes on to restart.
  if (GetParam() != "dir") return;

  Start();
  ASSERT_NE(config_, nullptr);
  // Opens without creating: a folder lost in the restart shows up as a null node instead of being
  // made anew.
  base::Result<NodeAndEntry> reopened = ops().GetRootNode(ctx, handle_, "");
  ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
  ASSERT_NE(reopened->node, nullptr);
  base::Result<NodeAndEntry> again = ops().Lookup(ctx, reopened->node, "notes.bin");
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(again->entry.Size, content.size());
  EXPECT_EQ(readAll(again->node), content) << "the file's blocks and keys are read back from disk";
  base::Result<NodeAndEntry> lateAgain = ops().Lookup(ctx, reopened->node, "late");
  ASSERT_TRUE(lateAgain.ok()) << "the shutdown synced the last write: " << lateAgain.error().Message();
  std::vector<uint8_t> lateGot(100);
  base::Result<int64_t> n = ops().Read(ctx, lateAgain->node, lateGot, 0);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  // Only the first n bytes of the 100 are compared, since the text is shorter than the buffer.
  EXPECT_EQ(std::string(lateGot.begin(), lateGot.begin() + *n), lateText);
}

// Runs each OpenFolderTest test twice, once per kind of server.
INSTANTIATE_TEST_SUITE_P(Servers, OpenFolderTest, ::testing::Values("memory", "dir"));

// A separate suite with the same fixture, so that its tests can be instantiated for disk servers
// only.
class RestartTest : public OpenFolderTest {};

TEST_P(RestartTest, AFolderMadeOnDiskServersIsThereAfterARestart) {
  base::Result<NodeAndEntry> made = ops().GetOrCreateRootNode(kCtx, handle_, "");
  ASSERT_TRUE(made.ok()) << made.error().Message();
  ASSERT_NE(made->node, nullptr);
  // Kept by value for the comparison with the reopened folder's after the restart.
  const FolderBranch folder = made->node->GetFolderBranch();
  base::Result<MDForHandle> before = config_->MDOps()->GetForHandle(kCtx, *handle_, MergeStatus::Merged);
  ASSERT_TRUE(before.ok()) << before.error().Message();
  ASSERT_NE(before->md, nullptr);
  Stop();

  Start();
  ASSERT_NE(config_, nullptr);
  base::Result<MDForHandle> after = config_->MDOps()->GetForHandle(kCtx, *handle_, MergeStatus::Merged);
  ASSERT_TRUE(after.ok()) << after.error().Message();
  ASSERT_NE(after->md, nullptr) << "the revision was read back from disk";
  EXPECT_EQ(after->id, before->id);
  // Still 1: neither the stop nor the new start may add a revision when nothing changed.
  EXPECT_EQ(after->md->md().Revision(), tarnmd::Revision(1));
  EXPECT_EQ(after->md->md().Data().Dir.ID, before->md->md().Data().Dir.ID);

  base::Result<NodeAndEntry> reopened = ops().GetRootNode(kCtx, handle_, "");
  ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
  ASSERT_NE(reopened->node, nullptr) << "opening finds the folder without creating it";
  EXPECT_EQ(reopened->node->GetFolderBranch(), folder);
  auto children = ops().GetDirChildren(kCtx, reopened->node);
  ASSERT_TRUE(children.ok()) << "the root block and its key are read back: " << children.error().Message();
  EXPECT_TRUE(children->empty());
}

// Writers fill the folder until the stop; the stop's deadline has passed
// before it syncs (a stop whose sync ran long): every file whose write
// returned is in the journal all the same, and reads back after a restart.
TEST_P(RestartTest, AStopPastItsDeadlineKeepsEveryWriteInTheJournal) {
  base::Result<NodeAndEntry> root = ops().GetOrCreateRootNode(kCtx, handle_, "");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  std::vector<uint8_t> content(64 * 1024);
  // The pattern shifts by one every 251 bytes, so it does not simply repeat every 256.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 13 + i / 251);
  constexpr int kWriters = 4;
  constexpr int kFilesEach = 20;
  // Sized before the threads start, and each writer appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::string>> written(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is by reference and outlives them, as they are joined below.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kFilesEach; ++i) {
        const std::string name = base::Format("w%d-%d", w, i);
        base::Result<NodeAndEntry> file = ops().CreateFile(kCtx, root->node, name, false, Excl::Unset);
        // A name is recorded only when both the creation and the write succeeded, since only those
        // files are owed back after the restart.
        if (file.ok() && !ops().Write(kCtx, file->node, content, 0)) written[w].push_back(name);
      }
    });
  }
  // All writes have returned before the shutdown begins, so the list of owed files is complete.
  for (std::thread& writer : writers) writer.join();

  // A negative timeout puts the deadline one second in the past, so it has already expired when
  // Shutdown is entered.
  auto [late, cancel] = kCtx.WithTimeout(-base::kSecond);
  // Called directly because Stop would use a context without this deadline and expect no error at
  // all.
  const base::Error err = Shutdown(late, *config_);
  cancel();
  // The rest of the stop may say that its time is up; it lost no write.
  EXPECT_TRUE(!err || err == base::DeadlineExceeded()) << err.Message();
  // Releases the old registry before Start opens the same folders, and leaves config_ null if that
  // start fails.
  config_.reset();

  Start();
  ASSERT_NE(config_, nullptr);
  base::Result<NodeAndEntry> reopened = ops().GetRootNode(kCtx, handle_, "");
  ASSERT_TRUE(reopened.ok()) << reopened.error().Message();
  std::vector<std::string> missing;
  size_t count = 0;
  for (const std::vector<std::string>& names : written) {
    for (const std::string& name : names) {
      ++count;
      base::Result<NodeAndEntry> file = ops().Lookup(kCtx, reopened->node, name);
      // The spare byte makes a file that is one byte too long differ from the content.
      std::vector<uint8_t> got(content.size() + 1);
      // A failed lookup is carried over as the read's error, so it ends up as an empty result too.
      base::Result<int64_t> n = file.ok() ? ops().Read(kCtx, file->node, got, 0) : file.error();
      got.resize(n.ok() ? static_cast<size_t>(*n) : 0);
      // Catches a file that is absent, unreadable or different, and goes on, so that the failure
      // lists every lost name.
      if (got != content) missing.push_back(name);
    }
  }
  // Expects 4 * 20 = 80. Without this check a run in which every write failed would have nothing
  // to miss and would pass.
  EXPECT_EQ(count, static_cast<size_t>(kWriters * kFilesEach)) << "some writes failed";
  EXPECT_EQ(missing, std::vector<std::string>{}) << "of " << count << " written files";
}

INSTANTIATE_TEST_SUITE_P(OnDisk, RestartTest, ::testing::Values("dir"));

}  // namespace
}  // namespace libtarn
