/*
 * Runs the conflict actions on small hand-built chains and directory blocks. The tests follow the
 * order the steps have in a resolution: choosing the source block, changing the merged block, then
 * updating the op chains, with the renaming helper last. Blocks are told apart by small pointer
 * numbers: where doAction runs, unmerged entries point at 30 or 31, merged ones at 40 or 41, and
 * the copier answers 200. An expected pointer therefore shows which side an entry was taken from.
 */
#include "libtarn/cr/resolve/cr_action_apply.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/ops/conflict_paths.h"

namespace libtarn {
namespace {

using namespace testing;  // NOLINT: the builders read as a small language.

using base::testing::kCtx;

// Assigning through the base reference sets just the pointer part of the entry. Size repeats the
// pointer number, so entries for different blocks differ in size too.
DirEntry Entry(uint8_t ptr, EntryType type = EntryType::File, int64_t mtime = 0) {
  DirEntry de;
  static_cast<BlockPointer&>(de) = P(ptr);
  de.Type = type;
  de.Mtime = mtime;
  de.Size = ptr;
  return de;
}

// Answers 200 whatever it is asked to copy, so an entry that still points at 30 after an action
// was taken over without a deep copy.
const fileBlockDeepCopier kCopier = [](const base::Context&, const std::string&, const BlockPointer&) {
  return base::Result<BlockPointer>(P(200));
};

TEST(CrActionApplyTest, CopyEntrySwapsToTheMergedBlock) {
  // The unmerged side only touched g's mtime; the merged side rewrote it.
  auto unmerged = ChainsOf({SetAttr("g", 1, 2, attrChange::Mtime, 30)});
  DirBlock unmergedBlock;
  // Pointer 30 matches the file in the setattr, which lets the merged chains be searched for the
  // same file even when its name has changed there.
  unmergedBlock.Children["g"] = Entry(30, EntryType::File, 99);

  struct Case {
    const char* name;
    std::vector<OpPtr> merged;
    bool swap;
    uint8_t ptr;
    std::string fromName;
  };
  // The first case expects a swap with no pointer, meaning the source is the merged copy itself.
  // In the second, g left directory 1 for h in directory 20, whose newest pointer is 21, so the
  // source is block 21 and the name to read is h. The third has no merged op on file 30, so the
  // unmerged block stays the source.
  const std::vector<Case> cases = {
      {"g still where it was", {Up(Sync(30, 41, 0, 5), {{1, 11}})}, true, 0, "g"},
      {"g moved by the merged side", {Rename("g", 1, 11, "h", 20, 21, 30), Sync(30, 41, 0, 5)}, true, 21, "h"},
      {"g not changed there", {Create("x", 1, 11)}, false, 0, "g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = ChainsOf(c.merged, {30});
    copyUnmergedEntryAction a("g", "g", "", false);
    base::Result<blockSwap> swap = swapUnmergedBlock(a, *unmerged, *merged, unmergedBlock);
    ASSERT_TRUE(swap.ok()) << swap.error().Message();
    EXPECT_EQ(swap->swap, c.swap);
    // A 0 in the table stands for the empty pointer, both for "read the merged copy" and for "no
    // swap"; the swap flag tells the two apart.
    EXPECT_EQ(swap->ptr, c.ptr ? P(c.ptr) : BlockPointer{});
    EXPECT_EQ(a.fromName, c.fromName);
    // The action itself is changed along with the returned swap: after one, doAction must take
    // over the content and leave the other fields, and attr names what the unmerged side had set.
    EXPECT_EQ(a.sizeOnly, c.swap);
    if (c.swap) {
      EXPECT_EQ(a.attr, std::vector<attrChange>{attrChange::Mtime});
    }
  }

  // sizeOnly keeps the merged entry's other fields.
  copyUnmergedEntryAction a("g", "g", "", false);
  // Set by hand here, since swapUnmergedBlock isn't run on this action.
  a.sizeOnly = true;
  DirBlock source, mergedBlock;
  source.Children["g"] = Entry(41);
  // Type and mtime differ from the source's File and 0, so copying the whole entry would fail the
  // checks below; just the pointer may go from 40 to 41.
  mergedBlock.Children["g"] = Entry(40, EntryType::Exec, 7);
  ASSERT_FALSE(doAction(a, kCtx, kCopier, kCopier, source, mergedBlock));
  EXPECT_EQ(static_cast<const BlockPointer&>(mergedBlock.Children["g"]), P(41));
  EXPECT_EQ(mergedBlock.Children["g"].Type, EntryType::Exec);
  EXPECT_EQ(mergedBlock.Children["g"].Mtime, 7);
}

TEST(CrActionApplyTest, DoChangesTheMergedBlock) {
  DirBlock source;
  source.Children["f"] = Entry(30);
  source.Children["d"] = Entry(31, EntryType::Dir);

  // A non-empty wantError means the action has to fail with a message containing that text;
  // wantNames is then not looked at.
  struct Case {
    const char* name;
    std::shared_ptr<crAction> action;
    std::vector<std::string> mergedNames;
    std::vector<std::string> wantNames;
    std::string wantError;
  };
  // The two renames to a taken name end with the same three names by different routes. The
  // unmerged one adds the source's f as "g (1)" and leaves the merged f alone; the merged one
  // moves the merged f to "g (1)" and puts the source's f in its place.
  const std::vector<Case> cases = {
      {"copy as a symbolic link", action<copyUnmergedEntryAction>("f", "l", "../x", false), {}, {"l"}, ""},
      {"unique copy", action<copyUnmergedEntryAction>("f", "f", "", true), {"f"}, {"f", "f (1)"}, ""},
      {"rm of a missing name is fine", action<rmMergedEntryAction>("nope"), {"f"}, {"f"}, ""},
      {"rename unmerged to a taken name", action<renameUnmergedAction>("f", "g", ""), {"f", "g"},
       {"f", "g", "g (1)"}, ""},
      {"rename unmerged of a directory", action<renameUnmergedAction>("d", "e", ""), {}, {}, "is not a file"},
      {"rename merged to a taken name", action<renameMergedAction>("f", "g", ""), {"f", "g"}, {"f", "g", "g (1)"},
       ""},
      {"copy of a missing name", action<copyUnmergedEntryAction>("x", "x", "", false), {}, {}, "x doesn't exist"},
      {"attributes onto a missing merged entry", action<copyUnmergedAttrAction>("f", "f", std::vector{attrChange::Ex}),
       {}, {}, "f doesn't exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh block for each case, because doAction edits it in place; the source is const there
    // and can be shared.
    DirBlock merged;
    for (const std::string& n : c.mergedNames) merged.Children[n] = Entry(40);
    base::Error err = doAction(*c.action, kCtx, kCopier, kCopier, source, merged);
    if (!c.wantError.empty()) {
      EXPECT_NE(err.Message().find(c.wantError), std::string::npos) << err.Message();
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    std::vector<std::string> names;
    for (auto& [n, de] : merged.Children) names.push_back(n);
    // The comparison is ordered, so wantNames has to list names in the order Children is iterated.
    EXPECT_EQ(names, c.wantNames);
  }

  // The renamed merged entry keeps its block; the unmerged one takes its name.
  DirBlock merged;
  merged.Children["f"] = Entry(40);
  renameMergedAction rm("f", "f.c", "");
  ASSERT_FALSE(doAction(rm, kCtx, kCopier, kCopier, source, merged));
  EXPECT_EQ(static_cast<const BlockPointer&>(merged.Children["f.c"]), P(40));
  EXPECT_EQ(static_cast<const BlockPointer&>(merged.Children["f"]), P(30));

  // A symbolic link copy keeps no block of its own.
  renameUnmergedAction link("f", "l", "../x");
  ASSERT_FALSE(doAction(link, kCtx, kCopier, kCopier, source, merged));
  EXPECT_EQ(merged.Children["l"].Type, EntryType::Sym);
  EXPECT_TRUE(static_cast<const BlockPointer&>(merged.Children["l"]).IsZero());
}

TEST(CrActionApplyTest, UpdateOpsOfSymlinkCopyAndDrops) {
  auto unmerged = ChainsOf({Create("x", 1, 2, {30}, EntryType::Dir)});
  auto merged = ChainsOf({Create("y", 1, 11)});
  DirBlock unmergedBlock, mergedBlock;
  // The merged ops below show SYM, like this entry, although the unmerged side created x as a
  // directory.
  mergedBlock.Children["l"] = Entry(0, EntryType::Sym);

  copyUnmergedEntryAction copy("x", "l", "./../", false);
  // The directory is named by its newest pointer on each side, 2 and 11; both chains start from
  // pointer 1, which the checks use.
  ASSERT_FALSE(updateOps(copy, P(2), P(11), unmergedBlock, mergedBlock, *unmerged, *merged));
  // A link create, with the rename from the old name in front of it.
  EXPECT_EQ(OpTexts(*merged, 1), (std::vector<std::string>{"rename x -> l (SYM)", "create y (FILE)",
                                                           "create l (SYM)"}));
  // The unmerged create is renamed from x to l as well, so both sides speak of the same name.
  EXPECT_EQ(OpTexts(*unmerged, 1), std::vector<std::string>{"create l (DIR)"});

  // Dropping an op no longer in the chain changes nothing; one in it moves
  // its inverse to the merged side.
  dropUnmergedAction gone(Rm("z", 2, 3));
  ASSERT_FALSE(updateOps(gone, P(2), P(11), unmergedBlock, mergedBlock, *unmerged, *merged));
  EXPECT_EQ(OpTexts(*unmerged, 1).size(), 1u);
  // The action gets the very op held by the chain. It was renamed to l above, which is why its
  // inverse is "rm l" and not "rm x"; the inverse goes to the front of the merged chain.
  dropUnmergedAction drop(unmerged->chainByOriginal(P(1))->ops[0]);
  ASSERT_FALSE(updateOps(drop, P(2), P(11), unmergedBlock, mergedBlock, *unmerged, *merged));
  EXPECT_TRUE(OpTexts(*unmerged, 1).empty());
  EXPECT_EQ(OpTexts(*merged, 1)[0], "rm l");

  // No unmerged chain ends at 99, and that is reported as an error, unlike the op missing from an
  // existing chain above.
  base::Error noChain = updateOps(drop, P(99), P(11), unmergedBlock, mergedBlock, *unmerged, *merged);
  EXPECT_EQ(noChain.Message(), base::Format("Couldn't find unmerged chain for %v", P(99)));
}

TEST(CrActionApplyTest, FixupNamesInOps) {
  // A rename within one directory is held in its chain as two ops, "rm a" and a create of b marked
  // as renamed.
  auto chains = ChainsOf({Rename("a", 1, 2, "b", 1, 2, 30)});
  // Copies the list but shares the ops, so the checks below can see whether the helper changed an
  // op in place.
  std::vector<OpPtr> ops = chains->chainByOriginal(P(1))->ops;
  ops.push_back(SetAttr("b", 2, 3, attrChange::Ex, 30));
  std::vector<OpPtr> fixed = fixupNamesInOps("b", "c", ops, *chains);
  ASSERT_EQ(fixed.size(), ops.size());
  std::vector<std::string> texts;
  for (const OpPtr& o : fixed) texts.push_back(o->String());
  EXPECT_EQ(texts, (std::vector<std::string>{"rm a", "create c (FILE) (renamed)", "setAttr c (ex)"}));
  // An op that doesn't carry the old name is handed on as the same object; the create, by
  // contrast, is copied, and the one in the chain still says b.
  EXPECT_EQ(fixed[0].get(), ops[0].get());
  EXPECT_EQ(ops[1]->String(), "create b (FILE) (renamed)");
  // The rename record of file 30 lives in the chains, not in the ops, and is changed there
  // directly.
  EXPECT_EQ(chains->renamedOriginals.at(P(30)).newName, "c");
}

}  // namespace
}  // namespace libtarn
