#include "libtarn/blocks/block_puts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/task_group.h"
#include "libtarn/blocks/block_getter.h"
#include "libtarn/blocks/block_ops_standard.h"
#include "libtarn/blocks/testing/block_ops_fixture.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "tarnblock/bserver_errors.h"
#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"

namespace libtarn {
namespace {

using testing::DirectFile;
using testing::TestPtr;

class BlockPutsTest : public ::testing::Test {
 protected:
  // A readied direct file block at a fresh first-reference pointer.
  blockState Readied(std::shared_ptr<const Block> block) {
    blockState s;
    s.block = block;
    ReadiedBlock r = *ops_.Ready(base::Context::Background(), kmd_, *block);
    s.blockPtr = TestPtr();
    s.blockPtr.ID = r.id;
    s.readyBlockData = r.readyBlockData;
    return s;
  }
  base::Result<std::vector<BlockPointer>> Puts(const blockPutState& bps) {
    traceLogger log(logger::NewNull());
    return doBlockPuts(base::Context::Background(), *config_.server, *config_.cache, reporter_, log, log, tlf_, "t",
                       bps);
  }

  testing::TestBlockConfig config_;
  BlockOpsStandard ops_{config_, 2, 1};
  testing::FakeKeyMetadata kmd_;
  tlf::ID tlf_ = kmd_.TlfID();
  testing::FakeReporter reporter_;
};

TEST_F(BlockPutsTest, ZeroNoncePutsBytesOtherNoncesAddReferences) {
  blockState s = Readied(DirectFile(10));
  ASSERT_TRUE(putBlockToServer(base::Context::Background(), *config_.server, tlf_, s.blockPtr, s.readyBlockData).ok());
  BlockPointer again = s.blockPtr;
  again.Context.RefNonce = *tarnblock::MakeRefNonce();
  ASSERT_TRUE(putBlockToServer(base::Context::Background(), *config_.server, tlf_, again, s.readyBlockData).ok());
  EXPECT_EQ(config_.server->calls.Count("Put"), 1u);
  EXPECT_EQ(config_.server->calls.Count("AddBlockReference"), 1u);
}

// A server that tells a put of bytes this process hashed from a plain one.
class HashedPutServer : public testing::FakeBlockServer {
 public:
  base::Error PutHashed(const base::Context&, const tlf::ID&, const tarnblock::HashedBytes& block,
                        const tarnblock::Context&, const tarncrypto::BlockCryptKeyServerHalf&) override {
    hashedIDs.push_back(block.id());
    hashedBytes.push_back(block.bytes());
    return calls.Record("PutHashed");
  }
  std::vector<tarnblock::ID> hashedIDs;
  std::vector<base::Bytes> hashedBytes;
};

// A readied block goes as hashed only under the ID its own bytes hash to; the
// same bytes under any other pointer go as a plain put, which the server
// checks.
TEST_F(BlockPutsTest, OnlyTheBlockThatWasHashedGoesAsHashed) {
  const blockState s = Readied(DirectFile(10, 4));
  const blockState other = Readied(DirectFile(10, 5));
  struct Case {
    const char* name;
    tarnblock::ID ptrID;
    bool hashed;
  };
  const Case cases[] = {
      {"its own ID", s.blockPtr.ID, true},
      {"another block's ID", other.blockPtr.ID, false},
      {"no ID", tarnblock::ID(), false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    HashedPutServer server;
    BlockPointer ptr = s.blockPtr;
    ptr.ID = tc.ptrID;
    ASSERT_TRUE(putBlockToServer(base::Context::Background(), server, tlf_, ptr, s.readyBlockData).ok());
    EXPECT_EQ(server.calls.Count("PutHashed"), tc.hashed ? 1u : 0u);
    EXPECT_EQ(server.calls.Count("Put"), tc.hashed ? 0u : 1u);
    if (!tc.hashed) continue;
    ASSERT_EQ(server.hashedIDs.size(), 1u);
    EXPECT_EQ(server.hashedIDs[0], ptr.ID);
    EXPECT_EQ(server.hashedBytes[0], s.readyBlockData.buf.bytes());
    EXPECT_TRUE(tarnblock::VerifyID(server.hashedBytes[0], ptr.ID).ok());
  }
}

TEST_F(BlockPutsTest, QuotaAndDiskLimitAnswers) {
  blockState s = Readied(DirectFile(10));
  auto put = [&] {
    return PutBlockCheckLimitErrs(base::Context::Background(), *config_.server, reporter_, tlf_, s.blockPtr,
                                  s.readyBlockData, "alice");
  };
  config_.server->calls.FailWith("Put", base::Wrap(tarnblock::BServerErrorOverQuota("over", 150, 100, false)));
  EXPECT_TRUE(put().ok());
  std::vector<ReportedError> reported = reporter_.AllKnownErrors();
  ASSERT_EQ(reported.size(), 1u);
  const auto* warning = base::errorAs<OverQuotaWarning>(reported[0].Error);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->UsageBytes, 150);
  EXPECT_EQ(warning->LimitBytes, 100);

  config_.server->calls.FailWith("Put", tarnblock::BServerErrorOverQuota("over", 150, 100, true));
  EXPECT_TRUE(base::isType<tarnblock::BServerErrorOverQuota>(put()));
  EXPECT_EQ(reporter_.AllKnownErrors().size(), 1u);

  // The journal's own error, as its server hands it on: reported once, then
  // quiet for every later layer.
  ErrDiskLimitTimeout disk;
  disk.markReportable();
  base::Error timeout = base::Wrap(base::Error(std::move(disk)));
  config_.server->calls.FailWith("Put", timeout);
  EXPECT_EQ(put(), timeout);
  EXPECT_FALSE(base::errorAs<ErrDiskLimitTimeout>(timeout)->reportable());
  EXPECT_EQ(put(), timeout);
  EXPECT_EQ(reporter_.AllKnownErrors().size(), 2u);
}

// As wide as the waiting pool's threads and the caller allow.
TEST_F(BlockPutsTest, BatchesRunUpToTheirWidth) {
  const int width = std::min(kMaxParallelBlockPuts, base::TaskGroup::PoolThreads(base::TaskGroup::Kind::kWait) + 1);
  for (int n : {250, 3}) {
    SCOPED_TRACE(n);
    config_.server = std::make_shared<testing::StoringBlockServer>();
    config_.server->holdUntil = std::min(n, width);
    blockPutState bps;
    for (int i = 0; i < n; ++i) bps.blockStates.push_back(Readied(DirectFile(4, static_cast<uint8_t>(i))));
    base::Result<std::vector<BlockPointer>> r = Puts(bps);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(config_.server->peak, std::min(n, width));
    EXPECT_EQ(config_.server->calls.Count("Put"), static_cast<size_t>(n));
  }
}

// The caller would only wait for the puts: a one-block sync's put, and its
// callback, run on the caller's own thread.
TEST_F(BlockPutsTest, AOneBlockSyncPutsOnTheCallersThread) {
  blockPutState bps;
  bps.blockStates.push_back(Readied(DirectFile(3)));
  long putter = 0;
  bps.blockStates[0].syncedCb = [&] {
    putter = static_cast<long>(::gettid());
    return base::Error();
  };
  ASSERT_TRUE(Puts(bps).ok());
  EXPECT_EQ(putter, static_cast<long>(::gettid()));
}

TEST_F(BlockPutsTest, ArchivedReferenceReturnsEveryPointerOfTheBlockAndClearsTheCache) {
  auto shared = DirectFile(16, 9);
  (void)shared->GetHash();  // readied by this client
  blockState first = Readied(shared);
  blockPutState bps;
  for (int i = 0; i < 3; ++i) {
    blockState ref = first;
    ref.blockPtr.Context.RefNonce = *tarnblock::MakeRefNonce();
    bps.blockStates.push_back(ref);
  }
  bps.blockStates.push_back(Readied(DirectFile(16, 1)));
  ASSERT_TRUE(config_.cache->Put(first.blockPtr, tlf_, shared, BlockCacheLifetime::Transient).ok());
  ASSERT_FALSE(config_.cache->CheckForKnownPtr(tlf_, *shared)->IsZero());
  config_.server->calls.FailWith("AddBlockReference", tarnblock::BServerErrorBlockArchived());

  base::Result<std::vector<BlockPointer>> r = Puts(bps);
  EXPECT_TRUE(base::isType<tarnblock::BServerErrorBlockArchived>(r.error()));
  ASSERT_EQ(r->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*r)[i], bps.blockStates[i].blockPtr);
  EXPECT_TRUE(config_.cache->CheckForKnownPtr(tlf_, *shared)->IsZero());
  EXPECT_FALSE(config_.cache->Get(first.blockPtr).ok());
}

TEST_F(BlockPutsTest, FailingSyncedCallbackAndEmptyBatch) {
  blockPutState bps;
  bps.blockStates.push_back(Readied(DirectFile(3)));
  bps.blockStates[0].syncedCb = [] { return base::NewError("sync callback failed"); };
  EXPECT_EQ(Puts(bps).error().Message(), "sync callback failed");

  base::Result<std::vector<BlockPointer>> empty = Puts(blockPutState());
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(BlockPutsTest, AssemblyChecksTheIdBeforeAnyKeyLookup) {
  blockState s = Readied(DirectFile(32, 5));
  base::Bytes tampered = s.readyBlockData.buf.bytes();
  tampered[tampered.size() - 1] ^= 1;
  FileBlock target;
  base::Error err = assembleBlock(base::Context::Background(), *config_.keys, *config_.codec, *config_.crypto, kmd_,
                                  s.blockPtr, target, tampered, s.readyBlockData.serverHalf);
  EXPECT_TRUE(err);
  EXPECT_EQ(config_.keys->calls.Count("GetTLFCryptKeyForBlockDecryption"), 0u);
  EXPECT_EQ(target.GetEncodedSize(), 0u);

  ASSERT_TRUE(assembleBlock(base::Context::Background(), *config_.keys, *config_.codec, *config_.crypto, kmd_,
                            s.blockPtr, target, s.readyBlockData.buf.bytes(), s.readyBlockData.serverHalf)
                  .ok());
  EXPECT_EQ(target.Contents, std::vector<uint8_t>(32, 5));
  EXPECT_EQ(target.GetEncodedSize(), s.readyBlockData.buf.size());
  EXPECT_EQ(config_.keys->calls.Count("GetTLFCryptKeyForBlockDecryption"), 1u);
}

}  // namespace
}  // namespace libtarn
