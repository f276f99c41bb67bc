/*
 * Exercises file reads, writes, truncations and attribute changes on a folder engine in two
 * settings. FileIORig stores a small tree and runs the engine over real block state, so its tests
 * check bytes, sizes, dirty paths and sync signals from end to end. FileIOFailureTest runs over a
 * recording block state instead, where a named call can be made to fail and calls, cached entries
 * and log lines can be counted. Both install a trusted head before the first file call, and reach
 * their nodes by lookup or straight from the node cache.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/run_unless_canceled.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/recording_engine_test.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

using base::testing::kCtx;

std::vector<uint8_t> BytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// An engine on its folder's real block state over a stored tree:
//   f "hello", .git/HEAD, .GIT/HEAD, my.git/HEAD, sub/.git (a file).
struct FileIORig {
  FileIORig() {
    env.config->SetBlockSplitter(BlockSplitterSimple::New(64 * 1024, 8 * 1024, *env.config->Codec()).value());
    fbo = env.MakeEngine();
    // This revision only supplies the keys for storing blocks. The head cannot do that job,
    // because it needs the root block's pointer, which exists only once the tree has been stored
    // from the leaves up.
    keys = MakeRev({});
    DirBlock root;
    root.Children["f"] = StoreFile("hello");
    for (const char* dir : {".git", ".GIT", "my.git"}) {
      DirBlock d;
      d.Children["HEAD"] = StoreFile(std::string("ref of ") + dir);
      root.Children[dir] = StoreEntry(d, EntryType::Dir, 0);
    }
    DirBlock sub;
    sub.Children[".git"] = StoreFile("gitdir: elsewhere");
    root.Children["sub"] = StoreEntry(sub, EntryType::Dir, 0);
    head = MakeRev({.root = Store(root)});
    // Installing the head through the test peer, not by a write, lets a test begin with no dirty
    // path and no pending sync signal.
    base::Error err = testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, head, headTrustStatus::headTrusted);
    });
    EXPECT_FALSE(err) << err.Message();
    base::Result<folderBranchOps::rootNode> r = fbo->getRootNode(kCtx);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    // If the root cannot be had, rootNode stays null, Walk returns null, and a test stops at the
    // null check on its first node.
    if (r.ok()) rootNode = r->node;
  }
  // Shutdown runs while every member is still alive, since members are destroyed only after this
  // body ends.
  ~FileIORig() { EXPECT_FALSE(fbo->Shutdown(kCtx)); }

  BlockPointer Store(const Block& block) { return env.StoreBlock(*keys, block); }
  DirEntry StoreEntry(const Block& block, EntryType type, uint64_t size) {
    return env.StoreEntry(*keys, block, type, size);
  }
  DirEntry StoreFile(const std::string& contents) { return env.StoreFile(*keys, contents); }

  // The node at a slash-separated path under the root.
  std::shared_ptr<Node> Walk(const std::string& p) {
    std::shared_ptr<Node> n = rootNode;
    size_t start = 0;
    // For "sub/.git" the first pass looks up "sub" (0 to 3) and sets start to 4, the second looks
    // up ".git" (4 to 8) and sets start to 9, which is past the size of 8 and ends the loop. A
    // failed lookup makes n null and ends it early. An empty path still makes one lookup, of the
    // empty name, and does not return the root.
    while (n != nullptr && start <= p.size()) {
      size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      base::Result<folderBranchOps::lookupResult> r = fbo->Lookup(kCtx, n, p.substr(start, end - start));
      EXPECT_TRUE(r.ok()) << p << ": " << r.error().Message();
      n = r.ok() ? r->node : nullptr;
      start = end + 1;
    }
    return n;
  }

  // Reads once from offset 0, so a file longer than max comes back cut to max bytes. A failed read
  // records a test failure and gives an empty string.
  std::string ReadAll(const std::shared_ptr<Node>& file, size_t max = 64) {
    std::vector<uint8_t> buf(max);
    base::Result<int64_t> n = fbo->Read(kCtx, file, buf, 0);
    EXPECT_TRUE(n.ok()) << n.error().Message();
    return std::string(buf.begin(), buf.begin() + (n.ok() ? *n : 0));
  }

  // A failed status call also returns an empty list, but it records a test failure first, so it
  // cannot pass for a folder with nothing dirty.
  std::vector<std::string> DirtyPaths() {
    auto s = fbo->FolderStatus(kCtx, fbo->folderBranch());
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? s->status.DirtyPaths : std::vector<std::string>{};
  }

  // Declared first so that it is destroyed last, after the engine and the nodes that were made
  // from it.
  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
  ImmutableRootMetadataPtr keys;
  ImmutableRootMetadataPtr head;
  std::shared_ptr<Node> rootNode;
};

TEST(FileIOTest, WritesAndTruncationsReadBack) {
  FileIORig rig;
  std::shared_ptr<Node> f = rig.Walk("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(rig.ReadAll(f), "hello");
  EXPECT_TRUE(rig.DirtyPaths().empty());
  // Looking up and reading must not ask for a sync; this also shows that the first signal seen in
  // the loop below comes from its own step.
  EXPECT_FALSE(fboTestPeer::syncNeededChan(*rig.fbo).TryReceive().has_value());

  struct Step {
    const char* name;
    // A write of `data` at `off`, or with `truncate` a truncation to `size`.
    std::string data;
    int64_t off;
    // Chooses the call: a truncation uses only size, a write only data and off.
    bool truncate;
    uint64_t size;
    std::string want;
  };
  const std::string holes(3, '\0');
  // The steps build on each other, so their order matters. After "Jello world" (11 bytes) a write
  // at 14 leaves bytes 11 to 13 as zeros and puts "!" last, for a size of 15. Extending "Jell"
  // from 4 to 7 adds three zeros in the same way.
  const std::vector<Step> steps = {
      {"overwrite inside", "J", 0, false, 0, "Jello"},
      {"append", " world", 5, false, 0, "Jello world"},
      {"write past the end leaves a hole", "!", 14, false, 0, "Jello world" + holes + "!"},
      {"shrink", "", 0, true, 4, "Jell"},
      {"same size", "", 0, true, 4, "Jell"},
      {"extend with zeros", "", 0, true, 7, "Jell" + holes},
      {"to nothing", "", 0, true, 0, ""},
      {"write into an empty file", "again", 0, false, 0, "again"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    base::Error err = s.truncate ? rig.fbo->Truncate(kCtx, f, s.size) : rig.fbo->Write(kCtx, f, BytesOf(s.data), s.off);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(rig.ReadAll(f), s.want);
    base::Result<EntryInfo> info = rig.fbo->Stat(kCtx, f);
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_EQ(info->Size, s.want.size());
    // Receiving also empties the channel, so each step has to raise its own signal. That includes
    // the truncation to the size the file already has.
    EXPECT_TRUE(fboTestPeer::syncNeededChan(*rig.fbo).TryReceive().has_value());
  }
  // Eight changes to the same file still count as one dirty path.
  EXPECT_EQ(rig.DirtyPaths().size(), 1u);

  // A read past the end gives what there is; at or beyond it, nothing.
  std::vector<uint8_t> buf(10);
  // The file holds "again", 5 bytes, so 10 bytes asked for at offset 3 give the 2 bytes "in".
  base::Result<int64_t> n = rig.fbo->Read(kCtx, f, buf, 3);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "in");
  // Offset 5 is exactly the file's size: the read succeeds with a count of 0 and is not an error.
  n = rig.fbo->Read(kCtx, f, buf, 5);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 0);

  // Other files keep their contents.
  EXPECT_EQ(rig.ReadAll(rig.Walk(".git/HEAD")), "ref of .git");
}

TEST(FileIOTest, ReadsUnderAGitDirectoryGetTheGracePeriod) {
  struct Case {
    const char* name;
    const char* file;
    // The environment switch, when set.
    const char* disable;
    bool grace;
  };
  // The match is on a whole path component with exact case, and the last component counts too,
  // which is why the file sub/.git gets the grace period while .GIT and my.git do not.
  const std::vector<Case> cases = {
      {"inside .git", ".git/HEAD", nullptr, true},
      {"a file named .git", "sub/.git", nullptr, true},
      {"other letter case", ".GIT/HEAD", nullptr, false},
      {"part of a name", "my.git/HEAD", nullptr, false},
      {"no .git", "f", nullptr, false},
      {"switched off", ".git/HEAD", "1", false},
      {"switched off by an empty value", ".git/HEAD", "", false},
  };
  FileIORig rig;
  rig.env.config->SetDelayedCancellationGracePeriod(base::kSecond * 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.disable != nullptr) {
      ASSERT_EQ(setenv("TARN_DISABLE_GIT_SPECIAL_CASE", c.disable, 1), 0);
    }
    // A new context for each case keeps a delay set by one read from showing up in the next. Walk
    // uses kCtx, so only the Read below can touch this delayer.
    base::Context ctx = BackgroundContextWithCancellationDelayer(*rig.env.clock);
    std::shared_ptr<Node> file = rig.Walk(c.file);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> buf(64);
    base::Result<int64_t> n = rig.fbo->Read(ctx, file, buf, 0);
    // The environment belongs to the whole process, so the switch is removed before the read's
    // result is checked; a failed check there cannot carry it into later tests.
    unsetenv("TARN_DISABLE_GIT_SPECIAL_CASE");
    ASSERT_TRUE(n.ok()) << n.error().Message();
    EXPECT_GT(*n, 0);
    const std::shared_ptr<cancellationDelayer>* delayer = ctx.Value(CtxCancellationDelayerKey);
    ASSERT_NE(delayer, nullptr);
    // With grace the delay is 3 s, stored as 3000000000 ns; without it the delay stays at 0.
    EXPECT_EQ((*delayer)->delay.load(), c.grace ? (base::kSecond * 3).Nanoseconds() : 0);
    EXPECT_FALSE(CleanupCancellationDelayer(ctx));
  }
  // A context without a delayer reads without one.
  EXPECT_EQ(rig.ReadAll(rig.Walk(".git/HEAD")), "ref of .git");
}

// A read's work runs on the calling thread for a drive's call, else on a
// task of its own: either way it gives the bytes into the caller's buffer,
// and a context that has ended, cancelled or out of time, ends it with the
// context's error and no bytes.
TEST(FileIOTest, ReadsOnEitherThreadGiveTheirBytesOrTheEndedContextsError) {
  struct Case {
    const char* name;
    bool callingThread;
    enum { live, cancelled, expired } end;
  };
  const std::vector<Case> cases = {
      {"calling thread", true, Case::live},
      {"own task", false, Case::live},
      {"calling thread, cancelled", true, Case::cancelled},
      {"own task, cancelled", false, Case::cancelled},
      {"calling thread, out of time", true, Case::expired},
      {"own task, out of time", false, Case::expired},
  };
  FileIORig rig;
  std::shared_ptr<Node> file = rig.Walk("f");
  ASSERT_NE(file, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Context marked = c.callingThread ? WithWorkOnCallingThread(kCtx) : kCtx;
    // A timeout of minus one second puts the deadline in the past, so the context has expired
    // before the read begins and the test needs no waiting.
    auto [ctx, cancel] = c.end == Case::expired ? marked.WithTimeout(-base::kSecond) : marked.WithCancel();
    if (c.end == Case::cancelled) cancel();
    // The filler makes any stray write visible: an ended read must leave all eight x's in place. A
    // live read from offset 1 of "hello" gives the four bytes "ello".
    std::vector<uint8_t> buf(8, 'x');
    base::Result<int64_t> n = rig.fbo->Read(ctx, file, buf, 1);
    cancel();
    if (c.end == Case::live) {
      ASSERT_TRUE(n.ok()) << n.error().Message();
      EXPECT_EQ(std::string(buf.begin(), buf.begin() + *n), "ello");
      continue;
    }
    EXPECT_EQ(n.error(), c.end == Case::cancelled ? base::ContextCanceled() : base::DeadlineExceeded());
    // The result carries a count beside its error, and that count must be 0.
    EXPECT_EQ(*n, 0);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(8, 'x')) << "no bytes for an ended read";
  }
}

// File calls on the recording block state: what a failure leaves.
class FileIOFailureTest : public testing::RecordingEngineTest {
 protected:
  void SetUp() override {
    RecordingEngineTest::SetUp();
    // A head as the server gives one: with the ops that made it.
    OpPtr made = *newCreateOp("f", NodePtr(1000), EntryType::File);
    ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fboTestPeer::setHeadLocked(*fbo, kCtx, l, MakeRev({.ops = {made}}), headTrustStatus::headTrusted);
    }));
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
    // Pointer 1 is also the one given to entry "f" below, so this node and the directory entry
    // refer to the same block.
    file = *fbo->nodeCache()->GetOrCreate(NodePtr(1), "f", root);
    auto rootBlock = std::make_shared<DirBlock>();
    const std::vector<std::pair<std::string, EntryType>> entries = {
        {"f", EntryType::File}, {"x", EntryType::Exec}, {"d", EntryType::Dir}, {"l", EntryType::Sym}};
    for (size_t i = 0; i < entries.size(); ++i) {
      DirEntry de;
      // Assigns only the BlockPointer part of the entry. Pointers follow the list order: f is 1, x
      // is 2, d is 3 and l is 4.
      static_cast<BlockPointer&>(de) = NodePtr(static_cast<int>(i) + 1);
      de.Type = entries[i].second;
      // The time 5 is what the attribute cases later expect to find unchanged after a setex.
      de.Mtime = de.Ctime = 5;
      rootBlock->Children[entries[i].first] = de;
    }
    env.blocks->dirs[NodePtr(1000)] = rootBlock;
  }
  // Finds the entry in the recorded root block, so the name must be one that SetUp stored; at()
  // throws for others.
  std::shared_ptr<Node> Child(const std::string& name) {
    const DirEntry& de = env.blocks->dirs[NodePtr(1000)]->Children.at(name);
    return *fbo->nodeCache()->GetOrCreate(de, name, root);
  }
  // Lists the cached directory operations as text, in the order the engine holds them, so callers
  // can compare counts and look at the last one.
  std::vector<std::string> CachedOps() {
    lockState l = makeFboLockState();
    std::vector<std::string> names;
    for (const cachedDirOp& c : fboTestPeer::dirOpsForTest(*fbo, &l)) names.push_back(c.dirOp->String());
    return names;
  }

  std::shared_ptr<Node> root, file;
};

TEST_F(FileIOFailureTest, AFailedChangeMarksNothingDirty) {
  const std::vector<uint8_t> data = BytesOf("abc");
  struct Case {
    const char* name;
    const char* call;
    std::function<base::Error()> run;
  };
  const std::vector<Case> cases = {
      {"write", "Write", [&] { return fbo->Write(kCtx, file, data, 0); }},
      {"truncate", "Truncate", [&] { return fbo->Truncate(kCtx, file, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure is set on the block state's call of that name, below the engine, so the engine
    // has accepted the request by the time it fails.
    env.blocks->calls.FailWith(c.call, base::NewError("disk full"));
    base::Error err = c.run();
    EXPECT_EQ(err.Message(), "disk full");
    // A signal or a dirty path here would send the engine to sync a change that never took place.
    EXPECT_FALSE(fboTestPeer::syncNeededChan(*fbo).TryReceive().has_value());
    auto s = fbo->FolderStatus(kCtx, fbo->folderBranch());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_TRUE(s->status.DirtyPaths.empty());
  }
}

// The node comes from a second engine on a public folder. Each call must refuse it before touching
// the block state, which the empty call record proves.
TEST_F(FileIOFailureTest, NodesOfAnotherFolderAreRefusedFirst) {
  EngineEnv other;
  auto otherFbo = other.MakeEngine(tlf::Type::Public);
  std::shared_ptr<Node> foreign = *otherFbo->nodeCache()->GetOrCreate(NodePtr(7), "x", nullptr);
  std::vector<uint8_t> buf(4);
  base::Result<int64_t> n = fbo->Read(kCtx, foreign, buf, 0);
  EXPECT_TRUE(base::isType<WrongOpsError>(n.error()));
  // The error does not replace the count: the result still holds a value, and it is 0.
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0);
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->Write(kCtx, foreign, buf, 0)));
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->Truncate(kCtx, foreign, 0)));
  EXPECT_TRUE(env.blocks->calls.Calls().empty());
  // This engine is the test's own, so it is shut down here.
  EXPECT_FALSE(otherFbo->Shutdown(kCtx));
}

TEST_F(FileIOFailureTest, AttributeChanges) {
  const base::Time mtime = base::Time::FromUnixNano(777);
  struct Case {
    const char* name;
    const char* entry;
    // SetEx with `ex`, or with `mtime` SetMtime.
    bool ex;
    bool setMtime;
    // The entry's new type and times when an op is recorded; else the log.
    std::optional<EntryType> type;
    int64_t wantMtime;
    const char* ignored;
  };
  // Each row starts from the entries SetUp stored. The first row makes "f" executable, yet later
  // rows still find it a plain file, because a change shows up in lastCachedEntry and not in the
  // stored root block.
  const std::vector<Case> cases = {
      {"file made executable", "f", true, false, EntryType::Exec, 5, nullptr},
      {"executable made plain", "x", false, false, EntryType::File, 5, nullptr},
      {"file already plain", "f", false, false, std::nullopt, 0, "Ignoring no-op setex"},
      {"executable already", "x", true, false, std::nullopt, 0, "Ignoring no-op setex"},
      {"directory", "d", true, false, std::nullopt, 0, "Ignoring setex on type DIR"},
      {"symbolic link", "l", true, false, std::nullopt, 0, "Ignoring setex on type SYM"},
      {"mtime of a file", "f", false, true, EntryType::File, 777, nullptr},
      {"mtime of a directory", "d", false, true, EntryType::Dir, 777, nullptr},
      {"mtime of a link", "l", false, true, EntryType::Sym, 777, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an entry cached by an earlier row cannot satisfy the checks of this one.
    env.blocks->lastCachedEntry.reset();
    // Operations and log lines pile up across rows, so the checks compare with the counts from
    // before the call.
    const size_t opsBefore = CachedOps().size();
    const size_t ignoredBefore = c.ignored ? env.logs.Count(c.ignored) : 0;
    std::shared_ptr<Node> n = Child(c.entry);
    base::Error err = c.setMtime ? fbo->SetMtime(kCtx, n, mtime) : fbo->SetEx(kCtx, n, c.ex);
    ASSERT_FALSE(err) << err.Message();
    if (!c.type) {
      EXPECT_EQ(env.logs.Count(c.ignored), ignoredBefore + 1);
      EXPECT_EQ(CachedOps().size(), opsBefore);
      EXPECT_FALSE(env.blocks->lastCachedEntry.has_value());
      continue;
    }
    ASSERT_EQ(CachedOps().size(), opsBefore + 1);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(CachedOps().back().rfind("setAttr " + std::string(c.entry), 0), 0u) << CachedOps().back();
    ASSERT_TRUE(env.blocks->lastCachedEntry.has_value());
    EXPECT_EQ(env.blocks->lastCachedEntry->Type, *c.type);
    EXPECT_EQ(env.blocks->lastCachedEntry->Mtime, c.wantMtime);
    // The change time moves to the clock's current time for setex and setmtime alike, while a
    // setex leaves the modification time at 5.
    EXPECT_EQ(env.blocks->lastCachedEntry->Ctime, env.clock->Now().UnixNano());
  }
}

TEST_F(FileIOFailureTest, ARemovedFilesAttributesReachNoRevision) {
  std::shared_ptr<Node> f = Child("f");
  const DirEntry de = env.blocks->dirs[NodePtr(1000)]->Children.at("f");
  // The path is taken while the node is still linked, because Unlink needs it as an argument.
  path p = fbo->nodeCache()->PathFromNode(*f);
  (void)fbo->nodeCache()->Unlink(de.Ref(), p, de);
  ASSERT_FALSE(fbo->SetEx(kCtx, f, true));
  ASSERT_FALSE(fbo->SetMtime(kCtx, f, base::Time::FromUnixNano(9)));
  EXPECT_TRUE(CachedOps().empty());
  EXPECT_EQ(env.blocks->calls.Count("SetAttrInDirEntryInCache"), 0u);
  // One call each for SetEx and SetMtime: the attributes are still updated for holders of the
  // node, but no operation is cached that could carry them into a revision.
  EXPECT_EQ(env.blocks->calls.Count("UpdateCachedEntryAttributesOnRemovedFile"), 2u);
  EXPECT_EQ(env.logs.Count("Skipping setex for a removed file"), 1u);
  EXPECT_EQ(env.logs.Count("Skipping setmtime for a removed file"), 1u);
  // The entry cached last is from SetMtime, the second call, hence 9.
  EXPECT_EQ(env.blocks->lastCachedEntry->Mtime, 9);
}

}  // namespace
}  // namespace libtarn
