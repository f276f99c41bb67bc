/*
 * Checks what folderBlockOps reports for a directory when cached, unsynced records lie over its
 * stored block. The fixture puts one block with six children in the clean cache; the tests then
 * record changes to the directory or its children and read them back through whole views,
 * single-name lookups, listings and rename preparation. Pointer equality tells the shared stored
 * block from a patched copy. Calls ending in Locked run under an exclusive hold of the block lock,
 * while recording and view calls without that suffix are made with no hold. The listing test runs
 * a second actor in the middle of a fetch, with its own lock state.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"
#include "libtarn/node/node_cache.h"

namespace libtarn {
namespace {

using testing::TestPtr;

using base::testing::kCtx;

// A symlink keeps a zero block pointer; other types get one from TestPtr, whose Ref the tests use
// as the record's key. Size 10 and time 5 are baselines that later expectations compare against,
// such as the unchanged 5 in the times-only cases.
DirEntry EntryOfType(EntryType type, int64_t time = 5) {
  DirEntry de;
  if (type != EntryType::Sym) static_cast<BlockPointer&>(de) = TestPtr();
  de.Type = type;
  de.Size = 10;
  de.Mtime = time;
  de.Ctime = time;
  return de;
}

// The fixture base and the const members are built before the constructor body runs, so the body
// can use rootNode, dirPtr and the entries. The entries stay const because the tests compare
// results with them after recording changes.
class DirViewTest : public ::testing::Test, public testing::FboFixture {
 public:
  DirViewTest() {
    // Moves the fake clock off its starting instant before any record is stamped with a time.
    clock->Advance(base::kSecond);
    dir = PathTo(dirPtr, "d");
    dirNode = *nodeCache->GetOrCreate(dirPtr, "d", rootNode);
    stored = std::make_shared<DirBlock>();
    stored->Children = {{"file", file}, {"sub", sub}, {"ctimeOnly", ctimeOnly}, {"gone", gone},
                        {".tarn_git", hidden}, {"link", link}};
    // The cache gets the same shared pointer the test keeps, which is what makes comparing
    // View().get() with stored.get() meaningful.
    PutClean(dirPtr, stored);
  }
  // The whole entry is recorded, not just its size: callers also change Mtime and expect to read
  // that back, although the change is labelled Size.
  void Record(const BlockRef& ref, const DirEntry& de) {
    blockLockHold hold(fbo->lockForTest(), &lState, blockLockHold::exclusive);
    fbo->setCachedAttrLocked(&lState, ref, attrChange::Size, de, true);
  }
  // A failed view is reported as a non-fatal failure and comes back as null, so a test must assert
  // on the pointer before using the children.
  std::shared_ptr<DirBlock> View() {
    auto v = fbo->GetDirtyDir(kCtx, &lState, kmd, dir, blockRead);
    if (!v.ok()) ADD_FAILURE() << v.error().Message();
    return v.ok() ? *v : nullptr;
  }

  // Lock bookkeeping for the test's own thread of control, passed to each call that may take the
  // block lock.
  lockState lState = makeFboLockState();
  const BlockPointer dirPtr = TestPtr();
  const DirEntry file = EntryOfType(EntryType::File), sub = EntryOfType(EntryType::Dir), ctimeOnly = EntryOfType(EntryType::File),
                 gone = EntryOfType(EntryType::File), hidden = EntryOfType(EntryType::File), link = EntryOfType(EntryType::Sym);
  path dir;
  std::shared_ptr<Node> dirNode;
  std::shared_ptr<DirBlock> stored;
};

TEST_F(DirViewTest, StoredBlockIsSharedUntilARecordChangesAChild) {
  EXPECT_EQ(View().get(), stored.get());
  // Records of another directory only.
  fbo->AddDirEntryInCache(&lState, PathTo(TestPtr(), "other"), "x", EntryOfType(EntryType::File));
  // A record keyed by another directory must not cost this one a copy.
  EXPECT_EQ(View().get(), stored.get());
  // A name added and removed again that the stored block never had.
  fbo->AddDirEntryInCache(&lState, dir, "tmp", EntryOfType(EntryType::Sym));
  fbo->RemoveDirEntryInCache(&lState, dir, "tmp", EntryOfType(EntryType::Sym));
  // Adding and then removing "tmp" leaves nothing to patch, so the stored block itself is expected
  // again rather than an equal copy.
  EXPECT_EQ(View().get(), stored.get());
}

TEST_F(DirViewTest, ChildrenShowTheirRecords) {
  DirEntry written = file;
  written.Size = 4096;
  written.Mtime = 70;
  Record(file.Ref(), written);
  {
    // Times only, as a directory's own record after a change inside it.
    blockLockHold hold(fbo->lockForTest(), &lState, blockLockHold::exclusive);
    // The scope releases the hold before the calls below, which are made without one. The new
    // child is a symlink with no pointer, so "sub" is the entry of interest here.
    fbo->addDirEntryInCacheLocked(&lState, dir.ChildPath("sub", sub), "inner", EntryOfType(EntryType::Sym));
  }
  // The fake clock stands still between the record above and this reading, so the stamped time can
  // be compared exactly.
  const int64_t now = clock->Now().UnixNano();
  const DirEntry added = EntryOfType(EntryType::File);
  fbo->AddDirEntryInCache(&lState, dir, "added", added);
  fbo->RemoveDirEntryInCache(&lState, dir, "gone", gone);

  auto view = View();
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view.get(), stored.get());
  EXPECT_EQ(view->Children.at("file"), written);
  EXPECT_EQ(view->Children.at("sub").Mtime, now);
  // Only the times come from the record of "sub"; its size must remain the stored 10 instead of
  // being overwritten by an unset value.
  EXPECT_EQ(view->Children.at("sub").Size, sub.Size);
  EXPECT_EQ(view->Children.at("added"), added);
  EXPECT_FALSE(view->Children.contains("gone"));
  // The changes must land in a copy, since other readers may share the cached block.
  EXPECT_EQ(stored->Children.at("file"), file);
  EXPECT_TRUE(stored->Children.contains("gone"));
}

// Records of every kind for the directory and its children.
void RecordEveryKind(DirViewTest& t) {
  DirEntry written = t.file;
  written.Size = 4096;
  t.Record(t.file.Ref(), written);
  {
    blockLockHold hold(t.fbo->lockForTest(), &t.lState, blockLockHold::exclusive);
    t.fbo->addDirEntryInCacheLocked(&t.lState, t.dir.ChildPath("sub", t.sub), "inner", EntryOfType(EntryType::Sym));
  }
  // One addition with a block pointer and one without: the symlink has no reference of its own to
  // key a record by.
  t.fbo->AddDirEntryInCache(&t.lState, t.dir, "added", EntryOfType(EntryType::File));
  t.fbo->AddDirEntryInCache(&t.lState, t.dir, "sym", EntryOfType(EntryType::Sym));
  t.fbo->RemoveDirEntryInCache(&t.lState, t.dir, "gone", t.gone);
  // A stored name taken by a new entry, and a stored symlink replaced by a file.
  t.fbo->RemoveDirEntryInCache(&t.lState, t.dir, "ctimeOnly", t.ctimeOnly);
  t.fbo->AddDirEntryInCache(&t.lState, t.dir, "ctimeOnly", EntryOfType(EntryType::Exec));
  t.fbo->AddDirEntryInCache(&t.lState, t.dir, "link", EntryOfType(EntryType::File));
  // The empty last entry says that the rename replaces nothing. A failed ASSERT returns only from
  // this helper, not from the test that called it.
  ASSERT_TRUE(t.fbo->RenameDirEntryInCache(&t.lState, t.dir, "added", t.dir, "renamed", EntryOfType(EntryType::File),
                                           DirEntry{})
                  .ok());
}

// An entry's lookup works out its one name; it must agree with the whole
// directory's view, name by name, whatever the records say.
TEST_F(DirViewTest, OneNameLookupsAgreeWithTheWholeView) {
  RecordEveryKind(*this);

  auto view = View();
  ASSERT_NE(view, nullptr);
  // The names to try are those in the stored block or the view, plus two in neither: "nope", which
  // never existed, and "added", which was renamed away. Together with the removed "gone", they
  // exercise the not-found branch.
  std::set<std::string> names = {"nope"};
  for (const auto& children : {stored->Children, view->Children}) {
    for (const auto& [name, de] : children) names.insert(name);
  }
  names.insert("added");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // This path carries the child's name but no pointer, so the lookup cannot reject it for naming
    // a different entry.
    auto got = fbo->GetDirtyEntry(kCtx, &lState, kmd, dir.ChildPathNoPtr(name));
    // The lookup by directory and name, which makes no path of the child.
    auto child = fbo->GetDirtyChildEntry(kCtx, &lState, kmd, dir, name);
    auto want = view->Children.find(name);
    if (want == view->Children.end()) {
      EXPECT_TRUE(!got.ok() && base::isType<NoSuchNameError>(got.error()));
      EXPECT_TRUE(!child.ok() && base::isType<NoSuchNameError>(child.error()));
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, want->second);
    ASSERT_TRUE(child.ok()) << child.error().Message();
    EXPECT_EQ(*child, want->second);
  }
  // A directory path with no valid pointers has no children.
  path invalid = dir;
  // Only the last pointer is zeroed and the name is kept. Since "sym" does exist in the directory,
  // the error must come from the path and not from a missing name.
  invalid.nodes.back() = pathNode{BlockPointer{}, dir.tailName()};
  auto child = fbo->GetDirtyChildEntry(kCtx, &lState, kmd, invalid, "sym");
  EXPECT_TRUE(!child.ok() && base::isType<InvalidParentPathError>(child.error()));
}

// A view for writing is patched in place on its own copy of a clean block:
// it must match the view for reading and leave the cached block alone.
TEST_F(DirViewTest, AViewForWritingIsTheReadViewOnItsOwnCopy) {
  RecordEveryKind(*this);
  // A copy by value, because stored points at the very block that must be shown to stay unchanged.
  const auto storedChildren = stored->Children;
  auto read = View();
  ASSERT_NE(read, nullptr);
  auto write = fbo->GetDirtyDir(kCtx, &lState, kmd, dir, blockWrite);
  ASSERT_TRUE(write.ok()) << write.error().Message();
  EXPECT_NE(write->get(), stored.get());
  // The writer may modify its block, so it must not share one with an earlier reader either.
  EXPECT_NE(write->get(), read.get());
  EXPECT_EQ((*write)->Children, read->Children);
  EXPECT_EQ(stored->Children, storedChildren);
}

TEST_F(DirViewTest, ATimesOnlyRecordChangesOnlyTheTimesItHas) {
  // A zero time in the record means it has none, and the entry's own 5 stays. With {0, 90} the
  // modification time remains 5 and the change time becomes 90; with {0, 0} nothing changes and
  // the entry is reported as unchanged.
  const struct {
    int64_t mtime, ctime;
    int64_t wantMtime, wantCtime;
  } cases[] = {{0, 90, 5, 90}, {80, 0, 80, 5}, {0, 0, 5, 5}, {80, 90, 80, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(base::Format("%d %d", c.mtime, c.ctime));
    // A new fixture for each case keeps one case's records out of the next.
    testing::FboFixture f;
    lockState ls = makeFboLockState();
    blockLockHold hold(f.fbo->lockForTest(), &ls, blockLockHold::exclusive);
    // A directory-only record made by an addition, then its times set.
    const DirEntry e = EntryOfType(EntryType::Dir);
    f.fbo->addDirEntryInCacheLocked(&ls, f.PathTo(e), "x", EntryOfType(EntryType::Sym));
    // Adding "x" made this record under the directory's reference; at() throws if it did not. The
    // times are then written straight into it to reach combinations that a normal addition,
    // stamped by the clock, would not give.
    auto& rec = const_cast<deCacheEntry&>(f.fbo->deCacheForTest().at(e.Ref()));
    rec.dirEntry.Mtime = c.mtime;
    rec.dirEntry.Ctime = c.ctime;
    updatedEntry u = f.fbo->updateDirtyEntryFromCacheLocked(kCtx, &ls, e);
    EXPECT_EQ(u.changed, c.mtime != 0 || c.ctime != 0);
    EXPECT_EQ(u.entry.Mtime, c.wantMtime);
    EXPECT_EQ(u.entry.Ctime, c.wantCtime);
  }
}

TEST_F(DirViewTest, AnAdditionWithoutItsEntryRecordFailsTheView) {
  fbo->AddDirEntryInCache(&lState, dir, "added", EntryOfType(EntryType::File));
  // Drop the new entry's own record, leaving the directory's.
  for (const auto& [ref, e] : std::unordered_map<BlockRef, deCacheEntry>(fbo->deCacheForTest())) {
    // The loop walks a copy of the cache, so clearing records does not disturb the iteration.
    if (ref != dirPtr.Ref()) (void)fbo->ClearCachedRef(&lState, ref);
  }
  auto v = fbo->GetDirtyDir(kCtx, &lState, kmd, dir, blockRead);
  ASSERT_FALSE(v.ok());
  // rfind from position 0 matches only a prefix, leaving the rest of the message free to vary.
  EXPECT_EQ(v.error().Message().rfind("No cached dir entry found for new entry added in dir " + dir.String(), 0), 0u)
      << v.error().Message();
}

TEST_F(DirViewTest, ListingHidesWhatLookupsFind) {
  auto children = fbo->GetDirtyDirChildren(kCtx, &lState, kmd, *dirNode);
  ASSERT_TRUE(children.ok()) << children.error().Message();
  EXPECT_FALSE(children->contains(".tarn_git"));
  // A listing returns EntryInfo values, so the expected entry is narrowed to that base before
  // comparing.
  EXPECT_EQ(children->at("file"), static_cast<const EntryInfo&>(file));
  EXPECT_EQ(LinesWith("Hiding entry .tarn_git"), 1);
  auto found = fbo->Lookup(kCtx, &lState, kmd, dirNode, ".tarn_git");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->entry, hidden);
}

// A listing fetches a stored block without the lock; a sync that ends
// meanwhile moves the directory to a new block and clears the records of the
// old one. The listing must show the synced directory, never the old block
// with records half cleared, nor without them.
TEST(DirListingTest, ASyncEndingWhileTheBlockIsFetchedLeavesTheListingWhole) {
  const struct {
    const char* name;
    bool dirRecordCleared;
  } cases[] = {{"the new entry's record cleared", false}, {"every record cleared", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FboFixture f;
    lockState ls = makeFboLockState();
    const BlockPointer oldPtr = TestPtr(), newPtr = TestPtr();
    const DirEntry file = EntryOfType(EntryType::File), added = EntryOfType(EntryType::File),
                   synced = EntryOfType(EntryType::File);
    auto old = std::make_shared<DirBlock>();
    old->Children = {{"file", file}};
    // The old block is only in the block store, not in the clean cache, so the listing has to
    // fetch it and thereby triggers onGet.
    f.ops->stored[oldPtr] = old;
    auto written = std::make_shared<DirBlock>();
    // After the sync "added" has the pointer in synced, which lets the final comparison tell the
    // new block from the old one patched with records.
    written->Children = {{"file", file}, {"added", synced}};
    f.PutClean(newPtr, written);
    const path dir = f.PathTo(oldPtr, "d");
    std::shared_ptr<Node> dirNode = *f.nodeCache->GetOrCreate(oldPtr, "d", f.rootNode);
    f.fbo->AddDirEntryInCache(&ls, dir, "added", added);

    f.ops->onGet = [&](const base::Context&, const BlockPointer& ptr) {
      if (ptr != oldPtr) return;
      // What the end of a sync does, each step under its own hold.
      lockState syncer = makeFboLockState();
      {
        blockLockHold hold(f.fbo->lockForTest(), &syncer, blockLockHold::exclusive);
        // From here dirNode leads to newPtr, whose block is already in the clean cache.
        f.nodeCache->UpdatePointer(oldPtr.Ref(), newPtr);
        f.nodeCache->UpdatePointer(added.Ref(), synced);
      }
      EXPECT_TRUE(f.fbo->ClearCachedRef(&syncer, added.Ref()));
      // If the directory's record stays, it still names "added" while that entry's record is gone,
      // and patching the old block would fail. If it is cleared too, the old block alone would
      // silently lack "added".
      if (c.dirRecordCleared) f.fbo->ClearCachedDirEntry(&syncer, dir);
    };
    auto children = f.fbo->GetDirtyDirChildren(kCtx, &ls, f.kmd, *dirNode);
    if (!children.ok()) {
      ADD_FAILURE() << children.error().Message();
      continue;
    }
    const std::map<std::string, EntryInfo> want = {{"file", file}, {"added", synced}};
    EXPECT_EQ(*children, want);
  }
}

TEST_F(DirViewTest, Lookups) {
  auto f = fbo->Lookup(kCtx, &lState, kmd, dirNode, "file");
  ASSERT_TRUE(f.ok()) << f.error().Message();
  ASSERT_NE(f->node, nullptr);
  // The returned node must be linked under the directory, not merely carry the right pointer.
  EXPECT_EQ(nodeCache->PathFromNode(*f->node), dir.ChildPath("file", file));
  auto l = fbo->Lookup(kCtx, &lState, kmd, dirNode, "link");
  ASSERT_TRUE(l.ok());
  // A symlink has no node, so callers must rely on the entry alone.
  EXPECT_EQ(l->node, nullptr);
  EXPECT_EQ(l->entry, link);
  auto missing = fbo->Lookup(kCtx, &lState, kmd, dirNode, "nope");
  ASSERT_FALSE(missing.ok());
  ASSERT_TRUE(base::isType<NoSuchNameError>(missing.error()));
  EXPECT_EQ(base::errorAs<NoSuchNameError>(missing.error())->Name, "nope");
}

TEST_F(DirViewTest, EntriesOfPaths) {
  // The root has no parent directory to hold an entry for it.
  auto root = fbo->GetDirtyEntry(kCtx, &lState, kmd, dir.parentPath());
  EXPECT_TRUE(!root.ok() && base::isType<InvalidParentPathError>(root.error()));

  auto got = fbo->GetDirtyEntry(kCtx, &lState, kmd, dir.ChildPath("file", file));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, file);

  // The name now names another entry; the old node was unlinked.
  auto node = *nodeCache->GetOrCreate(gone, "gone", dirNode);
  // Passing gone as the replaced entry makes the name "gone" stand for file's pointer, while node
  // still carries the old pointer.
  auto undo = fbo->RenameDirEntryInCache(&lState, dir, "file", dir, "gone", file, gone);
  ASSERT_TRUE(undo.ok());
  DirEntry touched = gone;
  touched.Mtime = 123;
  Record(gone.Ref(), touched);
  const path old = dir.ChildPath("gone", gone);
  // The name exists, but its entry now has another pointer than the path, so this must count as
  // not found. The lookup by node below still reaches the unlinked entry and its recorded time of
  // 123.
  auto taken = fbo->GetDirtyEntry(kCtx, &lState, kmd, old);
  EXPECT_TRUE(!taken.ok() && base::isType<NoSuchNameError>(taken.error()));
  auto even = fbo->GetDirtyEntryEvenIfDeleted(kCtx, &lState, kmd, *node);
  ASSERT_TRUE(even.ok()) << even.error().Message();
  EXPECT_EQ(static_cast<const BlockPointer&>(*even), static_cast<const BlockPointer&>(gone));
  EXPECT_EQ(even->Mtime, 123);
  EXPECT_NE(node, nullptr);
}

TEST_F(DirViewTest, RenamePreparation) {
  auto same = fbo->PrepRename(kCtx, &lState, kmd, dir, "file", dir, "renamed");
  ASSERT_TRUE(same.ok()) << same.error().Message();
  EXPECT_EQ(same->moved, file);
  EXPECT_FALSE(same->replaced.has_value());
  // Within one directory only OldDir is filled in; its Unref and Ref both hold the directory's
  // current pointer.
  EXPECT_TRUE(same->op->NewDir.Unref.IsZero());
  EXPECT_EQ(same->op->OldDir.Unref, dirPtr);
  EXPECT_EQ(same->op->OldDir.Ref, dirPtr);

  const BlockPointer otherPtr = TestPtr();
  PutClean(otherPtr, std::make_shared<DirBlock>());
  // Preparing changes nothing in the directory: "file" was already prepared for a rename above and
  // is still found here and in the next call.
  auto across = fbo->PrepRename(kCtx, &lState, kmd, dir, "file", PathTo(otherPtr, "o"), "renamed");
  ASSERT_TRUE(across.ok()) << across.error().Message();
  EXPECT_FALSE(across->replaced.has_value());
  EXPECT_EQ(across->op->NewDir.Unref, otherPtr);
  EXPECT_EQ(across->op->NewDir.Ref, otherPtr);

  auto over = fbo->PrepRename(kCtx, &lState, kmd, dir, "file", dir, "sub");
  ASSERT_TRUE(over.ok()) << over.error().Message();
  EXPECT_EQ(over->replaced, sub);

  auto missing = fbo->PrepRename(kCtx, &lState, kmd, dir, "nope", dir, "x");
  EXPECT_TRUE(!missing.ok() && base::isType<NoSuchNameError>(missing.error()));
}

}  // namespace
}  // namespace libtarn
