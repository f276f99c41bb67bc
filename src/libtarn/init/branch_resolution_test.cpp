// Conflict resolution end to end: two devices of the built-in user on one
// set of in-memory servers. Device A's update task is held, so A writes on
// top of a head that device B has already moved past; A's refused revision
// goes to a branch, which A's resolver merges into B's revisions. And a
// journal's local squash, which the resolver makes one revision.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/event.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/testing/faulty_block_server.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/facade/testing_hooks.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/init/registry_views.h"
#include "libtarn/journal/server/testing/journal_registry.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/md/testing/refusing_resolutions.h"
#include "libtarn/mdops/md_ops_config.h"
#include "libtarn/mdops/md_ops_standard.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/reporter/reporter.h"
#include "logging/log_backend.h"
#include "logging/registry.h"
#include "logging/testing/recording_writer.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using testing::JournalRegistryTest;

// One step a device takes in its folder; paths are relative to the root.
struct Step {
  // A write replaces the file's content, an overwrite only its first bytes.
  enum Kind { kMkdir, kWrite, kOverwrite, kMove };
  Kind kind;
  std::string path;
  // The bytes written, the new path of a move.
  std::string arg;
};
Step Mkdir(std::string path) { return {Step::kMkdir, std::move(path), ""}; }
Step Write(std::string path, std::string content) { return {Step::kWrite, std::move(path), std::move(content)}; }
Step Overwrite(std::string path, std::string start) { return {Step::kOverwrite, std::move(path), std::move(start)}; }
Step Move(std::string from, std::string to) { return {Step::kMove, std::move(from), std::move(to)}; }

// The folder as one device sees it: each file with its content, each
// directory as "/", each symbolic link as "-> target".
using Tree = std::map<std::string, std::string>;

// The lines the resolvers of a folder log, at debug level, from when it is
// followed on.
class ResolverLines {
 public:
  ResolverLines() { logging::SetBackend(std::make_shared<logging::LogBackend>(lines_, "", 0)); }
  ~ResolverLines() { logging::Reset(); }
  void Follow(const tlf::ID& id) {
    logging::SetLevel(logging::DEBUG, ModuleLoggerName("tarn", "CR " + id.String().substr(0, 8)));
  }
  // Whether each of `wanted` was logged, in this order.
  ::testing::AssertionResult InOrder(const std::vector<std::string>& wanted) {
    const std::string text = lines_->Text();
    size_t at = 0;
    for (const std::string& line : wanted) {
      at = text.find(line, at);
      if (at == std::string::npos) return ::testing::AssertionFailure() << "not logged in order: " << line;
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::shared_ptr<logging::RecordingWriter> lines_ = std::make_shared<logging::RecordingWriter>();
};

class BranchResolutionTest : public JournalRegistryTest {
 protected:
  void SetUp() override {
    JournalRegistryTest::SetUp();
    a_ = Start("a", TLFJournalBackgroundWorkEnabled, false);
    ASSERT_NE(a_, nullptr);
    b_ = Reader(*a_);
    ASSERT_NE(b_, nullptr);
    a_->SetBlockServer(blocks_);
    b_->SetBlockServer(blocks_);
  }
  void TearDown() override {
    resumeA_.Set();
    JournalRegistryTest::TearDown();
  }

  // Device A makes the folder with `steps`; device B opens it at A's head.
  void MakeFolder(const std::vector<Step>& steps) {
    base::Result<NodeAndEntry> root = a_->TARNOps()->GetOrCreateRootNode(ctx_, Handle(*a_), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    rootA_ = root->node;
    fb_ = rootA_->GetFolderBranch();
    base::Error made = Apply(*a_, rootA_, steps);
    ASSERT_FALSE(made) << made.Message();
    root = b_->TARNOps()->GetRootNode(ctx_, Handle(*b_), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    rootB_ = root->node;
    log_.Follow(fb_.Tlf);
    ASSERT_EQ(Seen(*b_, rootB_), Seen(*a_, rootA_));
  }

  // Device B's steps reach the servers while A's update task is held, then
  // A's go to a branch, and A's resolver merges it. Both devices end at the
  // server's head.
  void Branch(const std::vector<Step>& merged, const std::vector<Step>& unmerged) {
    std::shared_ptr<folderBranchOps> engineA = Engine(*a_);
    ASSERT_NE(engineA, nullptr);
    ASSERT_FALSE(fboTestPeer::updatePauseChan(*engineA).Send(ctx_, resumeA_));
    base::Error err = Apply(*b_, rootB_, merged);
    ASSERT_FALSE(err) << err.Message();
    err = Apply(*a_, rootA_, unmerged);
    ASSERT_FALSE(err) << err.Message();
    // A's sync went to a branch, or already came back from its resolution.
    const ImmutableRootMetadataPtr written = Head(*a_);
    ASSERT_NE(written, nullptr);
    EXPECT_TRUE(written->md().BID() != NullBranchID ||
                written->md().Data().Changes.Ops.back()->kind() == OpKind::Resolution);
    err = a_->TARNOps()->SyncFromServerForTesting(wctx_, fb_);
    ASSERT_FALSE(err) << err.Message();
    lockState l = makeFboLockState();
    EXPECT_TRUE(fboTestPeer::isMasterBranch(*engineA, &l));
    resumeA_.Set();
    for (Config* device : {b_.get(), a_.get()}) {
      err = device->TARNOps()->SyncFromServerForTesting(wctx_, fb_);
      ASSERT_FALSE(err) << err.Message();
    }
  }

  base::Error Apply(Config& device, const NodePtr& root, const std::vector<Step>& steps) {
    TARNOps& ops = *device.TARNOps();
    for (const Step& s : steps) {
      TARN_ASSIGN_OR_RETURN(auto parent, ParentOf(ops, root, s.path));
      switch (s.kind) {
        case Step::kMkdir:
          TARN_RETURN_IF_ERROR(ops.CreateDir(wctx_, parent.first, parent.second).error());
          break;
        case Step::kWrite:
        case Step::kOverwrite: {
          base::Result<NodeAndEntry> file = ops.Lookup(wctx_, parent.first, parent.second);
          if (!file.ok()) file = ops.CreateFile(wctx_, parent.first, parent.second, false, Excl::Unset);
          if (!file.ok()) return file.error();
          if (s.kind == Step::kWrite) TARN_RETURN_IF_ERROR(ops.Truncate(wctx_, file->node, 0));
          TARN_RETURN_IF_ERROR(ops.Write(
              wctx_, file->node, std::span(reinterpret_cast<const uint8_t*>(s.arg.data()), s.arg.size()), 0));
          break;
        }
        case Step::kMove: {
          TARN_ASSIGN_OR_RETURN(auto to, ParentOf(ops, root, s.arg));
          TARN_RETURN_IF_ERROR(ops.Rename(wctx_, parent.first, parent.second, to.first, to.second));
          break;
        }
      }
    }
    return ops.SyncAll(wctx_, fb_);
  }

  // The directory that holds `path`, and the last name of `path`.
  base::Result<std::pair<NodePtr, std::string>> ParentOf(TARNOps& ops, const NodePtr& root, const std::string& path) {
    NodePtr dir = root;
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
      TARN_ASSIGN_OR_RETURN(NodeAndEntry next, ops.Lookup(wctx_, dir, path.substr(start, slash - start)));
      dir = next.node;
    }
    return std::pair{dir, path.substr(start)};
  }

  static void TreeOf(Config& device, const NodePtr& dir, const std::string& prefix, Tree& out) {
    TARNOps& ops = *device.TARNOps();
    const base::Context ctx = base::Context::Background();
    base::Result<std::map<std::string, EntryInfo>> listed = ops.GetDirChildren(ctx, dir);
    EXPECT_TRUE(listed.ok()) << listed.error().Message();
    if (!listed.ok()) return;
    for (const auto& [name, info] : *listed) {
      const std::string path = prefix + name;
      if (info.Type == EntryType::Sym) {
        out[path] = "-> " + info.SymPath;
        continue;
      }
      base::Result<NodeAndEntry> child = ops.Lookup(ctx, dir, name);
      EXPECT_TRUE(child.ok()) << path << ": " << child.error().Message();
      if (!child.ok()) continue;
      if (info.Type == EntryType::Dir) {
        out[path] = "/";
        TreeOf(device, child->node, path + "/", out);
        continue;
      }
      std::vector<uint8_t> buf(info.Size);
      base::Result<int64_t> n = ops.Read(ctx, child->node, buf, 0);
      EXPECT_TRUE(n.ok()) << path << ": " << n.error().Message();
      out[path] = std::string(buf.begin(), buf.begin() + n.value_or(0));
    }
  }
  static Tree Seen(Config& device, const NodePtr& root) {
    Tree out;
    TreeOf(device, root, "", out);
    return out;
  }

  std::shared_ptr<folderBranchOps> Engine(Config& device) {
    auto* standard = dynamic_cast<TARNOpsStandard*>(device.TARNOps().get());
    return standard ? standard->opsByFavForTest(Handle(device)->ToFavorite()) : nullptr;
  }
  ImmutableRootMetadataPtr Head(Config& device) {
    lockState l = makeFboLockState();
    std::shared_ptr<folderBranchOps> engine = Engine(device);
    return engine ? fboTestPeer::getHead(*engine, &l).first : nullptr;
  }
  std::shared_ptr<Config> a_, b_;
  NodePtr rootA_, rootB_;
  FolderBranch fb_;
  base::Event resumeA_;
  // Writes may outlast their caller, as the drive's do.
  const base::Context wctx_ = BackgroundContextWithCancellationDelayer();
  ResolverLines log_;
  // The devices' block server; it fails what a test asks it to.
  std::shared_ptr<testing::FaultyBlockServer> blocks_ =
      std::make_shared<testing::FaultyBlockServer>(NewBlockServerMemory(logger::NewNull()));
};

// Renames that clash with what the other side did: both devices end with
// one tree that keeps each side's data.
struct RenameCase {
  const char* name;
  std::vector<Step> base, merged, unmerged;
  Tree want;
  // Lines of A's resolver, in order.
  std::vector<std::string> logged;
};

void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }

class RenameConflictTest : public BranchResolutionTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameConflictTest, BothDevicesSeeOneTreeWithBothSides) {
  const RenameCase& c = GetParam();
  MakeFolder(c.base);
  if (HasFatalFailure()) return;
  Branch(c.merged, c.unmerged);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Seen(*a_, rootA_), c.want);
  EXPECT_EQ(Seen(*b_, rootB_), c.want);
  EXPECT_EQ(Head(*a_)->md().Data().Dir, Head(*b_)->md().Data().Dir) << "one tree";
  EXPECT_TRUE(log_.InOrder(c.logged));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenameConflictTest,
    ::testing::Values(
        RenameCase{"MergedRenameOfAFileBothWroteInTheRoot",
                   {Write("f", "base")},
                   {Move("f", "g"), Write("g", "B's")},
                   {Write("f", "A's")},
                   {{"f", "A's"}, {"g", "B's"}},
                   {"File that was renamed on the merged branch from f -> g has conflicting edits, forking"}},
        // A's version stays where A wrote it.
        RenameCase{"MergedMoveOfAFileBothWroteToAnotherDirectory",
                   {Mkdir("d"), Mkdir("e"), Write("d/f", "base")},
                   {Move("d/f", "e/g"), Write("e/g", "B's")},
                   {Write("d/f", "A's")},
                   {{"d", "/"}, {"d/f", "A's"}, {"e", "/"}, {"e/g", "B's"}},
                   {"File that was renamed on the merged branch from f -> g has conflicting edits, forking"}},
        RenameCase{"MoveIntoADirectoryTheOtherSideMovedBelowIt",
                   {Mkdir("x"), Mkdir("x/y"), Mkdir("z")},
                   {Move("z", "x/y/z")},
                   {Move("x", "z/x")},
                   {{"x", "/"}, {"x/y", "/"}, {"x/y/z", "/"}, {"x/y/z/x", "-> ./../../"}},
                   {"Creating symlink ./../../ at merged path u1/x/y/z"}},
        RenameCase{"TheSameMoveTwoNewLevelsFurtherDown",
                   {Mkdir("x"), Mkdir("x/y"), Mkdir("z")},
                   {Move("z", "x/y/z")},
                   {Mkdir("z/n1"), Mkdir("z/n1/n2"), Move("x", "z/n1/n2/x")},
                   {{"x", "/"},
                    {"x/y", "/"},
                    {"x/y/z", "/"},
                    {"x/y/z/n1", "/"},
                    {"x/y/z/n1/n2", "/"},
                    {"x/y/z/n1/n2/x", "-> ./../../../../"}},
                   {"Creating symlink ./../../../../ at merged path u1/x/y/z", "Adding new unmerged path u1/z/n1/n2"}}),
    [](const ::testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

using refusingResolutions = testing::RefusingResolutions<MDOpsStandard>;

// Refusing operations over the registry, which keep their view of it alive.
std::shared_ptr<refusingResolutions> newRefusingResolutions(Config& config) {
  struct overRegistry {
    explicit overRegistry(Config& config)
        : view(newRegistryMDOpsConfig(config)), ops(*view, config.Codec(), config.Clock(), config.MakeLogger("")) {}
    std::unique_ptr<mdOpsConfig> view;
    refusingResolutions ops;
  };
  auto both = std::make_shared<overRegistry>(config);
  return std::shared_ptr<refusingResolutions>(both, &both->ops);
}

// The IDs of the blocks the server holds for the folder.
std::set<tarnblock::ID> StoredBlocks(blockServerLocal& server, const tlf::ID& id) {
  base::Result<std::map<tarnblock::ID, blockRefMap>> refs = server.getAllRefsForTest(base::Context::Background(), id);
  EXPECT_TRUE(refs.ok()) << refs.error().Message();
  std::set<tarnblock::ID> ids;
  if (refs.ok()) {
    for (const auto& [block, unused] : *refs) ids.insert(block);
  }
  return ids;
}

// A resolution whose revision the server refuses fails as a whole: the
// blocks it put go again, the branch stays, and the failure is reported.
// The next run, once the server takes it, resolves the branch.
TEST_F(BranchResolutionTest, ARefusedResolutionDeletesTheBlocksItPutAndKeepsTheBranch) {
  MakeFolder({Write("f", "base")});
  ASSERT_FALSE(DisableCRForTesting(*a_, fb_));
  auto refusing = newRefusingResolutions(*a_);
  a_->SetMDOps(refusing);
  std::shared_ptr<folderBranchOps> engineA = Engine(*a_);
  ASSERT_FALSE(fboTestPeer::updatePauseChan(*engineA).Send(ctx_, resumeA_));
  ASSERT_FALSE(Apply(*b_, rootB_, {Write("f", "B's")}));
  ASSERT_FALSE(Apply(*a_, rootA_, {Write("f", "A's")}));
  lockState l = makeFboLockState();
  ASSERT_FALSE(fboTestPeer::isMasterBranch(*engineA, &l));
  const std::set<tarnblock::ID> before = StoredBlocks(*blocks_, fb_.Tlf);
  const size_t reportedBefore = a_->Reporter()->AllKnownErrors().size();

  ASSERT_FALSE(RestartCRForTesting(wctx_, *a_, fb_));
  base::Error synced = a_->TARNOps()->SyncFromServerForTesting(wctx_, fb_);
  ASSERT_TRUE(synced) << "a failed resolution leaves the folder staged";
  EXPECT_NE(synced.Message().find("Conflict resolution didn't take us out of staging."), std::string::npos)
      << synced.Message();
  EXPECT_FALSE(fboTestPeer::isMasterBranch(*engineA, &l));
  EXPECT_TRUE(log_.InOrder({"Executed all actions", "Finished conflict resolution: resolution refused"}));
  const std::vector<ReportedError> reported = a_->Reporter()->AllKnownErrors();
  ASSERT_GT(reported.size(), reportedBefore);
  EXPECT_EQ(reported.back().Error.Message(), "Conflict resolution error: resolution refused");
  ASSERT_FALSE(engineA->blockManager().waitForDeletingBlocks(ctx_));
  EXPECT_EQ(StoredBlocks(*blocks_, fb_.Tlf), before) << "the refused revision's blocks stayed on the server";

  // The next revision of the other device starts a run the server takes.
  refusing->refuse = false;
  ASSERT_FALSE(Apply(*b_, rootB_, {Write("g", "later")}));
  // As A's update task: a fetched merged revision goes to the resolver.
  (void)fboTestPeer::getAndApplyMDUpdates(
      *engineA, ctx_, &l,
      [&](const base::Context& ctx, lockState* ls, const std::vector<ImmutableRootMetadataPtr>& rmds) {
        return fboTestPeer::applyMDUpdates(*engineA, ctx, ls, rmds);
      });
  synced = a_->TARNOps()->SyncFromServerForTesting(wctx_, fb_);
  ASSERT_FALSE(synced) << synced.Message();
  resumeA_.Set();
  ASSERT_FALSE(a_->TARNOps()->SyncFromServerForTesting(wctx_, fb_));
  ASSERT_FALSE(b_->TARNOps()->SyncFromServerForTesting(wctx_, fb_));
  for (auto [device, root] : {std::pair{a_.get(), rootA_}, std::pair{b_.get(), rootB_}}) {
    Tree seen = Seen(*device, root);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen["f"], "B's");
    EXPECT_EQ(seen["g"], "later");
    seen.erase("f");
    seen.erase("g");
    EXPECT_TRUE(seen.begin()->first.starts_with("f.conflicted")) << seen.begin()->first;
    EXPECT_EQ(seen.begin()->second, "A's");
  }
}

// Both devices change the start of a file of one block, or of blocks at one
// or more levels below its top (small blocks: three pointers to an indirect
// block). A's version becomes a copy beside B's, with indirect blocks of its
// own and new references to its leaves, so that what A's branch put for the
// file is named by no revision and given up. The check at each device's stop
// finds the servers' references matching the folder's history.
struct CopiedFileCase {
  const char* name;
  size_t size;
};

void PrintTo(const CopiedFileCase& c, std::ostream* os) { *os << c.name; }

class CopiedFileTest : public BranchResolutionTest, public ::testing::WithParamInterface<CopiedFileCase> {};

TEST_P(CopiedFileTest, LeavesNoBlockBehind) {
  for (Config* device : {a_.get(), b_.get()}) {
    base::Result<std::shared_ptr<BlockSplitterSimple>> small = BlockSplitterSimple::New(256, 8 * 1024, *device->Codec());
    ASSERT_TRUE(small.ok()) << small.error().Message();
    device->SetBlockSplitter(*small);
  }
  std::string base(GetParam().size, '\0');
  for (size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  MakeFolder({Write("f", base)});
  if (HasFatalFailure()) return;
  Branch({Overwrite("f", "B's")}, {Overwrite("f", "A's")});
  if (HasFatalFailure()) return;

  std::string mine = base, theirs = base;
  mine.replace(0, 3, "A's");
  theirs.replace(0, 3, "B's");
  for (auto [device, root] : {std::pair{a_.get(), rootA_}, std::pair{b_.get(), rootB_}}) {
    Tree seen = Seen(*device, root);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen["f"], theirs);
    seen.erase("f");
    EXPECT_TRUE(seen.begin()->first.starts_with("f.conflicted")) << seen.begin()->first;
    EXPECT_EQ(seen.begin()->second, mine);
  }
  // The reader's first: the servers are A's.
  for (Config* device : {b_.get(), a_.get()}) {
    base::Error stopped = Shutdown(ctx_, *device);
    EXPECT_FALSE(stopped) << stopped.Message();
  }
  started_.clear();
}

INSTANTIATE_TEST_SUITE_P(Cases, CopiedFileTest,
                         ::testing::Values(CopiedFileCase{"OneBlock", 200}, CopiedFileCase{"LeavesBelowTheTop", 600},
                                           CopiedFileCase{"ThreeLevels", 4000}),
                         [](const ::testing::TestParamInfo<CopiedFileCase>& info) { return std::string(info.param.name); });

// A resolution that finds a block of the branch gone: when the other
// device's garbage collection may have taken it, A gives its branch up,
// takes the other device's version and reports the abandoned branch;
// otherwise the run fails and the branch stays.
class MissingBlockTest : public BranchResolutionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MissingBlockTest, AbandonsTheBranchOnlyAfterACollection) {
  const bool collected = GetParam();
  MakeFolder({Write("f", "base")});
  ASSERT_FALSE(DisableCRForTesting(*a_, fb_));
  std::shared_ptr<folderBranchOps> engineA = Engine(*a_);
  ASSERT_FALSE(fboTestPeer::updatePauseChan(*engineA).Send(ctx_, resumeA_));
  ASSERT_FALSE(Apply(*b_, rootB_, {Write("f", "B's")}));
  if (collected) {
    auto gc = std::make_shared<GCOp>();
    gc->LatestRev = Head(*b_)->md().Revision();
    ASSERT_FALSE(Engine(*b_)->finalizeGCOp(wctx_, gc));
  }
  ASSERT_FALSE(Apply(*a_, rootA_, {Write("f", "A's")}));
  lockState l = makeFboLockState();
  ASSERT_FALSE(fboTestPeer::isMasterBranch(*engineA, &l));
  const BranchID bid = Head(*a_)->md().BID();
  const size_t reportedBefore = a_->Reporter()->AllKnownErrors().size();

  const tarnblock::BServerErrorBlockNonExistent missing("a block of the branch");
  blocks_->SetFault([missing](const base::Context&) { return base::Error(missing); });
  ASSERT_FALSE(RestartCRForTesting(wctx_, *a_, fb_));
  base::Error synced = a_->TARNOps()->SyncFromServerForTesting(wctx_, fb_);
  blocks_->SetFault(nullptr);
  const std::vector<ReportedError> reported = a_->Reporter()->AllKnownErrors();
  ASSERT_EQ(reported.size(), reportedBefore + 1);
  if (collected) {
    ASSERT_FALSE(synced) << synced.Message();
    EXPECT_TRUE(fboTestPeer::isMasterBranch(*engineA, &l));
    EXPECT_TRUE(log_.InOrder({"Unstaging due to a failed resolution: " + missing.Message(),
                              "Finished conflict resolution: <nil>"}));
    EXPECT_EQ(reported.back().Error.Message(),
              base::Format("Abandoning staged branch %s due to an error: %v", bid, missing.Message()));
    resumeA_.Set();
    ASSERT_FALSE(a_->TARNOps()->SyncFromServerForTesting(wctx_, fb_));
    EXPECT_EQ(Seen(*a_, rootA_), (Tree{{"f", "B's"}}));
  } else {
    ASSERT_TRUE(synced) << "the branch stays";
    EXPECT_FALSE(fboTestPeer::isMasterBranch(*engineA, &l));
    EXPECT_FALSE(log_.InOrder({"Unstaging due to a failed resolution"}));
    EXPECT_EQ(reported.back().Error.Message(), "Conflict resolution error: " + missing.Message());
    EXPECT_EQ(Seen(*a_, rootA_), (Tree{{"f", "A's"}}));
  }
  EXPECT_EQ(Seen(*b_, rootB_), (Tree{{"f", "B's"}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingBlockTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "AfterACollection" : "WithoutOne";
});

// A journal that holds too many unflushed bytes squashes its revisions onto
// the local-squash branch. The resolver makes them one revision on top of
// the branch point, without looking at what other devices wrote since; a
// flush that then meets another device's revision resolves again.
class LocalSquashTest : public JournalRegistryTest, public ::testing::WithParamInterface<bool> {
 protected:
  ResolverLines log_;
};

TEST_P(LocalSquashTest, SquashedRevisionsBecomeOneOnTheBranchPoint) {
  const bool otherWrites = GetParam();
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkPaused);
  ASSERT_NE(a, nullptr);
  // The byte rule holds only with unbatched directory operations.
  a->SetBGFlushDirOpBatchSize(1);
  const tlf::ID id = MakeFolderWithPausedJournal(*a);
  ASSERT_NE(id, tlf::NullID);
  log_.Follow(id);
  JournalServerStandard* j = Journal(*a);
  std::shared_ptr<tlfJournal> journal = j->getTLFJournal(id, nullptr);
  ASSERT_NE(journal, nullptr);
  journal->setForcedSquashByBytesForTest(1);
  auto serverHead = [&] {
    base::Result<RootMetadataSignedPtr> head = a->MDServer()->GetForTLF(ctx_, id, NullBranchID, MergeStatus::Merged);
    EXPECT_TRUE(head.ok() && *head) << (head.ok() ? "no head" : head.error().Message());
    return head.ok() && *head ? Number((*head)->bare().RevisionNumber()) : 0;
  };
  const int64_t branchPoint = serverHead();

  const std::vector<uint8_t> one = {1, 2, 3}, two = {4, 5}, other = {6};
  WriteFile(*a, "one", one);
  WriteFile(*a, "two", two);
  ASSERT_GT(j->JournalStatus(id)->RevisionEnd, j->JournalStatus(id)->RevisionStart) << "more than one to squash";
  std::shared_ptr<Config> b = Reader(*a);
  ASSERT_NE(b, nullptr);
  if (otherWrites) WriteFile(*b, "other", other);
  ASSERT_FALSE(j->Flush(ctx_, id)) << "the flush turns the journal into the local-squash branch";
  const FolderBranch fb{id, ""};
  base::Error synced = a->TARNOps()->SyncFromServerForTesting(BackgroundContextWithCancellationDelayer(), fb);
  ASSERT_FALSE(synced) << synced.Message();
  ASSERT_FALSE(j->Flush(ctx_, id));
  synced = a->TARNOps()->SyncFromServerForTesting(BackgroundContextWithCancellationDelayer(), fb);
  ASSERT_FALSE(synced) << synced.Message();
  ASSERT_FALSE(j->Flush(ctx_, id));

  base::Result<TLFJournalStatus> flushed = j->JournalStatus(id);
  ASSERT_TRUE(flushed.ok()) << flushed.error().Message();
  EXPECT_EQ(flushed->BranchID, NullBranchID.String());
  EXPECT_EQ(flushed->RevisionEnd, 0);
  // The squash, or the other device's revision and the resolution.
  EXPECT_EQ(serverHead(), branchPoint + (otherWrites ? 2 : 1));
  EXPECT_TRUE(log_.InOrder({"Squashing local branch", "No updates to resolve, so finishing",
                           "Finished conflict resolution: <nil>"}));
  synced = b->TARNOps()->SyncFromServerForTesting(BackgroundContextWithCancellationDelayer(), fb);
  ASSERT_FALSE(synced) << synced.Message();
  for (Config* device : {a.get(), b.get()}) {
    EXPECT_EQ(ReadFile(*device, "one"), one);
    EXPECT_EQ(ReadFile(*device, "two"), two);
    EXPECT_EQ(ReadFile(*device, "other"), otherWrites ? other : std::vector<uint8_t>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalSquashTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "AfterAnotherDevicesWrite" : "Alone";
});

}  // namespace
}  // namespace libtarn
