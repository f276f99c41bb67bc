/*
 * Drives the two recreate steps over small hand-built chains and checks the ops, pointers and
 * merged paths they leave. Each number given to a builder becomes a block pointer through P, so a
 * pair such as {2, 5} reads as block 2 rewritten to block 5. The success cases look at the chains
 * after the call, since both functions change them in place. The failure cases compare the whole
 * error message, so they also fix which pointer an error names.
 */
#include "libtarn/cr/resolve/recreate_ops.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/cr/resolve/testing/run_fixture.h"

namespace libtarn {
namespace {

using namespace testing;  // NOLINT: the builders read as a small language.

using base::testing::kCtx;

// Builds a file's recreate op with its parent updated to itself, so the op moves no pointer. The
// final path is the parent directory's unmerged path, which the call under test hands back.
std::shared_ptr<createOp> Recreate(const std::string& name, uint8_t parent, path finalPath) {
  auto co = *newCreateOp(name, P(parent), EntryType::File);
  co->AddSelfUpdate(P(parent));
  co->setFinalPath(std::move(finalPath));
  return co;
}

TEST(RecreateOpsTest, AddRecreateOpsToUnmergedChains) {
  // Here a goes 2 -> 5 and the root 1 -> 6 on the unmerged side, while the merged side takes the
  // root 1 -> 11 and removes a.
  auto unmerged = ChainsOf({Up(Sync(3, 4, 0, 5), {{2, 5}, {1, 6}})}, {3});
  auto merged = ChainsOf({Rm("a", 1, 11, {2})});
  mergedPathMap mergedPaths;
  // The only merged path at the start is that of f, keyed by f's unmerged pointer 4. It runs
  // through a, so a's own path can be cut from it.
  mergedPaths[P(4)] = PathOf({{11, ""}, {2, "a"}, {3, "f"}});

  base::Result<std::vector<path>> none = addRecreateOpsToUnmergedChains(kCtx, {}, *unmerged, *merged, mergedPaths);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(mergedPaths.size(), 1u);

  // a (2) has no ops on the unmerged side: the recreate op becomes its only
  // op, its parent path is returned, and a gets a merged path cut from f's.
  const path aPath = PathOf({{6, ""}, {5, "a"}});
  base::Result<std::vector<path>> paths =
      addRecreateOpsToUnmergedChains(kCtx, {Recreate("f", 2, aPath)}, *unmerged, *merged, mergedPaths);
  ASSERT_TRUE(paths.ok()) << paths.error().Message();
  ASSERT_EQ(paths->size(), 1u);
  EXPECT_EQ((*paths)[0], aPath);
  EXPECT_EQ(OpTexts(*unmerged, 2), std::vector<std::string>{"create f (FILE)"});
  // The new key is 5, a's latest unmerged pointer, while the nodes come from the merged tree.
  EXPECT_EQ(mergedPaths.at(P(5)).nodes, PathOf({{11, ""}, {2, "a"}}).nodes);

  // Block 90 appears in neither set of chains, so the op has nowhere to go.
  base::Error noChain =
      addRecreateOpsToUnmergedChains(kCtx, {Recreate("g", 90, aPath)}, *unmerged, *merged, mergedPaths).error();
  EXPECT_EQ(noChain.Message(), base::Format("recreateOp for %v has no chain", P(90)));
  // Parent 1 does have a chain, but its merged pointer is 11 and the one path here holds only node
  // 2. The error therefore names 11, not 1.
  mergedPathMap lone;
  lone[P(4)] = PathOf({{2, "a"}});
  base::Error noPath =
      addRecreateOpsToUnmergedChains(kCtx, {Recreate("g", 1, aPath)}, *unmerged, *merged, lone).error();
  EXPECT_EQ(noPath.Message(),
            base::Format("Couldn't find a merged path containing the target of a recreate op: %v", P(11)));
}

// The unmerged side removed file f (3) from a (2); the merged side wrote it.
TEST(RecreateOpsTest, AddMergedRecreates) {
  struct Case {
    const char* name;
    std::vector<OpPtr> unmerged, merged;
    uint8_t wantParent;
    std::string wantCreate;
  };
  const std::vector<Case> cases = {
      {"recreated where it was",
       {Rm("f", 2, 5, {3})},
       {Up(Sync(3, 4, 0, 5), {{2, 12}})},
       2,
       "create f (FILE)"},
      {"recreated where the merged side moved it",
       {Rm("f", 2, 5, {3})},
       {Rename("f", 2, 12, "g", 20, 21, 3), Up(Sync(3, 4, 0, 5), {{21, 22}})},
       20,
       "create g (FILE)"},
      {"moved away and deleted on the unmerged side: back under its old name",
       {Rename("f", 2, 5, "h", 20, 21, 3), Rm("h", 21, 22, {3})},
       {Up(Sync(3, 4, 0, 5), {{2, 12}})},
       2,
       "create f (FILE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    auto unmerged = ChainsOf(c.unmerged);
    auto merged = ChainsOf(c.merged, {3});
    // What collapsing leaves of a create and rm of one name in one chain.
    if (auto moved = unmerged->chainByOriginal(P(20))) moved->ops.clear();

    ASSERT_FALSE(addMergedRecreates(kCtx, f.env, *unmerged, *merged, f.writer));
    auto rm = std::static_pointer_cast<rmOp>(unmerged->chainByOriginal(P(2))->ops.back());
    EXPECT_TRUE(rm->dropThis);
    EXPECT_EQ(rm->UnrefBlocks, std::vector<BlockPointer>{P(3)});
    const OpPtr& create = merged->chainByOriginal(P(c.wantParent))->ops.front();
    EXPECT_EQ(create->String(), c.wantCreate);
    // The new entry must point at block 4, what the merged side wrote, not at the removed block 3.
    EXPECT_EQ(create->Refs(), std::vector<BlockPointer>{P(4)});
    EXPECT_EQ(create->getWriterInfo(), f.writer);
    EXPECT_TRUE(f.Logged("Re-created rm'd merge-modified node"));
  }
}

TEST(RecreateOpsTest, MergedRecreateWithoutParentChainFails) {
  RunFixture f;
  auto unmerged = ChainsOf({Rm("f", 2, 5, {3})});
  // A sync without Up updates no directory, so the merged side has no chain for parent 2 and the
  // create has no place to go.
  auto merged = ChainsOf({Sync(3, 4, 0, 5)}, {3});
  base::Error err = addMergedRecreates(kCtx, f.env, *unmerged, *merged, f.writer);
  EXPECT_EQ(err.Message(),
            base::Format("Couldn't find chain for parent %v of merged entry %v we're trying to recreate", P(2), P(3)));
}

}  // namespace
}  // namespace libtarn
