// The conflict checks and default actions of every op kind, against the fake
// renamer, and the actions' text forms.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/cr/testing/fake_cr.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/ops/cr_actions.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

using libtarn::testing::FakeConflictRenamer;
using libtarn::testing::PointerTo;

using testing::P1, testing::P2, testing::P3, testing::P4, testing::P5;

// Gives the known pointers short names for the expected texts. Any other pointer prints in full,
// so a failing row shows which one turned up.
std::string Name(const BlockPointer& p) {
  static const std::map<std::string, std::string> names = {
      {P1.String(), "P1"}, {P2.String(), "P2"}, {P3.String(), "P3"}, {P4.String(), "P4"}, {P5.String(), "P5"}};
  auto it = names.find(p.String());
  return p.IsZero() ? "zero" : it == names.end() ? p.String() : it->second;
}

std::string Attrs(const std::vector<attrChange>& attrs) {
  std::string out;
  // Separates with commas, as in "[ex,size]", while the action's own String uses a space, as in
  // "[ex size]".
  for (attrChange a : attrs) out += (out.empty() ? "" : ",") + String(a);
  return "[" + out + "]";
}

// Every field of the action, so that a row shows what was set and what not.
std::string Describe(const crAction* a, const op* unmerged) {
  // A check answers with a null action when there is nothing to do, and the tables write that as
  // "none".
  if (a == nullptr) return "none";
  // The casts below are unchecked, so they rely on kind() matching the action's real type. A kind
  // without a case ends in "?", which no row expects.
  switch (a->kind()) {
    case crActionKind::CopyUnmergedEntry: {
      const auto& c = static_cast<const copyUnmergedEntryAction&>(*a);
      return base::Format("copyUnmergedEntry %s->%s sym=%q unique=%t sizeOnly=%t attr=%s", c.fromName, c.toName,
                          c.symPath, c.unique, c.sizeOnly, Attrs(c.attr));
    }
    case crActionKind::CopyUnmergedAttr: {
      const auto& c = static_cast<const copyUnmergedAttrAction&>(*a);
      return base::Format("copyUnmergedAttr %s->%s attr=%s moved=%t", c.fromName, c.toName, Attrs(c.attr), c.moved);
    }
    case crActionKind::RmMergedEntry:
      return "rmMergedEntry " + static_cast<const rmMergedEntryAction&>(*a).name;
    case crActionKind::RenameUnmerged: {
      const auto& r = static_cast<const renameUnmergedAction&>(*a);
      // The cause reads "ex" even where no attribute took part, as with two creates, so that text
      // alone does not mean the executable bit changed.
      return base::Format("renameUnmerged %s->%s sym=%q causedBy=%s parents=%s,%s", r.fromName, r.toName, r.symPath,
                          r.causedByAttr, Name(r.unmergedParentMostRecent), Name(r.mergedParentMostRecent));
    }
    case crActionKind::RenameMerged: {
      const auto& r = static_cast<const renameMergedAction&>(*a);
      return base::Format("renameMerged %s->%s sym=%q", r.fromName, r.toName, r.symPath);
    }
    case crActionKind::DropUnmerged: {
      const auto& d = static_cast<const dropUnmergedAction&>(*a);
      // Compares addresses, not contents: "self" means the action holds the very op that was
      // asked, and an equal copy would show as another op.
      return "dropUnmerged " + std::string(d.op.get() == unmerged ? "self" : "another op");
    }
  }
  return "?";
}

// Pairs run from the root down with the name first, while pathNode takes the pointer first. The
// folder-branch keeps its default.
path PathOf(std::initializer_list<std::pair<std::string, BlockPointer>> nodes) {
  path p;
  for (const auto& [name, ptr] : nodes) p.nodes.push_back(pathNode{ptr, name});
  return p;
}

// Below the root the two paths share neither a name nor a pointer, so an expected text shows which
// side each value came from. In "parents=P2,P4", P2 is the node above u-file and P4 the one above
// m-file.
const path kUnmergedPath = PathOf({{"root", P1}, {"ud", P2}, {"u-file", P3}});
const path kMergedPath = PathOf({{"root", P1}, {"md", P4}, {"m-file", P5}});

// Ops made with their final paths set, as conflict resolution asks them.
OpPtr Final(OpPtr o, const path& p) {
  // Changes the op in place and hands the same object back, so the address comparison in Describe
  // still works.
  o->setFinalPath(p);
  return o;
}
// For the side being asked. Checks between syncs or between attribute changes need this path,
// because they read the parent pointer from it.
OpPtr U(OpPtr o) { return Final(std::move(o), kUnmergedPath); }
OpPtr M(OpPtr o) { return Final(std::move(o), kMergedPath); }

// The callback runs once the op is built and sets what the constructor has no argument for, such
// as renamed or crSymPath.
std::shared_ptr<createOp> Create(std::string name, EntryType type, std::function<void(createOp&)> set = nullptr) {
  auto o = *newCreateOp(std::move(name), P1, type);
  if (set) set(*o);
  return o;
}
// With dropThis set, the default action drops the op itself instead of removing the merged entry.
std::shared_ptr<rmOp> Rm(std::string name, bool dropThis = false) {
  auto o = *newRmOp(std::move(name), P1);
  o->dropThis = dropThis;
  return o;
}
// With keepName the renamer is still asked, but its answer is not used: the result is
// u-file->u-file instead of u-file->m-file.conflicted.
std::shared_ptr<syncOp> Sync(bool keepName = false) {
  auto o = *newSyncOp(P3);
  o->keepUnmergedTailName = keepName;
  return o;
}
// Uses the name and pointers at the end of kUnmergedPath, also when the op stands for the merged
// side. Two of these therefore agree on the file, and a row varies only the attribute or the op it
// meets.
std::shared_ptr<setAttrOp> SetAttr(attrChange a, bool keepName = false) {
  auto o = *newSetAttrOp("u-file", P2, a, P3);
  o->keepUnmergedTailName = keepName;
  return o;
}
// Has the signature that Create's callback expects, so rows can pass it by name.
void Renamed(createOp& o) { o.renamed = true; }

constexpr EntryType kDir = EntryType::Dir;
constexpr EntryType kFile = EntryType::File;

TEST(ConflictTest, DecisionTable) {
  // Each row asks the unmerged op what to do about the merged one. The question is not
  // symmetrical: a file created against a merged directory is renamed itself, while a directory
  // created against a merged file has the merged entry renamed.
  const struct {
    std::string name;
    OpPtr unmerged, merged;
    // Matters when both sides set the same attribute. For mtime, a file gets an empty link path
    // and the cause "ex", while a directory gets the link path "m-file" and the cause "mtime".
    bool isFile;
    std::string action;
    // The renamer's one call, "" for none.
    std::string asked;
  } cases[] = {
      // Two creates of one name.
      {"create dir vs dir", Create("d", kDir), Create("d", kDir), false, "none", ""},
      {"create dir vs dir, merged one renamed", Create("d", kDir), Create("d", kDir, Renamed), false,
       "copyUnmergedEntry d->d.conflicted sym=\"\" unique=true sizeOnly=false attr=[]", "create d (DIR) d"},
      {"create dir vs dir, unmerged one renamed", Create("d", kDir, Renamed), Create("d", kDir), false,
       "copyUnmergedEntry d->d.conflicted sym=\"\" unique=true sizeOnly=false attr=[]", "create d (DIR) (renamed) d"},
      {"create file vs merged dir", Create("a", kFile), Create("a", kDir), false,
       "renameUnmerged a->a.conflicted sym=\"\" causedBy=ex parents=zero,zero", "create a (FILE) a"},
      {"create dir vs merged file", Create("a", kDir), Create("a", kFile), false,
       "renameMerged a->a.conflicted sym=\"\"", "create a (FILE) a"},
      {"create link vs merged file", Create("a", EntryType::Sym, [](createOp& o) { o.crSymPath = "t"; }),
       Create("a", kFile), false, "renameMerged a->a.conflicted sym=\"t\"", "create a (FILE) a"},
      {"create file vs merged file", Create("a", kFile), Create("a", EntryType::Exec), false,
       "renameUnmerged a->a.conflicted sym=\"\" causedBy=ex parents=zero,zero", "create a (FILE) a"},
      {"create dir vs merged dir, a link path carried", Create("d", kDir, [](createOp& o) {
         // Two plain directories need no action, so one side has to be renamed before there is an
         // action that can carry the link path "t".
         o.renamed = true;
         o.crSymPath = "t";
       }),
       Create("d", kDir), false, "copyUnmergedEntry d->d.conflicted sym=\"t\" unique=true sizeOnly=false attr=[]",
       "create d (DIR) (renamed) d"},
      {"create vs create of another name", Create("a", kFile), Create("b", kFile), false, "none", ""},
      {"create vs rm of the name", Create("a", kFile), Rm("a"), false, "none", ""},
      // Removes.
      {"rm vs rm", Rm("x"), Rm("x"), false, "dropUnmerged self", ""},
      {"rm vs create of the name", Rm("x"), Create("x", kFile), false, "dropUnmerged self", ""},
      {"rm vs rm of another name", Rm("x"), Rm("y"), false, "none", ""},
      {"rm vs setAttr of the name", Rm("u-file"), SetAttr(attrChange::Ex), false, "none", ""},
      // Writes.
      {"sync vs sync", U(Sync()), M(Sync()), true,
       "renameUnmerged u-file->m-file.conflicted sym=\"\" causedBy=ex parents=P2,P4", "sync [] m-file"},
      {"sync vs sync, keeping the name", U(Sync(true)), M(Sync()), true,
       "renameUnmerged u-file->u-file sym=\"\" causedBy=ex parents=P2,P4", "sync [] m-file"},
      {"sync vs setAttr", U(Sync()), M(SetAttr(attrChange::Ex)), true,
       "copyUnmergedAttr u-file->m-file attr=[size] moved=false", ""},
      {"sync vs create", U(Sync()), M(Create("m-file", kFile)), true, "none", ""},
      // Attribute changes.
      {"setAttr vs the same on a file", U(SetAttr(attrChange::Mtime)), M(SetAttr(attrChange::Mtime)), true,
       "renameUnmerged u-file->u-file.conflicted sym=\"\" causedBy=ex parents=P2,P4", "setAttr u-file (mtime) u-file"},
      {"setAttr vs the same on a directory", U(SetAttr(attrChange::Mtime)), M(SetAttr(attrChange::Mtime)), false,
       "renameUnmerged u-file->u-file.conflicted sym=\"m-file\" causedBy=mtime parents=P2,P4",
       "setAttr u-file (mtime) u-file"},
      {"setAttr vs the same, keeping the name", U(SetAttr(attrChange::Ex, true)), M(SetAttr(attrChange::Ex)), true,
       "renameUnmerged u-file->u-file sym=\"\" causedBy=ex parents=P2,P4", "setAttr u-file (ex) u-file"},
      {"setAttr vs another attribute", U(SetAttr(attrChange::Ex)), M(SetAttr(attrChange::Size)), true, "none", ""},
      {"setAttr vs sync", U(SetAttr(attrChange::Size)), M(Sync()), true, "none", ""},
      // Kinds that never conflict.
      {"resolution", std::make_shared<resolutionOp>(), std::make_shared<resolutionOp>(), false, "none", ""},
      {"rekey", std::make_shared<rekeyOp>(), Create("a", kFile), false, "none", ""},
      {"gc", std::make_shared<GCOp>(), std::make_shared<GCOp>(), false, "none", ""},
  };
  for (const auto& c : cases) {
    // A new renamer for each row keeps the recorded calls apart.
    FakeConflictRenamer renamer;
    auto got = c.unmerged->checkConflict(base::Context::Background(), renamer, *c.merged, c.isFile);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(Describe(got->get(), c.unmerged.get()), c.action) << c.name;
    // Compares the whole list, so a missing call fails, and so does a second one or one where none
    // is due. For example, "create a (FILE) a" becomes "ConflictRename(create a (FILE) a)".
    const std::vector<std::string> asked =
        c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{"ConflictRename(" + c.asked + ")"};
    EXPECT_EQ(renamer.calls.Calls(), asked) << c.name;
  }
}

TEST(ConflictTest, RenamerErrorsComeBackWithoutAnAction) {
  // These are the op kinds whose rows in the decision table ask the renamer, so a failure there
  // has to reach the caller from each.
  const struct {
    std::string name;
    OpPtr unmerged, merged;
  } cases[] = {
      {"create", Create("a", kFile), Create("a", kFile)},
      {"sync", U(Sync()), M(Sync())},
      {"setAttr", U(SetAttr(attrChange::Ex)), M(SetAttr(attrChange::Ex))},
  };
  for (const auto& c : cases) {
    FakeConflictRenamer renamer;
    base::Error boom = base::NewError("no name for you");
    renamer.calls.FailWith("ConflictRename", boom);
    auto got = c.unmerged->checkConflict(base::Context::Background(), renamer, *c.merged, true);
    ASSERT_FALSE(got.ok()) << c.name;
    // Looks for the cause, which lets the check add context around the renamer's error.
    EXPECT_TRUE(base::causeIs(got.error(), boom)) << c.name;
    // A result can carry a value next to an error, so the absence of an action is checked
    // separately.
    EXPECT_FALSE(got.has_value()) << c.name;
  }
}

TEST(ConflictTest, ARenameIsNeverAsked) {
  FakeConflictRenamer renamer;
  OpPtr rename = *newRenameOp("x", P1, "y", P2, P3, EntryType::File);
  // The merged op removes the same name "x" that the rename starts from. Even so the answer is an
  // error and not an action, and the renamer is left alone.
  auto got = rename->checkConflict(base::Context::Background(), renamer, *Rm("x"), false);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "Unexpected conflict check on a rename op: rename x -> y (FILE)");
  EXPECT_TRUE(renamer.calls.Calls().empty());
}

TEST(ConflictTest, DefaultActions) {
  // Creates and removes go without a final path here, since their actions take the name from the
  // op. A sync has no name of its own: "u-file" comes from its final path and "m-file" from the
  // merged path passed in.
  const struct {
    std::string name;
    OpPtr unmerged;
    std::string action;
  } cases[] = {
      {"create", Create("a", kFile, [](createOp& o) { o.crSymPath = "t"; }),
       "copyUnmergedEntry a->a sym=\"t\" unique=false sizeOnly=false attr=[]"},
      {"create forced to copy", Create("a", kFile, [](createOp& o) {
         // Turns the plain copy into a rename with the same name at both ends, and the link path
         // must survive that change.
         o.forceCopy = true;
         o.crSymPath = "t";
       }),
       "renameUnmerged a->a sym=\"t\" causedBy=ex parents=zero,zero"},
      {"rm", Rm("x"), "rmMergedEntry x"},
      {"rm to drop", Rm("x", true), "dropUnmerged self"},
      {"rename", *newRenameOp("x", P1, "y", P2, P3, EntryType::File), "none"},
      {"sync", U(Sync()), "copyUnmergedEntry u-file->m-file sym=\"\" unique=false sizeOnly=false attr=[]"},
      {"setAttr", U(SetAttr(attrChange::Mtime)), "copyUnmergedAttr u-file->m-file attr=[mtime] moved=false"},
      {"resolution", std::make_shared<resolutionOp>(), "none"},
      {"rekey", std::make_shared<rekeyOp>(), "none"},
      {"gc", std::make_shared<GCOp>(), "none"},
  };
  for (const auto& c : cases) {
    // Takes only the merged path and no renamer, so a default action has no new name to ask for.
    std::shared_ptr<crAction> got = c.unmerged->getDefaultAction(kMergedPath);
    EXPECT_EQ(Describe(got.get(), c.unmerged.get()), c.action) << c.name;
  }
}

TEST(ConflictTest, ActionTexts) {
  auto attrs = std::make_shared<copyUnmergedAttrAction>("a", "b", std::vector<attrChange>{attrChange::Ex,
                                                                                            attrChange::Size});
  // The texts are shorter than the actions: unique does not show for a copied entry, and a merged
  // rename leaves out its link path "t". An empty link path still leaves the space before it, as
  // in "a -> b ".
  const struct {
    std::shared_ptr<crAction> a;
    std::string text;
  } cases[] = {
      {std::make_shared<copyUnmergedEntryAction>("a", "b", "t", true), "copyUnmergedEntry: a -> b t"},
      {std::make_shared<copyUnmergedEntryAction>("a", "b", "", false), "copyUnmergedEntry: a -> b "},
      {attrs, "copyUnmergedAttr: a -> b ([ex size])"},
      {std::make_shared<copyUnmergedAttrAction>(), "copyUnmergedAttr:  ->  ([])"},
      {std::make_shared<rmMergedEntryAction>("x"), "rmMergedEntry: x"},
      {std::make_shared<renameUnmergedAction>("a", "b", "t"), "renameUnmerged: a -> b t"},
      {std::make_shared<renameMergedAction>("a", "b", "t"), "renameMerged: a -> b"},
      {std::make_shared<dropUnmergedAction>(Rm("x")), "dropUnmerged: rm x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a->String(), c.text);
}

TEST(ConflictDeathTest, PathChecksNeedAParent) {
  FakeConflictRenamer renamer;
  // One node is one short of what the check needs: it reads the pointer second from the end. The
  // merged op has its full three-node path, so the stop is due to this one.
  OpPtr unmerged = Final(Sync(), PathOf({{"root", P1}}));
  EXPECT_DEATH((void)unmerged->checkConflict(base::Context::Background(), renamer, *M(Sync()), true),
               "a conflict check needs a final path with a parent");
}

}  // namespace
}  // namespace libtarn
