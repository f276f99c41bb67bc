#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "libtarn/blocks/bsplitter.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/node/node_cache.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;

const base::Context kCtx = base::Context::Background();

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// An engine on its folder's real block state over a stored tree:
//   f "hello", .git/HEAD, .GIT/HEAD, my.git/HEAD, sub/.git (a file).
struct FileIORig {
  FileIORig() {
    env.config->SetBlockSplitter(BlockSplitterSimple::New(64 * 1024, 8 * 1024, *env.config->Codec()).value());
    fbo = env.MakeEngine();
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
    base::Error err = testing::UnderHeadLocks(
        *fbo, [&](lockState* l) { return fbo->setHeadLocked(kCtx, l, head, headTrustStatus::headTrusted); });
    EXPECT_FALSE(err) << err.Message();
    base::Result<folderBranchOps::rootNode> r = fbo->getRootNode(kCtx);
    EXPECT_TRUE(r.ok()) << r.error().Message();
    if (r.ok()) rootNode = r->node;
  }
  ~FileIORig() { EXPECT_FALSE(fbo->Shutdown(kCtx)); }

  BlockPointer Store(const Block& block) { return env.StoreBlock(*keys, block); }
  DirEntry StoreEntry(const Block& block, EntryType type, uint64_t size) {
    DirEntry de;
    static_cast<BlockPointer&>(de) = Store(block);
    de.Type = type;
    de.Size = size;
    return de;
  }
  DirEntry StoreFile(const std::string& contents) {
    FileBlock b;
    b.Contents = Bytes(contents);
    return StoreEntry(b, EntryType::File, contents.size());
  }

  // The node at a slash-separated path under the root.
  std::shared_ptr<Node> Walk(const std::string& p) {
    std::shared_ptr<Node> n = rootNode;
    size_t start = 0;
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

  std::string ReadAll(const std::shared_ptr<Node>& file, size_t max = 64) {
    std::vector<uint8_t> buf(max);
    base::Result<int64_t> n = fbo->Read(kCtx, file, buf, 0);
    EXPECT_TRUE(n.ok()) << n.error().Message();
    return std::string(buf.begin(), buf.begin() + (n.ok() ? *n : 0));
  }

  std::vector<std::string> DirtyPaths() {
    auto s = fbo->FolderStatus(kCtx, fbo->folderBranch());
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? s->status.DirtyPaths : std::vector<std::string>{};
  }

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
  EXPECT_FALSE(rig.fbo->syncNeededChan().TryReceive().has_value());

  struct Step {
    const char* name;
    // A write of `data` at `off`, or with `truncate` a truncation to `size`.
    std::string data;
    int64_t off;
    bool truncate;
    uint64_t size;
    std::string want;
  };
  const std::string holes(3, '\0');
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
    base::Error err = s.truncate ? rig.fbo->Truncate(kCtx, f, s.size) : rig.fbo->Write(kCtx, f, Bytes(s.data), s.off);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(rig.ReadAll(f), s.want);
    base::Result<EntryInfo> info = rig.fbo->Stat(kCtx, f);
    ASSERT_TRUE(info.ok()) << info.error().Message();
    EXPECT_EQ(info->Size, s.want.size());
    EXPECT_TRUE(rig.fbo->syncNeededChan().TryReceive().has_value());
  }
  EXPECT_EQ(rig.DirtyPaths().size(), 1u);

  // A read past the end gives what there is; at or beyond it, nothing.
  std::vector<uint8_t> buf(10);
  base::Result<int64_t> n = rig.fbo->Read(kCtx, f, buf, 3);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "in");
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
    base::Context ctx = BackgroundContextWithCancellationDelayer(*rig.env.clock);
    std::shared_ptr<Node> file = rig.Walk(c.file);
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> buf(64);
    base::Result<int64_t> n = rig.fbo->Read(ctx, file, buf, 0);
    unsetenv("TARN_DISABLE_GIT_SPECIAL_CASE");
    ASSERT_TRUE(n.ok()) << n.error().Message();
    EXPECT_GT(*n, 0);
    const std::shared_ptr<cancellationDelayer>* delayer = ctx.Value(CtxCancellationDelayerKey);
    ASSERT_NE(delayer, nullptr);
    EXPECT_EQ((*delayer)->delay.load(), c.grace ? (base::kSecond * 3).Nanoseconds() : 0);
    EXPECT_FALSE(CleanupCancellationDelayer(ctx));
  }
  // A context without a delayer reads without one.
  EXPECT_EQ(rig.ReadAll(rig.Walk(".git/HEAD")), "ref of .git");
}

// File calls on the recording block state: what a failure leaves.
class FileIOFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.recordBlocks = true;
    fbo = env.MakeEngine();
    ASSERT_FALSE(testing::UnderHeadLocks(*fbo, [&](lockState* l) {
      return fbo->setHeadLocked(kCtx, l, MakeRev({}), headTrustStatus::headTrusted);
    }));
    root = *fbo->nodeCache()->GetOrCreate(NodePtr(1000), "alice#bob", nullptr);
    file = *fbo->nodeCache()->GetOrCreate(NodePtr(1), "f", root);
  }
  void TearDown() override { ASSERT_FALSE(fbo->Shutdown(kCtx)); }

  EngineEnv env;
  std::unique_ptr<folderBranchOps> fbo;
  std::shared_ptr<Node> root, file;
};

TEST_F(FileIOFailureTest, AFailedChangeMarksNothingDirty) {
  const std::vector<uint8_t> data = Bytes("abc");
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
    env.blocks->calls.FailWith(c.call, base::NewError("disk full"));
    base::Error err = c.run();
    EXPECT_EQ(err.Message(), "disk full");
    EXPECT_FALSE(fbo->syncNeededChan().TryReceive().has_value());
    auto s = fbo->FolderStatus(kCtx, fbo->folderBranch());
    ASSERT_TRUE(s.ok()) << s.error().Message();
    EXPECT_TRUE(s->status.DirtyPaths.empty());
  }
}

TEST_F(FileIOFailureTest, NodesOfAnotherFolderAreRefusedFirst) {
  EngineEnv other;
  auto otherFbo = other.MakeEngine(tlf::Type::Public);
  std::shared_ptr<Node> foreign = *otherFbo->nodeCache()->GetOrCreate(NodePtr(7), "x", nullptr);
  std::vector<uint8_t> buf(4);
  base::Result<int64_t> n = fbo->Read(kCtx, foreign, buf, 0);
  EXPECT_TRUE(base::isType<WrongOpsError>(n.error()));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0);
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->Write(kCtx, foreign, buf, 0)));
  EXPECT_TRUE(base::isType<WrongOpsError>(fbo->Truncate(kCtx, foreign, 0)));
  EXPECT_TRUE(env.blocks->calls.Calls().empty());
  EXPECT_FALSE(otherFbo->Shutdown(kCtx));
}

}  // namespace
}  // namespace libtarn
