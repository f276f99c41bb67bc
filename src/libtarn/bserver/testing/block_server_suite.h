// The conformance suite every block server passes, the local ones and the
// remote client, parametrised over a factory. A server's test file
// instantiates it:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, BlockServerSuite,
//                            ::testing::Values(BlockServerFactory{"BlockServerMemory", MakeMemory}));
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "libtarn/bserver/block_server.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/storage/testing/fixtures.h"
#include "tarnblock/bserver_errors.h"
#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"

namespace libtarn::testing {

// Describes one server to the suite: how to make it and where its behaviour departs from the
// defaults. The flags only choose which checks run and what they expect; they configure nothing in
// the server, so a flag that does not match the server shows up as a failing test.
struct BlockServerFactory {
  // The server's name, as its shut-down error gives it.
  std::string name;
  // Called once per test. It must return a server without blocks from earlier tests, because the
  // tests reuse the same folder and block IDs.
  std::function<std::shared_ptr<blockServerLocal>()> make;
  // A regular put tests its nonce before the other rules.
  bool nonceFirst = false;
  // An archive checks every reference before it archives any.
  bool archivesAllOrNothing = false;
  // Errors arrive as the server made them (and not in their wire form, where
  // a plain error's text is followed by its status code).
  bool errorsAsTheServerMadeThem = true;
  // A put or a read carries its whole reference (and not only the block's
  // creator and type, as on the wire).
  bool callsCarryTheirReference = true;
  // A shut-down server still answers quota queries.
  bool answersQuotaWhenShutDown = true;
  // The server may hold blocks not yet flushed, so IsUnflushed asks it (a
  // remote server holds none and answers false at any time).
  bool holdsUnflushedBlocks = true;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in failure output; without
// it the struct would be printed as raw bytes.
inline void PrintTo(const BlockServerFactory& f, std::ostream* os) { *os << f.name; }

// Gives each test its own server, one folder and a context that is never cancelled. Tests reach
// the server only through blockServerLocal, so the same bodies run for each implementation.
class BlockServerSuite : public ::testing::TestWithParam<BlockServerFactory> {
 protected:
  void SetUp() override { server_ = GetParam().make(); }
  // Runs also after a test that shut the server down itself, so Shutdown must bear being called
  // again.
  void TearDown() override { server_->Shutdown(ctx_); }

  // The server's text for a failure, followed over the wire by its status code.
  void ExpectMessage(const base::Error& err, const std::string& want, const std::string& what = "") {
    if (GetParam().errorsAsTheServerMadeThem) {
      EXPECT_EQ(err.Message(), want) << what;
    } else {
      // With start position 0, rfind can match only at the beginning, so this is a prefix test
      // that tolerates the status code after the text.
      EXPECT_EQ(err.Message().rfind(want, 0), 0u) << what << ": " << err.Message() << " does not start with " << want;
    }
  }
  base::Error Put(const TestBlock& b, const tarnblock::Context& ref, uint8_t half = 1) {
    return server_->Put(ctx_, folder_, b.id, ref, b.buf, Half(half));
  }
  // Counts live and archived references alike. A block that is not stored gives 0, so 0 cannot
  // tell a forgotten block from one never put.
  int RefCount(const TestBlock& b) {
    auto refs = server_->getAllRefsForTest(ctx_, folder_);
    EXPECT_TRUE(refs.ok());
    auto it = refs->find(b.id);
    return it == refs->end() ? 0 : static_cast<int>(it->second.size());
  }

  const base::Context ctx_ = base::Context::Background();
  const tlf::ID folder_ = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  std::shared_ptr<blockServerLocal> server_;
};

// Each row breaks the rule it names and also rules checked later, so the message that comes back
// proves the order. All rows pass bytes that do not belong to b.id, which makes the ID check the
// last one.
TEST_P(BlockServerSuite, PutRulesInOrder) {
  const TestBlock b = MakeTestBlock(1);
  const TestBlock other = MakeTestBlock(2);
  struct Case {
    const char* name;
    tarnblock::Context ref;
    const TestBlock* claimed;
    std::string want;
  };
  tarnblock::Context writer = Ref(1, 0);
  writer.Writer = User(2);
  // Breaks three reference rules at once: no creator, a writer that differs from it, and nonce 7.
  // The message shows which one the server tests first, the nonce if nonceFirst is set and the
  // empty UID otherwise.
  tarnblock::Context noCreator = Ref(1, 7);
  noCreator.Creator = {};
  noCreator.Writer = User(2);
  const std::string emptyUID = "Can't Put() a block " + b.id.String() + " with an empty UID";
  const std::string nonZeroNonce = "can't Put() a block with a non-zero refnonce";
  const bool whole = GetParam().callsCarryTheirReference;
  const Case cases[] = {
      {"empty UID before the rest", noCreator, &other, GetParam().nonceFirst ? nonZeroNonce : emptyUID},
      {"creator is not the writer", writer, &other,
       "Can't Put() a block with creator=" + User(1).String() + " != writer=" + User(2).String()},
      {"non-zero nonce", Ref(1, 7), &other, nonZeroNonce},
  };
  // Without the reference only the creator travels: the writer and nonce rules have nothing to check.
  // A put of bytes this process hashed keeps the reference's rules.
  const tarnblock::HashedBytes hashed = *tarnblock::HashedBytes::Hash(b.buf);
  // Runs all three rows when calls carry the whole reference, and only the first, the empty UID,
  // when they do not.
  for (const Case& c : std::span(cases).first(whole ? std::size(cases) : 1)) {
    base::Error err = server_->Put(ctx_, folder_, b.id, c.ref, c.claimed->buf, Half(1));
    ExpectMessage(err, c.want, c.name);
    // The hashed block has its own correct ID, so only the reference can be at fault here, and the
    // text must equal that of the plain put.
    ExpectMessage(server_->PutHashed(ctx_, folder_, hashed, c.ref, Half(1)), c.want, c.name);
  }
  base::Error wrongID = server_->Put(ctx_, folder_, b.id, Ref(1, 0), other.buf, Half(1));
  EXPECT_TRUE(wrongID) << "an ID that does not verify";
  ExpectMessage(wrongID, tarnblock::VerifyID(other.buf, b.id).Message());
  EXPECT_EQ(RefCount(b), 0) << "nothing stored by a refused put";
}

// The half from the first put wins throughout. Half 1 is stored, a regular put with half 2 is
// refused, and PutAgain with halves 2 and 3 succeeds without changing it. The references end as
// nonces 0 and 9, hence the count of 2.
TEST_P(BlockServerSuite, RePutAndServerHalves) {
  const TestBlock b = MakeTestBlock(1);
  ASSERT_FALSE(Put(b, Ref(1, 0), 1));
  EXPECT_FALSE(Put(b, Ref(1, 0), 1)) << "an identical re-put is harmless";
  ExpectMessage(Put(b, Ref(1, 0), 2),
                "key server half mismatch: expected " + Half(1).String() + ", got " + Half(2).String());
  EXPECT_FALSE(server_->PutAgain(ctx_, folder_, b.id, Ref(1, 0), b.buf, Half(2)));
  EXPECT_FALSE(server_->PutAgain(ctx_, folder_, b.id, Ref(1, 9), b.buf, Half(3))) << "PutAgain takes any nonce";
  auto got = server_->Get(ctx_, folder_, b.id, Ref(1, 0));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->buf, b.buf);
  EXPECT_EQ(got->serverHalf, Half(1)) << "PutAgain keeps the stored half";
  EXPECT_EQ(RefCount(b), 2);
}

// Once the first reference is gone, a block that other references still hold
// keeps its server half: they read with it.
TEST_P(BlockServerSuite, PutsAfterTheFirstReferenceKeepTheHalf) {
  const std::string mismatch = "key server half mismatch: expected " + Half(1).String() + ", got " + Half(2).String();
  struct Case {
    const char* name;
    bool regular;
    tarnblock::Context ref;
    uint8_t half;
    std::string want;  // empty: the put succeeds
  };
  const Case cases[] = {
      {"first reference again, same half", true, Ref(1, 0), 1, ""},
      {"first reference again, other half", true, Ref(1, 0), 2, mismatch},
      {"put again, first reference, other half", false, Ref(1, 0), 2, ""},
      {"put again, new reference, other half", false, Ref(1, 5), 2, ""},
  };
  // Every row starts from the same state: the block is put with nonce 0, nonce 3 is added and
  // nonce 0 removed, which leaves one reference and half 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestBlock b = MakeTestBlock(1);
    ASSERT_FALSE(Put(b, Ref(1, 0), 1));
    ASSERT_FALSE(server_->AddBlockReference(ctx_, folder_, b.id, Ref(1, 3)));
    auto left = server_->RemoveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 0)}}});
    ASSERT_TRUE(left.ok()) << left.error().Message();
    ASSERT_EQ(left->at(b.id), 1);

    base::Error err = c.regular ? Put(b, c.ref, c.half)
                                : server_->PutAgain(ctx_, folder_, b.id, c.ref, b.buf, Half(c.half));
    if (c.want.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ExpectMessage(err, c.want);
    }
    // Without the reference on the wire, a read names no reference to read through.
    std::vector<tarnblock::Context> held;
    // A refused put must add no reference, so only nonce 3 can be read in the mismatch row; in the
    // others the row's own reference reads too.
    if (GetParam().callsCarryTheirReference) held = err ? std::vector{Ref(1, 3)} : std::vector{Ref(1, 3), c.ref};
    for (const tarnblock::Context& ref : held) {
      auto got = server_->Get(ctx_, folder_, b.id, ref);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(got->buf, b.buf);
      EXPECT_EQ(got->serverHalf, Half(1));
    }
    // Removes every reference so that the next row can put the same block afresh. In the mismatch
    // row nonce 0 is not held, and removing it must still succeed.
    ASSERT_TRUE(server_->RemoveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 3), c.ref}}}).ok());
  }
}

TEST_P(BlockServerSuite, GetThroughReferences) {
  const TestBlock b = MakeTestBlock(1);
  ASSERT_FALSE(Put(b, Ref(1, 0)));
  if (GetParam().callsCarryTheirReference) {
    base::Result<StoredBlock> unknown = server_->Get(ctx_, folder_, b.id, Ref(1, 5));
    EXPECT_TRUE(base::isType<tarnblock::BServerErrorBlockNonExistent>(unknown.error())) << unknown.error().Message();
    EXPECT_EQ(StatusCodeOf(unknown.error()), 2704);

    // Same nonce as the stored reference but another block type. The nonce alone finds the
    // reference, and the differing context has to be reported as a mismatch and not as a missing
    // block.
    tarnblock::Context other = Ref(1, 0);
    other.BlockType = oxbeam1::BlockType::MD;
    base::Result<StoredBlock> mismatch = server_->Get(ctx_, folder_, b.id, other);
    EXPECT_EQ(mismatch.error().Message(),
              "Context mismatch: expected " + Ref(1, 0).String() + ", got " + other.String());
  }

  ASSERT_FALSE(server_->ArchiveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 0)}}}));
  EXPECT_TRUE(server_->Get(ctx_, folder_, b.id, Ref(1, 0)).ok()) << "archived references still read";

  base::Result<StoredBlock> never = server_->Get(ctx_, folder_, MakeTestBlock(9).id, Ref(1, 0));
  EXPECT_EQ(StatusCodeOf(never.error()), 2704);
}

TEST_P(BlockServerSuite, AddBlockReference) {
  const TestBlock b = MakeTestBlock(1);
  base::Error unknown = server_->AddBlockReference(ctx_, folder_, b.id, Ref(1, 3));
  EXPECT_EQ(StatusCodeOf(unknown), 2704) << unknown.Message();
  ASSERT_FALSE(Put(b, Ref(1, 0)));
  ASSERT_FALSE(server_->AddBlockReference(ctx_, folder_, b.id, Ref(1, 3)));
  EXPECT_FALSE(server_->AddBlockReference(ctx_, folder_, b.id, Ref(1, 3))) << "the same reference again";
  EXPECT_EQ(RefCount(b), 2);
  // Archives both references, as a single live one would be enough for the server to accept nonce
  // 4.
  ASSERT_FALSE(server_->ArchiveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 0), Ref(1, 3)}}}));
  base::Error archived = server_->AddBlockReference(ctx_, folder_, b.id, Ref(1, 4));
  EXPECT_TRUE(base::isType<tarnblock::BServerErrorBlockArchived>(archived)) << archived.Message();
  EXPECT_EQ(StatusCodeOf(archived), 2705);
  ASSERT_FALSE(Put(b, Ref(1, 0))) << "a re-put makes the first reference live again";
  EXPECT_FALSE(server_->AddBlockReference(ctx_, folder_, b.id, Ref(1, 4)));
}

TEST_P(BlockServerSuite, ArchiveStopsAtUnknownReference) {
  const TestBlock b = MakeTestBlock(1);
  ASSERT_FALSE(Put(b, Ref(1, 0)));
  // Nonce 0 exists and nonce 6 does not. The order matters: a server that works through the list
  // has archived nonce 0 by the time it fails.
  base::Error err = server_->ArchiveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 0), Ref(1, 6)}}});
  EXPECT_EQ(StatusCodeOf(err), 2704);
  const bool whole = GetParam().archivesAllOrNothing;
  // A server that checks everything first names the whole context in its error, one that goes step
  // by step only the nonce.
  const std::string named = whole ? "(context " + Ref(1, 6).String() + ")" : "(ref " + Nonce(6).String() + ")";
  EXPECT_NE(err.Message().find(named), std::string::npos) << err.Message();
  auto refs = server_->getAllRefsForTest(ctx_, folder_);
  ASSERT_TRUE(refs.ok());
  EXPECT_EQ(refs->at(b.id).at(Nonce(0)).Status, whole ? blockRefStatus::liveBlockRef : blockRefStatus::archivedBlockRef)
      << (whole ? "nothing was archived" : "the first was archived");
  EXPECT_EQ(StatusCodeOf(server_->ArchiveBlockReferences(ctx_, folder_, {{MakeTestBlock(8).id, {Ref(1, 0)}}})),
            2704);
}

TEST_P(BlockServerSuite, RemoveCountsAndForgets) {
  const TestBlock a = MakeTestBlock(1);
  const TestBlock b = MakeTestBlock(2);
  const TestBlock never = MakeTestBlock(3);
  ASSERT_FALSE(Put(a, Ref(1, 0)));
  ASSERT_FALSE(server_->AddBlockReference(ctx_, folder_, a.id, Ref(1, 1)));
  ASSERT_FALSE(Put(b, Ref(1, 0)));
  // Covers three outcomes in one batch: block a keeps one of two references and gives 1, block b
  // loses its only one and gives 0, and a block never stored also gives 0 instead of an error.
  auto counts =
      server_->RemoveBlockReferences(ctx_, folder_, {{a.id, {Ref(1, 1)}}, {b.id, {Ref(1, 0)}}, {never.id, {Ref(1, 0)}}});
  ASSERT_TRUE(counts.ok()) << counts.error().Message();
  EXPECT_EQ(*counts, (std::map<tarnblock::ID, int>{{a.id, 1}, {b.id, 0}, {never.id, 0}}));
  base::Result<StoredBlock> gone = server_->Get(ctx_, folder_, b.id, Ref(1, 0));
  EXPECT_EQ(StatusCodeOf(gone.error()), 2704);
  // Block b was first put with half 1. Half 7 is accepted only because the entry went with its
  // last reference; otherwise this would be a half mismatch.
  ASSERT_FALSE(Put(b, Ref(1, 0), 7)) << "a block that went is stored anew";
  EXPECT_EQ(server_->Get(ctx_, folder_, b.id, Ref(1, 0))->serverHalf, Half(7));
}

TEST_P(BlockServerSuite, CancelledContext) {
  auto [done, cancel] = ctx_.WithCancel();
  cancel();
  const TestBlock b = MakeTestBlock(1);
  EXPECT_TRUE(server_->Put(done, folder_, b.id, Ref(1, 0), b.buf, Half(1)));
  // Counts through ctx_, which is still valid, so the 0 shows that the cancelled put stored
  // nothing.
  EXPECT_EQ(RefCount(b), 0);
  EXPECT_TRUE(server_->GetUserQuotaInfo(done).error());
}

TEST_P(BlockServerSuite, QuotaAndShutdown) {
  const TestBlock b = MakeTestBlock(1);
  ASSERT_FALSE(Put(b, Ref(1, 0)));
  // An ASSERT inside this lambda leaves only the lambda, so the shutdown checks below still run
  // after a quota failure.
  auto check = [&](const char* when) {
    for (auto quota : {server_->GetUserQuotaInfo(ctx_), server_->GetTeamQuotaInfo(ctx_, oxbeam1::MakeTestTeamID(1))}) {
      ASSERT_TRUE(quota.ok()) << when;
      EXPECT_EQ(quota->Limit, std::numeric_limits<int64_t>::max()) << when;
      EXPECT_FALSE(quota->Total.has_value()) << when;
      EXPECT_TRUE(quota->Folders.empty()) << when;
    }
  };
  check("running");
  server_->Shutdown(ctx_);
  if (GetParam().answersQuotaWhenShutDown) check("shut down");
  const std::string want = GetParam().name + " is shutdown";
  // The block was stored before the shutdown, so an error about a missing block here would mean
  // the server looked it up before testing whether it is shut down.
  EXPECT_EQ(server_->Get(ctx_, folder_, b.id, Ref(1, 0)).error().Message(), want);
  EXPECT_EQ(Put(b, Ref(1, 0)).Message(), want);
  EXPECT_EQ(server_->PutAgain(ctx_, folder_, b.id, Ref(1, 0), b.buf, Half(1)).Message(), want);
  EXPECT_EQ(server_->AddBlockReference(ctx_, folder_, b.id, Ref(1, 2)).Message(), want);
  EXPECT_EQ(server_->RemoveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 0)}}}).error().Message(), want);
  EXPECT_EQ(server_->ArchiveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 0)}}}).Message(), want);
  if (GetParam().holdsUnflushedBlocks) {
    EXPECT_EQ(server_->IsUnflushed(ctx_, folder_, b.id).error().Message(), want);
  } else {
    EXPECT_FALSE(*server_->IsUnflushed(ctx_, folder_, b.id));
  }
  EXPECT_EQ(server_->getAllRefsForTest(ctx_, folder_).error().Message(), want);
  // A second Shutdown must be harmless, and TearDown adds a third.
  server_->Shutdown(ctx_);
}

// Threads add, read and remove references of the same few blocks; every
// thread removes what it added, so only the first references remain.
TEST_P(BlockServerSuite, ConcurrentReferencesKeepCounts) {
  constexpr int kBlocks = 4;
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<TestBlock> blocks;
  for (int i = 0; i < kBlocks; ++i) {
    blocks.push_back(MakeTestBlock(static_cast<uint8_t>(i + 1)));
    ASSERT_FALSE(Put(blocks.back(), Ref(1, 0)));
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Shifts the block by thread and round so that threads keep meeting on the same four:
        // thread 1 in round 3 uses block 0, as does thread 4 in round 0.
        const TestBlock& b = blocks[(t + r) % kBlocks];
        // Nonces 1 to 8, one per thread, never collide with each other or with the first
        // reference's nonce 0, so no thread can remove what another still reads.
        const tarnblock::Context ref = Ref(1, static_cast<uint8_t>(t + 1));
        if (Put(b, Ref(1, 0))) ++failures;
        if (server_->AddBlockReference(ctx_, folder_, b.id, ref)) ++failures;
        if (!server_->Get(ctx_, folder_, b.id, ref).ok()) ++failures;
        auto left = server_->RemoveBlockReferences(ctx_, folder_, {{b.id, {ref}}});
        // Nonce 0 is never removed, so at least one reference must remain, whatever the other
        // threads hold at that moment.
        if (!left.ok() || left->at(b.id) < 1) ++failures;
      }
    });
  }
  // The threads use locals by reference, so they must be joined before the counts are read and the
  // locals go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  for (const TestBlock& b : blocks) EXPECT_EQ(RefCount(b), 1);
}

}  // namespace libtarn::testing
