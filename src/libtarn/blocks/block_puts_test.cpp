/*
 * Covers the way from a readied block to the block server: the choice between a hashed put, a
 * plain put and an added reference, the handling of quota and disk-limit answers, and whole
 * batches through doBlockPuts. The fixture readies real blocks, so their IDs match their bytes,
 * and Puts or PutsTo sends a state to the fixture's server or to a scripted one. Small server
 * classes record what arrives and answer per block, and the sync callbacks count which puts were
 * completed. The last test takes readied bytes back through assembleBlock.
 */
#include "libtarn/blocks/block_puts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/task_group.h"
#include "libtarn/blocks/block_getter.h"
#include "libtarn/blocks/block_ops_standard.h"
#include "libtarn/blocks/testing/block_ops_fixture.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/testing/call_recorder.h"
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
    // With the ID that the bytes hash to and a zero nonce, the block meets both conditions of a
    // hashed put. Tests change one of the two to force another route.
    s.blockPtr.ID = r.id;
    s.readyBlockData = r.readyBlockData;
    return s;
  }
  base::Result<std::vector<BlockPointer>> Puts(const blockPutState& bps) { return PutsTo(*config_.server, bps); }
  base::Result<std::vector<BlockPointer>> PutsTo(BlockServer& server, const blockPutState& bps) {
    traceLogger log(logger::NewNull());
    return doBlockPuts(base::Context::Background(), server, *config_.cache, reporter_, log, log, tlf_, "t", bps);
  }
  // How many times each block's synced callback ran.
  std::shared_ptr<std::vector<int>> CountSyncs(blockPutState& bps) {
    // Sized to the states present now, so call it after the last one is added; later entries would
    // get no counter. It also replaces callbacks set before. Each callback holds the shared vector
    // and writes its own slot, so puts running on several threads need no lock here.
    auto synced = std::make_shared<std::vector<int>>(bps.blockStates.size());
    for (size_t i = 0; i < synced->size(); ++i) {
      bps.blockStates[i].syncedCb = [synced, i] {
        ++(*synced)[i];
        return base::Error();
      };
    }
    return synced;
  }

  testing::TestBlockConfig config_;
  // Never started, because the tests use it for Ready alone.
  BlockOpsStandard ops_{config_, 2, 1};
  testing::FakeKeyMetadata kmd_;
  tlf::ID tlf_ = kmd_.TlfID();
  testing::FakeReporter reporter_;
};

TEST_F(BlockPutsTest, ZeroNoncePutsBytesOtherNoncesAddReferences) {
  blockState s = Readied(DirectFile(10));
  ASSERT_TRUE(putBlockToServer(base::Context::Background(), *config_.server, tlf_, s.blockPtr, s.readyBlockData).ok());
  BlockPointer again = s.blockPtr;
  // The ID stays the same and only the nonce changes, which is enough to turn the put into an
  // added reference; the bytes are then not sent.
  again.Context.RefNonce = *tarnblock::MakeRefNonce();
  ASSERT_TRUE(putBlockToServer(base::Context::Background(), *config_.server, tlf_, again, s.readyBlockData).ok());
  // The block went out through PutHashed, which this server counts as a Put.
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
    // Recorded under its own name and not passed on to Put, so the two routes can be counted
    // apart.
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
    // The nonce stays zero in each case, so the ID alone decides: on a mismatch the put falls to
    // the plain route instead of becoming a reference.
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
  // Wrapped on purpose: the limit check looks at the root cause, so a wrapped quota error must be
  // recognised too. Usage 150 over a limit of 100, unthrottled, counts as success with one
  // warning.
  config_.server->calls.FailWith("Put", base::Wrap(tarnblock::BServerErrorOverQuota("over", 150, 100, false)));
  EXPECT_TRUE(put().ok());
  std::vector<ReportedError> reported = reporter_.AllKnownErrors();
  ASSERT_EQ(reported.size(), 1u);
  const auto* warning = base::errorAs<OverQuotaWarning>(reported[0].Error);
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->UsageBytes, 150);
  EXPECT_EQ(warning->LimitBytes, 100);

  // Throttled, the same numbers are a real failure: the error comes back and no further warning is
  // reported.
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
  // Reporting clears the flag on the error object itself, which this test still holds, so the next
  // put with the same error stays quiet.
  EXPECT_FALSE(base::errorAs<ErrDiskLimitTimeout>(timeout)->reportable());
  EXPECT_EQ(put(), timeout);
  // One quota warning from the first put and one disk-limit report; the throttled answer and the
  // repeated timeout added none.
  EXPECT_EQ(reporter_.AllKnownErrors().size(), 2u);
}

// As wide as the waiting pool's threads and the caller allow.
TEST_F(BlockPutsTest, BatchesRunUpToTheirWidth) {
  // The added one is the caller, which runs a worker itself while it waits. With 15 pool threads
  // the width would be min(100, 16) = 16, so 250 blocks peak at 16 and 3 blocks at 3.
  const int width = std::min(kMaxParallelBlockPuts, base::TaskGroup::PoolThreads(base::TaskGroup::Kind::kWait) + 1);
  for (int n : {250, 3}) {
    SCOPED_TRACE(n);
    // A new server for each size, so that the peak and the put count start afresh.
    config_.server = std::make_shared<testing::StoringBlockServer>();
    config_.server->holdUntil = std::min(n, width);
    blockPutState bps;
    // The largest fill value is 249, which still fits a byte, so no two blocks of the batch have
    // the same contents.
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
  // The callback runs before Puts returns, so it can capture the local by reference. One block
  // means one worker, the one that runs inside the group's Wait, hence on this thread.
  bps.blockStates[0].syncedCb = [&] {
    putter = static_cast<long>(::gettid());
    return base::Error();
  };
  ASSERT_TRUE(Puts(bps).ok());
  EXPECT_EQ(putter, static_cast<long>(::gettid()));
}

// A server that takes a sync's first references to hashed bytes as one
// batch, with a scripted answer per block.
class BatchingServer : public testing::FakeBlockServer {
 public:
  // Answers must match the puts in number and order: doBlockPuts pairs them by index and aborts on
  // a wrong count. A block with no scripted answer succeeds.
  std::optional<std::vector<base::Error>> PutHashedBatch(const base::Context&, const tlf::ID&,
                                                         std::span<const HashedBlockPut> puts) override {
    std::vector<base::Error> answers;
    batches.emplace_back();
    for (const HashedBlockPut& put : puts) {
      batches.back().push_back(put.block->id());
      auto it = answersByID.find(put.block->id());
      answers.push_back(it == answersByID.end() ? base::Error() : it->second);
    }
    return answers;
  }
  std::map<tarnblock::ID, base::Error> answersByID;
  std::vector<std::vector<tarnblock::ID>> batches;
};

// The hashed first references go as one batch where the server takes one,
// the rest one by one; a server without batches gets every put as before.
TEST_F(BlockPutsTest, HashedFirstReferencesGoAsOneBatch) {
  for (bool batching : {true, false}) {
    SCOPED_TRACE(batching ? "a batching server" : "a server without batches");
    auto server = batching ? std::make_shared<BatchingServer>() : nullptr;
    auto plain = std::make_shared<testing::FakeBlockServer>();
    BlockServer& bserv = batching ? static_cast<BlockServer&>(*server) : *plain;
    testing::CallRecorder& calls = batching ? server->calls : plain->calls;
    blockPutState bps;
    for (uint8_t i = 0; i < 3; ++i) bps.blockStates.push_back(Readied(DirectFile(8, i)));
    // Shares block 0's bytes and ID but carries a new nonce, so it is no first reference and stays
    // out of the batch.
    blockState ref = bps.blockStates[0];
    ref.blockPtr.Context.RefNonce = *tarnblock::MakeRefNonce();
    bps.blockStates.push_back(ref);
    blockState misnamed = Readied(DirectFile(8, 9));
    // Its bytes hash to one ID and its pointer names another, so even with a zero nonce it goes as
    // a plain put.
    misnamed.blockPtr.ID = bps.blockStates[1].blockPtr.ID;
    bps.blockStates.push_back(misnamed);
    std::shared_ptr<std::vector<int>> synced = CountSyncs(bps);
    base::Result<std::vector<BlockPointer>> r = PutsTo(bserv, bps);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    // Every state's callback runs exactly once, whether its put was batched, plain or an added
    // reference.
    EXPECT_EQ(*synced, std::vector<int>(5, 1));
    EXPECT_EQ(calls.Count("AddBlockReference"), 1u);
    if (!batching) {
      // Three hashed blocks and the misnamed one; the fifth state is the added reference, counted
      // separately.
      EXPECT_EQ(calls.Count("Put"), 4u);
      continue;
    }
    EXPECT_EQ(calls.Count("Put"), 1u) << "only the misnamed bytes go alone";
    ASSERT_EQ(server->batches.size(), 1u);
    EXPECT_EQ(server->batches[0],
              (std::vector<tarnblock::ID>{bps.blockStates[0].blockPtr.ID, bps.blockStates[1].blockPtr.ID,
                                          bps.blockStates[2].blockPtr.ID}));
  }
}

// Each answer of a batch is its put's own, as if that put had gone alone: a
// failure fails the sync and stops the puts still to go, an unthrottled
// over-quota answer is a warning, a refused block is listed for removal.
TEST_F(BlockPutsTest, EachAnswerOfABatchIsItsPutsOwn) {
  struct Case {
    const char* name;
    // What the server answers for the second of three batched blocks. The other two succeed, so
    // the test sees that answers on both sides of it are still handled.
    base::Error answer;
    bool synced;
    bool removed;
  };
  const Case cases[] = {
      {"a failure", base::NewError("no room"), false, false},
      {"over quota, unthrottled", tarnblock::BServerErrorOverQuota("over", 150, 100, false), true, false},
      {"archived", tarnblock::BServerErrorBlockArchived(), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchingServer server;
    blockPutState bps;
    for (uint8_t i = 0; i < 3; ++i) bps.blockStates.push_back(Readied(DirectFile(8, 20 + i)));
    // Not a first reference, so it is left for the one-by-one puts, which start only if the batch
    // brought no failure.
    blockState ref = Readied(DirectFile(8, 30));
    ref.blockPtr.Context.RefNonce = *tarnblock::MakeRefNonce();
    bps.blockStates.push_back(ref);
    std::shared_ptr<std::vector<int>> synced = CountSyncs(bps);
    server.answersByID[bps.blockStates[1].blockPtr.ID] = c.answer;
    base::Result<std::vector<BlockPointer>> r = PutsTo(server, bps);
    EXPECT_EQ(r.ok(), c.synced) << r.error().Message();
    if (!c.synced) {
      EXPECT_EQ(r.error().Message(), c.answer.Message());
    }
    // The batch had already gone out when its answers are read, so blocks 0 and 2 are synced even
    // beside a failure, giving {1, 0, 1, 0}. With the quota warning all four run.
    EXPECT_EQ(*synced, (std::vector<int>{1, c.synced ? 1 : 0, 1, c.synced ? 1 : 0}));
    EXPECT_EQ(server.calls.Count("AddBlockReference"), c.synced ? 1u : 0u) << "a put went after the failure";
    // An archived block cannot be referenced again, so its pointer is listed; an ordinary failure
    // lists nothing.
    EXPECT_EQ(*r, c.removed ? std::vector<BlockPointer>{bps.blockStates[1].blockPtr} : std::vector<BlockPointer>{});
  }
  // The reporter is shared by the three cases, so this total shows that the quota case alone
  // reported.
  ASSERT_EQ(reporter_.AllKnownErrors().size(), 1u);
  EXPECT_NE(base::errorAs<OverQuotaWarning>(reporter_.AllKnownErrors()[0].Error), nullptr);
}

TEST_F(BlockPutsTest, ArchivedReferenceReturnsEveryPointerOfTheBlockAndClearsTheCache) {
  auto shared = DirectFile(16, 9);
  (void)shared->GetHash();  // readied by this client
  blockState first = Readied(shared);
  blockPutState bps;
  for (int i = 0; i < 3; ++i) {
    // Three pointers to one block object, each with its own nonce.
    blockState ref = first;
    ref.blockPtr.Context.RefNonce = *tarnblock::MakeRefNonce();
    bps.blockStates.push_back(ref);
  }
  // An unrelated block in the same state; its pointer must not appear among the refused ones.
  bps.blockStates.push_back(Readied(DirectFile(16, 1)));
  ASSERT_TRUE(config_.cache->Put(first.blockPtr, tlf_, shared, BlockCacheLifetime::Transient).ok());
  // Confirms that caching the block also made its pointer known, without which the check after the
  // puts would prove nothing.
  ASSERT_FALSE(config_.cache->CheckForKnownPtr(tlf_, *shared)->IsZero());
  config_.server->calls.FailWith("AddBlockReference", tarnblock::BServerErrorBlockArchived());

  base::Result<std::vector<BlockPointer>> r = Puts(bps);
  EXPECT_TRUE(base::isType<tarnblock::BServerErrorBlockArchived>(r.error()));
  // All three are listed even if the first failure stopped some from being sent: the list comes
  // from comparing block objects across the whole state, in its order.
  ASSERT_EQ(r->size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ((*r)[i], bps.blockStates[i].blockPtr);
  EXPECT_TRUE(config_.cache->CheckForKnownPtr(tlf_, *shared)->IsZero());
  // The block was cached under a pointer that is not in the state itself; removal through another
  // reference with the same ID must still reach it.
  EXPECT_FALSE(config_.cache->Get(first.blockPtr).ok());
}

TEST_F(BlockPutsTest, FailingSyncedCallbackAndEmptyBatch) {
  blockPutState bps;
  bps.blockStates.push_back(Readied(DirectFile(3)));
  // The put itself succeeds here; the callback's error alone must fail the batch.
  bps.blockStates[0].syncedCb = [] { return base::NewError("sync callback failed"); };
  EXPECT_EQ(Puts(bps).error().Message(), "sync callback failed");

  base::Result<std::vector<BlockPointer>> empty = Puts(blockPutState());
  EXPECT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST_F(BlockPutsTest, AssemblyChecksTheIdBeforeAnyKeyLookup) {
  blockState s = Readied(DirectFile(32, 5));
  base::Bytes tampered = s.readyBlockData.buf.bytes();
  // Flipping one bit of the last byte leaves the length unchanged but no longer matches the ID.
  tampered[tampered.size() - 1] ^= 1;
  FileBlock target;
  base::Error err = assembleBlock(base::Context::Background(), *config_.keys, *config_.codec, *config_.crypto, kmd_,
                                  s.blockPtr, target, tampered, s.readyBlockData.serverHalf);
  EXPECT_TRUE(err);
  // The mismatch must be found before a key is fetched, and the target must stay untouched, so it
  // can be used again below.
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
