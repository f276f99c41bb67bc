// The phases of a run together on small fixed trees: paths, actions and
// their application to the merged directory copies.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/blocks/simple_dirty_block_cache.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/cr/resolve/chains_and_paths.h"
#include "libtarn/cr/resolve/compute_actions.h"
#include "libtarn/cr/resolve/do_actions.h"
#include "libtarn/cr/resolve/testing/run_fixture.h"
#include "libtarn/ops/conflict_paths.h"

namespace libtarn {
namespace {

using namespace testing;  // NOLINT: the builders read as a small language.

using base::testing::kCtx;

DirEntry FileEntry(uint8_t ptr) {
  DirEntry de;
  // Assigns only the pointer part of the entry; apart from the type, its other fields keep their
  // defaults.
  static_cast<BlockPointer&>(de) = P(ptr);
  de.Type = EntryType::File;
  return de;
}

// Makes each child a file, which is enough here because the root is the only directory in these
// trees.
std::shared_ptr<DirBlock> Dir(std::map<std::string, uint8_t> children) {
  auto dir = std::make_shared<DirBlock>();
  for (auto& [name, ptr] : children) dir->Children[name] = FileEntry(ptr);
  return dir;
}

// Runs every phase from the paths to the applied actions.
struct Resolution {
  // The fixture holds the block contents and search answers that a test must fill in before Run.
  // The members below carry each phase's output to the next and stay readable afterwards.
  RunFixture f;
  std::unique_ptr<crChains> unmerged, merged;
  chainPaths paths;
  computedActions actions;
  localBcache lbc;
  fileBlockMap fileBlocks;
  simpleDirtyBlockCache dirty;

  // The order is fixed: paths feed the actions, and the actions may add unmerged paths of their
  // own. Both sets are joined and sorted again before the actions are applied. The first error
  // ends the run.
  base::Error Run() {
    TARN_ASSIGN_OR_RETURN(paths, findChainPaths(kCtx, f.env, *unmerged, *merged, f.writer));
    TARN_ASSIGN_OR_RETURN(actions, computeActions(kCtx, f.env, *unmerged, *merged, paths.unmergedPaths,
                                                  paths.mergedPaths, paths.recreateOps, f.writer));
    std::vector<path> all = paths.unmergedPaths;
    all.insert(all.end(), actions.newUnmergedPaths.begin(), actions.newUnmergedPaths.end());
    sortDeepestFirst(all);
    return doActions(kCtx, f.env, *unmerged, *merged, all, paths.mergedPaths, actions.actions, lbc, fileBlocks,
                     dirty);
  }
  // Reads the local copy of the merged root, so it shows the names as the actions left them. The
  // key is the merged side's latest root pointer, and `at` throws if the run made no copy of it.
  std::map<std::string, BlockPointer> MergedNames(uint8_t mergedRoot) {
    std::map<std::string, BlockPointer> names;
    for (auto& [name, de] : lbc.at(P(mergedRoot))->Children) names[name] = de;
    return names;
  }
};

TEST(ResolutionTest, BothSidesCreatedFileWithDifferentData) {
  Resolution r;
  // Each side creates its own f and writes it. The unmerged side goes through 30 -> 31 with root
  // 2, the merged side through 40 -> 41 with root 11.
  r.unmerged = ChainsOf({Create("f", 1, 2, {30}), Sync(30, 31, 0, 5)}, {30});
  r.merged = ChainsOf({Create("f", 1, 11, {40}), Sync(40, 41, 0, 7)}, {40});
  // The builder call names 30 only as a file, so the test itself marks it as created on the
  // unmerged side.
  r.unmerged->createdOriginals.insert(P(30));
  r.f.blocks.search.paths[P(2)] = PathOf({{2, ""}});
  r.f.blocks.search.paths[P(11)] = PathOf({{11, ""}});
  r.f.blocks.chains.dirs[P(2)] = Dir({{"f", 31}});
  r.f.blocks.chains.dirs[P(11)] = Dir({{"f", 41}});
  ASSERT_FALSE(r.Run());

  // The merged file keeps the plain name. The unmerged one gets the conflict name and block 200,
  // which neither side used, so its data was copied rather than shared.
  EXPECT_EQ(r.MergedNames(11), (std::map<std::string, BlockPointer>{{"f", P(41)}, {"f.conflicted", P(200)}}));
  EXPECT_TRUE(r.fileBlocks.at(P(11)).contains("f.conflicted"));
  // The copy replaces the unmerged side's own file.
  EXPECT_TRUE(r.unmerged->toUnrefPointers.contains(P(30)));
  EXPECT_TRUE(r.unmerged->createdOriginals.contains(P(200)));
  EXPECT_EQ(OpTexts(*r.unmerged, 1), std::vector<std::string>{"create f.conflicted (FILE)"});
  const OpPtr& create = r.unmerged->chainByOriginal(P(1))->ops[0];
  EXPECT_EQ(create->Refs(), std::vector<BlockPointer>{P(200)});
  // The create brings in the copy and gives up 31, the block the unmerged side had written.
  EXPECT_EQ(create->Unrefs(), std::vector<BlockPointer>{P(31)});
  std::vector<std::string> mergedOps = OpTexts(*r.merged, 1);
  ASSERT_GE(mergedOps.size(), 2u);
  // The merged chain first moves the unmerged f out of the way and then creates the merged f. The
  // order matters because both use one name.
  EXPECT_EQ(mergedOps[0], "rename f -> f.conflicted (FILE)");
  EXPECT_EQ(mergedOps[1], "create f (FILE)");
}

TEST(ResolutionTest, BothSidesWroteOneFile) {
  Resolution r;
  // Two unmerged writes: collapse keeps one rename.
  r.unmerged = ChainsOf({Up(Sync(50, 51, 0, 5), {{1, 2}}), Up(Sync(51, 52, 5, 5), {{2, 3}})}, {50});
  r.merged = ChainsOf({Up(Sync(50, 61, 0, 7), {{1, 11}})}, {50});
  r.f.blocks.search.paths[P(52)] = PathOf({{3, ""}, {52, "e"}});
  r.f.blocks.search.paths[P(61)] = PathOf({{11, ""}, {61, "e"}});
  r.f.blocks.search.paths[P(11)] = PathOf({{11, ""}});
  r.f.blocks.chains.dirs[P(3)] = Dir({{"e", 52}});
  r.f.blocks.chains.dirs[P(11)] = Dir({{"e", 61}});
  ASSERT_FALSE(r.Run());

  // The file's rename moved to the root's list, once.
  ASSERT_EQ(r.actions.actions.size(), 1u);
  ASSERT_EQ(r.actions.actions.at(P(11)).size(), 1u);
  EXPECT_EQ(r.actions.actions.at(P(11))[0]->String(), "renameUnmerged: e -> e.conflicted ");
  // The written file's merged path now ends at the root, so its ops are applied in the directory
  // that holds both names.
  EXPECT_EQ(r.paths.mergedPaths.at(P(52)).nodes, PathOf({{11, ""}}).nodes);

  EXPECT_EQ(r.MergedNames(11), (std::map<std::string, BlockPointer>{{"e", P(61)}, {"e.conflicted", P(200)}}));
  EXPECT_EQ(OpTexts(*r.unmerged, 1), std::vector<std::string>{"create e.conflicted (FILE)"});
  // The unmerged writes now land on the copy.
  for (const OpPtr& o : r.unmerged->chainByOriginal(P(50))->ops) {
    // Old and new pointer are both 200: the copy already holds the written data, so the writes
    // lead to no further block.
    EXPECT_EQ(static_cast<const syncOp&>(*o).File, (blockUpdate{P(200), P(200)}));
    EXPECT_TRUE(o->Refs().empty());
  }
  EXPECT_EQ(OpTexts(*r.merged, 1)[0], "rename e -> e.conflicted (FILE)");
}

// Each case lists the actions for one directory and the texts expected after collapsing. The
// lambdas give the unmerged and merged renames the same target, so a merge of the two kinds would
// show up in the result.
TEST(ResolutionTest, CollapseRules) {
  auto copy = [](std::string n) { return action<copyUnmergedEntryAction>(n, n, "", false); };
  auto attrs = [](std::string n, std::vector<attrChange> a) { return action<copyUnmergedAttrAction>(n, n, a); };
  auto renameU = [](std::string n) { return action<renameUnmergedAction>(n, n + ".c", ""); };
  auto renameM = [](std::string n) { return action<renameMergedAction>(n, n + ".c", ""); };
  auto rm = [](std::string n) { return action<rmMergedEntryAction>(n); };
  struct Case {
    const char* name;
    crActionList in;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"copy then attributes: the attributes go", {copy("x"), attrs("x", {attrChange::Mtime})},
       {"copyUnmergedEntry: x -> x "}},
      {"attributes then copy: the copy stands", {attrs("x", {attrChange::Mtime}), copy("x")},
       {"copyUnmergedEntry: x -> x "}},
      {"attributes merge",
       {attrs("x", {attrChange::Mtime}), attrs("x", {attrChange::Size, attrChange::Mtime})},
       {"copyUnmergedAttr: x -> x ([mtime size])"}},
      {"a later rename replaces", {copy("x"), renameU("x"), renameU("x")}, {"renameUnmerged: x -> x.c "}},
      {"a copy after a rename goes", {renameU("x"), copy("x"), attrs("x", {attrChange::Ex})},
       {"renameUnmerged: x -> x.c "}},
      {"merged renames have their own key", {renameM("x"), copy("x"), renameM("x")},
       {"copyUnmergedEntry: x -> x ", "renameMerged: x -> x.c"}},
      {"removals always stay, names apart", {rm("x"), copy("x"), rm("x"), copy("y")},
       {"rmMergedEntry: x", "copyUnmergedEntry: x -> x ", "rmMergedEntry: x", "copyUnmergedEntry: y -> y "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    // Comparing texts checks the order as well as the choice. Of two merged renames around a copy,
    // the later one stays, after the copy.
    for (const auto& a : collapse(c.in)) got.push_back(a->String());
    EXPECT_EQ(got, c.want);
  }
  // Actions on different names have nothing to merge, and the first result is the very same object
  // as the input, not a rebuilt one.
  crActionList unchanged = {copy("a"), copy("b")};
  EXPECT_EQ(collapse(unchanged)[0].get(), unchanged[0].get());
}

// Two branches of random creates and writes over a root with three files:
// every name either side made is in the resolved root, the unmerged entry
// under a conflict name where both sides made one name.
TEST(ResolutionTest, RandomBranchesKeepEveryName) {
  size_t totalClashes = 0;
  // Fixed seeds repeat the same branches on each run, and the trace names the seed of a failing
  // one. Numbers are taken with % because the engine's sequence is set by the standard, while the
  // results of the library's distributions are not.
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    const std::vector<std::string> base = {"e0", "e1", "e2"};
    const std::vector<std::string> pool = {"a", "b", "c", "d"};

    struct Side {
      std::vector<OpPtr> ops;
      // Latest root pointer of this side; both sides start from the shared root 1.
      uint8_t root = 1;
      // Next unused pointers. The two sides start from different values, so a block that one side
      // makes is never mistaken for the other's.
      uint8_t nextRoot, nextPtr;
      std::map<std::string, uint8_t> names;  // name -> latest pointer
      std::set<std::string> created, written;
    };
    auto play = [&](Side& s, uint64_t lenParity) {
      // The three base files have the same blocks on both sides: 50, 52 and 54.
      for (size_t i = 0; i < base.size(); ++i) s.names[base[i]] = uint8_t(50 + 2 * i);
      // Between 2 and 6 steps for each side.
      const int n = 2 + int(rng() % 5);
      for (int k = 0; k < n; ++k) {
        // Parity 1 gives odd lengths from 3 to 41 and parity 0 gives even ones from 2 to 40. A
        // write on one side thus never has the length of a write on the other.
        const uint64_t len = 2 * (1 + rng() % 20) + lenParity;
        if (rng() % 2 == 0) {
          const std::string& name = pool[rng() % pool.size()];
          // A side creates a name at most once. The step is used up without an op, but the first
          // step always adds one, so neither side is empty.
          if (s.created.contains(name)) continue;
          // A create takes two file pointers, one for the new file and one for its first write. It
          // also moves the root twice, once for each op.
          const uint8_t file = s.nextPtr++, written = s.nextPtr++;
          s.ops.push_back(Create(name, s.root, s.nextRoot, {file}));
          s.root = s.nextRoot++;
          s.ops.push_back(Up(Sync(file, written, 0, len), {{s.root, s.nextRoot}}));
          s.root = s.nextRoot++;
          s.names[name] = written;
          s.created.insert(name);
        } else {
          const std::string& name = base[rng() % base.size()];
          const uint8_t after = s.nextPtr++;
          // Starts from the file's latest pointer, so repeated writes to one name link into a
          // single chain.
          s.ops.push_back(Up(Sync(s.names[name], after, 0, len), {{s.root, s.nextRoot}}));
          s.root = s.nextRoot++;
          s.names[name] = after;
          s.written.insert(name);
        }
      }
    };
    Side u, m;
    // Six steps use at most 12 root and 12 file pointers. The unmerged side therefore stays within
    // 2 to 13 and 60 to 71, the merged side within 110 to 121 and 150 to 161. None of these meet
    // each other, the base files or the 200 seen for copies.
    u.nextRoot = 2;
    u.nextPtr = 60;
    m.nextRoot = 110;
    m.nextPtr = 150;
    // Both sides draw from one generator, so swapping these calls would change the branches behind
    // each seed.
    play(u, 1);
    play(m, 0);

    Resolution r;
    std::vector<uint8_t> files = {50, 52, 54};
    for (auto& [name, ptr] : u.names) files.push_back(ptr);
    for (auto& [name, ptr] : m.names) files.push_back(ptr);
    r.unmerged = ChainsOf(u.ops);
    r.merged = ChainsOf(m.ops);
    for (crChains* chains : {r.unmerged.get(), r.merged.get()}) {
      for (auto& [original, chain] : chains->byOriginal) {
        // No file list is given to the builder above, so the kind is set here: the root is the
        // only directory.
        chain->file = original != P(1);
        for (const OpPtr& o : chain->ops) {
          // A create refers to the new file's first block, which is the original pointer of that
          // file's chain.
          if (o->kind() == OpKind::Create) chains->createdOriginals.insert(o->Refs()[0]);
        }
      }
    }
    std::map<std::string, uint8_t> uDir, mDir;
    for (auto& [name, ptr] : u.names) uDir[name] = ptr;
    for (auto& [name, ptr] : m.names) mDir[name] = ptr;
    // Only the final state of each side can be read: its last root block and, below, a path for
    // the latest pointer of each name.
    r.f.blocks.chains.dirs[P(u.root)] = Dir(uDir);
    r.f.blocks.chains.dirs[P(m.root)] = Dir(mDir);
    r.f.blocks.search.paths[P(u.root)] = PathOf({{u.root, ""}});
    r.f.blocks.search.paths[P(m.root)] = PathOf({{m.root, ""}});
    for (auto& [name, ptr] : u.names) r.f.blocks.search.paths[P(ptr)] = PathOf({{u.root, ""}, {ptr, name}});
    for (auto& [name, ptr] : m.names) r.f.blocks.search.paths[P(ptr)] = PathOf({{m.root, ""}, {ptr, name}});

    base::Error err = r.Run();
    ASSERT_FALSE(err) << err.Message();
    const auto names = r.MergedNames(m.root);
    for (const std::string& name : base) {
      const bool both = u.written.contains(name) && m.written.contains(name);
      ASSERT_TRUE(names.contains(name)) << name;
      // Written on both sides: the merged data keeps the name and the unmerged data must be there
      // under the conflict name.
      if (both) {
        EXPECT_EQ(names.at(name), P(m.names[name])) << name;
        EXPECT_TRUE(names.contains(name + ".conflicted")) << name;
      } else if (u.written.contains(name)) {
        EXPECT_EQ(names.at(name), P(u.names[name])) << name;
      } else {
        // This also covers a file that neither side wrote, whose entry still points at its base
        // block.
        EXPECT_EQ(names.at(name), P(m.names[name])) << name;
      }
    }
    for (const std::string& name : pool) {
      const bool inU = u.created.contains(name), inM = m.created.contains(name);
      if (!inU && !inM) {
        // A name that nobody created must not turn up.
        EXPECT_FALSE(names.contains(name)) << name;
        continue;
      }
      ASSERT_TRUE(names.contains(name)) << name;
      if (inU && inM) {
        EXPECT_EQ(names.at(name), P(m.names[name])) << name;
        EXPECT_TRUE(names.contains(name + ".conflicted")) << name;
      } else {
        // Created on one side only, the entry must point at that side's written block under the
        // plain name.
        EXPECT_EQ(names.at(name), P(inU ? u.names[name] : m.names[name])) << name;
      }
    }
    size_t clashes = 0;
    for (const std::string& name : base) clashes += u.written.contains(name) && m.written.contains(name);
    for (const std::string& name : pool) clashes += u.created.contains(name) && m.created.contains(name);
    std::set<std::string> all(base.begin(), base.end());
    for (const std::string& name : pool) {
      if (u.created.contains(name) || m.created.contains(name)) all.insert(name);
    }
    // Shows that nothing else was added. With the three base files and one pool name created on
    // both sides, four names and one clash give exactly five entries.
    EXPECT_EQ(names.size(), all.size() + clashes);
    totalClashes += clashes;
  }
  // The seeds make clashes of both kinds often enough to matter.
  EXPECT_GT(totalClashes, 30u);
}

}  // namespace
}  // namespace libtarn
