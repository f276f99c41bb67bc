/*
 * Drives writes, truncates and reads through a real folderBlockOps over fake block caches, then
 * compares the bytes read back, the cached entry's size, the ranges told to an observer and the
 * calls made on the dirty cache. FileSetup builds the same start for each test: one stored, clean
 * file in the root directory, by default 1000 bytes of value 7. Tests that need a sync don't run
 * one; they call the bookkeeping steps a sync would take, or mark a block as syncing by hand.
 * Errors convert to bool, so ASSERT_FALSE on a call means that it succeeded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>

#include "base/testing/background.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/config/registry_parts.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folderblocks/folder_block_ops.h"
#include "libtarn/folderblocks/testing/fbo_fixture.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::TestPtr;

using base::testing::kCtx;

// Keeps local changes as offset and length pairs in the order they arrive and ignores the other
// callbacks.
class RecordingObserver : public Observer {
 public:
  void BatchChanges(const base::Context&, const std::vector<NodeChange>&) override {}
  void LocalChange(const base::Context&, const std::shared_ptr<Node>&, const WriteRange& w) override {
    std::lock_guard l(mu);
    ranges.emplace_back(w.Off, w.Len);
  }
  void TlfHandleChange(const base::Context&, const std::shared_ptr<const TlfHandle>&) override {}

  std::mutex mu;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
};

std::shared_ptr<ConfigLocal> UserConfig() { return testing::MakeLocalConfig("u2"); }

// The handle names the session's user in both cases; `writer` alone settles whether changes are
// allowed. The refusal message can therefore name the user's own directory.
kmdPtr Keys(const ConfigLocal& cfg, bool writer) {
  SessionInfo s = *cfg.VEVUV()->GetCurrentSession(kCtx);
  TlfHandle h(tlf::Type::Private, {{s.UID.AsUserOrTeam(), s.Name}}, {}, {}, {}, std::nullopt, std::nullopt, "u2");
  return std::make_shared<testing::HandleKeyMetadata>(std::move(h), writer);
}

// One file of `bytes` bytes in the root directory, stored and clean.
struct FileSetup {
  // The root block lists the file as "f", so that lookups of its entry work, and both blocks go in
  // as clean. Any dirty state a test sees is thus of its own making.
  explicit FileSetup(bool writer = true, size_t bytes = 1000)
      : cfg(UserConfig()), f(cfg, Keys(*cfg, writer)), file(f.PathTo(filePtr)) {
    cfg->SetBlockSplitter(*BlockSplitterSimple::New(64 * 1024, 8 * 1024, *cfg->Codec()));
    f.observers.add(observer);
    auto rootBlock = std::make_shared<DirBlock>();
    DirEntry de;
    static_cast<BlockPointer&>(de) = filePtr;
    de.Size = bytes;
    de.EncodedSize = 100;
    rootBlock->Children["f"] = de;
    f.PutClean(f.root, rootBlock);
    f.PutClean(filePtr, DirectFile(bytes, 7));
    node = f.FileNode(filePtr);
  }
  // Returns as many bytes as the read gave, so asking for more than the file holds also checks
  // where it ends. A failed read is reported and gives an empty result.
  std::vector<uint8_t> ReadAll(size_t n, int64_t off = 0) {
    std::vector<uint8_t> out(n);
    lockState ls = makeFboLockState();
    base::Result<int64_t> got = f.fbo->Read(kCtx, &ls, f.kmd, *node, out, off);
    if (!got.ok()) ADD_FAILURE() << got.error().Message();
    out.resize(got.ok() ? static_cast<size_t>(*got) : 0);
    return out;
  }
  // Taken from the cached directory entry and not from the blocks, so it checks that a change
  // updated the entry too.
  uint64_t Size() {
    lockState ls = makeFboLockState();
    return f.fbo->GetDirtyEntry(kCtx, &ls, f.kmd, file)->Size;
  }
  // Keeps the calls that reserve, count or return room, in order, and leaves out the rest of the
  // cache's traffic.
  std::vector<std::string> PermissionCalls() {
    std::vector<std::string> out;
    for (const std::string& c : f.dirty->calls.Calls()) {
      if (c.starts_with("RequestPermissionToDirty") || c.starts_with("UpdateUnsyncedBytes")) out.push_back(c);
    }
    return out;
  }

  // The order of these members matters: f is built from cfg, and file from both f and filePtr.
  std::shared_ptr<ConfigLocal> cfg;
  testing::FboFixture f;
  const BlockPointer filePtr = TestPtr();
  const path file;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<Node> node;
  lockState lState = makeFboLockState();
};

TEST(FileIOTest, WritesAreReadBackAndTracked) {
  FileSetup s;
  const std::vector<uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
  // Covers the last two bytes of the file and adds three, so overwriting and extending are tested
  // in one write.
  ASSERT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, hello, 998));
  std::vector<uint8_t> want(1003, 7);
  std::copy(hello.begin(), hello.end(), want.begin() + 998);
  EXPECT_EQ(s.ReadAll(2000), want);
  EXPECT_EQ(s.Size(), 1003u);
  EXPECT_EQ(s.observer->ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{998, 5}}));
  EXPECT_TRUE(s.f.fbo->IsDirty(&s.lState, s.file));
  EXPECT_EQ(s.f.fbo->GetDirtyFileBlockRefs(&s.lState), std::vector<BlockRef>{s.filePtr.Ref()});
  EXPECT_EQ(s.f.fbo->GetState(&s.lState), dirtyState);
  // The room asked for, the bytes the write really dirtied, the room given back.
  const std::string tlf = s.f.folder.Tlf.String();
  // The count is 1003 and not 5 because the whole block becomes dirty: its 1000 old bytes and the
  // 3 added.
  EXPECT_EQ(s.PermissionCalls(),
            (std::vector<std::string>{"RequestPermissionToDirty(5)", "UpdateUnsyncedBytes(" + tlf + " 1003 false)",
                                      "UpdateUnsyncedBytes(" + tlf + " -5 false)"}));
  EXPECT_FALSE(s.f.fbo->doDeferWriteForTest());

  // Clearing the file's records is enough to make the folder clean again, which shows that no
  // other record was left behind.
  ASSERT_FALSE(s.f.fbo->ClearCacheInfo(&s.lState, s.file));
  EXPECT_TRUE(s.f.fbo->GetDirtyFileBlockRefs(&s.lState).empty());
  EXPECT_EQ(s.f.fbo->GetState(&s.lState), cleanState);
}

// Minimal mode has no dirty cache: the stored file reads as it is, and
// every change is refused by name.
TEST(FileIOTest, WithoutADirtyCacheReadsWorkAndChangesAreRefused) {
  FileSetup s;
  // Taken away after the fixture is built, so the same object must cope with a cache that is no
  // longer there.
  s.cfg->SetDirtyBlockCache(nullptr);
  EXPECT_EQ(s.ReadAll(2000), std::vector<uint8_t>(1000, 7));
  EXPECT_FALSE(s.f.fbo->IsDirty(&s.lState, s.file));
  const std::vector<uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
  const struct {
    const char* name;
    std::function<base::Error()> change;
  } cases[] = {
      {"write", [&] { return s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, hello, 10); }},
      {"truncate", [&] { return s.f.fbo->Truncate(kCtx, &s.lState, s.f.kmd, s.node, 10); }},
  };
  for (const auto& c : cases) {
    base::Error err = c.change();
    EXPECT_TRUE(base::isType<MissingPartError>(err)) << c.name << ": " << err.Message();
  }
  EXPECT_EQ(s.ReadAll(2000), std::vector<uint8_t>(1000, 7));
  EXPECT_FALSE(s.f.fbo->IsDirty(&s.lState, s.file));
}

TEST(FileIOTest, EmptyWriteRecordsATruncateToZero) {
  FileSetup s(true, 0);
  // A write of no bytes to an empty file still succeeds and is still told to observers, as the
  // range {0, 0}.
  ASSERT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, {}, 0));
  EXPECT_EQ(s.observer->ranges, (std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}}));
}

// One case for each way a truncate can go: a short extension written as zeros, a long one made as
// a hole, no change, and a shrink. The ranges tell them apart: the zero fill shows as a write of
// 99000 bytes at 1000, while the hole and the shrink show as a truncate with length 0.
TEST(FileIOTest, TruncatesOfAThousandByteFile) {
  const struct {
    uint64_t size;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  } cases[] = {
      {100000, {{1000, 99000}}},
      {1000000, {{1000000, 0}}},
      {1000, {}},
      {100, {{100, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    FileSetup s;
    ASSERT_FALSE(s.f.fbo->Truncate(kCtx, &s.lState, s.f.kmd, s.node, c.size));
    EXPECT_EQ(s.observer->ranges, c.ranges);
    EXPECT_EQ(s.Size(), c.size);
    // Sevens up to the shorter of the old and new sizes, then zeros: 100 sevens for the shrink,
    // 1000 sevens and 99000 zeros for the first case.
    std::vector<uint8_t> want(std::min<uint64_t>(c.size, 1000), 7);
    want.resize(c.size, 0);
    EXPECT_EQ(s.ReadAll(c.size + 10), want);
    // The room asked for is the new size, whichever way the truncate goes.
    EXPECT_EQ(s.PermissionCalls().front(), base::Format("RequestPermissionToDirty(%d)", c.size));
  }
}

TEST(FileIOTest, AnExtendingTruncateUnreferencesThePutBlockItDirties) {
  FileSetup s;
  // The file becomes two put leaves under a put indirect block under the
  // top; the new leaf goes under that middle block, which so is dirtied.
  IndirectFilePtr left, right, mid;
  static_cast<BlockPointer&>(left) = TestPtr();
  left.EncodedSize = 50;
  static_cast<BlockPointer&>(right) = TestPtr();
  right.EncodedSize = 60;
  right.Off = 500;
  left.DirectType = right.DirectType = BlockDirectType::Direct;
  static_cast<BlockPointer&>(mid) = TestPtr();
  mid.EncodedSize = 70;
  mid.DirectType = BlockDirectType::Indirect;
  auto middle = std::make_shared<FileBlock>();
  middle->IsInd = true;
  middle->IPtrs = {left, right};
  auto top = std::make_shared<FileBlock>();
  top->IsInd = true;
  top->IPtrs = {mid};
  // Replaces the direct block that FileSetup stored under the same pointer. The directory entry
  // still fits, since the two leaves of 500 bytes again make 1000.
  s.f.PutClean(s.filePtr, top);
  s.f.PutClean(mid, middle);
  s.f.PutClean(left, DirectFile(500, 7));
  s.f.PutClean(right, DirectFile(500, 7));

  base::Error err = s.f.fbo->Truncate(kCtx, &s.lState, s.f.kmd, s.node, 1000000);
  ASSERT_FALSE(err) << err.Message();
  std::vector<uint8_t> want(1000, 7);
  want.resize(1000000, 0);
  EXPECT_EQ(s.ReadAll(1000010), want);
  DirEntry de = s.f.fbo->GetDirtyEntry(kCtx, &s.lState, s.f.kmd, s.file).value();
  // getOrCreateSyncInfoLocked needs the lock held, and the record it returns is read under the
  // same hold.
  blockLockHold hold(s.f.fbo->lockForTest(), &s.lState, blockLockHold::exclusive);
  syncInfo* si = s.f.fbo->getOrCreateSyncInfoLocked(&s.lState, de).value();
  // The middle block alone is listed. The leaves aren't changed by adding a hole after them, so
  // their stored blocks stay in use.
  EXPECT_EQ(si->unrefs, std::vector<BlockInfo>{mid});
}

TEST(FileIOTest, AReaderTouchesNoBlock) {
  // Same file and same user, but the keys say that the user is no writer.
  FileSetup s(false);
  base::Error err = s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{1}, 0);
  ASSERT_TRUE(base::isType<WriteAccessError>(err)) << err.Message();
  EXPECT_EQ(err.Message(), "u2 does not have write access to directory /oxbeam/private/u2");
  err = s.f.fbo->Truncate(kCtx, &s.lState, s.f.kmd, s.node, 5);
  EXPECT_TRUE(base::isType<WriteAccessError>(err)) << err.Message();
  // The refusal must come before any block is copied to the dirty cache, or the folder would look
  // changed.
  EXPECT_TRUE(s.f.dirty->blocks.empty());
  EXPECT_TRUE(s.observer->ranges.empty());
  EXPECT_EQ(s.f.fbo->GetState(&s.lState), cleanState);
}

// A removed file stays whole while it is open, across the syncs of its
// folder: a sync drops the file's bookkeeping, as nothing of it is written,
// and moves the directory it left to a new pointer, whose old block may be
// gone.
TEST(FileIOTest, ARemovedFileStaysWholeAcrossSyncs) {
  FileSetup s;
  testing::FakeFolderBlockManager fbm;
  ASSERT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{1, 2}, 0));
  const DirEntry de = *s.f.fbo->GetDirtyEntry(kCtx, &s.lState, s.f.kmd, s.file);
  (void)s.f.fbo->RemoveDirEntryInCache(&s.lState, s.file.parentPath(), "f", de);
  ASSERT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{3}, 2000));
  // Stands for the first sync. It must drop the records of pending changes yet keep the file's
  // bytes and entry usable.
  ASSERT_FALSE(s.f.fbo->ClearRemovedFileCacheInfo(kCtx, &s.lState, s.file, fbm));
  ASSERT_FALSE(s.f.clean->DeleteTransient(s.f.root, s.f.folder.Tlf));
  // With the root block out of the clean cache and its fetch set to fail, any step that still
  // reads the old directory shows up as an error.
  s.f.ops->errors[s.f.root] = base::NewError("the directory's old block is gone");
  auto size = [&]() -> uint64_t {
    base::Result<DirEntry> entry = s.f.fbo->GetDirtyEntryEvenIfDeleted(kCtx, &s.lState, s.f.kmd, *s.node);
    EXPECT_TRUE(entry.ok()) << entry.error().Message();
    return entry.ok() ? entry->Size : 0;
  };

  // One byte at offset 2000 makes 2001; the write after it at 2001 makes 2002.
  EXPECT_EQ(size(), 2001u);
  EXPECT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{4}, 2001));
  EXPECT_EQ(size(), 2002u);
  EXPECT_FALSE(s.f.fbo->Truncate(kCtx, &s.lState, s.f.kmd, s.node, 3));
  ASSERT_FALSE(s.f.fbo->ClearRemovedFileCacheInfo(kCtx, &s.lState, s.file, fbm));
  EXPECT_EQ(size(), 3u);
  // Bytes 1 and 2 come from the first write and 7 from the stored file, so both survived two
  // clearings and the cut to 3.
  EXPECT_EQ(s.ReadAll(10), (std::vector<uint8_t>{1, 2, 7}));
  EXPECT_EQ(s.f.ops->calls.Count("Get(" + s.f.root.String() + ")"), 0u);
}

// A negative start, a range of 2 bytes at the largest offset, and a size one past the signed
// limit. The empty call list shows that they are refused before any room is reserved, so there is
// none to give back.
TEST(FileIOTest, OutOfRangeRequestsAreRefusedBeforeAskingForRoom) {
  FileSetup s;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_TRUE(base::isType<BadOffsetRangeError>(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{1}, -1)));
  EXPECT_TRUE(
      base::isType<BadOffsetRangeError>(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{1, 2}, kMax)));
  EXPECT_TRUE(s.f.fbo->Truncate(kCtx, &s.lState, s.f.kmd, s.node, uint64_t{1} << 63));
  EXPECT_TRUE(s.PermissionCalls().empty());
}

TEST(FileIOTest, AWriteToABlockBeingSyncedIsRecordedOnceForReplay) {
  FileSetup s;
  ASSERT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{1}, 0));
  EXPECT_TRUE(s.f.fbo->deferredForTest().empty());
  {
    // Held just for marking the block. The write that follows takes the same lock, so the hold has
    // to end first.
    blockLockHold hold(s.f.fbo->lockForTest(), &s.lState, blockLockHold::exclusive);
    // Makes the file's top block look as if a sync were writing it out, which is what causes the
    // second write to be deferred.
    ASSERT_FALSE(s.f.fbo->getOrCreateDirtyFileLocked(&s.lState, s.file).setBlockSyncing(s.filePtr));
  }
  ASSERT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{2}, 1));
  // The flag belongs to a single change and must be down again once Write returns.
  EXPECT_FALSE(s.f.fbo->doDeferWriteForTest());
  ASSERT_EQ(s.f.fbo->deferredForTest().size(), 1u);
  const deferredState& ds = s.f.fbo->deferredForTest().at(s.filePtr.Ref());
  // The first write came before the block was marked, so just the second one is recorded.
  EXPECT_EQ(ds.writes.size(), 1u);
  EXPECT_FALSE(ds.dirtyDeletes.empty());
  // Visible at once.
  EXPECT_EQ(s.ReadAll(2), (std::vector<uint8_t>{1, 2}));
}

TEST(FileIOTest, ForcedSyncIsOfferedOnlyToAWaitingFlusher) {
  FileSetup s;
  s.f.dirty->calls.Reply("ShouldForceSync", true);
  ASSERT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{1}, 0));
  // Nobody is receiving yet, so the offer is dropped without a log line and the write doesn't
  // hang.
  EXPECT_EQ(s.f.LinesWith("Forcing a sync due to full buffer"), 0);
  std::thread flusher([&] { EXPECT_FALSE(s.f.forceSync->Receive(kCtx)); });
  // The thread may not have reached Receive when the first write runs, so the write is repeated
  // until an offer is taken. One Receive takes one offer, hence exactly one line.
  ASSERT_TRUE(testing::Eventually([&] {
    EXPECT_FALSE(s.f.fbo->Write(kCtx, &s.lState, s.f.kmd, s.node, std::vector<uint8_t>{1}, 0));
    return s.f.LinesWith("Forcing a sync due to full buffer") == 1;
  }));
  // Joined after the offer was taken, so Receive has something to return with.
  flusher.join();
}

}  // namespace
}  // namespace libtarn
