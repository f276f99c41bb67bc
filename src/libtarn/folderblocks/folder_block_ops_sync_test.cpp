#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/nullable.h"
#include "base/testing/background.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/sync_rig.h"
#include "libtarn/md/root_metadata.h"
#include "tarnblock/bserver_errors.h"
#include "tarnblock/hashed_bytes.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::SyncRig;
using testing::TestPtr;

using base::testing::kCtx;

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

base::Error Recoverable() { return tarnblock::BServerErrorBlockNonExistent("gone"); }

// The file's bytes as the model has them, and whether the block state agrees.
::testing::AssertionResult ReadsAs(SyncRig& rig, const std::vector<uint8_t>& want) {
  // A stat reads the size from the file's entry, a read from its blocks.
  base::Result<uint64_t> size = rig.EntrySize();
  if (!size.ok()) return ::testing::AssertionFailure() << "stat: " << size.error().Message();
  if (*size != want.size()) {
    return ::testing::AssertionFailure() << "entry size " << *size << ", want " << want.size();
  }
  base::Result<std::vector<uint8_t>> got = rig.ReadAll(want.size() + 4096);
  if (!got.ok()) return ::testing::AssertionFailure() << "read: " << got.error().Message();
  if (got->size() != want.size()) {
    return ::testing::AssertionFailure() << "size " << got->size() << ", want " << want.size();
  }
  auto diff = std::mismatch(got->begin(), got->end(), want.begin());
  if (diff.first != got->end()) {
    return ::testing::AssertionFailure() << "first difference at " << (diff.first - got->begin());
  }
  return ::testing::AssertionSuccess();
}

TEST(StartSyncTest, WhatTheAttemptRecords) {
  struct Case {
    const char* name;
    size_t bytes;
    bool indirect;
  } cases[] = {{"direct top block", 100, false}, {"three leaves", 10000, true}, {"two levels", 40000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    ASSERT_FALSE(rig.Write(Bytes(c.bytes, 1), 0));
    const BlockPointer top = rig.FilePath().tailPointer();
    SyncRig::Attempt a = rig.Start();
    ASSERT_FALSE(a.err) << a.err.Message();
    const fileSyncState& fs = *a.started.syncState;
    EXPECT_EQ(fs.fblock != nullptr, c.indirect);
    EXPECT_EQ(fs.savedFblock != nullptr, c.indirect);
    EXPECT_EQ(fs.redirtyOnRecoverableError.has_value(), c.indirect);
    ASSERT_FALSE(fs.oldFileBlockPtrs.empty());
    EXPECT_EQ(fs.oldFileBlockPtrs.back(), top);
    EXPECT_EQ(fs.oldFileBlockPtrs.size(), fs.newIndirectFileBlockPtrs.size() + 1);
    EXPECT_EQ(a.started.bps.blockStates.size(), fs.newIndirectFileBlockPtrs.size());
    ASSERT_TRUE(fs.si && fs.savedSi);
    // The revision got the op with the new references; later writes go to a copy.
    ASSERT_FALSE(a.md->Data().Changes.Ops.empty());
    const op& recorded = *a.md->Data().Changes.Ops.back();
    EXPECT_NE(&recorded, fs.si->op.get());
    // The copy carries every wire member on: it encodes as the revision's op.
    const tarncodec::Codec& codec = *rig.env.config->Codec();
    base::Result<base::Bytes> want = codec.Encode(recorded.CodecValue());
    base::Result<base::Bytes> copied = codec.Encode(fs.si->op->CodecValue());
    ASSERT_TRUE(want.ok() && copied.ok());
    EXPECT_EQ(*copied, *want);
    EXPECT_EQ(recorded.Refs().size(), fs.newIndirectFileBlockPtrs.size());
    dirtyFile* df = rig.fbo->dirtyFileForTest(top);
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(df->stateOf(top).sync, syncStateSyncing);
    for (const auto& [newPtr, oldPtr] : fs.redirtyOnRecoverableError.value_or(decltype(fs.redirtyOnRecoverableError)::value_type{})) {
      EXPECT_TRUE(df->isBlockOrphaned(oldPtr));
      EXPECT_EQ(df->stateOf(oldPtr).sync, syncStateSyncing);
    }
    // The parent comes with the file's cached entry, sized as the synced one.
    ASSERT_EQ(a.started.lbc.size(), 1u);
    const DirBlock& parent = *a.started.lbc.begin()->second;
    EXPECT_EQ(parent.Children.at("f").Size, c.bytes);
    EXPECT_EQ(parent.Children.at("f").EncodedSize, fs.si->oldInfo.EncodedSize);
    rig.Cleanup(a, {}, base::NewError("put failed"));
  }
}

TEST(StartSyncTest, AFileWithoutBookkeepingFails) {
  SyncRig rig;
  rig.journal = std::make_shared<testing::FakeJournalServer>();
  SyncRig::Attempt a = rig.Start();
  EXPECT_EQ(a.err.Message(), base::Format("No syncOp found for file ref %v", rig.FilePath().tailRef()));
  ASSERT_TRUE(a.started.syncState);
  const fileSyncState& fs = *a.started.syncState;
  EXPECT_FALSE(fs.si || fs.fblock || fs.savedSi);
  EXPECT_TRUE(fs.oldFileBlockPtrs.empty());
  // The failed start ended its count already; the clean-up ends none.
  rig.Cleanup(a, {}, a.err);
  EXPECT_EQ(rig.journal->calls.Count("dirtyOpStart"), 1u);
  EXPECT_EQ(rig.journal->calls.Count("dirtyOpEnd"), 1u);
}

TEST(SyncCycleTest, FinishesCleanOrStillDirty) {
  struct Case {
    const char* name;
    size_t bytes;
    bool writeDuring;
  } cases[] = {{"direct, quiet", 100, false},
               {"direct, written meanwhile", 100, true},
               {"two levels, quiet", 40000, false},
               {"two levels, written meanwhile", 40000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.journal = std::make_shared<testing::FakeJournalServer>();
    std::vector<uint8_t> model = Bytes(c.bytes, 3);
    ASSERT_FALSE(rig.Write(model, 0));
    SyncRig::Attempt a = rig.Start();
    ASSERT_FALSE(a.err) << a.err.Message();
    if (c.writeDuring) {
      std::vector<uint8_t> more = Bytes(50, 9);
      ASSERT_FALSE(rig.Write(more, 10));
      std::copy(more.begin(), more.end(), model.begin() + 10);
      EXPECT_TRUE(ReadsAs(rig, model));
    }
    base::Result<bool> stillDirty = rig.Succeed(a);
    ASSERT_TRUE(stillDirty.ok()) << stillDirty.error().Message();
    EXPECT_EQ(*stillDirty, c.writeDuring);
    EXPECT_TRUE(ReadsAs(rig, model));
    EXPECT_EQ(rig.IsDirty(), c.writeDuring);
    EXPECT_TRUE(rig.fbo->deferredForTest().empty());
    EXPECT_EQ(rig.journal->calls.Count("dirtyOpStart"), 1u);
    EXPECT_EQ(rig.journal->calls.Count("dirtyOpEnd"), 1u);
    if (!c.writeDuring) continue;
    // The replayed write syncs with the next attempt.
    SyncRig::Attempt next = rig.Start();
    ASSERT_FALSE(next.err) << next.err.Message();
    stillDirty = rig.Succeed(next);
    ASSERT_TRUE(stillDirty.ok()) << stillDirty.error().Message();
    EXPECT_FALSE(*stillDirty);
    EXPECT_TRUE(ReadsAs(rig, model));
  }
}

// A write landing once the blocks are readied dirties blocks this revision
// puts: it unreferences them in the next revision, never in this one.
TEST(SyncCycleTest, AWriteAfterTheReadyingUnreferencesInTheNextRevision) {
  for (size_t bytes : {size_t{10000}, size_t{40000}}) {
    SCOPED_TRACE(bytes);
    SyncRig rig;
    std::vector<uint8_t> model = Bytes(bytes, 4);
    ASSERT_FALSE(rig.Write(model, 0));
    const std::vector<uint8_t> more = Bytes(50, 9);
    base::Error during;
    rig.fbo->afterSyncReadyForTest = [&] { during = rig.Write(more, 10); };
    SyncRig::Attempt a = rig.Start();
    rig.fbo->afterSyncReadyForTest = nullptr;
    ASSERT_FALSE(a.err) << a.err.Message();
    ASSERT_FALSE(during) << during.Message();
    std::copy(more.begin(), more.end(), model.begin() + 10);
    const std::vector<BlockPointer> puts = a.md->Data().Changes.Ops.back()->Refs();
    ASSERT_FALSE(puts.empty());
    EXPECT_TRUE(a.md->Data().Changes.Ops.back()->Unrefs().empty());
    EXPECT_EQ(a.md->UnrefBytes(), 0u);

    base::Result<bool> stillDirty = rig.Succeed(a);
    ASSERT_TRUE(stillDirty.ok()) << stillDirty.error().Message();
    EXPECT_TRUE(*stillDirty);
    SyncRig::Attempt next = rig.Start();
    ASSERT_FALSE(next.err) << next.err.Message();
    const std::vector<BlockPointer> dropped = next.md->Data().Changes.Ops.back()->Unrefs();
    ASSERT_FALSE(dropped.empty());
    for (const BlockPointer& ptr : dropped) {
      EXPECT_NE(std::find(puts.begin(), puts.end(), ptr), puts.end()) << ptr.String();
    }
    EXPECT_GT(next.md->UnrefBytes(), 0u);
    stillDirty = rig.Succeed(next);
    ASSERT_TRUE(stillDirty.ok()) << stillDirty.error().Message();
    EXPECT_TRUE(ReadsAs(rig, model));
  }
}

TEST(SyncCycleTest, AFailedPutLeavesTheFileDirtyAndReadable) {
  struct Case {
    const char* name;
    size_t bytes;
    bool recoverable;
    bool writeDuring;
  } cases[] = {
      {"direct, recoverable", 100, true, false},     {"direct, other error", 100, false, true},
      {"two levels, recoverable", 40000, true, true}, {"two levels, other error", 40000, false, false},
      {"two levels, other error, written", 40000, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    std::vector<uint8_t> model = Bytes(c.bytes, 5);
    ASSERT_FALSE(rig.Write(model, 0));
    SyncRig::Attempt a = rig.Start();
    ASSERT_FALSE(a.err) << a.err.Message();
    if (c.writeDuring) {
      std::vector<uint8_t> more = Bytes(30, 11);
      ASSERT_FALSE(rig.Write(more, 5));
      std::copy(more.begin(), more.end(), model.begin() + 5);
    }
    rig.Cleanup(a, {}, c.recoverable ? Recoverable() : base::NewError("put failed"));
    EXPECT_TRUE(ReadsAs(rig, model));
    EXPECT_TRUE(rig.IsDirty());
    // Writes of the failed attempt are never replayed.
    EXPECT_TRUE(rig.fbo->deferredForTest().empty());
    const syncInfo* si = rig.fbo->syncInfoForTest(rig.FilePath().tailRef());
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->toCleanIfUnused.size(), 1u);
    // Nothing is left syncing.
    dirtyFile* df = rig.fbo->dirtyFileForTest(rig.FilePath().tailPointer());
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(df->stateOf(rig.FilePath().tailPointer()).sync, syncStateNone);

    SyncRig::Attempt retry = rig.Start();
    ASSERT_FALSE(retry.err) << retry.err.Message();
    base::Result<bool> stillDirty = rig.Succeed(retry);
    ASSERT_TRUE(stillDirty.ok()) << stillDirty.error().Message();
    EXPECT_TRUE(ReadsAs(rig, model));
    // Blocks only the failed attempt put go to the block manager; after any
    // other error the retry puts and uses the same blocks.
    EXPECT_EQ(rig.fbm.cleanups.size(), (c.recoverable || c.writeDuring) && !a.started.bps.blockStates.empty() ? 1u : 0u);
  }
}

TEST(RecoveryTest, ARecoverableErrorRevertsTheBookkeeping) {
  SyncRig rig;
  ASSERT_FALSE(rig.Write(Bytes(40000, 2), 0));
  SyncRig::Attempt a = rig.Start();
  ASSERT_FALSE(a.err) << a.err.Message();
  const fileSyncState& fs = *a.started.syncState;
  ASSERT_GE(fs.newIndirectFileBlockPtrs.size(), 2u);
  // An unref of a block the attempt readied goes with the revert.
  BlockInfo readied;
  static_cast<BlockPointer&>(readied) = fs.newIndirectFileBlockPtrs[0];
  readied.EncodedSize = 10;
  fs.si->unrefs.push_back(readied);
  const size_t savedUnrefs = fs.savedSi->unrefs.size();
  // A put state an earlier attempt kept loses what the server refused.
  fs.savedSi->bps.emplace();
  fs.savedSi->bps->addNewBlock(fs.newIndirectFileBlockPtrs[0], nullptr, {}, nullptr);
  fs.savedSi->bps->addNewBlock(fs.newIndirectFileBlockPtrs[1], nullptr, {}, nullptr);
  dirtyFile* df = rig.fbo->dirtyFileForTest(rig.FilePath().tailPointer());
  ErrListener listener = NewErrListener();
  df->addErrListener(listener);

  rig.Cleanup(a, {fs.newIndirectFileBlockPtrs[1]}, Recoverable());
  const syncInfo* si = rig.fbo->syncInfoForTest(rig.FilePath().tailRef());
  ASSERT_EQ(si, fs.si.get());
  EXPECT_EQ(si->unrefs.size(), savedUnrefs);
  ASSERT_TRUE(si->bps);
  ASSERT_EQ(si->bps->blockStates.size(), 1u);
  EXPECT_EQ(si->bps->blockStates[0].blockPtr, fs.newIndirectFileBlockPtrs[0]);
  EXPECT_EQ(si->toCleanIfUnused.size(), 1u);
  // The top block is as it was, and waiting writers were not woken.
  EXPECT_EQ(fs.fblock->IPtrs, fs.savedFblock->IPtrs);
  EXPECT_FALSE(listener->TryReceive().has_value());
  for (const auto& [newPtr, oldPtr] : *fs.redirtyOnRecoverableError) EXPECT_FALSE(df->isBlockOrphaned(oldPtr));
  EXPECT_FALSE(rig.fbo->doDeferWriteForTest());
}

TEST(RecoveryTest, AnyOtherErrorWritesTheAttemptOff) {
  SyncRig rig;
  ASSERT_FALSE(rig.Write(Bytes(40000, 2), 0));
  SyncRig::Attempt a = rig.Start();
  ASSERT_FALSE(a.err) << a.err.Message();
  const fileSyncState& fs = *a.started.syncState;
  ASSERT_FALSE(rig.Write(Bytes(10, 1), 0));
  ASSERT_FALSE(rig.fbo->deferredForTest().empty());
  dirtyFile* df = rig.fbo->dirtyFileForTest(rig.FilePath().tailPointer());
  ErrListener listener = NewErrListener();
  df->addErrListener(listener);

  rig.Cleanup(a, {}, base::NewError("put failed"));
  EXPECT_TRUE(rig.fbo->deferredForTest().empty());
  std::optional<base::Error> woken = listener->TryReceive();
  ASSERT_TRUE(woken.has_value());
  EXPECT_EQ(woken->Message(), "put failed");
  // The replaced dirty blocks are gone; the bookkeeping keeps the attempt's work.
  std::shared_ptr<DirtyBlockCache> dirty = rig.env.config->DirtyBlockCache();
  for (const auto& [newPtr, oldPtr] : *fs.redirtyOnRecoverableError) {
    EXPECT_FALSE(dirty->IsDirty(rig.folder.Tlf, oldPtr, rig.folder.Branch));
  }
  const syncInfo* si = rig.fbo->syncInfoForTest(rig.FilePath().tailRef());
  ASSERT_TRUE(si && si->bps);
  EXPECT_EQ(si->bps->blockStates.size(), fs.newIndirectFileBlockPtrs.size());
  EXPECT_TRUE(si->op->Updates.empty());
}

TEST(SyncCycleTest, ARetryCarriesTheEarlierAttemptOn) {
  SyncRig rig;
  ASSERT_FALSE(rig.Write(Bytes(40000, 2), 0));
  SyncRig::Attempt a = rig.Start();
  ASSERT_FALSE(a.err) << a.err.Message();
  const uint64_t refBytes = a.md->RefBytes(), unrefBytes = a.md->UnrefBytes();
  ASSERT_GT(refBytes, 0u);
  rig.Cleanup(a, {}, base::NewError("put failed"));
  const std::vector<BlockPointer> earlier = a.started.syncState->newIndirectFileBlockPtrs;

  SyncRig::Attempt retry = rig.Start();
  ASSERT_FALSE(retry.err) << retry.err.Message();
  // The byte counts the first attempt left are carried on.
  EXPECT_EQ(retry.md->RefBytes(), refBytes);
  EXPECT_EQ(retry.md->UnrefBytes(), unrefBytes);
  EXPECT_EQ(retry.md->DiskUsage(), rig.head->md().DiskUsage() + refBytes - unrefBytes);
  EXPECT_EQ(retry.md->MDRefBytes(), 0u);
  const std::vector<BlockPointer>& ptrs = retry.started.syncState->newIndirectFileBlockPtrs;
  ASSERT_GE(ptrs.size(), earlier.size());
  EXPECT_TRUE(std::is_permutation(earlier.begin(), earlier.end(), ptrs.begin()));
  EXPECT_EQ(retry.started.bps.blockStates.size(), earlier.size());
  rig.Cleanup(retry, {}, base::NewError("again"));
}

// The encoded bytes of the blocks a revision's last op references, as the
// attempt put them.
uint64_t ReferencedBytes(const SyncRig::Attempt& a) {
  uint64_t total = 0;
  for (const BlockPointer& ptr : a.md->Data().Changes.Ops.back()->Refs()) {
    const auto& states = a.started.bps.blockStates;
    auto it = std::find_if(states.begin(), states.end(), [&](const blockState& bs) { return bs.blockPtr == ptr; });
    EXPECT_NE(it, states.end()) << "no block put under " << ptr.String();
    if (it != states.end()) total += it->readyBlockData.GetEncodedSize();
  }
  return total;
}

// A retry charges the revision exactly the bytes of the blocks its op
// references, on top of what the revision charges for other files: a leaf
// written between the attempts is charged under its new block only.
TEST(SyncCycleTest, ARetryChargesTheBlocksItsOpReferences) {
  struct Case {
    const char* name;
    bool writeBetween;
    uint64_t otherFiles;  // bytes the revision charged before this file
  } cases[] = {
      {"alone in its revision", false, 0},
      {"after another file", false, 1234},
      {"a leaf written between", true, 0},
      {"a leaf written between, after another file", true, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    ASSERT_FALSE(rig.Write(Bytes(40000, 2), 0));
    SyncRig::Attempt a = rig.Start();
    ASSERT_FALSE(a.err) << a.err.Message();
    const uint64_t firstUnrefs = a.md->UnrefBytes() - rig.NewMD()->UnrefBytes();
    rig.Cleanup(a, {}, base::NewError("put failed"));
    if (c.writeBetween) {
      ASSERT_FALSE(rig.Write(Bytes(30, 9), 10));
    }

    std::shared_ptr<RootMetadata> md = rig.NewMD();
    md->AddRefBytes(c.otherFiles);
    md->AddDiskUsage(c.otherFiles);
    const uint64_t refBytes = md->RefBytes(), unrefBytes = md->UnrefBytes(), usage = md->DiskUsage();
    SyncRig::Attempt retry = rig.Start(md);
    ASSERT_FALSE(retry.err) << retry.err.Message();
    const uint64_t referenced = ReferencedBytes(retry);
    ASSERT_GT(referenced, 0u);
    EXPECT_EQ(retry.md->RefBytes(), refBytes + referenced);
    const uint64_t unreferenced = retry.md->UnrefBytes() - unrefBytes;
    if (!c.writeBetween) {
      EXPECT_EQ(unreferenced, firstUnrefs);
    }
    EXPECT_EQ(retry.md->DiskUsage() + unreferenced, usage + referenced);
    rig.Cleanup(retry, {}, base::NewError("again"));
  }
}

// A block a failed attempt readied and the next attempt replaces: the op
// forgets it, referenced and unreferenced, and the revision drops the bytes
// carried for its reference; its unreferences were not charged yet.
TEST(SyncInfoTest, AReplacedBlockTakesItsChargeOff) {
  SyncRig rig;
  const BlockPointer a = TestPtr(), b = TestPtr(), other = TestPtr();
  const auto make = [&] {
    syncInfo si;
    si.op = *newSyncOp(TestPtr());
    si.op->RefBlocks = {a, b};
    BlockInfo ia, ib;
    static_cast<BlockPointer&>(ia) = a;
    ia.EncodedSize = 300;
    static_cast<BlockPointer&>(ib) = b;
    ib.EncodedSize = 200;
    si.unrefs = {ia, ib, ia};
    si.bps.emplace();
    for (const BlockInfo& info : {ia, ib}) {
      ReadyBlockData ready;
      ready.buf = tarnblock::HashedBytes::Hash(base::Bytes(info.EncodedSize, 1)).value();
      si.bps->addNewBlock(info, nullptr, ready, nullptr);
    }
    return si;
  };
  struct Case {
    const char* name;
    BlockPointer replaced;
    std::vector<BlockPointer> refsLeft;
    size_t unrefsLeft;
    uint64_t chargeLeft;
  } cases[] = {
      {"a block the op does not reference", other, {a, b}, 3, 500},
      {"a referenced block", a, {b}, 1, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    syncInfo si = make();
    std::shared_ptr<RootMetadata> md = rig.NewMD();
    const uint64_t refBytes = md->RefBytes(), unrefBytes = md->UnrefBytes(), usage = md->DiskUsage();
    // What the carry charged for both references.
    md->AddRefBytes(500);
    md->AddDiskUsage(500);
    si.removeReplacedBlock(kCtx, *rig.log, c.replaced, *md);
    EXPECT_EQ(si.op->RefBlocks, c.refsLeft);
    EXPECT_EQ(si.unrefs.size(), c.unrefsLeft);
    EXPECT_EQ(md->RefBytes(), refBytes + c.chargeLeft);
    EXPECT_EQ(md->DiskUsage(), usage + c.chargeLeft);
    EXPECT_EQ(md->UnrefBytes(), unrefBytes);
  }
}

// Blocks an earlier attempt readied and kept in the put state, which the
// server then refuses in a later attempt, are readied afresh: the revision
// that finally goes through refers to no block the server lacks. A block
// written again between the attempts keeps its newer bytes: the put state's
// copy is older than the dirty one.
TEST(SyncCycleTest, RefusedCarriedBlocksArePutAgain) {
  enum Refuse { aLeaf, anIndirectBlock, everyBlock };
  struct Case {
    Refuse refuse;
    size_t bytes;  // 40000 have two levels of indirect blocks, 10000 one
    bool writtenBetween;
  } cases[] = {
      {aLeaf, 40000, false},     {anIndirectBlock, 40000, false}, {everyBlock, 40000, false},
      {aLeaf, 10000, true},      {everyBlock, 10000, true},       {everyBlock, 40000, true},
  };
  for (const Case& c : cases) {
    const Refuse refuse = c.refuse;
    static constexpr const char* kRefused[] = {"a leaf", "an indirect block", "every block"};
    SCOPED_TRACE(base::Format("%s refused of %d bytes, written between the attempts: %v", kRefused[refuse], c.bytes,
                              c.writtenBetween));
    SyncRig rig;
    std::vector<uint8_t> model = Bytes(c.bytes, 3);
    ASSERT_FALSE(rig.Write(model, 0));
    SyncRig::Attempt first = rig.Start();
    ASSERT_FALSE(first.err) << first.err.Message();
    rig.Cleanup(first, {}, base::NewError("put failed"));
    // A few bytes in every block, which dirties copies under their pointers.
    for (size_t off = 0; c.writtenBetween && off < model.size(); off += 997) {
      const std::vector<uint8_t> patch = Bytes(10, static_cast<uint8_t>(off));
      ASSERT_FALSE(rig.Write(patch, static_cast<int64_t>(off)));
      std::copy(patch.begin(), patch.end(), model.begin() + static_cast<ptrdiff_t>(off));
    }
    std::vector<BlockPointer> refused;
    for (const BlockPointer& ptr : first.started.syncState->newIndirectFileBlockPtrs) {
      const bool indirect = ptr.DirectType == BlockDirectType::Indirect;
      if (refuse == everyBlock || (refuse == aLeaf) != indirect) refused.push_back(ptr);
    }
    ASSERT_FALSE(refused.empty());
    if (refuse != everyBlock) refused.resize(1);

    SyncRig::Attempt second = rig.Start();
    ASSERT_FALSE(second.err) << second.err.Message();
    rig.Cleanup(second, refused, Recoverable());
    EXPECT_TRUE(ReadsAs(rig, model));

    SyncRig::Attempt last = rig.Start();
    ASSERT_FALSE(last.err) << last.err.Message();
    base::Result<bool> stillDirty = rig.Succeed(last);
    ASSERT_TRUE(stillDirty.ok()) << stillDirty.error().Message();
    EXPECT_FALSE(*stillDirty);
    lockState l = makeFboLockState();
    base::Result<std::vector<BlockInfo>> infos =
        rig.fbo->GetIndirectFileBlockInfos(kCtx, &l, rig.head, rig.FilePath());
    ASSERT_TRUE(infos.ok()) << infos.error().Message();
    auto stored = rig.env.blockServer->getAllRefsForTest(kCtx, rig.folder.Tlf);
    ASSERT_TRUE(stored.ok());
    for (const BlockInfo& info : *infos) EXPECT_TRUE(stored->contains(info.ID)) << info.String() << " was never put";
    EXPECT_TRUE(ReadsAs(rig, model));
    const auto counts = rig.DirtyCounters();
    EXPECT_EQ(counts.syncBufBytes, 0);
    EXPECT_EQ(counts.waitBufBytes, 0);
  }
}

TEST(CleanUpUnusedBlocksTest, FailedAttemptsBlocksGoOnce) {
  struct Case {
    const char* name;
    bool otherMergeStatus;
    std::vector<std::vector<int>> failed;  // block indices per failed attempt
    std::vector<int> referenced;
    // Per handed-over attempt: its blocks and delete type.
    std::vector<std::pair<std::vector<int>, blockDeleteType>> want;
  } cases[] = {
      {"no failed attempts", false, {}, {0}, {}},
      {"referenced block stays", false, {{0, 1}}, {0}, {{{1}, blockDeleteType::blockDeleteNoCheck}}},
      {"other merge status: all, checked", true, {{0, 1}}, {0}, {{{0, 1}, blockDeleteType::blockDeleteCheckServer}}},
      {"listed twice: with the first", false, {{1, 2}, {2, 3}}, {},
       {{{1, 2}, blockDeleteType::blockDeleteNoCheck}, {{3}, blockDeleteType::blockDeleteNoCheck}}},
      {"nothing left: no hand-over", false, {{0}}, {0}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    std::vector<BlockPointer> ptrs;
    for (int i = 0; i < 4; ++i) ptrs.push_back(testing::TestPtr());
    fileSyncState fs;
    fs.si = std::make_shared<syncInfo>();
    int64_t rev = 10;
    for (const std::vector<int>& blocks : c.failed) {
      std::shared_ptr<RootMetadata> old = rig.NewMD();
      old->SetRevision(tarnmd::Revision(rev++));
      if (c.otherMergeStatus) old->SetUnmerged();
      blockPutState bps;
      for (int i : blocks) bps.addNewBlock(ptrs[i], nullptr, {}, nullptr);
      fs.si->toCleanIfUnused.push_back({SyncRig::Written(*old), bps});
    }
    std::shared_ptr<RootMetadata> md = rig.NewMD();
    auto o = *newSyncOp(testing::TestPtr());
    for (int i : c.referenced) o->AddRefBlock(ptrs[i]);
    o->AddUpdate(o->File.Unref, testing::TestPtr());
    md->AddOp(o);
    ASSERT_FALSE(rig.fbo->cleanUpUnusedBlocks(kCtx, *SyncRig::Written(*md), fs, rig.fbm));
    ASSERT_EQ(rig.fbm.cleanups.size(), c.want.size());
    for (size_t k = 0; k < c.want.size(); ++k) {
      std::vector<BlockPointer> want;
      for (int i : c.want[k].first) want.push_back(ptrs[i]);
      EXPECT_EQ(rig.fbm.cleanups[k].ptrs, want);
      EXPECT_EQ(rig.fbm.cleanups[k].bdType, c.want[k].second);
    }
  }
}

// The dirty accounts across sync attempts: a change made while a sync runs,
// or bytes only a sync counts, move the file's count below zero for a
// while; the attempt's end must settle it exactly, so that the waiting
// account holds the file's unsynced bytes, and nothing once it is clean.

// A sync attempt that fails recoverably, with `during` run while it is out.
void FailRecoverably(SyncRig& rig, const std::function<void()>& during = [] {}) {
  SyncRig::Attempt a = rig.Start();
  ASSERT_FALSE(a.err) << a.err.Message();
  during();
  rig.Cleanup(a, {}, Recoverable());
}

void SyncUntilClean(SyncRig& rig) {
  for (int round = 0; round < 3 && rig.IsDirty(); ++round) {
    SyncRig::Attempt a = rig.Start();
    ASSERT_FALSE(a.err) << a.err.Message();
    base::Result<bool> done = rig.Succeed(a);
    ASSERT_TRUE(done.ok()) << done.error().Message();
  }
  ASSERT_FALSE(rig.IsDirty());
}

TEST(DirtyAccountsTest, AChangeDuringAFailedSyncCountsWhatTheFileHolds) {
  // 195 bytes synced, cut to 99 meanwhile: the cut counts 96 bytes off a
  // block whose bytes sit in the syncing account, and the failure puts the
  // 195 back. The file then holds 99 unsynced bytes.
  SyncRig rig(512, 3);
  ASSERT_FALSE(rig.Write(Bytes(195, 1), 0));
  FailRecoverably(rig, [&] { ASSERT_FALSE(rig.Truncate(99)); });
  DirtyBlockCacheStandard::Counters counts = rig.DirtyCounters();
  EXPECT_EQ(counts.waitBufBytes, 99);
  EXPECT_EQ(counts.syncBufBytes, 0);
  dirtyFile* df = rig.fbo->dirtyFileForTest(rig.FilePath().tailPointer());
  ASSERT_NE(df, nullptr);
  EXPECT_EQ(df->notYetSyncingBytes(), 99);
  SyncUntilClean(rig);
  counts = rig.DirtyCounters();
  EXPECT_EQ(counts.waitBufBytes, 0);
  EXPECT_EQ(counts.syncBufBytes, 0);
}

TEST(DirtyAccountsTest, AFarHoleCountsTheCleanBytesItMovesIntoALeaf) {
  SyncRig rig(512, 3);
  ASSERT_FALSE(rig.Write(Bytes(100, 1), 0));
  SyncUntilClean(rig);
  ASSERT_FALSE(rig.Truncate(140100));
  EXPECT_EQ(rig.DirtyCounters().waitBufBytes, 100);
  SyncRig::Attempt a = rig.Start();
  ASSERT_FALSE(a.err) << a.err.Message();
  // All of them are in the syncing account, none below zero in the waiting one.
  EXPECT_EQ(rig.DirtyCounters().waitBufBytes, 0);
  EXPECT_EQ(rig.DirtyCounters().syncBufBytes, 100);
  base::Result<bool> done = rig.Succeed(a);
  ASSERT_TRUE(done.ok()) << done.error().Message();
  SyncUntilClean(rig);
  EXPECT_EQ(rig.DirtyCounters().waitBufBytes, 0);
}

TEST(DirtyAccountsTest, AFarHoleFailedAndCutBackLeavesNothingOnceClean) {
  SyncRig rig(512, 3);
  ASSERT_FALSE(rig.Write(Bytes(100, 1), 0));
  SyncUntilClean(rig);
  // The far hole makes the first 100 bytes a leaf of their own; the failed
  // sync takes the file's bytes off and puts them back, and the cut takes
  // most of them off again before the next sync.
  ASSERT_FALSE(rig.Truncate(140100));
  ASSERT_FALSE(rig.Write(Bytes(1000, 3), 140100));
  FailRecoverably(rig);
  ASSERT_FALSE(rig.Truncate(50));
  SyncUntilClean(rig);
  const DirtyBlockCacheStandard::Counters counts = rig.DirtyCounters();
  EXPECT_EQ(counts.waitBufBytes, 0);
  EXPECT_EQ(counts.syncBufBytes, 0);
  base::Result<std::vector<uint8_t>> got = rig.ReadAll(4096);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  std::vector<uint8_t> want = Bytes(100, 1);
  want.resize(50);
  EXPECT_EQ(*got, want);
}

// One step of the model test. Its draws are resolved against the model's size
// when it runs, so a step keeps its meaning when earlier steps are dropped.
struct ModelStep {
  enum Kind { kWrite, kTruncate, kSync } kind = kWrite;
  uint32_t a = 0, b = 0, c = 0, d = 0;
  // For a sync: 0 finished, 1 recoverable failure, 2 other failure, and the
  // changes made while it runs.
  int outcome = 0;
  std::vector<ModelStep> during;
};

ModelStep RandomStep(std::mt19937& rng, bool inSync) {
  ModelStep s;
  const uint32_t what = rng() % 10;
  s.kind = what < 5 || inSync ? ModelStep::kWrite : what < 7 ? ModelStep::kTruncate : ModelStep::kSync;
  if (inSync && rng() % 4 == 0) s.kind = ModelStep::kTruncate;
  s.a = rng(), s.b = rng(), s.c = rng(), s.d = rng();
  if (s.kind == ModelStep::kSync) {
    s.outcome = static_cast<int>(rng() % 3);
    for (uint32_t n = rng() % 3; n > 0; --n) s.during.push_back(RandomStep(rng, true));
  }
  return s;
}

// Runs the steps on a fresh folder; the first fault, with the steps that
// led to it, or none.
std::optional<std::string> RunModel(const std::vector<ModelStep>& steps, int maxPtrs, bool checkAccounts = false) {
  SyncRig rig(512, maxPtrs);
  std::vector<uint8_t> model;
  std::string trail;
  auto fault = [&](const std::string& what) {
    std::string logged;
    if (std::getenv("TARN_MODEL_LOG")) {
      for (const std::string& line : rig.lines->Lines()) logged += line + "\n";
    }
    return std::optional<std::string>(what + "\nsteps:\n" + trail + logged);
  };
  auto change = [&](const ModelStep& s, const char* indent) -> std::optional<std::string> {
    const uint64_t size = model.size();
    if (s.kind == ModelStep::kWrite) {
      const uint64_t off = s.a % 4 == 0 ? size + s.b % 5000 : s.b % (size + 1);
      std::vector<uint8_t> data = Bytes(1 + s.c % 1500, static_cast<uint8_t>(s.d));
      trail += base::Format("%swrite %d at %d\n", indent, data.size(), off);
      if (base::Error err = rig.Write(data, static_cast<int64_t>(off))) return fault("write: " + err.Message());
      if (model.size() < off + data.size()) model.resize(off + data.size());
      std::copy(data.begin(), data.end(), model.begin() + static_cast<int64_t>(off));
      return std::nullopt;
    }
    const uint64_t to = s.a % 3 == 0 ? s.b % (size + 1) : s.a % 3 == 1 ? size + 1 + s.b % 4000 : size;
    trail += base::Format("%struncate to %d\n", indent, to);
    if (base::Error err = rig.Truncate(to)) return fault("truncate: " + err.Message());
    model.resize(to);
    return std::nullopt;
  };
  auto sync = [&](const ModelStep& s) -> std::optional<std::string> {
    static const char* const kOutcomes[] = {"finished", "recoverable failure", "other failure"};
    trail += base::Format("sync, %s\n", kOutcomes[s.outcome]);
    const bool wasDirty = rig.IsDirty();
    SyncRig::Attempt a = rig.Start();
    if (a.err) {
      if (wasDirty) return fault("start: " + a.err.Message());
      // Nothing written since the last sync.
      rig.Cleanup(a, {}, a.err);
      return std::nullopt;
    }
    for (const ModelStep& d : s.during) {
      if (auto f = change(d, "  during: ")) return f;
    }
    if (s.outcome == 0) {
      base::Result<bool> done = rig.Succeed(a);
      if (!done.ok()) return fault("finish: " + done.error().Message());
      return std::nullopt;
    }
    rig.Cleanup(a, {}, s.outcome == 1 ? Recoverable() : base::NewError("put failed"));
    return std::nullopt;
  };
  auto check = [&]() -> std::optional<std::string> {
    if (::testing::AssertionResult r = ReadsAs(rig, model); !r) return fault(r.message());
    const auto counts = rig.DirtyCounters();
    if (checkAccounts && (counts.syncBufBytes < 0 || counts.waitBufBytes < 0 || counts.ignoreSyncBytes < 0)) {
      return fault(base::Format("dirty accounts below zero: sync %d wait %d ignored %d", counts.syncBufBytes,
                                counts.waitBufBytes, counts.ignoreSyncBytes));
    }
    // The cache floors its waiting account at zero, so a file that takes off
    // more than it added shows only in its own count.
    dirtyFile* df = rig.fbo->dirtyFileForTest(rig.FilePath().tailPointer());
    if (checkAccounts && df && df->notYetSyncingBytes() < 0) {
      return fault(base::Format("the file's unsynced count below zero: %d", df->notYetSyncingBytes()));
    }
    return std::nullopt;
  };

  for (const ModelStep& s : steps) {
    if (auto f = s.kind == ModelStep::kSync ? sync(s) : change(s, "")) return f;
    if (auto f = check()) return f;
  }
  // Finished syncs leave nothing dirty.
  for (int round = 0; round < 3 && rig.IsDirty(); ++round) {
    trail += "last sync\n";
    SyncRig::Attempt a = rig.Start();
    if (a.err) return fault("last start: " + a.err.Message());
    if (base::Result<bool> done = rig.Succeed(a); !done.ok()) return fault("last finish: " + done.error().Message());
  }
  if (rig.IsDirty()) return fault("still dirty after the last syncs");
  if (auto f = check()) return f;
  const auto counts = rig.DirtyCounters();
  if (checkAccounts && (counts.syncBufBytes != 0 || counts.waitBufBytes != 0)) {
    return fault(base::Format("dirty accounts left when clean: sync %d wait %d", counts.syncBufBytes,
                              counts.waitBufBytes));
  }
  return std::nullopt;
}

// Drops steps, and changes made during syncs, while the run still fails.
std::vector<ModelStep> Shrink(std::vector<ModelStep> steps, int maxPtrs, bool checkAccounts = false) {
  for (bool smaller = true; smaller;) {
    smaller = false;
    for (size_t i = 0; i < steps.size(); ++i) {
      std::vector<ModelStep> without = steps;
      without.erase(without.begin() + static_cast<int64_t>(i));
      if (RunModel(without, maxPtrs, checkAccounts)) {
        steps = std::move(without);
        smaller = true;
        break;
      }
      for (size_t j = 0; j < steps[i].during.size() && !smaller; ++j) {
        std::vector<ModelStep> fewer = steps;
        fewer[i].during.erase(fewer[i].during.begin() + static_cast<int64_t>(j));
        if (RunModel(fewer, maxPtrs, checkAccounts)) {
          steps = std::move(fewer);
          smaller = true;
        }
      }
      if (smaller) break;
    }
  }
  return steps;
}

// A write of `n` bytes at `off`, within the file or just past its end.
ModelStep Writing(uint32_t off, uint32_t n) { return ModelStep{ModelStep::kWrite, 1, off, n - 1, 0}; }
// A write of `n` bytes `gap` bytes past the file's end.
ModelStep PastTheEnd(uint32_t gap, uint32_t n) { return ModelStep{ModelStep::kWrite, 0, gap, n - 1, 0}; }
ModelStep Truncation(uint32_t a, uint32_t b) { return ModelStep{ModelStep::kTruncate, a, b}; }
ModelStep Syncing(int outcome, std::vector<ModelStep> during = {}) {
  ModelStep s{ModelStep::kSync};
  s.outcome = outcome;
  s.during = std::move(during);
  return s;
}

TEST(SyncModelTest, FixedCases) {
  struct Case {
    const char* name;
    std::vector<ModelStep> steps;
  } cases[] = {
      {"hole file: failed, then recoverable", {Truncation(1, 2214), Syncing(2), Syncing(1)}},
      {"truncated during a recoverable failure, then grown",
       {ModelStep{ModelStep::kWrite, 1, 0, 194, 0}, Syncing(1, {Truncation(0, 99)}), Truncation(1, 3393)}},
      {"written during a failed sync, then synced",
       {Writing(0, 1293), Syncing(2, {Writing(1112, 881)})}},
      {"grown during a recoverable failure, then synced",
       {Writing(0, 1017), Syncing(1, {Writing(1017, 104)})}},
      {"a hole filled during a sync, then around it",
       {PastTheEnd(2038, 1197), PastTheEnd(2180, 478), Syncing(0, {Writing(3599, 160)}), Writing(793, 1141), Syncing(2)}},
  };
  for (const Case& c : cases) {
    for (int maxPtrs : {2, 3}) {
      std::optional<std::string> fault = RunModel(c.steps, maxPtrs, true);
      EXPECT_FALSE(fault) << c.name << ", " << maxPtrs << " pointers per block: " << *fault;
    }
  }
}

// Random writes (also far into holes), truncates and sync cycles (finished,
// failed recoverably or not, with changes in between) against a byte array,
// on trees of two- and three-pointer blocks.
TEST(SyncModelTest, MatchesAByteArray) {
  const char* env = std::getenv("TARN_MODEL_SEEDS");
  const int seeds = env ? std::atoi(env) : 10;
  for (int seed = 1; seed <= seeds; ++seed) {
    std::mt19937 rng(seed);
    const int maxPtrs = 2 + seed % 2;
    std::vector<ModelStep> steps;
    for (int i = 0; i < 30; ++i) steps.push_back(RandomStep(rng, false));
    if (!RunModel(steps, maxPtrs)) continue;
    ADD_FAILURE() << "seed " << seed << ", " << maxPtrs << " pointers per block: "
                  << *RunModel(Shrink(steps, maxPtrs), maxPtrs);
  }
}

// The same runs with the dirty cache's accounts checked after every step:
// they must never go below zero and must be zero once the file is clean.
TEST(SyncModelTest, DirtyAccountsBalance) {
  const char* env = std::getenv("TARN_MODEL_SEEDS");
  const int seeds = env ? std::atoi(env) : 10;
  for (int seed = 1; seed <= seeds; ++seed) {
    std::mt19937 rng(seed);
    const int maxPtrs = 2 + seed % 2;
    std::vector<ModelStep> steps;
    for (int i = 0; i < 30; ++i) steps.push_back(RandomStep(rng, false));
    if (!RunModel(steps, maxPtrs, true)) continue;
    ADD_FAILURE() << "seed " << seed << ", " << maxPtrs << " pointers per block: "
                  << *RunModel(Shrink(steps, maxPtrs, true), maxPtrs, true);
  }
}

}  // namespace
}  // namespace libtarn
