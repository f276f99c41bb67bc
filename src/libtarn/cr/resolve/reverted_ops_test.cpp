/*
 * Checks reverted ops against small chains whose pointers are plain numbers, so each expected
 * pointer can be traced by hand. The builders describe ops as old and new pointers, ChainsOf turns
 * them into chains, and the results are compared as op texts in order, with pointer checks where
 * the text does not show them. The last test covers the decision to give up on a branch and the
 * wrapped error message.
 */
#include "libtarn/cr/resolve/reverted_ops.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/cr/resolve/testing/run_fixture.h"
#include "libtarn/ops/gc_op.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using namespace testing;  // NOLINT: the builders read as a small language.

using base::testing::kCtx;

// Comparing texts checks the kind, the name and the order of the ops at once, but not their
// pointers.
std::vector<std::string> RevertedTexts(const std::vector<OpPtr>& ops) {
  std::vector<std::string> texts;
  for (const OpPtr& o : ops) texts.push_back(o->String());
  return texts;
}

TEST(RevertedOpsTest, RenamesComeBackAndPointersRevert) {
  RunFixture f;
  // Three chains result: the root goes from 1 to 5, directory d from 20 to 22 and file e from 50
  // to 52. The rename moves node 30 from "a" in the root to "b" in d.
  auto chains = ChainsOf({Rename("a", 1, 2, "b", 20, 21, 30), Up(Sync(50, 51, 0, 1), {{2, 3}}),
                          Up(Sync(51, 52, 1, 1), {{3, 4}}), Up(Create("n", 21, 22, {60}), {{4, 5}})},
                         {50});
  // Tails must be the most recent pointers (52, 22, 5), because chains are looked up by them. The
  // order is deepest first, so the output starts with the root.
  const std::vector<path> paths = {PathOf({{5, ""}, {52, "e"}}), PathOf({{5, ""}, {22, "d"}}), PathOf({{5, ""}})};
  base::Result<std::vector<OpPtr>> ops = makeRevertedOps(kCtx, f.env, paths, *chains, *ChainsOf({}));
  ASSERT_TRUE(ops.ok()) << ops.error().Message();
  // The rename's removal half unreferences nothing and is skipped.
  EXPECT_EQ(RevertedTexts(*ops), (std::vector<std::string>{"rename a -> b (FILE)", "create n (FILE)", "sync [{off=0, len=1}]",
                                                     "sync [{off=1, len=1}]"}));
  const auto& ro = static_cast<const renameOp&>(*(*ops)[0]);
  EXPECT_EQ(ro.OldDir.Unref, P(1));
  EXPECT_EQ(ro.NewDir.Unref, P(20));
  EXPECT_EQ(ro.Renamed, P(30));
  // The create was made on top of 21 and the second sync on top of 51, yet both report the pointer
  // their chain started from: 20 and 50.
  EXPECT_EQ(static_cast<const createOp&>(*(*ops)[1]).Dir.Unref, P(20));
  EXPECT_EQ(static_cast<const syncOp&>(*(*ops)[3]).File.Unref, P(50));
}

TEST(RevertedOpsTest, RenameTakesThePlaceOfItsRemoval) {
  RunFixture f;
  auto chains = ChainsOf({Rename("a", 1, 2, "b", 20, 21, 30)});
  // A removal half that a merged recreate gave the entry to unreference.
  chains->chainByOriginal(P(1))->ops[0]->AddUnrefBlock(P(30));
  // The root comes last here and is therefore walked first, so the removal of "a" is already in
  // the output when the rename from d is built and replaces it.
  const std::vector<path> paths = {PathOf({{21, "d"}}), PathOf({{2, ""}})};
  base::Result<std::vector<OpPtr>> ops = makeRevertedOps(kCtx, f.env, paths, *chains, *ChainsOf({}));
  ASSERT_TRUE(ops.ok()) << ops.error().Message();
  EXPECT_EQ(RevertedTexts(*ops), std::vector<std::string>{"rename a -> b (FILE)"});
}

TEST(RevertedOpsTest, RenamedCreatesOfDeletedOrCreatedNodesArePlain) {
  RunFixture f;
  BlockInfo child;
  static_cast<BlockPointer&>(child) = P(70);
  // Makes file 30 an indirect one with the single child block 70.
  f.blocks.chains.indirect[P(30)] = {child};
  auto chains = ChainsOf({Rename("a", 1, 2, "b", 20, 21, 30)});
  auto other = ChainsOf({});
  // With node 30 deleted on the other side there is nothing left there to rename, so the op must
  // stay a create.
  other->deletedOriginals.insert(P(30));
  base::Result<std::vector<OpPtr>> ops =
      makeRevertedOps(kCtx, f.env, {PathOf({{21, "d"}})}, *chains, *other);
  ASSERT_TRUE(ops.ok()) << ops.error().Message();
  EXPECT_EQ(RevertedTexts(*ops), std::vector<std::string>{"create b (FILE) (renamed)"});
  // The create references the top block 30 first and then the child 70 found through the indirect
  // block.
  EXPECT_EQ((*ops)[0]->Refs(), (std::vector<BlockPointer>{P(30), P(70)}));
}

TEST(RevertedOpsTest, Failures) {
  RunFixture f;
  auto chains = ChainsOf({Create("x", 1, 2)});
  // No chain ends in 9, so the path lookup fails before any op is looked at.
  EXPECT_EQ(makeRevertedOps(kCtx, f.env, {PathOf({{9, ""}})}, *chains, *chains).error().Message(),
            base::Format("makeRevertedOps: Couldn't find chain for %v", P(9)));

  // A renamed create without a rename record fails, unless it is a link.
  auto orphan = *newCreateOp("y", P(1), EntryType::File);
  // The chain holds this same object, so the change of type further down reaches the chain without
  // adding the op again.
  orphan->renamed = true;
  chains->chainByOriginal(P(1))->ops.push_back(orphan);
  EXPECT_EQ(makeRevertedOps(kCtx, f.env, {PathOf({{2, ""}})}, *chains, *chains).error().Message(),
            base::Format("Couldn't find corresponding renamed original for %v, y", P(1)));
  // As a link the orphan is skipped silently, and only the ordinary create of "x" remains.
  orphan->Type = EntryType::Sym;
  base::Result<std::vector<OpPtr>> ops = makeRevertedOps(kCtx, f.env, {PathOf({{2, ""}})}, *chains, *chains);
  ASSERT_TRUE(ops.ok()) << ops.error().Message();
  EXPECT_EQ(RevertedTexts(*ops), std::vector<std::string>{"create x (FILE)"});
}

TEST(RevertedOpsTest, UnresolvableAfterFailure) {
  // The GC op sits in the second revision, which shows that all the revisions are searched and not
  // just the first.
  const std::vector<std::vector<OpPtr>> withGC = {{Create("x", 1, 2)}, {std::make_shared<GCOp>()}};
  const std::vector<std::vector<OpPtr>> withoutGC = {{Create("x", 1, 2)}};
  const base::Error missing = tarnblock::BServerErrorBlockNonExistent("gone");
  const base::Error deleted = tarnblock::BServerErrorBlockDeleted("gone");
  EXPECT_TRUE(unresolvableAfterFailure(missing, withGC));
  EXPECT_TRUE(unresolvableAfterFailure(deleted, withGC));
  EXPECT_FALSE(unresolvableAfterFailure(missing, withoutGC));
  // Garbage collection alone is not enough; the error must also be about a missing or deleted
  // block.
  EXPECT_FALSE(unresolvableAfterFailure(base::ContextCanceled(), withGC));
  // Only the error itself counts, not a cause it wraps.
  EXPECT_FALSE(unresolvableAfterFailure(base::Wrap(missing, "while putting"), withGC));
  EXPECT_EQ(base::Error(CRWrapError(base::NewError("boom"))).Message(), "Conflict resolution error: boom");
}

}  // namespace
}  // namespace libtarn
