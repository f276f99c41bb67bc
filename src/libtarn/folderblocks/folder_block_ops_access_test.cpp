/*
 * Checks where a block is served from, when a writer is given a copy, what the reporter hears, how
 * encoded sizes add up and which misuses end the process. Tests place blocks in the fixture's
 * dirty cache, clean cache or fake block store, call the block operations, then compare object
 * identity and the calls the fakes recorded. Methods that expect the lock to be held are called
 * between an explicit Lock and Unlock with the same lock state. The last test stands apart and
 * covers the deep copy of a syncInfo.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/event.h"
#include "base/nullable.h"
#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"
#include "tarnblock/bserver_errors.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::FboFixture;
using testing::TestPtr;

// Bounds the waits between threads, so a missed signal fails the test after 30 seconds and does
// not hang it.
const base::Duration kGenerous = base::kSecond * 30;
using base::testing::kCtx;

class FolderBlockAccessTest : public ::testing::Test, public FboFixture {
 protected:
  // Belongs to the test's own thread. Code run on another thread makes a lock state of its own.
  lockState lState = makeFboLockState();
};

// The fill bytes 1 to 5 differ from block to block, so a block from the wrong source would show.
TEST_F(FolderBlockAccessTest, DirtyCacheThenCleanCacheThenFetch) {
  const BlockPointer both = TestPtr(), cleanOnly = TestPtr(), stored = TestPtr();
  auto dirtyBlock = DirectFile(10, 1);
  dirty->blocks[both] = dirtyBlock;
  // The same pointer also has a clean block with other contents, so getting dirtyBlock back proves
  // the dirty cache is asked first.
  PutClean(both, DirectFile(10, 2));
  auto cleanBlock = DirectFile(10, 3);
  // Its children not prefetched yet.
  ASSERT_FALSE(clean->PutWithPrefetch(cleanOnly, folder.Tlf, cleanBlock, BlockCacheLifetime::Transient, false));
  ops->stored[stored] = DirectFile(10, 4);

  auto got = fbo->GetFileBlockForReading(kCtx, &lState, kmd, both, "master", PathTo(both));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // Comparing addresses shows that a read hands out the cached object and not a copy.
  EXPECT_EQ(got->get(), dirtyBlock.get());

  got = fbo->GetFileBlockForReading(kCtx, &lState, kmd, cleanOnly, "master", PathTo(cleanOnly));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->get(), cleanBlock.get());
  // Only the clean hit reached the retriever; the read before it ended at the dirty cache.
  EXPECT_EQ(ops->retriever.calls.Calls(),
            std::vector<std::string>{"CacheAndPrefetch(" + cleanOnly.String() + " 1073741824)"});

  // A clean block whose children were prefetched hands nothing on.
  const BlockPointer prefetched = TestPtr();
  auto prefetchedBlock = DirectFile(10, 5);
  PutClean(prefetched, prefetchedBlock);
  got = fbo->GetFileBlockForReading(kCtx, &lState, kmd, prefetched, "master", PathTo(prefetched));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->get(), prefetchedBlock.get());
  // Still the single call made for cleanOnly.
  EXPECT_EQ(ops->retriever.calls.Calls().size(), 1u);

  got = fbo->GetFileBlockForReading(kCtx, &lState, kmd, stored, "master", PathTo(stored));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ((*got)->Contents, std::vector<uint8_t>(10, 4));
  // One Get in all, so none of the three cached reads went on to a fetch.
  EXPECT_EQ(ops->calls.Calls(), std::vector<std::string>{"Get(" + stored.String() + ")"});
}

TEST_F(FolderBlockAccessTest, MalformedPointerTouchesNoCache) {
  // Only the key generation is set, which leaves the pointer invalid. The path is built from a
  // good pointer, so the refusal can come only from the block pointer.
  BlockPointer bad;
  bad.KeyGen = 1;
  auto got = fbo->GetFileBlockForReading(kCtx, &lState, kmd, bad, "master", PathTo(TestPtr()));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::isType<InvalidBlockRefError>(got.error())) << got.error().Message();
  EXPECT_TRUE(dirty->calls.Calls().empty());
  EXPECT_TRUE(ops->calls.Calls().empty());
  EXPECT_TRUE(ops->retriever.calls.Calls().empty());
}

TEST_F(FolderBlockAccessTest, WritersGetCopiesOfBlocksNotTheirsToChange) {
  // Inside this test the enumerator clean hides the fixture's clean cache of the same name, while
  // dirty still means the fixture's dirty cache.
  enum Where { clean, dirtyNoFile, dirtyNeedsCopy, dirtyCopyDone };
  const struct {
    const char* name;
    Where where;
    bool copied;
  } cases[] = {
      {"clean block", clean, true},
      {"dirty block, no dirty file", dirtyNoFile, false},
      {"dirty block its sync is writing out", dirtyNeedsCopy, true},
      {"dirty block already copied", dirtyCopyDone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pointer for each case keeps the dirty files and cached blocks of earlier cases out of
    // it.
    const BlockPointer ptr = TestPtr();
    const path file = PathTo(ptr);
    auto block = DirectFile(8, 7);
    if (c.where == clean) {
      PutClean(ptr, block);
    } else {
      dirty->blocks[ptr] = block;
    }
    lockState ls = makeFboLockState();
    // A blockWrite request asserts an exclusive hold, so the lock is taken for writing before the
    // dirty file is touched and kept through the call.
    fbo->lockForTest().Lock(&ls);
    // A dirty file that has just been created reports that the block needs a copy. In the next
    // case setBlockDirty marks the block as already copied, and the cached object can be changed
    // in place.
    if (c.where == dirtyNeedsCopy) (void)fbo->getOrCreateDirtyFileLocked(&ls, file);
    if (c.where == dirtyCopyDone) (void)fbo->getOrCreateDirtyFileLocked(&ls, file).setBlockDirty(ptr);
    auto got = fbo->getFileBlockLocked(kCtx, &ls, kmd, ptr, file, blockWrite);
    fbo->lockForTest().Unlock(&ls);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->wasDirty, c.where != clean);
    EXPECT_EQ(got->block.get() != block.get(), c.copied);
    // Writing through the result shows whether it is shared. The block starts as eight bytes of 7:
    // after a copy the original still reads 7, otherwise the 9 shows through.
    got->block->Contents[0] = 9;
    EXPECT_EQ(block->Contents[0], c.copied ? 7 : 9);
  }
}

TEST_F(FolderBlockAccessTest, DirectoryWritersCopyOnlyCleanBlocks) {
  const BlockPointer cleanPtr = TestPtr(), dirtyPtr = TestPtr();
  auto cleanDir = std::make_shared<DirBlock>();
  auto dirtyDir = std::make_shared<DirBlock>();
  PutClean(cleanPtr, cleanDir);
  dirty->blocks[dirtyPtr] = dirtyDir;
  fbo->lockForTest().Lock(&lState);
  auto first = fbo->getDirLocked(kCtx, &lState, kmd, PathTo(cleanPtr, "d"), blockWrite);
  // Nothing cached the first copy as dirty, so the pointer is still clean and this call makes
  // another copy.
  auto second = fbo->getDirLocked(kCtx, &lState, kmd, PathTo(cleanPtr, "d"), blockWrite);
  auto dirtyGot = fbo->getDirLocked(kCtx, &lState, kmd, PathTo(dirtyPtr, "d"), blockWrite);
  fbo->lockForTest().Unlock(&lState);
  ASSERT_TRUE(first.ok() && second.ok() && dirtyGot.ok());
  EXPECT_NE(first->get(), cleanDir.get());
  EXPECT_NE(first->get(), second->get());
  EXPECT_EQ(dirtyGot->get(), dirtyDir.get());
}

TEST_F(FolderBlockAccessTest, BlocksOfTheOtherKindAreRefused) {
  const BlockPointer filePtr = TestPtr(), dirPtr = TestPtr();
  // Both blocks are put in the clean cache, because a fetch would fill a block of the kind asked
  // for. The mismatch is then found by the cast.
  PutClean(filePtr, DirectFile(3));
  PutClean(dirPtr, std::make_shared<DirBlock>());
  auto asDir = fbo->GetDirBlockForReading(kCtx, &lState, kmd, filePtr, "master", PathTo(filePtr));
  ASSERT_FALSE(asDir.ok());
  ASSERT_TRUE(base::isType<NotDirBlockError>(asDir.error()));
  EXPECT_EQ(base::errorAs<NotDirBlockError>(asDir.error())->ptr, filePtr);
  // The path reaches the error although directory reads pass an empty path to the shared helper.
  EXPECT_EQ(base::errorAs<NotDirBlockError>(asDir.error())->p, PathTo(filePtr));
  auto asFile = fbo->GetFileBlockForReading(kCtx, &lState, kmd, dirPtr, "master", PathTo(dirPtr));
  ASSERT_FALSE(asFile.ok());
  ASSERT_TRUE(base::isType<NotFileBlockError>(asFile.error()));
  EXPECT_EQ(base::errorAs<NotFileBlockError>(asFile.error())->branch, "master");
}

// Expects a start and a finish for a file fetch, failed or not, and silence for cache hits and
// directories. The pointer named missing is stored nowhere, so its fetch fails and the finish has
// to come from the notifier's destructor.
TEST_F(FolderBlockAccessTest, ReadNotificationsForFileFetchesOnly) {
  const BlockPointer stored = TestPtr(), missing = TestPtr(), cached = TestPtr(), dir = TestPtr();
  ops->stored[stored] = DirectFile(4);
  ops->stored[dir] = std::make_shared<DirBlock>();
  PutClean(cached, DirectFile(4));
  const struct {
    const char* name;
    bool file;
    BlockPointer ptr;
    bool ok;
    size_t notifications;
  } cases[] = {
      {"fetched file block", true, stored, true, 2},
      {"failed file fetch", true, missing, false, 2},
      {"cache hit", true, cached, true, 0},
      {"directory fetch", false, dir, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reporter for each case starts the count at zero.
    reporter = std::make_shared<testing::FakeReporter>();
    cfg->SetReporter(reporter);
    bool ok = c.file ? fbo->GetFileBlockForReading(kCtx, &lState, kmd, c.ptr, "master", PathTo(c.ptr)).ok()
                     : fbo->GetDirBlockForReading(kCtx, &lState, kmd, c.ptr, "master", PathTo(c.ptr)).ok();
    EXPECT_EQ(ok, c.ok);
    auto n = reporter->Notifications();
    // Stops the test on a wrong count, before the entries are indexed.
    ASSERT_EQ(n.size(), c.notifications);
    if (n.size() == 2) {
      EXPECT_EQ(n[0].StatusCode, oxbeam1::FSStatusCode::START);
      EXPECT_EQ(n[1].StatusCode, oxbeam1::FSStatusCode::FINISH);
    }
  }
}

// Shows that a reader stuck in a fetch does not keep its shared hold on the block lock.
TEST_F(FolderBlockAccessTest, BlockedFetchUnderASharedHoldLetsAWriterIn) {
  const BlockPointer ptr = TestPtr();
  ops->stored[ptr] = DirectFile(5);
  base::Event fetching, release;
  // Reports that the fetch has begun, then blocks the reader inside it until the writer has been
  // and gone.
  ops->onGet = [&](const base::Context&, const BlockPointer&) {
    fetching.Set();
    ASSERT_TRUE(release.WaitFor(kGenerous));
  };
  // Starts as an error, so the final check passes only if the reader stored a result.
  base::Result<std::shared_ptr<FileBlock>> got = base::NewError("not run");
  std::thread reader([&] {
    lockState ls = makeFboLockState();
    got = fbo->GetFileBlockForReading(kCtx, &ls, kmd, ptr, "master", PathTo(ptr));
  });
  ASSERT_TRUE(fetching.WaitFor(kGenerous));
  lockState writer = makeFboLockState();
  // The reader is released only after this lock has been taken and dropped. If the fetch kept the
  // lock, the writer would be stuck here until the wait in onGet timed out, and the assertion
  // there would fail the test.
  fbo->lockForTest().Lock(&writer);
  fbo->lockForTest().Unlock(&writer);
  release.Set();
  // The join orders the reader's write to got before the check below.
  reader.join();
  EXPECT_TRUE(got.ok());
}

TEST_F(FolderBlockAccessTest, SizeSums) {
  const BlockPointer cached = TestPtr(), stored = TestPtr(), gone = TestPtr();
  auto cachedBlock = DirectFile(1);
  // The encoded sizes are set by hand and differ from the one byte of content, so a sum of content
  // lengths would not give 120.
  cachedBlock->SetEncodedSize(100);
  PutClean(cached, cachedBlock);
  auto storedBlock = DirectFile(1);
  storedBlock->SetEncodedSize(20);
  ops->stored[stored] = storedBlock;
  // A deleted block is a recoverable error, so the ignore map alone decides whether it fails the
  // sum.
  ops->errors[gone] = tarnblock::BServerErrorBlockDeleted{};
  const struct {
    const char* name;
    std::vector<BlockPointer> ptrs;
    bool ignoreGone;
    bool ok;
    uint64_t sum;
  } cases[] = {
      {"empty", {}, false, true, 0},
      {"cached and fetched", {cached, stored}, false, true, 120},
      {"ignored recoverable error", {cached, gone, stored}, true, true, 120},
      {"recoverable error not ignored", {cached, gone}, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unordered_map<BlockPointer, bool> ignore;
    // Without this entry the map is empty and the same error is returned to the caller.
    if (c.ignoreGone) ignore[gone] = true;
    auto sum = fbo->GetCleanEncodedBlocksSizeSum(kCtx, &lState, kmd, c.ptrs, ignore, "master");
    ASSERT_EQ(sum.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*sum, c.sum);
    } else {
      EXPECT_TRUE(isRecoverableBlockError(sum.error()));
    }
  }
  // Two fetches each of the stored and the deleted block; the cached one never.
  EXPECT_EQ(ops->sizeFetches, 4);
}

TEST_F(FolderBlockAccessTest, StateAndWrappedLock) {
  EXPECT_EQ(fbo->GetState(&lState), cleanState);
  // An absent function never takes the lock, so holding it is fine.
  fbo->lockForTest().Lock(&lState);
  // The wrapper made from a null function can still be called, and it does nothing.
  fbo->wrapWithBlockLock(nullptr)(&lState);
  fbo->lockForTest().Unlock(&lState);
  bool ran = false;
  // The function sees the lock held while it runs, and the assertion at the end shows that the
  // wrapper let it go afterwards.
  fbo->wrapWithBlockLock([&] { ran = fbo->lockForTest().locked(); })(&lState);
  EXPECT_TRUE(ran);
  fbo->lockForTest().AssertUnlocked(&lState);
}

// Covers the checks that end the process. In the lookup and size-for-writing cases the request
// kind is refused before any lock assertion, so those calls need no lock.
TEST(FolderBlockAccessDeathTest, ContractViolationsAreFatal) {
  const struct {
    const char* name;
    // Takes the fixture as an argument because the table is built before any fixture exists.
    std::function<void(FboFixture&, lockState*)> call;
    // Matched as a pattern against the error output, so a part of the message is enough, as with
    // the lock's name in the last case.
    const char* message;
  } cases[] = {
      {"lock state with a parallel read",
       [](FboFixture& f, lockState* ls) {
         (void)f.fbo->getFileBlockLocked(kCtx, ls, f.kmd, TestPtr(), f.PathTo(TestPtr()), blockReadParallel);
       },
       "Non-nil lState passed to getFileBlockLocked with blockReadParallel"},
      {"lookup of a file block",
       [](FboFixture& f, lockState* ls) {
         (void)f.fbo->getFileBlockLocked(kCtx, ls, f.kmd, TestPtr(), f.PathTo(TestPtr()), blockLookup);
       },
       "blockLookup should only be used for directory blocks"},
      {"size for writing",
       [](FboFixture& f, lockState* ls) {
         (void)f.fbo->getCleanEncodedBlockSizeLocked(kCtx, ls, f.kmd, TestPtr(), "master", blockWrite);
       },
       "Cannot get the size of a block for writing"},
      {"read without the lock",
       [](FboFixture& f, lockState* ls) {
         (void)f.fbo->getFileBlockLocked(kCtx, ls, f.kmd, TestPtr(), f.PathTo(TestPtr()), blockRead);
       },
       "blockLock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process, which builds its own fixture and lock state; the
    // parent only checks how the child ended and what it printed.
    EXPECT_DEATH(
        {
          FboFixture f;
          lockState ls = makeFboLockState();
          c.call(f, &ls);
        },
        c.message);
  }
}

// Copies a syncInfo through the codec, changes the original and checks that the copy does not
// follow.
TEST(SyncInfoTest, DeepCopyIsIndependent) {
  FboFixture f;
  syncInfo si;
  si.op = *newSyncOp(TestPtr());
  si.op->addWrite(5, 10);
  si.refBytes = 7;
  // The block put state is optional, so it has to be created before a block state can be added.
  si.bps.emplace();
  si.bps->blockStates.push_back(blockState{TestPtr(), nullptr, {}, nullptr, {}});
  auto copy = si.DeepCopy(*f.cfg->Codec());
  ASSERT_TRUE(copy.ok()) << copy.error().Message();
  // The op is held by pointer; a copy that shared it would pick up later writes.
  EXPECT_NE((*copy)->op.get(), si.op.get());
  EXPECT_EQ((*copy)->op->Writes.size(), 1u);
  // Every wire member comes along: the copy encodes as the op does.
  base::Result<base::Bytes> want = f.cfg->Codec()->Encode(si.op->CodecValue());
  base::Result<base::Bytes> copied = f.cfg->Codec()->Encode((*copy)->op->CodecValue());
  ASSERT_TRUE(want.ok() && copied.ok());
  EXPECT_EQ(*copied, *want);
  EXPECT_EQ((*copy)->refBytes, 7u);
  ASSERT_TRUE((*copy)->bps.has_value());
  // The original changes only after the copy is made. It now has no block states and two writes,
  // while the copy must keep one of each.
  si.bps->blockStates.clear();
  si.op->addWrite(20, 1);
  EXPECT_EQ((*copy)->bps->blockStates.size(), 1u);
  EXPECT_EQ((*copy)->op->Writes.size(), 1u);
}

}  // namespace
}  // namespace libtarn
