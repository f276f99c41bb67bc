/*
 * Runs the search for joinable entries over a table of unmerged and merged ops and checks what is
 * left in the chains. Each case states whether the two entries are joined and which paths come
 * back, and may add its own look at the chains. Joined cases must lose exactly one create from the
 * parent directory and log the drop, while the others must leave the parent alone. A separate test
 * covers a path that leads to no chain.
 */
#include "libtarn/cr/resolve/same_name_creates.h"

#include <gtest/gtest.h>

#include <functional>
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

// Both sides created an entry in directory p (unmerged 1 -> 2, merged 1 ->
// 11); the unmerged entry is 30, the merged one 40.
TEST(SameNameCreatesTest, JoinsWhatIsSafe) {
  // One scenario, with everything it should lead to.
  struct Case {
    const char* name;
    std::vector<OpPtr> unmerged, merged;
    // Pointers to be treated as files, handed to both sides alike, so it lists the unmerged 30 as
    // well as the merged 40.
    std::vector<uint8_t> files;
    bool joined;
    // The last pointers of the returned paths, in order. Empty both when nothing is joined and
    // when the joined entry has no chain of its own.
    std::vector<uint8_t> wantPathTails;
    // Extra checks on the chains after the call; null when the common ones are enough.
    std::function<void(crChains& u, crChains& m)> more;
  };
  const std::vector<Case> cases = {
      {"directories, with something created inside the unmerged one",
       {Create("d", 1, 2, {30}, EntryType::Dir), Up(Create("x", 30, 31, {32}), {{2, 3}})},
       {Create("d", 1, 11, {40}, EntryType::Dir)},
       {},
       true,
       {31},
       [](crChains& u, crChains&) {
         // The chain that began at 30 is now found under the merged 40 and no longer under 30. It
         // keeps its create of x, because only the create of d itself is dropped.
         ASSERT_TRUE(u.chainByOriginal(P(40)));
         EXPECT_FALSE(u.chainByOriginal(P(30)));
         EXPECT_EQ(OpTexts(u, 40), std::vector<std::string>{"create x (FILE)"});
       }},
      {"nested directories are joined at both levels, the inner path first",
       {Create("d", 1, 2, {30}, EntryType::Dir), Up(Create("e", 30, 31, {33}, EntryType::Dir), {{2, 3}}),
        Up(Create("x", 33, 34, {35}), {{31, 36}, {3, 4}})},
       {Create("d", 1, 11, {40}, EntryType::Dir), Up(Create("e", 40, 41, {43}, EntryType::Dir), {{11, 12}})},
       {},
       true,
       {34, 36},
       nullptr},
      {"files nobody wrote: joined, the unmerged file unreferenced",
       {Create("f", 1, 2, {30})},
       {Create("f", 1, 11, {40})},
       {},
       true,
       {},
       [](crChains& u, crChains&) { EXPECT_TRUE(u.toUnrefPointers.contains(P(30))); }},
      {"files both truncated to 10: joined without the unmerged syncs",
       {Create("f", 1, 2, {30}), Sync(30, 31, 10, 0)},
       {Create("f", 1, 11, {40}), Sync(40, 41, 10, 0)},
       {30, 40},
       true,
       {31},
       [](crChains& u, crChains& m) {
         // Both sides wrote the same thing, so one sync is enough, and the merged side's is the
         // one that stays.
         EXPECT_FALSE(u.chainByOriginal(P(40))->hasSyncOp());
         EXPECT_TRUE(m.chainByOriginal(P(40))->hasSyncOp());
       }},
      {"unmerged data, merged truncate to 0: joined without the merged syncs",
       {Create("f", 1, 2, {30}), Sync(30, 31, 0, 7)},
       {Create("f", 1, 11, {40}), Sync(40, 41, 0, 0)},
       {30, 40},
       true,
       {31},
       [](crChains& u, crChains& m) {
         // The roles are reversed here: the merged truncate goes and the 7 unmerged bytes survive.
         EXPECT_FALSE(m.chainByOriginal(P(40))->hasSyncOp());
         // The surviving sync must know where the file ended up, since joining a file sets the
         // final path on its ops.
         const path& final = u.chainByOriginal(P(40))->ops[0]->getFinalPath();
         ASSERT_FALSE(final.nodes.empty());
         EXPECT_EQ(final.tailName(), "f");
       }},
      {"files with different data stay apart",
       {Create("f", 1, 2, {30}), Sync(30, 31, 0, 7)},
       {Create("f", 1, 11, {40}), Sync(40, 41, 0, 9)},
       {30, 40},
       false,
       {},
       nullptr},
      {"a file and a directory stay apart",
       {Create("f", 1, 2, {30})},
       {Create("f", 1, 11, {40}, EntryType::Dir)},
       {},
       false,
       {},
       nullptr},
      {"an entry that arrived by rename stays apart",
       {Rename("g", 1, 2, "f", 1, 2, 30)},
       {Create("f", 1, 11, {40})},
       {},
       false,
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFixture f;
    auto unmerged = ChainsOf(c.unmerged, c.files);
    auto merged = ChainsOf(c.merged, c.files);
    // Taken before the call, because joining removes ops from this very chain.
    const size_t parentOps = unmerged->chainByOriginal(P(1))->ops.size();

    path parent;
    // The directory is addressed by its most recent pointer, which differs between cases: 2 in
    // most, 3 or 4 where changes further down updated it again.
    parent.nodes.push_back(pathNode{unmerged->chainByOriginal(P(1))->mostRecent, ""});
    base::Result<std::vector<path>> paths = findCreatedDirsToMerge(kCtx, f.env, {parent}, *unmerged, *merged);
    ASSERT_TRUE(paths.ok()) << paths.error().Message();
    std::vector<BlockPointer> tails;
    for (const path& p : *paths) tails.push_back(p.tailPointer());
    std::vector<BlockPointer> want;
    for (uint8_t t : c.wantPathTails) want.push_back(P(t));
    // Compares the order too: the nested case expects 34 before 36, the inner directory ahead of
    // the one that holds it.
    EXPECT_EQ(tails, want);
    EXPECT_EQ(unmerged->chainByOriginal(P(1))->ops.size(), c.joined ? parentOps - 1 : parentOps);
    // The log line appears only when a create was really dropped, so it must agree with `joined`.
    EXPECT_EQ(f.Logged("Dropping double create unmerged operation"), c.joined);
    if (c.more) c.more(*unmerged, *merged);
  }
}

TEST(SameNameCreatesTest, PathWithoutChainFails) {
  RunFixture f;
  auto chains = ChainsOf({Create("f", 1, 2)});
  // The only create moves directory 1 to 2, so no chain has 9 as its most recent pointer.
  base::Result<std::vector<path>> paths = findCreatedDirsToMerge(kCtx, f.env, {PathOf({{9, ""}})}, *chains, *chains);
  EXPECT_EQ(paths.error().Message(), base::Format("findCreatedDirsToMerge: No unmerged chain for most recent %v", P(9)));
}

}  // namespace
}  // namespace libtarn
