#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;

// Calls carry what a request from the mount carries; a sync needs its
// cancellation delayer.
const base::Context kDelayingCtx = BackgroundContextWithCancellationDelayer();

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Fails the reads of chosen blocks, as a server that lost them would.
class FailingBlockServer : public BlockServerMemory {
 public:
  using BlockServerMemory::BlockServerMemory;
  // The lookup is by block ID alone, so a listed block fails whatever reference the context names.
  // The block itself stays stored; what changes is the answer to a read.
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    if (auto it = failures.find(id); it != failures.end()) return it->second;
    return BlockServerMemory::Get(ctx, tlf, id, context);
  }
  // Public so that a test can add to it after the rig has stored its tree. An entry stays in force
  // for the rest of the test.
  std::map<tarnblock::ID, base::Error> failures;
};

// An engine on its folder's real block state over a stored tree:
//   f "hello", big (an indirect file of two blocks), d/inner "x", empty/,
//   link -> f.
struct DirOpsRig {
  // With `flusher`, the background flusher runs on the fake clock.
  explicit DirOpsRig(bool flusher = false) {
    // Off by default, so no background flush can write out operations that a test still expects to
    // find pending.
    env.config->SetDoBackgroundFlushes(flusher);
    env.blockServer = std::make_shared<FailingBlockServer>(logger::NewNull());
    // The environment and the config must share one server: tests script failures through the
    // environment's pointer, while the engine reads through the config.
    env.config->SetBlockServer(env.blockServer);
    env.config->SetBlockSplitter(BlockSplitterSimple::New(64 * 1024, 8 * 1024, *env.config->Codec()).value());
    env.config->SetMDOps(landing);
    // Large enough that the short tests stay under it and their operations remain pending until an
    // explicit sync. Tests that want a sync per operation lower it to 1 afterwards.
    env.config->SetBGFlushDirOpBatchSize(100);
    fbo = env.MakeEngine();
    // Each read fetches just what it asks for, so a scripted server
    // failure is met when the test expects it.
    EXPECT_FALSE(env.config->BlockOps()->TogglePrefetcher(kDelayingCtx, false));
    // Store dereferences this revision for its keys, so it has to exist before the first block is
    // stored.
    keys = MakeRev({});
    DirBlock root;
    // The tree is built from the leaves up, because an entry holds the pointer of an already
    // stored block: "inner" comes before d, and the root block is stored last, when the head
    // revision is made.
    root.Children["f"] = StoreFile("hello");
    root.Children["big"] = StoreIndirectFile({"01234", "56789"});
    DirBlock d;
    d.Children["inner"] = StoreFile("x");
    root.Children["d"] = StoreEntry(d, EntryType::Dir, 0);
    root.Children["empty"] = StoreEntry(DirBlock(), EntryType::Dir, 0);
    DirEntry link;
    link.Type = EntryType::Sym;
    link.SymPath = "f";
    // The length of the target "f", the same rule that CreateLink follows for the size of a new
    // link.
    link.Size = 1;
    root.Children["link"] = link;
    // A stored revision always holds operations.
    // A stored revision always holds operations, and counts the bytes its
    // blocks use.
    head = MakeRev({.root = Store(root),
                    .ops = {std::make_shared<resolutionOp>()},
                    .edit = [](RootMetadata& md) { md.SetDiskUsage(1 << 20); }});
    // setHeadLocked expects the caller to hold the head locks; the helper takes them and passes in
    // the lock state that proves it.
    base::Error err = testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kDelayingCtx, l, head, headTrustStatus::headTrusted);
    });
    // A constructor cannot use the ASSERT macros, which return from the function they are in.
    // Setup failures are therefore recorded and the test runs on.
    EXPECT_FALSE(err) << err.Message();
    base::Result<folderBranchOps::rootNode> r = fbo->getRootNode(kDelayingCtx);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    // If the root node could not be had, root_ stays null and the failure is already recorded.
    // Otherwise the rig holds the node for its whole life, so it cannot drop out between two steps
    // of a test.
    if (r.ok()) root_ = r->node;
  }
  // Shutdown runs while the members are still alive; a test must leave the engine in a state that
  // shuts down without an error.
  ~DirOpsRig() { EXPECT_FALSE(fbo->Shutdown(kDelayingCtx)); }

  BlockPointer Store(const Block& block) { return env.StoreBlock(*keys, block); }
  DirEntry StoreEntry(const Block& block, EntryType type, uint64_t size) {
    return env.StoreEntry(*keys, block, type, size);
  }
  DirEntry StoreFile(const std::string& contents) { return env.StoreFile(*keys, contents); }
  // Lays the parts end to end and stores them under one indirect top block. For {"01234", "56789"}
  // the children get offsets 0 and 5, and the running offset ends at 10, which becomes the size of
  // the file's entry.
  DirEntry StoreIndirectFile(const std::vector<std::string>& parts) {
    FileBlock top;
    top.IsInd = true;
    int64_t off = 0;
    for (const std::string& part : parts) {
      FileBlock child;
      child.Contents = Bytes(part);
      IndirectFilePtr ip;
      // Assigns just the BlockPointer part of the indirect pointer; the offset and encoded size
      // are separate fields and are filled in below.
      static_cast<BlockPointer&>(ip) = Store(child);
      ip.DirectType = BlockDirectType::Direct;
      // A stored block's pointer carries its size; a pointer without one is
      // a dirty block's.
      ip.EncodedSize = 100;
      // Set before the offset moves on, since a child records where its own bytes begin, not where
      // they end.
      ip.Off = off;
      off += static_cast<int64_t>(part.size());
      top.IPtrs.push_back(ip);
      // Kept for the tests that expect these blocks among the unreferenced ones. The constructor
      // calls this function once, so the list holds the blocks of "big" and no others.
      children.push_back(ip);
    }
    // The top block is stored after the loop because its contents include the finished child
    // pointers.
    DirEntry de = StoreEntry(top, EntryType::File, static_cast<uint64_t>(off));
    // The entry must say that its block holds pointers rather than data.
    de.DirectType = BlockDirectType::Indirect;
    return de;
  }

  std::shared_ptr<Node> root() { return root_; }
  // Gives null both when the lookup fails, which is also recorded as a failure, and for a link,
  // which has no node.
  std::shared_ptr<Node> Child(const std::shared_ptr<libtarn::Node>& dir, const std::string& name) {
    base::Result<folderBranchOps::lookupResult> r = fbo->Lookup(kDelayingCtx, dir, name);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error().Message();
    return r.ok() ? r->node : nullptr;
  }
  // Lists the directory as the engine currently shows it, with unsynced operations applied. A
  // failure is recorded and yields an empty map, so a caller that expects an empty directory still
  // fails.
  std::map<std::string, EntryInfo> Children(const std::shared_ptr<libtarn::Node>& dir) {
    base::Result<std::map<std::string, EntryInfo>> c = fbo->GetDirChildren(kDelayingCtx, dir);
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? *c : std::map<std::string, EntryInfo>{};
  }
  std::set<std::string> Names(const std::shared_ptr<libtarn::Node>& dir) {
    std::set<std::string> names;
    for (const auto& [name, info] : Children(dir)) names.insert(name);
    return names;
  }
  // Returns a snapshot of the pending batch in the order the operations were made. The copies also
  // hold the nodes that the operations hold, so a test that checks a node's release must not keep
  // one around.
  std::vector<cachedDirOp> Ops() {
    lockState l = makeFboLockState();
    return fboTestPeer::dirOpsForTest(*fbo, &l);
  }
  std::vector<std::string> DirtyPaths() {
    auto s = fbo->FolderStatus(kDelayingCtx, fbo->folderBranch());
    EXPECT_TRUE(s.ok()) << s.error().Message();
    std::vector<std::string> paths = s.ok() ? s->status.DirtyPaths : std::vector<std::string>{};
    // Sorted so that tests can compare against a fixed list without depending on the order of the
    // status report.
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // The number of the current head: 1 for the rig's stored tree, and one more for each successful
  // sync.
  int64_t Revision() {
    lockState l = makeFboLockState();
    return tarnmd::Number(fboTestPeer::getCurrMDRevision(*fbo, &l));
  }
  // The entry of `name` in the directory as the stored tree had it.
  DirEntry Stored(const std::string& name) {
    // Looks the name up against the rig's first revision, under the head locks. Tests call it
    // before they change anything, because they need the block pointers from before the change. On
    // failure it gives a default entry, with the failure recorded.
    base::Result<DirEntry> de = testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fbo->blocks().GetDirtyEntry(kDelayingCtx, l, head, fbo->nodeCache()->PathFromNode(*root_).ChildPathNoPtr(name));
    });
    EXPECT_TRUE(de.ok()) << de.error().Message();
    return de.value_or(DirEntry{});
  }
  // Makes comparisons independent of order, but also hides duplicates: a test that cares whether a
  // block is listed twice has to compare the vector's size as well.
  static std::unordered_set<BlockPointer> PtrSet(const std::vector<BlockPointer>& ptrs) { return {ptrs.begin(), ptrs.end()}; }
  template <typename T>
  static const T* As(const cachedDirOp& o) {
    // Gives null when the operation is of another kind. The pointer is borrowed, so it is good
    // only while something still holds the operation.
    return dynamic_cast<const T*>(o.dirOp.get());
  }

  // Members are destroyed in reverse order: the root node goes first, then the engine, and the
  // environment it was made from goes last. Keep env at the top and root_ at the bottom.
  EngineEnv env;
  std::shared_ptr<testing::LandingMDOps> landing = std::make_shared<testing::LandingMDOps>();
  std::unique_ptr<folderBranchOps> fbo;
  ImmutableRootMetadataPtr keys;
  ImmutableRootMetadataPtr head;
  // The child blocks of "big".
  std::vector<IndirectFilePtr> children;

 private:
  std::shared_ptr<libtarn::Node> root_;
};

// An unchecked downcast, correct because the rig's constructor put a FailingBlockServer there. A
// test that swaps the server must not use it.
FailingBlockServer& Server(DirOpsRig& rig) { return static_cast<FailingBlockServer&>(*rig.env.blockServer); }

// Every operation that makes a name checks it the same way, and a refused
// name changes nothing.
TEST(DirOpsTest, EveryNewNameIsChecked) {
  DirOpsRig rig;
  const std::string twoByteChars(128 * 2, 'x');
  // The limit counts bytes, not characters: 128 characters of two bytes each make 256 bytes, one
  // over the limit of 255, though the name looks half as long.
  std::string umlauts;
  for (int i = 0; i < 128; ++i) umlauts += "\xc3\xa4";
  struct Case {
    std::string name;
    std::string label;
    // The error's type, or empty for success.
    std::string want;
  };
  // The two runs of 'a' sit on either side of the limit. The NUL case passes its length of 3,
  // because a plain C string would end at the NUL and leave the valid name "a". "..tarn" is
  // accepted since it is neither ".." itself nor starts with the reserved prefix.
  const std::vector<Case> cases = {
      {std::string(255, 'a'), "255 bytes", ""},
      {std::string(256, 'a'), "256 bytes", "NameTooLongError"},
      {umlauts, "128 two-byte characters", "NameTooLongError"},
      {"", "empty", "InvalidEntryNameError"},
      {".", "dot", "InvalidEntryNameError"},
      {"..", "dot dot", "InvalidEntryNameError"},
      {"a/b", "slash", "InvalidEntryNameError"},
      {"a\\b", "backslash", "InvalidEntryNameError"},
      {std::string("a\0b", 3), "NUL", "InvalidEntryNameError"},
      {".tarn", "the reserved prefix", "DisallowedPrefixError"},
      {".tarnish", "a name with the reserved prefix", "DisallowedPrefixError"},
      {"..tarn", "dots before the prefix", ""},
  };
  using Make = std::function<base::Error(const std::string&)>;
  // Each maker works in the root and reports just its error, so that the same names can be run
  // through operations with different result types. Rename uses "f" as its source, which is why a
  // successful one has to be moved back.
  const std::vector<std::pair<std::string, Make>> makers = {
      {"CreateDir", [&](const std::string& n) { return rig.fbo->CreateDir(kDelayingCtx, rig.root(), n).error(); }},
      {"CreateFile",
       [&](const std::string& n) { return rig.fbo->CreateFile(kDelayingCtx, rig.root(), n, false, Excl::Unset).error(); }},
      {"CreateLink", [&](const std::string& n) { return rig.fbo->CreateLink(kDelayingCtx, rig.root(), n, "f").error(); }},
      {"Rename", [&](const std::string& n) { return rig.fbo->Rename(kDelayingCtx, rig.root(), "f", rig.root(), n); }},
  };
  // An error of another kind comes back as its message, so that a mismatch prints what really
  // happened.
  auto typeOf = [](const base::Error& err) -> std::string {
    if (!err) return "";
    if (base::isType<NameTooLongError>(err)) return "NameTooLongError";
    if (base::isType<InvalidEntryNameError>(err)) return "InvalidEntryNameError";
    if (base::isType<DisallowedPrefixError>(err)) return "DisallowedPrefixError";
    return err.Message();
  };
  // One rig serves the whole table. Two of the twelve names succeed for each of the four makers,
  // and each success adds an operation and its undo: 4 * 2 * 2 = 16 operations, far below the
  // batch size of 100. No sync therefore empties the batch between the counts.
  for (const auto& [op, make] : makers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(op + ", " + c.label);
      const std::set<std::string> before = rig.Names(rig.root());
      const size_t opsBefore = rig.Ops().size();
      base::Error err = make(c.name);
      EXPECT_EQ(typeOf(err), c.want);
      // A refused name must leave both the listing and the batch alone; an operation recorded
      // before the check would show up in the second comparison.
      if (!c.want.empty()) {
        EXPECT_EQ(rig.Names(rig.root()), before);
        EXPECT_EQ(rig.Ops().size(), opsBefore);
        continue;
      }
      EXPECT_TRUE(rig.Names(rig.root()).contains(c.name));
      EXPECT_EQ(rig.Ops().size(), opsBefore + 1);
      // Put the tree back for the next case.
      base::Error undo = op == "Rename" ? rig.fbo->Rename(kDelayingCtx, rig.root(), c.name, rig.root(), "f")
                                        : rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), c.name);
      // Fatal, because a leftover name or a missing "f" would make later cases fail for the wrong
      // reason.
      ASSERT_FALSE(undo) << undo.Message();
      EXPECT_EQ(rig.Names(rig.root()), before);
    }
  }
  // The error is kept in a variable because the typed pointer taken from it below points into it.
  const base::Error tooLongErr = rig.fbo->CreateDir(kDelayingCtx, rig.root(), umlauts).error();
  const auto* tooLong = base::errorAs<NameTooLongError>(tooLongErr);
  ASSERT_NE(tooLong, nullptr);
  EXPECT_EQ(tooLong->maxAllowedBytes, 255u);
}

TEST(DirOpsTest, CreatesCacheTheirEntryBlockAndOperation) {
  DirOpsRig rig;
  // Moves the fake clock off the time of setup, so that the entry times checked below can only
  // come from the create itself.
  rig.env.clock->Advance(base::kSecond);
  const int64_t now = rig.env.clock->Now().UnixNano();
  struct Case {
    std::string name;
    std::function<base::Result<folderBranchOps::lookupResult>()> make;
    EntryType type;
    bool dirtyBlockIsDir;
  };
  // The second case differs from the first just in the executable flag, which must come out as the
  // entry's type. The last column tells which kind of empty block should be waiting in the dirty
  // cache.
  const std::vector<Case> cases = {
      {"file", [&] { return rig.fbo->CreateFile(kDelayingCtx, rig.root(), "file", false, Excl::Unset); }, EntryType::File,
       false},
      {"exec", [&] { return rig.fbo->CreateFile(kDelayingCtx, rig.root(), "exec", true, Excl::Unset); }, EntryType::Exec,
       false},
      {"dir", [&] { return rig.fbo->CreateDir(kDelayingCtx, rig.root(), "dir"); }, EntryType::Dir, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<folderBranchOps::lookupResult> made = c.make();
    ASSERT_TRUE(made.ok()) << made.error().Message();
    ASSERT_NE(made->node, nullptr);
    EXPECT_EQ(made->entry.Type, c.type);
    EXPECT_EQ(made->entry.Size, 0u);
    EXPECT_EQ(made->entry.Mtime, now);
    EXPECT_EQ(made->entry.Ctime, now);
    // If the name were missing, the map would supply a default entry and the comparison would
    // fail, so this also checks that the listing has it.
    EXPECT_EQ(rig.Children(rig.root())[c.name], made->entry);
    const std::vector<cachedDirOp> ops = rig.Ops();
    ASSERT_FALSE(ops.empty());
    const auto* co = DirOpsRig::As<createOp>(ops.back());
    ASSERT_NE(co, nullptr);
    EXPECT_EQ(co->NewName, c.name);
    EXPECT_EQ(co->Type, c.type);
    // The create references exactly one block, the new child's own. That pointer is the key used
    // below to find both the dirty block and the node.
    ASSERT_EQ(co->Refs().size(), 1u);
    const BlockPointer& ptr = co->Refs()[0];
    EXPECT_EQ(ptr.DirectType, BlockDirectType::Direct);
    EXPECT_EQ(ptr.GetCreator(), testing::Alice().uid.AsUserOrTeam());
    EXPECT_EQ(ptr.ID.String().substr(0, 2), "01") << "a temporary ID";
    // The parent comes first, then the new node. Holding the child here is what keeps its node
    // alive until the sync when the caller lets go of it.
    EXPECT_EQ(ops.back().nodes, (std::vector<std::shared_ptr<Node>>{rig.root(), made->node}));
    base::Result<std::shared_ptr<Block>> block =
        rig.env.config->DirtyBlockCache()->Get(rig.fbo->folderBranch().Tlf, ptr, "");
    ASSERT_TRUE(block.ok()) << block.error().Message();
    // A new file has a file block and a new directory a directory block, so the cast tells the two
    // apart.
    EXPECT_EQ(dynamic_cast<DirBlock*>(block->get()) != nullptr, c.dirtyBlockIsDir);
    std::shared_ptr<Node> cached = rig.fbo->nodeCache()->Get(ptr.Ref());
    ASSERT_NE(cached, nullptr);
    // The cache must hand back the node that the create returned, not a second one for the same
    // block.
    EXPECT_EQ(cached->GetID(), made->node->GetID());
  }
  // Three creates in one directory dirty one path, that of the folder's root; the new children are
  // not listed themselves.
  EXPECT_EQ(rig.DirtyPaths(), (std::vector<std::string>{"alice#bob"}));
  EXPECT_EQ(rig.landing->calls.Count("Put"), 0u) << "a plain create only signals";
  // TryReceive does not wait, so the signal must already be there when the creates have returned.
  EXPECT_TRUE(fboTestPeer::syncNeededChan(*rig.fbo).TryReceive().has_value());

  base::Result<EntryInfo> link = rig.fbo->CreateLink(kDelayingCtx, rig.root(), "ln", "some/target");
  ASSERT_TRUE(link.ok()) << link.error().Message();
  EXPECT_EQ(link->Type, EntryType::Sym);
  // A link's size is the length of its target, here 11 bytes.
  EXPECT_EQ(link->Size, std::string("some/target").size());
  EXPECT_EQ(link->SymPath, "some/target");
  const auto* linkOp = DirOpsRig::As<createOp>(rig.Ops().back());
  ASSERT_NE(linkOp, nullptr);
  EXPECT_TRUE(linkOp->Refs().empty()) << "a link has no block";
  EXPECT_EQ(rig.Ops().back().nodes, (std::vector<std::shared_ptr<Node>>{rig.root()}));
  base::Result<folderBranchOps::lookupResult> looked = rig.fbo->Lookup(kDelayingCtx, rig.root(), "ln");
  // The lookup of a link succeeds, so callers have to be ready for a null node without an error.
  ASSERT_TRUE(looked.ok()) << looked.error().Message();
  EXPECT_EQ(looked->node, nullptr) << "a link has no node";
}

TEST(DirOpsTest, NamesThatExistInTheCachedView) {
  DirOpsRig rig;
  struct Case {
    std::string label;
    std::function<base::Error()> op;
  };
  // The check goes by name alone: the new entry's kind does not matter, and a link blocks its name
  // just as a file or directory does.
  const std::vector<Case> taken = {
      {"a stored file", [&] { return rig.fbo->CreateFile(kDelayingCtx, rig.root(), "f", false, Excl::Unset).error(); }},
      {"a stored directory", [&] { return rig.fbo->CreateDir(kDelayingCtx, rig.root(), "d").error(); }},
      {"a stored link", [&] { return rig.fbo->CreateLink(kDelayingCtx, rig.root(), "link", "x").error(); }},
  };
  for (const Case& c : taken) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(base::isType<NameExistsError>(c.op()));
  }
  ASSERT_TRUE(rig.fbo->CreateDir(kDelayingCtx, rig.root(), "new").ok());
  const base::Error existsErr = rig.fbo->CreateDir(kDelayingCtx, rig.root(), "new").error();
  const auto* exists = base::errorAs<NameExistsError>(existsErr);
  ASSERT_NE(exists, nullptr) << "a name created since the last sync";
  EXPECT_EQ(exists->Name, "new");
  // The stored block still has "f" at this point. The create below can succeed only if names are
  // checked against the pending operations as well.
  ASSERT_FALSE(rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), "f"));
  base::Result<folderBranchOps::lookupResult> again = rig.fbo->CreateFile(kDelayingCtx, rig.root(), "f", false, Excl::Unset);
  EXPECT_TRUE(again.ok()) << "a name removed since the last sync: " << again.error().Message();
  // The create of "new", the removal of "f" and its second create. The four refused creates
  // recorded nothing.
  EXPECT_EQ(rig.Ops().size(), 3u);
}

TEST(DirOpsTest, ExclusiveCreates) {
  {
    SCOPED_TRACE("with the journal on, a plain create");
    DirOpsRig rig;
    // With the journal on, the engine logs that it drops the exclusive flag, then treats the
    // request like any other create: no metadata is written and the operation stays pending.
    rig.env.JournalStartsAt(1);
    ASSERT_TRUE(rig.fbo->CreateFile(kDelayingCtx, rig.root(), "x", false, Excl::Set).ok());
    EXPECT_EQ(rig.env.logs.Count("Exclusive create status is being discarded."), 1u);
    EXPECT_EQ(rig.landing->calls.Count("Put"), 0u);
    EXPECT_EQ(rig.env.cr->calls.Count("Wait"), 0u);
    EXPECT_EQ(rig.Ops().size(), 1u);
  }
  {
    SCOPED_TRACE("a failing exclusive sync leaves nothing behind");
    DirOpsRig rig;
    rig.landing->calls.FailWith("Put", base::NewError("server down"));
    // Without the journal an exclusive create has to reach the server before it returns, so the
    // scripted failure comes back to the caller instead of turning up at a later sync.
    base::Result<folderBranchOps::lookupResult> made = rig.fbo->CreateFile(kDelayingCtx, rig.root(), "x", false, Excl::Set);
    EXPECT_FALSE(made.ok());
    EXPECT_EQ(rig.env.cr->calls.Count("Wait"), 1u) << "the resolver is waited for first";
    EXPECT_FALSE(rig.Names(rig.root()).contains("x"));
    EXPECT_TRUE(rig.Ops().empty());
    EXPECT_TRUE(rig.DirtyPaths().empty());
    // The new file's empty block must go too; if it stayed, the folder would count as dirty with
    // no operation left to write it.
    EXPECT_FALSE(rig.env.config->DirtyBlockCache()->IsAnyDirty(rig.fbo->folderBranch().Tlf));
  }
}

// With a batch size of 1 every directory operation syncs before it returns,
// and one whose sync fails is undone.
TEST(DirOpsTest, BatchSizeOneSyncsEachOperation) {
  // The operation takes the rig as an argument because each run gets a fresh one. The two names
  // say how the root's listing changes on success; an empty one means no change of that kind.
  struct Case {
    std::string label;
    std::function<base::Error(DirOpsRig&)> op;
    std::string added, removed;
  };
  const std::vector<Case> cases = {
      {"CreateDir", [](DirOpsRig& r) { return r.fbo->CreateDir(kDelayingCtx, r.root(), "nd").error(); }, "nd", ""},
      {"CreateLink", [](DirOpsRig& r) { return r.fbo->CreateLink(kDelayingCtx, r.root(), "nl", "f").error(); }, "nl", ""},
      {"RemoveDir", [](DirOpsRig& r) { return r.fbo->RemoveDir(kDelayingCtx, r.root(), "empty"); }, "", "empty"},
      {"RemoveEntry of a link", [](DirOpsRig& r) { return r.fbo->RemoveEntry(kDelayingCtx, r.root(), "link"); }, "",
       "link"},
      {"Rename of a directory",
       [](DirOpsRig& r) { return r.fbo->Rename(kDelayingCtx, r.root(), "empty", r.root(), "e2"); }, "e2", "empty"},
  };
  const std::set<std::string> stored = {"big", "d", "empty", "f", "link"};
  for (bool fail : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + (fail ? ", failing" : ""));
      DirOpsRig rig;
      // Set after the engine is built; it still takes effect from the next operation on.
      rig.env.config->SetBGFlushDirOpBatchSize(1);
      if (fail) rig.landing->calls.FailWith("Put", base::NewError("server down"));
      base::Error err = c.op(rig);
      EXPECT_EQ(err.Message(), fail ? "server down" : "");
      EXPECT_TRUE(rig.Ops().empty());
      EXPECT_TRUE(rig.DirtyPaths().empty());
      // One attempt whether or not it fails: the engine returns the error instead of trying the
      // write again.
      EXPECT_EQ(rig.landing->calls.Count("Put"), 1u);
      if (fail) {
        EXPECT_EQ(err.Message(), "server down");
        // The undo must restore the whole listing. For a rename that means both dropping the new
        // name and bringing the old one back.
        EXPECT_EQ(rig.Names(rig.root()), stored);
        // A failed write does not move the head, so the revision stays at 1; a successful one
        // makes it 2.
        EXPECT_EQ(rig.Revision(), 1);
        continue;
      }
      ASSERT_FALSE(err) << err.Message();
      std::set<std::string> want = stored;
      if (!c.added.empty()) want.insert(c.added);
      if (!c.removed.empty()) want.erase(c.removed);
      EXPECT_EQ(rig.Names(rig.root()), want);
      EXPECT_EQ(rig.Revision(), 2);
    }
  }
}

TEST(DirOpsTest, RemovalsUnreferenceWhatTheEntryHeld) {
  DirOpsRig rig;
  // Taken before the first removal, because the cases share one rig and each removes an entry
  // described here.
  const DirEntry f = rig.Stored("f"), big = rig.Stored("big"), empty = rig.Stored("empty"), d = rig.Stored("d");
  struct Case {
    std::string label;
    std::function<base::Error()> op;
    std::unordered_set<BlockPointer> unrefs;
  };
  // Three pointers for "big": its top block and the two children. Converting an entry keeps just
  // its block pointer.
  std::unordered_set<BlockPointer> bigBlocks{big};
  for (const IndirectFilePtr& ip : rig.children) bigBlocks.insert(ip);
  const std::vector<Case> cases = {
      {"a link holds no block", [&] { return rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), "link"); }, {}},
      {"a direct file", [&] { return rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), "f"); }, {f}},
      {"an indirect file, each block once", [&] { return rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), "big"); },
       bigBlocks},
      {"an empty directory", [&] { return rig.fbo->RemoveDir(kDelayingCtx, rig.root(), "empty"); }, {empty}},
      {"RemoveEntry of a full directory, only its own block",
       [&] { return rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), "d"); }, {d}},
  };
  // The cases run in order on one rig and between them remove everything in the root, which the
  // check after the loop relies on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const size_t before = rig.Ops().size();
    base::Error err = c.op();
    ASSERT_FALSE(err) << err.Message();
    const std::vector<cachedDirOp> ops = rig.Ops();
    ASSERT_EQ(ops.size(), before + 1);
    const auto* ro = DirOpsRig::As<rmOp>(ops.back());
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(DirOpsRig::PtrSet(ro->Unrefs()), c.unrefs);
    // The set comparison above cannot see a block listed twice; the count can. For "big" it must
    // be 3.
    EXPECT_EQ(ro->Unrefs().size(), c.unrefs.size());
    // A removal records just the parent, unlike a create, which also holds the child.
    EXPECT_EQ(ops.back().nodes, (std::vector<std::shared_ptr<Node>>{rig.root()}));
  }
  EXPECT_TRUE(rig.Names(rig.root()).empty());
  EXPECT_EQ(rig.DirtyPaths(), (std::vector<std::string>{"alice#bob"}));
}

// An attribute change or a rename of a directory whose own block the same
// sync rewrites leaves nothing dirty once synced.
TEST(DirOpsTest, ASyncLeavesNoNodeDirty) {
  struct Case {
    std::string label;
    std::function<base::Error(DirOpsRig&, const std::shared_ptr<Node>& d)> op;
  };
  // In both cases d itself is marked as changed and then its block is rewritten by the same sync,
  // so d's dirty mark has to be cleared although its pointer changes on the way.
  const std::vector<Case> cases = {
      {"setmtime", [](DirOpsRig& rig, const std::shared_ptr<Node>& d) {
         return rig.fbo->SetMtime(kDelayingCtx, d, base::Time::FromUnix(1000));
       }},
      {"rename", [](DirOpsRig& rig, const std::shared_ptr<Node>&) {
         return rig.fbo->Rename(kDelayingCtx, rig.root(), "d", rig.root(), "e");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DirOpsRig rig;
    std::shared_ptr<Node> d = rig.Child(rig.root(), "d");
    // The node d stays usable after the rename, which is why the write below can still look up
    // "inner" through it.
    ASSERT_FALSE(c.op(rig, d));
    // A write below gives the directory's block a new pointer in the sync.
    ASSERT_FALSE(rig.fbo->Write(kDelayingCtx, rig.Child(d, "inner"), Bytes("more"), 1));
    ASSERT_FALSE(rig.fbo->SyncAll(kDelayingCtx, rig.fbo->folderBranch()));
    EXPECT_TRUE(rig.DirtyPaths().empty()) << base::Format("%v", rig.DirtyPaths());
  }
}

// The batch a sync wrote holds the nodes of what it made; they go once the
// sync's hold of the writer lock ends, not at some later sync.
TEST(DirOpsTest, ASyncLetsGoOfItsBatchOnceItsHoldEnds) {
  DirOpsRig rig;
  // A weak pointer sees whether the node is alive without keeping it so.
  std::weak_ptr<Node> made;
  {
    base::Result<folderBranchOps::lookupResult> dir = rig.fbo->CreateDir(kDelayingCtx, rig.root(), "n");
    ASSERT_TRUE(dir.ok()) << dir.error().Message();
    base::Result<folderBranchOps::lookupResult> file = rig.fbo->CreateFile(kDelayingCtx, dir->node, "g", false, Excl::Unset);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    // The results of both creates go out of scope right after this, and with them the test's own
    // hold on the nodes.
    made = file->node;
  }
  // Only the pending batch holds the new file now.
  EXPECT_FALSE(made.expired());
  ASSERT_FALSE(rig.fbo->SyncAll(kDelayingCtx, rig.fbo->folderBranch()));
  // The batch returned here is a temporary and is gone before the next check, so it cannot keep
  // the node alive.
  EXPECT_TRUE(rig.Ops().empty());
  EXPECT_TRUE(made.expired());
  // The file itself is still there; only its node object was let go.
  EXPECT_EQ(rig.Names(rig.Child(rig.root(), "n")), std::set<std::string>{"g"});
}

// A create, removal or rename inside a directory gives it new times, which
// the sync writes: they do not go back to the stored ones.
TEST(DirOpsTest, ADirectorysNewTimesOutlastTheSync) {
  struct Case {
    std::string label;
    std::function<base::Error(DirOpsRig&)> op;
    std::string dir;  // empty: the folder's root
  };
  const std::vector<Case> cases = {
      {"create a file", [](DirOpsRig& r) { return r.fbo->CreateFile(kDelayingCtx, r.Child(r.root(), "d"), "n", false,
                                                                     Excl::Unset).error(); }, "d"},
      {"create a directory", [](DirOpsRig& r) { return r.fbo->CreateDir(kDelayingCtx, r.Child(r.root(), "d"), "n").error(); },
       "d"},
      {"remove a file", [](DirOpsRig& r) { return r.fbo->RemoveEntry(kDelayingCtx, r.Child(r.root(), "d"), "inner"); }, "d"},
      {"rename inside", [](DirOpsRig& r) {
         std::shared_ptr<Node> d = r.Child(r.root(), "d");
         return r.fbo->Rename(kDelayingCtx, d, "inner", d, "renamed");
       }, "d"},
      {"create in the root", [](DirOpsRig& r) { return r.fbo->CreateDir(kDelayingCtx, r.root(), "n").error(); }, ""},
      {"remove in the root", [](DirOpsRig& r) { return r.fbo->RemoveEntry(kDelayingCtx, r.root(), "f"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DirOpsRig rig;
    // Looks the directory up again on each call, so that the times come from the engine's present
    // view and not from a saved entry.
    auto times = [&] {
      base::Result<EntryInfo> info =
          c.dir.empty() ? rig.fbo->Stat(kDelayingCtx, rig.root()) : rig.fbo->Stat(kDelayingCtx, rig.Child(rig.root(), c.dir));
      EXPECT_TRUE(info.ok()) << info.error().Message();
      return info.ok() ? std::pair{info->Mtime, info->Ctime} : std::pair<int64_t, int64_t>{};
    };
    const auto stored = times();
    rig.env.clock->Advance(base::kSecond);
    const int64_t now = rig.env.clock->Now().UnixNano();
    // If the stored times already equalled the new ones, the checks below would pass without the
    // operation having set anything.
    ASSERT_NE(stored.first, now);
    ASSERT_FALSE(c.op(rig));
    EXPECT_EQ(times(), std::pair(now, now)) << "before the sync";
    // Moves on once more so that the sync runs a second later than the operation. A sync that
    // stamped its own time would then give now plus one second and fail the last check, as would
    // one that went back to the stored times.
    rig.env.clock->Advance(base::kSecond);
    ASSERT_FALSE(rig.fbo->SyncAll(kDelayingCtx, rig.fbo->folderBranch()));
    EXPECT_EQ(rig.Revision(), 2);
    EXPECT_EQ(times(), std::pair(now, now)) << "after the sync";
  }
}

TEST(DirOpsTest, RemovingWhatWasMadeSinceTheLastSync) {
  DirOpsRig rig;
  // The results are kept so that the nodes live on after the removals and can be asked whether
  // they are unlinked.
  base::Result<folderBranchOps::lookupResult> file = rig.fbo->CreateFile(kDelayingCtx, rig.root(), "new", false, Excl::Unset);
  ASSERT_TRUE(file.ok()) << file.error().Message();
  base::Result<folderBranchOps::lookupResult> dir = rig.fbo->CreateDir(kDelayingCtx, rig.root(), "nd");
  ASSERT_TRUE(dir.ok()) << dir.error().Message();
  // Made last and kept: the removals find their blocks past it, in the
  // other order than they were made, and leave its own alone.
  ASSERT_TRUE(rig.fbo->CreateFile(kDelayingCtx, rig.root(), "kept", false, Excl::Unset).ok());
  ASSERT_FALSE(rig.fbo->RemoveDir(kDelayingCtx, rig.root(), "nd"));
  ASSERT_FALSE(rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), "new"));
  const std::vector<cachedDirOp> ops = rig.Ops();
  // In order: the creates of "new", "nd" and "kept", then the removals of "nd" and "new". The
  // removals take their blocks back from operations 1 and 0, so they have to search the batch by
  // block and not by position.
  ASSERT_EQ(ops.size(), 5u);
  for (size_t i : {0u, 1u}) EXPECT_TRUE(ops[i].dirOp->Refs().empty()) << "the create no longer references its block";
  EXPECT_EQ(ops[2].dirOp->Refs().size(), 1u) << "the kept file's create still references its block";
  // The blocks were not part of any stored revision, so there is nothing for the next revision to
  // release.
  for (size_t i : {3u, 4u}) EXPECT_TRUE(ops[i].dirOp->Unrefs().empty()) << "the removal unreferences nothing";
  EXPECT_TRUE(rig.fbo->nodeCache()->IsUnlinked(*file->node));
  EXPECT_TRUE(rig.fbo->nodeCache()->IsUnlinked(*dir->node));

  SCOPED_TRACE("a directory holding only a name removed since the last sync");
  std::shared_ptr<Node> d = rig.Child(rig.root(), "d");
  // The stored block of d still lists "inner". RemoveDir below must judge emptiness by the cached
  // view, in which d is empty.
  ASSERT_FALSE(rig.fbo->RemoveEntry(kDelayingCtx, d, "inner"));
  // The node of "nd" is still held, but its directory has been removed, so a create under it has
  // nowhere to go.
  const base::Error unlinked = rig.fbo->CreateDir(kDelayingCtx, dir->node, "child").error();
  EXPECT_TRUE(base::causeIs<UnsupportedOpInUnlinkedDirError>(unlinked))
      << "nothing is made in a removed directory: " << unlinked.Message();
  EXPECT_FALSE(rig.fbo->RemoveDir(kDelayingCtx, rig.root(), "d"));
  // Checked first because the loop below would pass on an empty list. The root is still dirty from
  // the operations in it.
  EXPECT_FALSE(rig.DirtyPaths().empty());
  for (const std::string& p : rig.DirtyPaths()) EXPECT_EQ(p, "alice#bob") << "d is no longer dirty";
}

TEST(DirOpsTest, RemovalsThatAreRefused) {
  DirOpsRig rig;
  // RemoveDir looks inside before it removes, unlike RemoveEntry, which takes a full directory
  // away. The error names the directory, not what it holds.
  const base::Error notEmptyErr = rig.fbo->RemoveDir(kDelayingCtx, rig.root(), "d");
  const auto* notEmpty = base::errorAs<DirNotEmptyError>(notEmptyErr);
  ASSERT_NE(notEmpty, nullptr);
  EXPECT_EQ(notEmpty->Name, "d");
  for (bool dirOnly : {false, true}) {
    SCOPED_TRACE(dirOnly ? "RemoveDir" : "RemoveEntry");
    base::Error err = dirOnly ? rig.fbo->RemoveDir(kDelayingCtx, rig.root(), "nothing")
                              : rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), "nothing");
    const auto* missing = base::errorAs<NoSuchNameError>(err);
    ASSERT_NE(missing, nullptr) << err.Message();
    EXPECT_EQ(missing->Name, "nothing");
  }
  // A node from a second engine stands for a caller that mixes up folders. The engine must notice
  // this before it looks for the name, since both "f" and "d" do exist in its own root.
  std::unique_ptr<folderBranchOps> other = rig.env.MakeEngine(tlf::Type::Private, "elsewhere");
  std::shared_ptr<Node> foreign = *other->nodeCache()->GetOrCreate(testing::NodePtr(1000), "x", nullptr);
  EXPECT_TRUE(base::isType<WrongOpsError>(rig.fbo->RemoveEntry(kDelayingCtx, foreign, "f")));
  EXPECT_TRUE(base::isType<WrongOpsError>(rig.fbo->RemoveDir(kDelayingCtx, foreign, "d")));
  EXPECT_TRUE(rig.Ops().empty());
  EXPECT_EQ(rig.Names(rig.root()), (std::set<std::string>{"big", "d", "empty", "f", "link"}));
  // The rig shuts down its own engine and no other, so the second one is shut down here.
  EXPECT_FALSE(other->Shutdown(kDelayingCtx));
}

// A removal finds its name in the directory as the unsynced operations left
// it, not as the stored block has it.
TEST(DirOpsTest, RemovalsSeeTheUnsyncedDirectory) {
  struct Case {
    std::string label;
    std::function<base::Error(DirOpsRig&)> before;
    std::string name;
    bool dir;
    bool found;
  };
  // The first three cases ask for names that the stored block still has but the cached view does
  // not; the last two ask for names that exist only in the cached view.
  const std::vector<Case> cases = {
      {"a file removed already", [](DirOpsRig& r) { return r.fbo->RemoveEntry(kDelayingCtx, r.root(), "f"); }, "f",
       false, false},
      {"a directory removed already", [](DirOpsRig& r) { return r.fbo->RemoveDir(kDelayingCtx, r.root(), "empty"); },
       "empty", true, false},
      {"the old name of a rename", [](DirOpsRig& r) { return r.fbo->Rename(kDelayingCtx, r.root(), "f", r.root(), "g"); },
       "f", false, false},
      {"the new name of a rename", [](DirOpsRig& r) { return r.fbo->Rename(kDelayingCtx, r.root(), "f", r.root(), "g"); },
       "g", false, true},
      {"a directory renamed", [](DirOpsRig& r) { return r.fbo->Rename(kDelayingCtx, r.root(), "empty", r.root(), "e2"); },
       "e2", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DirOpsRig rig;
    ASSERT_FALSE(c.before(rig));
    base::Error err = c.dir ? rig.fbo->RemoveDir(kDelayingCtx, rig.root(), c.name)
                            : rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), c.name);
    if (!c.found) {
      const auto* missing = base::errorAs<NoSuchNameError>(err);
      ASSERT_NE(missing, nullptr) << err.Message();
      EXPECT_EQ(missing->Name, c.name);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_FALSE(rig.Names(rig.root()).contains(c.name));
    // A second look after the sync shows that the removal was written out too, and that the
    // earlier rename did not bring the name back.
    ASSERT_FALSE(rig.fbo->SyncAll(kDelayingCtx, rig.fbo->folderBranch()));
    EXPECT_FALSE(rig.Names(rig.root()).contains(c.name)) << "after the sync";
  }
}

// A rename finds its old and new names in the directories as the unsynced
// operations left them, within one directory and across two.
TEST(DirOpsTest, RenamesSeeTheUnsyncedDirectories) {
  using Nodes = std::map<std::string, std::shared_ptr<Node>>;
  // The step in `before` leaves unsynced changes, then one rename runs from `from`/`oldName` to
  // `to`/`newName`. On success `root` and `d` list what the two directories hold; on failure
  // `error` is the name the error must carry.
  struct Case {
    std::string label;
    std::function<base::Error(DirOpsRig&, Nodes&)> before;
    std::string from, oldName, to, newName;
    // Empty when the rename succeeds.
    std::string error;
    std::set<std::string> root, d;
  };
  // Builds a step for the table. The names are captured by value because the parameters are gone
  // by the time the step runs. The node map is not const since it is read with operator[]; a key
  // not filled in below would give a null node.
  auto rename = [](std::string from, std::string oldName, std::string to, std::string newName) {
    return [=](DirOpsRig& r, Nodes& n) { return r.fbo->Rename(kDelayingCtx, n[from], oldName, n[to], newName); };
  };
  auto remove = [](std::string dir, std::string name) {
    return [=](DirOpsRig& r, Nodes& n) { return r.fbo->RemoveEntry(kDelayingCtx, n[dir], name); };
  };
  const std::set<std::string> d = {"inner"};
  // For "over the new name of an earlier rename", f becomes g and then big replaces g, which
  // leaves d, empty, g and link. For "over a directory its removals emptied", the directory
  // "empty" takes the name d, so d is listed as holding nothing.
  const std::vector<Case> cases = {
      {"the old name removed already", remove("/", "f"), "/", "f", "/", "x", "f"},
      {"the old name of an earlier rename", rename("/", "f", "/", "g"), "/", "f", "/", "h", "f"},
      {"the new name of an earlier rename", rename("/", "f", "/", "g"), "/", "g", "/", "h", "",
       {"big", "d", "empty", "h", "link"}, d},
      {"over the new name of an earlier rename", rename("/", "f", "/", "g"), "/", "big", "/", "g", "",
       {"d", "empty", "g", "link"}, d},
      {"over a name removed already", remove("/", "f"), "/", "big", "/", "f", "", {"d", "empty", "f", "link"}, d},
      {"over a directory its removals emptied", remove("d", "inner"), "/", "empty", "/", "d", "",
       {"big", "d", "f", "link"}, {}},
      {"over a directory that gained an entry",
       [](DirOpsRig& r, Nodes& n) { return r.fbo->CreateFile(kDelayingCtx, n["empty"], "new", false, Excl::Unset).error(); },
       "/", "d", "/", "empty", "empty"},
      {"into a directory, over a name removed there", remove("d", "inner"), "/", "f", "d", "inner", "",
       {"big", "d", "empty", "link"}, d},
      {"out of a directory, a name moved into it", rename("/", "f", "d", "g"), "d", "g", "/", "h", "",
       {"big", "d", "empty", "h", "link"}, d},
      {"a renamed directory into another", rename("/", "empty", "/", "e2"), "/", "e2", "d", "e3", "",
       {"big", "d", "f", "link"}, {"e3", "inner"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DirOpsRig rig;
    // The nodes are looked up before the first step and used after it, as a mount would do, so
    // they have to stay valid while pending operations change their directories.
    Nodes nodes = {{"/", rig.root()}, {"d", rig.Child(rig.root(), "d")}, {"empty", rig.Child(rig.root(), "empty")}};
    ASSERT_FALSE(c.before(rig, nodes));
    base::Error err = rig.fbo->Rename(kDelayingCtx, nodes[c.from], c.oldName, nodes[c.to], c.newName);
    if (!c.error.empty()) {
      // A missing source and a full target are the two refusals in the table. The name is then
      // checked against the one expected, so a refusal about the wrong entry still fails.
      const auto* missing = base::errorAs<NoSuchNameError>(err);
      const auto* notEmpty = base::errorAs<DirNotEmptyError>(err);
      ASSERT_TRUE(missing != nullptr || notEmpty != nullptr) << err.Message();
      EXPECT_EQ(missing ? missing->Name : notEmpty->Name, c.error);
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(rig.Names(rig.root()), c.root);
    // Looked up again: a rename over "d" replaces it.
    EXPECT_EQ(rig.Names(rig.Child(rig.root(), "d")), c.d);
    // The same listings are expected again, since the stored tree must come out as the cached view
    // showed it.
    ASSERT_FALSE(rig.fbo->SyncAll(kDelayingCtx, rig.fbo->folderBranch()));
    EXPECT_EQ(rig.Names(rig.root()), c.root) << "after the sync";
    EXPECT_EQ(rig.Names(rig.Child(rig.root(), "d")), c.d) << "after the sync";
  }
}

// Blocks the server no longer serves do not stop a removal.
TEST(DirOpsTest, RecoverableBlockErrorsDuringRemoval) {
  // Tells which read errors a removal may pass over. Those say that the server cannot serve the
  // block; any other failure has to stop the removal.
  struct Case {
    std::string label;
    base::Error err;
    bool recoverable;
  };
  const std::vector<Case> cases = {
      {"archived", tarnblock::BServerErrorBlockArchived("archived"), true},
      {"deleted", tarnblock::BServerErrorBlockDeleted("deleted"), true},
      {"nonexistent", tarnblock::BServerErrorBlockNonExistent("gone"), true},
      {"over the reference limit", tarnblock::BServerErrorMaxRefExceeded("full"), true},
      {"another failure", base::NewError("disk on fire"), false},
  };
  for (const Case& c : cases) {
    for (bool dir : {true, false}) {
      SCOPED_TRACE(c.label + (dir ? ", directory" : ", file"));
      DirOpsRig rig;
      const std::string name = dir ? "d" : "big";
      // Fetched before the failure is scripted, since the ID in the entry is what the failure is
      // keyed by.
      const DirEntry stored = rig.Stored(name);
      // Fails the top block of the entry. For "big" this hides the list of its children. For "d"
      // it hides that the directory is not empty, so RemoveDir, which would otherwise refuse, goes
      // through.
      Server(rig).failures[stored.ID] = c.err;
      base::Error err = dir ? rig.fbo->RemoveDir(kDelayingCtx, rig.root(), name) : rig.fbo->RemoveEntry(kDelayingCtx, rig.root(), name);
      if (!c.recoverable) {
        // The cause is searched for inside the message, which leaves room for text around it. The
        // name and the empty batch show that the removal stopped before it changed anything.
        EXPECT_NE(err.Message().find("disk on fire"), std::string::npos) << err.Message();
        EXPECT_TRUE(rig.Names(rig.root()).contains(name));
        EXPECT_TRUE(rig.Ops().empty());
        continue;
      }
      ASSERT_FALSE(err) << err.Message();
      EXPECT_FALSE(rig.Names(rig.root()).contains(name));
      EXPECT_EQ(rig.env.logs.Count(dir ? "Recoverable block error encountered for removeDirLocked"
                                       : "Recoverable block error encountered for unrefEntry"),
                2u)
          << "a warning and a debug line";
      const auto* ro = DirOpsRig::As<rmOp>(rig.Ops().back());
      ASSERT_NE(ro, nullptr);
      // The entry's own pointer is known from its parent, so it can still be released. The two
      // children of "big" are named only in the block that could not be read.
      EXPECT_EQ(DirOpsRig::PtrSet(ro->Unrefs()), (std::unordered_set<BlockPointer>{stored}))
          << "what could not be read is not listed";
    }
  }
}

TEST(DirOpsTest, AFailedRemovalPutsBackTheReferencesItTook) {
  DirOpsRig rig;
  // Made while the batch size is still 100, so the create stays pending and holds the one
  // reference to the new block.
  ASSERT_TRUE(rig.fbo->CreateDir(kDelayingCtx, rig.root(), "nd").ok());
  const std::vector<BlockPointer> refs = rig.Ops().front().dirOp->Refs();
  ASSERT_EQ(refs.size(), 1u);
  // From here on each operation syncs at once, which exposes the removal below to the scripted
  // failure.
  rig.env.config->SetBGFlushDirOpBatchSize(1);
  rig.landing->calls.FailWith("Put", base::NewError("server down"));
  EXPECT_EQ(rig.fbo->RemoveDir(kDelayingCtx, rig.root(), "nd").Message(), "server down");
  EXPECT_EQ(rig.Ops().size(), 1u);
  // The removal takes the block's reference out of the pending create before the sync. Once the
  // sync fails, the create must have it again, or a later sync would write an entry whose block it
  // does not reference.
  EXPECT_EQ(rig.Ops().front().dirOp->Refs(), refs);
  EXPECT_TRUE(rig.Names(rig.root()).contains("nd"));
  // The same undo by another route: replacing the unsynced "nd" also takes its reference away. The
  // scripted failure is still in force for this second write.
  EXPECT_EQ(rig.fbo->Rename(kDelayingCtx, rig.root(), "empty", rig.root(), "nd").Message(), "server down");
  EXPECT_EQ(rig.Ops().front().dirOp->Refs(), refs) << "a replacing rename puts them back too";
  EXPECT_TRUE(rig.Names(rig.root()).contains("empty"));
}

TEST(DirOpsTest, RenamesMoveTheEntryAndReplaceItsKind) {
  const DirOpsRig shape;
  struct Case {
    std::string label;
    std::string from, toDir, to;
    // Of the replaced entry: its blocks are unreferenced.
    std::string replaced;
  };
  // An empty `toDir` means the root. Where `replaced` is set, the target exists and its blocks
  // must be released: one for "f" or "empty", three for "big".
  const std::vector<Case> cases = {
      {"within a directory", "f", "", "g", ""},
      {"across directories", "f", "d", "f2", ""},
      {"a file over a file", "f", "", "big", "big"},
      {"an indirect file over a file", "big", "", "f", "f"},
      {"a directory over an empty one", "d", "", "empty", "empty"},
      {"a link into a directory", "link", "d", "l", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DirOpsRig rig;
    // Separates the time of the rename from that of setup, so that the Ctime checked below is the
    // rename's own.
    rig.env.clock->Advance(base::kMinute);
    std::shared_ptr<Node> toDir = c.toDir.empty() ? rig.root() : rig.Child(rig.root(), c.toDir);
    // Read before the rename, while the entry is still under its old name.
    const DirEntry moved = rig.Stored(c.from);
    std::unordered_set<BlockPointer> unrefs;
    if (!c.replaced.empty()) {
      unrefs.insert(rig.Stored(c.replaced));
      if (c.replaced == "big") {
        for (const IndirectFilePtr& ip : rig.children) unrefs.insert(ip);
      }
    }
    base::Error err = rig.fbo->Rename(kDelayingCtx, rig.root(), c.from, toDir, c.to);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_FALSE(rig.Names(rig.root()).contains(c.from));
    // Starts from the old entry without its block pointer; type, size, Mtime and link target all
    // have to come through the move unchanged.
    EntryInfo want = moved;
    want.Ctime = rig.env.clock->Now().UnixNano();
    EXPECT_EQ(rig.Children(toDir)[c.to], want) << "only Ctime changes";
    const std::vector<cachedDirOp> ops = rig.Ops();
    ASSERT_EQ(ops.size(), 1u);
    const auto* ro = DirOpsRig::As<renameOp>(ops.back());
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->OldName, c.from);
    EXPECT_EQ(ro->NewName, c.to);
    EXPECT_EQ(ro->RenamedType, moved.Type);
    EXPECT_EQ(DirOpsRig::PtrSet(ro->Unrefs()), unrefs);
    // A directory is recorded once, even when it is both source and target: one node for a rename
    // inside the root, two for a move into d. The number of dirty paths follows the same count.
    std::vector<std::shared_ptr<Node>> nodes{rig.root()};
    if (toDir != rig.root()) nodes.push_back(toDir);
    EXPECT_EQ(ops.back().nodes, nodes);
    EXPECT_EQ(rig.DirtyPaths().size(), nodes.size());
    // A link has no node to rename.
    if (moved.Type != EntryType::Sym) {
      std::shared_ptr<Node> node = rig.fbo->nodeCache()->Get(moved.Ref());
      // The node may be absent from the cache, as the test does not look the moved entry up
      // itself. If one is there, it must carry the new name.
      if (node != nullptr) {
        EXPECT_EQ(node->GetBasename(), c.to) << "the node moved along";
      }
    }
  }
}

TEST(DirOpsTest, RenamesThatAreRefused) {
  DirOpsRig rig;
  std::shared_ptr<Node> d = rig.Child(rig.root(), "d");
  std::unique_ptr<folderBranchOps> other = rig.env.MakeEngine(tlf::Type::Private, "elsewhere");
  std::shared_ptr<Node> foreign = *other->nodeCache()->GetOrCreate(testing::NodePtr(1000), "x", nullptr);
  struct Case {
    std::string label;
    std::function<base::Error()> op;
    std::function<bool(const base::Error&)> want;
  };
  // The expected error depends on which side is foreign: a foreign source is a rename across
  // directories, a foreign target is a node of the wrong engine. A directory also may not move
  // below itself, which is checked here with d as both the source and the new parent.
  const std::vector<Case> cases = {
      {"a file over a directory", [&] { return rig.fbo->Rename(kDelayingCtx, rig.root(), "f", rig.root(), "d"); },
       [](const base::Error& e) { return base::isType<NotDirError>(e); }},
      {"a directory over a file", [&] { return rig.fbo->Rename(kDelayingCtx, rig.root(), "d", rig.root(), "f"); },
       [](const base::Error& e) { return base::isType<NotFileError>(e); }},
      {"a directory over a full one", [&] { return rig.fbo->Rename(kDelayingCtx, rig.root(), "empty", rig.root(), "d"); },
       [](const base::Error& e) {
         const auto* full = base::errorAs<DirNotEmptyError>(e);
         return full != nullptr && full->Name == "d";
       }},
      {"from another folder-branch", [&] { return rig.fbo->Rename(kDelayingCtx, foreign, "f", rig.root(), "g"); },
       [](const base::Error& e) { return base::isType<RenameAcrossDirsError>(e); }},
      {"into another folder-branch", [&] { return rig.fbo->Rename(kDelayingCtx, rig.root(), "f", foreign, "g"); },
       [](const base::Error& e) { return base::isType<WrongOpsError>(e); }},
      {"a directory into itself", [&] { return rig.fbo->Rename(kDelayingCtx, rig.root(), "d", d, "d"); },
       [](const base::Error& e) { return base::isType<MoveIntoOwnSubdirError>(e); }},
      {"a name that is not there", [&] { return rig.fbo->Rename(kDelayingCtx, rig.root(), "nothing", d, "g"); },
       [](const base::Error& e) { return base::isType<NoSuchNameError>(e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    base::Error err = c.op();
    EXPECT_TRUE(c.want(err)) << err.Message();
  }
  // Read together, the two counts say that the refusal is logged once, by the one case that puts a
  // directory over a full one, and that the line does not show the plain path.
  EXPECT_EQ(rig.env.logs.Count("Renaming over a non-empty directory  (/oxbeam/private/alice#bob/d) not allowed."), 0u);
  EXPECT_EQ(rig.env.logs.Count("Renaming over a non-empty directory  ("), 1u);
  EXPECT_TRUE(rig.Ops().empty());
  EXPECT_TRUE(rig.DirtyPaths().empty());

  SCOPED_TRACE("onto itself");
  const std::map<std::string, EntryInfo> before = rig.Children(rig.root());
  // A rename onto the same name succeeds for a file and a directory alike. Since nothing is
  // recorded, the Ctime must not move either, which the comparison of whole entries below covers.
  for (const char* name : {"f", "d"}) EXPECT_FALSE(rig.fbo->Rename(kDelayingCtx, rig.root(), name, rig.root(), name));
  EXPECT_TRUE(rig.Ops().empty()) << "records nothing";
  EXPECT_EQ(rig.Children(rig.root()), before);
  EXPECT_FALSE(other->Shutdown(kDelayingCtx));
}

// Many small creates end in few revisions: one per full batch or flush
// period, and the final sync.
TEST(DirOpsTest, AThousandCreatesMakeFewRevisions) {
  DirOpsRig rig(true);
  // The ten parent directories count towards the thousand creates, which leaves 990 links.
  constexpr int kParents = 10, kCreates = 1000, kPeriods = 4;
  std::vector<std::shared_ptr<Node>> parents;
  for (int i = 0; i < kParents; ++i) {
    base::Result<folderBranchOps::lookupResult> made = rig.fbo->CreateDir(kDelayingCtx, rig.root(), base::Format("p%d", i));
    ASSERT_TRUE(made.ok()) << made.error().Message();
    parents.push_back(made->node);
  }
  for (int i = kParents; i < kCreates; ++i) {
    base::Result<EntryInfo> made =
        rig.fbo->CreateLink(kDelayingCtx, parents[static_cast<size_t>(i % kParents)], base::Format("l%d", i), "t");
    ASSERT_TRUE(made.ok()) << made.error().Message();
    // With 1000 / 4 = 250 this moves the clock by one flush period at i = 250, 500 and 750, so the
    // timer can cut some batches short.
    if (i % (kCreates / kPeriods) == 0) rig.env.clock->Advance(rig.env.config->BGFlushPeriod());
  }
  ASSERT_FALSE(rig.fbo->SyncAll(kDelayingCtx, rig.fbo->folderBranch()));
  const size_t batch = static_cast<size_t>(rig.env.config->BGFlushDirOpBatchSize());
  const size_t revisions = rig.landing->calls.Count("Put");
  EXPECT_GE(revisions, 1u);
  // Full batches give at most 1000 / 100 = 10 revisions; adding 4 for the periods and 1 for the
  // final sync makes 15. It is a bound and not an exact count, because the flusher runs on its own
  // and may join a full batch with a timed flush.
  EXPECT_LE(revisions, kCreates / batch + kPeriods + 1);
  // The stored tree is revision 1 and each write adds one, so no write was lost or made twice.
  EXPECT_EQ(rig.Revision(), 1 + static_cast<int64_t>(revisions));
  EXPECT_TRUE(rig.Ops().empty());
  size_t links = 0;
  for (const std::shared_ptr<Node>& p : parents) links += rig.Names(p).size();
  EXPECT_EQ(links, static_cast<size_t>(kCreates - kParents));
}

// A flush pass that finds no dirty file flushes only the pending directory
// operations: when every pass writes its operations out, as a long rm -rf
// makes the flusher do, the passes repeat nothing and the flusher does not
// warn; operations that no sync writes out are a lack of progress, and it
// warns from the hundredth repeat on.
TEST(DirOpsTest, FlushPassesOfOperationsAloneWarnOnlyWhenNothingIsWritten) {
  struct Case {
    std::string label;
    // The change before pass `i`.
    std::function<base::Error(DirOpsRig&, int i)> change;
    bool written;
  };
  // The second case pairs the passes: pass 0 creates l0, pass 1 removes it, pass 2 creates l1. The
  // rename case chains them: f becomes f0, then f0 becomes f1. Each pass thus has a new change to
  // write, even where the tree ends up as it was.
  const std::vector<Case> cases = {
      {"a create", [](DirOpsRig& r, int i) {
         return r.fbo->CreateLink(kDelayingCtx, r.root(), base::Format("l%d", i), "f").error();
       }, true},
      {"a create, then its removal", [](DirOpsRig& r, int i) {
         const std::string name = base::Format("l%d", i / 2);
         if (i % 2 == 0) return r.fbo->CreateLink(kDelayingCtx, r.root(), name, "f").error();
         return r.fbo->RemoveEntry(kDelayingCtx, r.root(), name);
       }, true},
      {"a rename", [](DirOpsRig& r, int i) {
         const std::string from = i == 0 ? "f" : base::Format("f%d", i - 1);
         return r.fbo->Rename(kDelayingCtx, r.root(), from, r.root(), base::Format("f%d", i));
       }, true},
      {"operations with nothing dirty", [](DirOpsRig& r, int) {
         // Plants a count of one pending operation without making anything dirty, so a pass sees
         // work to do but has nothing that it can write out.
         fboTestPeer::setCachedDirOpsCountForTest(*r.fbo, 1);
         return base::Error();
       }, false},
  };
  // The first pass repeats nothing, so 102 passes make 101 repeats. With warnings from the
  // hundredth repeat on, the stuck case warns at repeats 100 and 101, twice in all.
  constexpr int kPasses = 102;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DirOpsRig rig;
    for (int i = 0; i < kPasses; ++i) {
      ASSERT_FALSE(c.change(rig, i)) << i;
      // Runs a pass directly; the rig has the background flusher off, so these are the only passes
      // and they can be counted.
      fboTestPeer::flushPassForTest(*rig.fbo);
    }
    EXPECT_EQ(rig.env.logs.Count("Making no Sync progress on dirty files after "), c.written ? 0u : 2u);
    // One revision per pass on top of the stored one, 103 in all, or still 1 when nothing could be
    // written.
    EXPECT_EQ(rig.Revision(), c.written ? 1 + kPasses : 1);
    EXPECT_EQ(rig.Ops().size(), c.written ? 0u : 1u);
    // Takes the planted count back before the rig's destructor shuts the engine down. In the other
    // cases it is zero already.
    fboTestPeer::setCachedDirOpsCountForTest(*rig.fbo, 0);
  }
}

}  // namespace
}  // namespace libtarn
