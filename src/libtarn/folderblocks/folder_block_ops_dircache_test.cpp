/*
 * Makes directory-entry changes in a directory "d" below the root and checks both the records and
 * the node cache after each. The main test is a table: a case may set up records, takes one step,
 * checks its effect, runs the undo, and must then match the copies taken before the step. The
 * other tests cover a rename that fails, one that changes nothing, names that switch between files
 * and links, single attributes, and clearing. The cases share one fixture, so each has to leave
 * the records empty for the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"
#include "libtarn/node/node_cache.h"

namespace libtarn {
namespace {

using testing::TestPtr;

// The default pointer is evaluated on each call, so entries do not share one. A symbolic link
// keeps an empty pointer, which makes it uninitialized and sends it down the link branch of an
// addition.
DirEntry Entry(EntryType type, const BlockPointer& ptr = TestPtr()) {
  DirEntry de;
  if (type != EntryType::Sym) static_cast<BlockPointer&>(de) = ptr;
  de.Type = type;
  de.Size = 42;
  de.Mtime = 5;
  de.Ctime = 5;
  if (type == EntryType::Sym) de.SymPath = "target";
  return de;
}

class DirCacheTest : public ::testing::Test, public testing::FboFixture {
 public:
  DirCacheTest() {
    // Checks below tell a stamped time from the 0 of a new record, so the clock should not read
    // zero.
    clock->Advance(base::kSecond);
    dir = PathTo(dirPtr, "d");
    dirNode = *nodeCache->GetOrCreate(dirPtr, "d", rootNode);
    rootPath = dir.parentPath();
  }

  // Each cached node's path and whether it is unlinked.
  std::set<std::string> Nodes() {
    // Nodes are compared by path and link state, so the order in which the cache lists them does
    // not matter.
    std::set<std::string> out;
    for (const auto& n : nodeCache->AllNodes()) {
      out.insert(nodeCache->PathFromNode(*n).String() + (nodeCache->IsUnlinked(*n) ? " unlinked" : ""));
    }
    return out;
  }
  // The node cache keeps only nodes someone holds.
  void Hold(const BlockPointer& ptr, const std::string& name, const std::shared_ptr<Node>& parent) {
    held.push_back(*nodeCache->GetOrCreate(ptr, name, parent));
  }
  // Returns null when there is no record. The pointer leads into the live map, so it is good until
  // that record is erased.
  const deCacheEntry* Record(const BlockRef& ref) {
    auto it = fbo->deCacheForTest().find(ref);
    return it == fbo->deCacheForTest().end() ? nullptr : &it->second;
  }

  lockState lState = makeFboLockState();
  const BlockPointer dirPtr = TestPtr();
  path dir, rootPath;
  std::shared_ptr<Node> dirNode;
  // Has no clearing between cases, so nodes from earlier cases stay in the cache.
  std::vector<std::shared_ptr<Node>> held;
};

TEST_F(DirCacheTest, EveryUndoRestoresBothCachesExactly) {
  const DirEntry file = Entry(EntryType::File);
  const DirEntry sub = Entry(EntryType::Dir);
  const DirEntry link = Entry(EntryType::Sym);
  // The functions in the table capture the three entries above by reference, and the loop runs
  // them while those are still in scope.
  const struct {
    const char* name;
    // Records made before the step whose undo is checked.
    std::function<void(DirCacheTest&)> before;
    // Makes the one change under test and returns its undo.
    std::function<dirCacheUndoFn(DirCacheTest&)> step;
    // Runs between the step and its undo.
    std::function<void(DirCacheTest&)> check;
  } cases[] = {
      {"add a file to a directory without a record", nullptr,
       [&](DirCacheTest& t) { return t.fbo->AddDirEntryInCache(&t.lState, t.dir, "a", file); },
       [&](DirCacheTest& t) {
         const deCacheEntry* d = t.Record(t.dirPtr.Ref());
         ASSERT_NE(d, nullptr);
         // The parent's map holds the pointer part alone, so the comparison is cut down to that;
         // the full entry is in the file's own record, checked below.
         EXPECT_EQ(d->adds->at("a"), static_cast<const BlockPointer&>(file));
         // The directory's record was made by the addition and has times but no entry of its own.
         EXPECT_FALSE(d->dirEntry.IsInitialized());
         EXPECT_EQ(d->dirEntry.Mtime, t.clock->Now().UnixNano());
         EXPECT_EQ(d->dirEntry.Ctime, d->dirEntry.Mtime);
         ASSERT_NE(t.Record(file.Ref()), nullptr);
         EXPECT_EQ(t.Record(file.Ref())->dirEntry, file);
       }},
      {"add a symbolic link", nullptr,
       [&](DirCacheTest& t) { return t.fbo->AddDirEntryInCache(&t.lState, t.dir, "l", link); },
       [&](DirCacheTest& t) {
         EXPECT_EQ(t.Record(t.dirPtr.Ref())->addedSyms->at("l"), link);
         // One record, the directory's: a link gets none.
         EXPECT_EQ(t.fbo->deCacheForTest().size(), 1u);
       }},
      {"remove a name added in the same batch",
       [&](DirCacheTest& t) { t.fbo->AddDirEntryInCache(&t.lState, t.dir, "a", file); },
       [&](DirCacheTest& t) { return t.fbo->RemoveDirEntryInCache(&t.lState, t.dir, "a", file); },
       [&](DirCacheTest& t) {
         const deCacheEntry* d = t.Record(t.dirPtr.Ref());
         EXPECT_FALSE(d->adds->contains("a"));
         EXPECT_TRUE(d->dels->contains("a"));
         // Removal drops the own record of a directory, not of a file, so this one stays.
         EXPECT_NE(t.Record(file.Ref()), nullptr);
       }},
      // The undo puts back the one name it changed and leaves the others.
      {"add a name over a symbolic link among other records",
       [&](DirCacheTest& t) {
         // Puts one name in each of the three maps. The undos are dropped, so these changes stand
         // when the step runs.
         t.fbo->AddDirEntryInCache(&t.lState, t.dir, "l", link);
         t.fbo->AddDirEntryInCache(&t.lState, t.dir, "other", sub);
         t.fbo->RemoveDirEntryInCache(&t.lState, t.dir, "gone", DirEntry{});
       },
       [&](DirCacheTest& t) { return t.fbo->AddDirEntryInCache(&t.lState, t.dir, "l", file); },
       [&](DirCacheTest& t) {
         const deCacheEntry* d = t.Record(t.dirPtr.Ref());
         // The step moves "l" from the links to the additions, while "other" and "gone" have to
         // stay through both the step and its undo.
         EXPECT_EQ(d->adds->at("l"), static_cast<const BlockPointer&>(file));
         EXPECT_FALSE(d->addedSyms->contains("l"));
         EXPECT_TRUE(d->adds->contains("other"));
         EXPECT_TRUE(d->dels->contains("gone"));
       }},
      {"remove a directory with its own record",
       [&](DirCacheTest& t) { t.fbo->AddDirEntryInCache(&t.lState, t.dir.ChildPath("s", sub), "x", file); },
       [&](DirCacheTest& t) { return t.fbo->RemoveDirEntryInCache(&t.lState, t.dir, "s", sub); },
       [&](DirCacheTest& t) { EXPECT_EQ(t.Record(sub.Ref()), nullptr); }},
      {"remove a cached node",
       [&](DirCacheTest& t) { t.Hold(file, "a", t.dirNode); },
       [&](DirCacheTest& t) { return t.fbo->RemoveDirEntryInCache(&t.lState, t.dir, "a", file); },
       [&](DirCacheTest& t) { EXPECT_TRUE(t.Nodes().contains(t.dir.ChildPath("a", file).String() + " unlinked")); }},
      {"rename within one directory",
       [&](DirCacheTest& t) { t.Hold(file, "a", t.dirNode); },
       [&](DirCacheTest& t) {
         // Dereferencing takes the undo out of the result, which relies on the rename having
         // succeeded.
         return *t.fbo->RenameDirEntryInCache(&t.lState, t.dir, "a", t.dir, "b", file, DirEntry{});
       },
       [&](DirCacheTest& t) {
         // Both halves of the rename land in one record, so this case also needs the undos to run
         // newest first; otherwise the directory's record would come back.
         const deCacheEntry* d = t.Record(t.dirPtr.Ref());
         EXPECT_TRUE(d->dels->contains("a"));
         EXPECT_TRUE(d->adds->contains("b"));
         // The file had no record before, so the rename stores the new entry whole.
         EXPECT_EQ(t.Record(file.Ref())->dirEntry, file);
         EXPECT_TRUE(t.Nodes().contains(t.dir.ChildPath("b", file).String()));
       }},
      {"rename an entry with a full record keeps it but for the change time",
       [&](DirCacheTest& t) {
         t.fbo->AddDirEntryInCache(&t.lState, t.dir, "a", file);
         DirEntry attrs = file;
         attrs.Mtime = 77;
         // Leaves the file's record with modification time 77 and change time 5.
         t.fbo->SetAttrInDirEntryInCache(&t.lState, t.dir.ChildPath("a", file), attrs, attrChange::Mtime);
       },
       [&](DirCacheTest& t) {
         // The moved entry still says modification time 5. Since a full record exists, just its
         // change time of 99 is taken and 77 stays.
         DirEntry moved = file;
         moved.Ctime = 99;
         return *t.fbo->RenameDirEntryInCache(&t.lState, t.dir, "a", t.rootPath, "b", moved, DirEntry{});
       },
       [&](DirCacheTest& t) {
         EXPECT_EQ(t.Record(file.Ref())->dirEntry.Mtime, 77);
         EXPECT_EQ(t.Record(file.Ref())->dirEntry.Ctime, 99);
       }},
      {"rename over a cached node",
       [&](DirCacheTest& t) { t.Hold(sub, "b", t.rootNode); },
       [&](DirCacheTest& t) {
         // The last argument is the entry being replaced; its held node is what becomes unlinked.
         return *t.fbo->RenameDirEntryInCache(&t.lState, t.dir, "a", t.rootPath, "b", file, sub);
       },
       [&](DirCacheTest& t) { EXPECT_TRUE(t.Nodes().contains(t.rootPath.ChildPath("b", sub).String() + " unlinked")); }},
      {"rename a symbolic link", [&](DirCacheTest& t) { t.fbo->AddDirEntryInCache(&t.lState, t.dir, "l", link); },
       [&](DirCacheTest& t) {
         return *t.fbo->RenameDirEntryInCache(&t.lState, t.dir, "l", t.rootPath, "m", link, DirEntry{});
       },
       [&](DirCacheTest& t) {
         // The link is now among the root's additions, stored whole as before.
         EXPECT_EQ(t.Record(t.root.Ref())->addedSyms->at("m"), link);
         EXPECT_FALSE(t.Record(t.dirPtr.Ref())->addedSyms->contains("l"));
         // One record for each parent and none for the link.
         EXPECT_EQ(t.fbo->deCacheForTest().size(), 2u);
       }},
      {"set an attribute", nullptr,
       [&](DirCacheTest& t) {
         // The file has no record yet, so the step has to create one from these attributes.
         DirEntry attrs = file;
         attrs.Type = EntryType::Exec;
         attrs.Ctime = 8;
         return t.fbo->SetAttrInDirEntryInCache(&t.lState, t.dir.ChildPath("a", file), attrs, attrChange::Ex);
       },
       [&](DirCacheTest& t) {
         EXPECT_EQ(t.Record(file.Ref())->dirEntry.Type, EntryType::Exec);
         EXPECT_TRUE(t.Record(t.dirPtr.Ref())->adds->contains("a"));
         // A file's attributes are no change of its directory's names.
         EXPECT_EQ(t.Record(t.dirPtr.Ref())->dirEntry.Mtime, 0);
         // Stamped from the clock, not copied from the entry's 8.
         EXPECT_NE(t.Record(t.dirPtr.Ref())->dirEntry.Ctime, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirCacheTest& t = *this;
    if (c.before) c.before(t);
    // A copy of the whole map, since the step changes the live one.
    const auto recordsBefore = fbo->deCacheForTest();
    // Taken after the setup, so nodes held by this or earlier cases are in both snapshots.
    const auto nodesBefore = Nodes();
    dirCacheUndoFn undo = c.step(t);
    c.check(t);
    ASSERT_TRUE(undo);
    // The undo is given the lock state because it takes the block lock again, so the test must not
    // hold it here.
    undo(&lState);
    EXPECT_EQ(fbo->deCacheForTest(), recordsBefore);
    EXPECT_EQ(Nodes(), nodesBefore);
    // The next case starts clean.
    for (const auto& [ref, e] : recordsBefore) (void)fbo->ClearCachedRef(&lState, ref);
    // After the undo the live map equals the copy, so clearing each ref in the copy empties it.
    // Walking the copy also keeps the erasing out of the loop's own map.
    ASSERT_TRUE(fbo->deCacheForTest().empty());
  }
}

TEST_F(DirCacheTest, AFailedMoveChangesNothing) {
  const DirEntry file = Entry(EntryType::File);
  // The source has a cached node, so the failure comes from the new parent.
  Hold(file, "a", dirNode);
  // Gives "d" a record with another name and stamped times, so the rollback must restore it and
  // not merely erase it.
  fbo->AddDirEntryInCache(&lState, dir, "z", Entry(EntryType::File));
  const auto before = fbo->deCacheForTest();
  const auto nodes = Nodes();
  // A parent with no node: the node cache cannot move there.
  const path elsewhere = rootPath.ChildPath("e", TestPtr());
  // By the time the move fails, "b" is recorded under the new parent and "a" as removed from "d".
  // The first record must vanish and the second return to what it was.
  auto undo = fbo->RenameDirEntryInCache(&lState, dir, "a", elsewhere, "b", file, DirEntry{});
  EXPECT_FALSE(undo.ok());
  EXPECT_EQ(fbo->deCacheForTest(), before);
  EXPECT_EQ(Nodes(), nodes);
}

TEST_F(DirCacheTest, RenameOntoItselfRecordsNothing) {
  const DirEntry file = Entry(EntryType::File);
  auto undo = fbo->RenameDirEntryInCache(&lState, dir, "a", dir, "a", file, DirEntry{});
  ASSERT_TRUE(undo.ok());
  // Success with an empty undo: there is nothing to run, and calling it would throw.
  EXPECT_FALSE(*undo);
  EXPECT_TRUE(fbo->deCacheForTest().empty());
  EXPECT_EQ(fbo->GetState(&lState), cleanState);
}

// The links map and the additions map must not both hold a name, so the test switches "n" from
// link to file and back. The maps stay present after the erase; the name alone goes.
TEST_F(DirCacheTest, AnAdditionReplacesANameOfTheOtherKind) {
  fbo->AddDirEntryInCache(&lState, dir, "n", Entry(EntryType::Sym));
  fbo->AddDirEntryInCache(&lState, dir, "n", Entry(EntryType::File));
  EXPECT_FALSE(Record(dirPtr.Ref())->addedSyms->contains("n"));
  fbo->AddDirEntryInCache(&lState, dir, "n", Entry(EntryType::Sym));
  EXPECT_FALSE(Record(dirPtr.Ref())->adds->contains("n"));
}

TEST_F(DirCacheTest, CachedAttributes) {
  const DirEntry file = Entry(EntryType::File);
  DirEntry update = file;
  update.Type = EntryType::Exec;
  update.Mtime = 50;
  update.Size = 1;
  update.Ctime = 60;
  // Held to the end of the test because the Locked helpers assert it. They are called directly,
  // without the public methods that take the lock themselves.
  blockLockHold hold(fbo->lockForTest(), &lState, blockLockHold::exclusive);
  // No full record and no create: nothing.
  fbo->addDirEntryInCacheLocked(&lState, rootPath, "d", Entry(EntryType::Dir, dirPtr));
  // The helper above recorded "d" under the root and made no record for "d" itself, so there is no
  // full entry to update.
  fbo->setCachedAttrLocked(&lState, dirPtr.Ref(), attrChange::Mtime, update, false);
  EXPECT_FALSE(Record(dirPtr.Ref()) != nullptr && Record(dirPtr.Ref())->dirEntry.IsInitialized());
  fbo->setCachedAttrLocked(&lState, file.Ref(), attrChange::Mtime, update, false);
  EXPECT_EQ(Record(file.Ref()), nullptr);
  // Created: the whole entry; then each attribute copies only itself and the change time.
  fbo->setCachedAttrLocked(&lState, file.Ref(), attrChange::Size, file, true);
  EXPECT_EQ(Record(file.Ref())->dirEntry, file);
  fbo->setCachedAttrLocked(&lState, file.Ref(), attrChange::Size, update, false);
  // Size is not among the copied attributes: it stays 42 although the update says 1, while the
  // change time goes from 5 to 60.
  EXPECT_EQ(Record(file.Ref())->dirEntry.Size, file.Size);
  EXPECT_EQ(Record(file.Ref())->dirEntry.Ctime, 60);
  fbo->setCachedAttrLocked(&lState, file.Ref(), attrChange::Ex, update, false);
  EXPECT_EQ(Record(file.Ref())->dirEntry.Type, EntryType::Exec);
  // Changing the type leaves the modification time at 5, not the update's 50.
  EXPECT_EQ(Record(file.Ref())->dirEntry.Mtime, file.Mtime);
}

TEST_F(DirCacheTest, ClearingAndDirtyDirectories) {
  const DirEntry file = Entry(EntryType::File);
  const DirEntry sub = Entry(EntryType::Dir);
  fbo->AddDirEntryInCache(&lState, dir, "a", file);
  fbo->AddDirEntryInCache(&lState, dir, "s", sub);
  EXPECT_EQ(fbo->GetState(&lState), dirtyState);
  // The file and the new, still empty directory are not dirty directories.
  EXPECT_EQ(fbo->GetDirtyDirBlockRefs(&lState), std::vector<BlockRef>{dirPtr.Ref()});
  // The new directory already has a record with its entry; this gives it a first pending name,
  // which makes it count as dirty.
  fbo->AddDirEntryInCache(&lState, dir.ChildPath("s", sub), "x", Entry(EntryType::Sym));
  auto refs = fbo->GetDirtyDirBlockRefs(&lState);
  // The refs come out in hash order, so both lists are sorted the same way before comparing.
  std::sort(refs.begin(), refs.end(), [](const BlockRef& a, const BlockRef& b) { return a.String() < b.String(); });
  std::vector<BlockRef> want{dirPtr.Ref(), sub.Ref()};
  std::sort(want.begin(), want.end(), [](const BlockRef& a, const BlockRef& b) { return a.String() < b.String(); });
  EXPECT_EQ(refs, want);

  // A file with sync bookkeeping keeps its record.
  {
    // The inner scope releases the lock before ClearCachedRef takes it.
    blockLockHold hold(fbo->lockForTest(), &lState, blockLockHold::exclusive);
    ASSERT_TRUE(fbo->getOrCreateSyncInfoLocked(&lState, file).ok());
  }
  EXPECT_FALSE(fbo->ClearCachedRef(&lState, file.Ref()));
  EXPECT_NE(Record(file.Ref()), nullptr);
  // A ref without a record counts as cleared.
  EXPECT_TRUE(fbo->ClearCachedRef(&lState, TestPtr().Ref()));
  EXPECT_TRUE(fbo->ClearCachedRef(&lState, sub.Ref()));

  // Stands for a changed directory block, to show that clearing removes it along with the record.
  dirty->blocks[dirPtr] = std::make_shared<DirBlock>();
  fbo->ClearCachedDirEntry(&lState, dir);
  EXPECT_EQ(Record(dirPtr.Ref()), nullptr);
  EXPECT_FALSE(dirty->blocks.contains(dirPtr));
}

}  // namespace
}  // namespace libtarn
