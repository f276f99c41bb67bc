/*
 * Drives BlockServerRemote over real connections to a test server whose blocks live in a
 * BlockServerMemory, and judges it by results, the server's call log and its counters. The fixture
 * registers one signing device, runs the client on a fake clock and records what reaches the disk
 * cache. Faults are set before the call they affect; a call that waits on the fake clock runs on
 * its own thread while the test thread advances time. A second harness puts the same client behind
 * the shared block server suite, and the last tests check retry rules and wire records with no
 * server.
 */
#include "libtarn/remote/bserver_remote.h"

#include <gtest/gtest.h>

#include <thread>

#include "libob/errors/prompt_errors.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/bserver/testing/block_server_suite.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/errors/errors.h"
#include "libtarn/mdserver/testing/signed_records.h"
#include "libtarn/remote/testing/fake_remote_config.h"
#include "libtarn/remote/testing/test_block_server.h"
#include "libtarn/storage/testing/fixtures.h"
#include "rpc/testing/fakes.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn {
namespace {

using testing::Half;
using testing::MakeTestBlock;
using testing::Recorded;
using testing::Ref;
using testing::TestBlock;
using testing::User;

// A disk cache that says what was put into it.
class recordingDiskCache : public testing::FakeDiskBlockCache {
 public:
  // Runs in the client's background caching, so a test must wait on puts before it reads the
  // values. It keeps the ID alone and reports success.
  base::Error Put(const base::Context&, const tlf::ID&, const tarnblock::ID& id, const base::Bytes&,
                  const tarncrypto::BlockCryptKeyServerHalf&) override {
    puts.add(id);
    return {};
  }
  Recorded<tarnblock::ID> puts;
};

class BlockServerRemoteTest : public ::testing::Test {
 protected:
  // laptop_, clock_ and cache_ are declared above config_ and have default initialisers, so they
  // are already built when config_ is made from them. The device has to be known to the server
  // before the first call, because that call connects and authenticates.
  BlockServerRemoteTest()
      : backing_(std::make_shared<BlockServerMemory>(logger::NewNull())),
        server_(backing_, testing::TestCodec()),
        config_(std::make_shared<testing::FakeBlockServerRemoteConfig>(laptop_.Session(), laptop_.signer, clock_)) {
    server_.devices().Add(laptop_.Session());
    config_->diskCache = cache_;
  }
  // Members die after this body, so the client ends its connections and pings while the server,
  // clock and config still exist. client_ is null if a test never called Start, and a test that
  // shut the client down itself is fine, since Shutdown can be repeated.
  ~BlockServerRemoteTest() override {
    if (client_) client_->Shutdown(ctx_);
  }

  // Kept out of the constructor so that a test can first make the session or the server's
  // authentication fail.
  void Start() { client_ = NewBlockServerRemote(config_, server_.address(), rpc_testing::QuietLogFactory()); }
  // Stores with Half(1) every time, which is the server half a later Get is expected to hand back.
  base::Error Put(const TestBlock& b, const tarnblock::Context& ref) {
    return client_->Put(ctx_, folder_, b.id, ref, b.buf, Half(1));
  }
  // Moves the fake clock on in small steps until the server has received
  // `method` `n` times: the waits this ends are armed by other tasks at
  // moments of their own. It stays below the 10 s of the first ping tick.
  bool AdvanceUntil(const std::string& method, int n) {
    // 90 steps of 100 ms move the clock by at most 9 s in one call. The short wait in each step
    // gives other tasks time to arm their next timer before the clock moves again.
    for (int step = 0; step < 90; ++step) {
      if (server_.log().waitFor(method, n, base::kMillisecond * 10)) return true;
      clock_->Advance(base::kMillisecond * 100);
    }
    // One last wait with the clock standing still, for a call that the final step released but
    // that has not reached the server yet.
    return server_.log().waitFor(method, n);
  }

  const base::Context ctx_ = base::Context::Background();
  const tlf::ID folder_ = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  const testing::SigningDevice laptop_ = testing::MakeSigningDevice(1, "alice-laptop");
  // Shared with config_, so advancing it here is what ends the client's back-offs.
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<BlockServerMemory> backing_;
  // Serves the store in backing_, which is declared before it and so outlives it.
  testing::TestBlockServer server_;
  std::shared_ptr<recordingDiskCache> cache_ = std::make_shared<recordingDiskCache>();
  std::shared_ptr<testing::FakeBlockServerRemoteConfig> config_;
  std::shared_ptr<BlockServerRemote> client_;
};

TEST_F(BlockServerRemoteTest, BlocksAndReferencesOverTwoConnections) {
  Start();
  const TestBlock b = MakeTestBlock(1);
  ASSERT_FALSE(Put(b, Ref(1, 0)));
  auto got = client_->Get(ctx_, folder_, b.id, Ref(1, 0));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->buf, b.buf);
  EXPECT_EQ(got->serverHalf, Half(1));
  // Caching happens behind the caller's back, so both entries must be awaited: one from Put, one
  // from Get, hence the same ID twice.
  ASSERT_TRUE(cache_->puts.waitForCount(2)) << "what is put and what is read goes to the disk cache";
  EXPECT_EQ(cache_->puts.values(), (std::vector<tarnblock::ID>{b.id, b.id}));
  // The put connection authenticated at the first Put and the get connection at the first Get;
  // neither existed before its call.
  EXPECT_EQ(server_.authentications(), 2) << "one connection for writes, one for reads";

  ASSERT_FALSE(client_->AddBlockReference(ctx_, folder_, b.id, Ref(1, 5)));
  ASSERT_FALSE(client_->PutAgain(ctx_, folder_, b.id, Ref(1, 6), b.buf, Half(1)));
  auto removed = client_->RemoveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 5)}}});
  ASSERT_TRUE(removed.ok()) << removed.error().Message();
  // The block had references 0, 5 and 6; dropping 5 leaves two, and the returned number is what
  // remains, not what was removed.
  EXPECT_EQ(*removed, (std::map<tarnblock::ID, int>{{b.id, 2}}));
  EXPECT_FALSE(client_->ArchiveBlockReferences(ctx_, folder_, {{b.id, {Ref(1, 6)}}}));
  EXPECT_TRUE(client_->GetUserQuotaInfo(ctx_).ok());
  EXPECT_TRUE(client_->GetTeamQuotaInfo(ctx_, oxbeam1::MakeTestTeamID(1)).ok());
  EXPECT_FALSE(*client_->IsUnflushed(ctx_, folder_, b.id));

  // Block 9 was never stored. The server's error has to come back as its own type, not as a
  // generic failure, for callers to tell a missing block apart.
  auto missing = client_->Get(ctx_, folder_, MakeTestBlock(9).id, Ref(1, 0));
  EXPECT_TRUE(base::isType<tarnblock::BServerErrorBlockNonExistent>(missing.error())) << missing.error().Message();
  EXPECT_TRUE(config_->logs().Contains("sz=-1 err=")) << "a failed read logs no size";

  // The second call proves that Shutdown can be repeated. The Put and Get that follow use
  // different connections, so together they show that both are closed.
  client_->Shutdown(ctx_);
  client_->Shutdown(ctx_);
  EXPECT_EQ(Put(b, Ref(1, 0)).Message(), "BlockServerRemote is shutdown");
  EXPECT_EQ(client_->Get(ctx_, folder_, b.id, Ref(1, 0)).error().Message(), "BlockServerRemote is shutdown");
}

TEST_F(BlockServerRemoteTest, EachConnectionRenewsItsOwnToken) {
  Start();
  const TestBlock b = MakeTestBlock(1);
  ASSERT_FALSE(Put(b, Ref(1, 0)));
  ASSERT_TRUE(client_->Get(ctx_, folder_, b.id, Ref(1, 0)).ok());
  ASSERT_EQ(server_.authentications(), 2);
  // Adds one authentication per connection, 2 + 2 = 4.
  client_->RefreshAuthToken(ctx_);
  EXPECT_EQ(server_.authentications(), 4) << "both connections authenticate again";
  // The key holds the name of the handler that is authenticating, and a handler skips the renewal
  // only if the name is its own. With the put handler's name the put side skips and the get side
  // renews, 4 + 1 = 5.
  client_->RefreshAuthToken(ctx_.WithValue(ctxBServerResetKey, std::string(kBServerPutName)));
  EXPECT_EQ(server_.authentications(), 5) << "inside the put connection's authentication only the get one renews";
  EXPECT_TRUE(config_->logs().Contains("Avoiding resetAuth recursion"));
  EXPECT_TRUE(client_->Get(ctx_, folder_, b.id, Ref(1, 0)).ok());
}

TEST_F(BlockServerRemoteTest, LoggedOutSkipsAuthentication) {
  // Must come before the first call, since that is when the session is looked up.
  config_->session().Fail(NoCurrentSessionError());
  Start();
  base::Error err = Put(MakeTestBlock(1), Ref(1, 0));
  // Having no session does not fail the connect: the connection stays up unauthenticated, and it
  // is the call itself that is refused. No challenge is requested on the way.
  EXPECT_TRUE(base::isType<tarnblock::BServerErrorUnauthorized>(err)) << err.Message();
  EXPECT_TRUE(config_->logs().Contains("BlockServerRemotePut: User logged out, skipping resetAuth"));
  EXPECT_EQ(server_.log().count("getSessionChallenge"), 0);
}

TEST_F(BlockServerRemoteTest, RefusedTokenRetriesUntilTheCallerGivesUp) {
  server_.setAuthError(tarnblock::BServerErrorUnauthorized("no"));
  Start();
  auto [ctx, cancel] = ctx_.WithCancel();
  base::Error err;
  // Put blocks for as long as connecting is retried, so it needs a thread of its own. The context
  // is copied by an init capture because a structured binding cannot be captured by reference
  // before C++20.
  std::thread put([&, ctx = ctx] { err = client_->Put(ctx, folder_, MakeTestBlock(1).id, Ref(1, 0), {}, Half(1)); });
  ASSERT_TRUE(server_.log().waitFor("authenticateSession", 1));
  // The back-off is 2 s of fake time, so about 20 steps are enough once its timer is armed.
  EXPECT_TRUE(AdvanceUntil("authenticateSession", 2))
      << "another attempt after the constant wait";
  EXPECT_TRUE(config_->logs().Contains("BlockServerRemotePut: connection error: "));
  // Nothing else would end the Put, as the server goes on refusing. err is written by the other
  // thread and may be read only after the join.
  cancel();
  put.join();
  EXPECT_EQ(err, base::ContextCanceled());
}

TEST_F(BlockServerRemoteTest, DowngradesResendWhatIsOutstanding) {
  Start();
  const TestBlock b = MakeTestBlock(1);
  ASSERT_FALSE(Put(b, Ref(1, 0)));
  // With the first Put the block now holds references 0 to 3. The cases below share it and depend
  // on their order: the second takes 1 and 2 and leaves two, the third takes one of 3 and 0 and
  // leaves one.
  for (uint8_t n : {1, 2, 3}) ASSERT_FALSE(client_->AddBlockReference(ctx_, folder_, b.id, Ref(1, n)));
  using Fault = testing::TestBlockServer::DowngradeFault;

  // An empty removal still sends one call with an empty list. A throttled call is followed by one
  // with only the outstanding references, so lists of 2 and then 1. If the server leaves a
  // reference out without giving an error, nothing is resent and the caller gets an error.
  struct Case {
    const char* name;
    tarnblock::ContextMap refs;
    std::vector<Fault> faults;
    std::vector<size_t> wantSent;  // the length of each call's reference list
    std::map<tarnblock::ID, int> wantCounts;
    std::string wantErr;
  } cases[] = {
      {"nothing to remove", {}, {}, {0}, {}, ""},
      {"throttled after one of two", {{b.id, {Ref(1, 1), Ref(1, 2)}}},
       {{1, tarnblock::BServerErrorThrottle("slow down")}}, {2, 1}, {{b.id, 2}}, ""},
      {"left out without an error", {{b.id, {Ref(1, 3), Ref(1, 0)}}}, {{1, {}}}, {2}, {{b.id, 1}},
       "batchDowngradeReferences inconsistent result"},
  };
  // The server's log runs on across the cases, so each case looks only at what lies past this
  // mark: the totals after them are 1, 3 and 4.
  size_t sentBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Fault& f : c.faults) server_.queueDowngradeFault(f);
    std::optional<base::Result<std::map<tarnblock::ID, int>>> result;
    // The throttled case waits on the fake clock before it resends, and this thread has to advance
    // that clock, so the removal cannot run here.
    std::thread remove([&] { result.emplace(client_->RemoveBlockReferences(ctx_, folder_, c.refs)); });
    EXPECT_TRUE(AdvanceUntil("delReferenceWithCount", static_cast<int>(sentBefore + c.wantSent.size())));
    remove.join();
    auto sent = server_.downgradesSent();
    // Checked after the join, when no further call can come, so a needless resend fails here.
    ASSERT_EQ(sent.size(), sentBefore + c.wantSent.size()) << ::testing::PrintToString(server_.log().calls());
    for (size_t i = 0; i < c.wantSent.size(); ++i) EXPECT_EQ(sent[sentBefore + i].size(), c.wantSent[i]) << i;
    sentBefore = sent.size();
    // has_value and not ok, because the third case carries counts and an error at once.
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(**result, c.wantCounts) << "counts come with the error too";
    EXPECT_EQ(result->error().Message(), c.wantErr);
  }
}

// A remote client as the block servers' suite sees one, over a server of its
// own; the test hook reads the server's store.
class remoteBlockUnderTest : public blockServerLocal {
 public:
  // The device is registered before the client exists. No handle on the fake clock is kept, so
  // this class never advances it and no ping falls due through it.
  remoteBlockUnderTest()
      : backing_(std::make_shared<BlockServerMemory>(logger::NewNull())), server_(backing_, testing::TestCodec()) {
    server_.devices().Add(laptop_.Session());
    auto config = std::make_shared<testing::FakeBlockServerRemoteConfig>(laptop_.Session(), laptop_.signer,
                                                                          std::make_shared<base::FakeClock>());
    client_ = NewBlockServerRemote(config, server_.address(), rpc_testing::QuietLogFactory());
  }
  ~remoteBlockUnderTest() override { client_->Shutdown(base::Context::Background()); }

  base::Result<std::map<tarnblock::ID, blockRefMap>> getAllRefsForTest(const base::Context& ctx,
                                                                       const tlf::ID& tlf) override {
    // The store stays open after the client is shut down and would still answer, so the flag makes
    // this hook fail with the client's own message.
    if (shutdown_) return base::NewError("BlockServerRemote is shutdown");
    return backing_->getAllRefsForTest(ctx, tlf);
  }
  base::Error AddBlockReference(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    return client_->AddBlockReference(ctx, tlf, id, context);
  }
  base::Error ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                     const tarnblock::ContextMap& contexts) override {
    return client_->ArchiveBlockReferences(ctx, tlf, contexts);
  }
  base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                const tarnblock::Context& context) override {
    return client_->Get(ctx, tlf, id, context);
  }
  base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& ctx, const oxbeam1::TeamID& id) override {
    return client_->GetTeamQuotaInfo(ctx, id);
  }
  base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& ctx) override {
    return client_->GetUserQuotaInfo(ctx);
  }
  base::Result<bool> IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) override {
    return client_->IsUnflushed(ctx, tlf, id);
  }
  base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                  const tarnblock::Context& context, const base::Bytes& buf,
                  const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    return client_->Put(ctx, tlf, id, context, buf, serverHalf);
  }
  base::Error PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                       const tarnblock::Context& context, const base::Bytes& buf,
                       const tarncrypto::BlockCryptKeyServerHalf& serverHalf) override {
    return client_->PutAgain(ctx, tlf, id, context, buf, serverHalf);
  }
  void RefreshAuthToken(const base::Context& ctx) override { client_->RefreshAuthToken(ctx); }
  base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                                   const tarnblock::ContextMap& contexts) override {
    return client_->RemoveBlockReferences(ctx, tlf, contexts);
  }
  void Shutdown(const base::Context& ctx) override {
    // Set before the client closes, so the test hook already refuses while the shutdown is under
    // way. Atomic because suite calls may come from several threads.
    shutdown_ = true;
    client_->Shutdown(ctx);
  }

 private:
  const testing::SigningDevice laptop_ = testing::MakeSigningDevice(1, "alice-laptop");
  std::shared_ptr<BlockServerMemory> backing_;
  testing::TestBlockServer server_;
  std::shared_ptr<BlockServerRemote> client_;
  std::atomic<bool> shutdown_{false};
};

using testing::BlockServerSuite;
// Each make builds a separate server, store and client, so suite tests share no blocks. The flags
// tell the suite where this client differs, for instance that quota calls fail after shutdown.
INSTANTIATE_TEST_SUITE_P(Remote, BlockServerSuite,
                         ::testing::Values(testing::BlockServerFactory{
                             .name = "BlockServerRemote",
                             .make = [] { return std::make_shared<remoteBlockUnderTest>(); },
                             .errorsAsTheServerMadeThem = false,
                             .callsCarryTheirReference = false,
                             .answersQuotaWhenShutDown = false,
                             .holdsUnflushedBlocks = false}));

// The reference downgrades are refused here even when throttled, since the client resends those
// itself with only what is outstanding; a plain retry would send the whole list again. For an
// over-quota error the last argument decides: true is retried, false goes to the caller.
TEST(BlockServerRemoteRetryTest, OnlyThrottlingIsRetried) {
  struct Case {
    std::string method;
    base::Error err;
    bool want;
  } cases[] = {
      {"oxbeam.1.block.archiveReference", tarnblock::BServerErrorThrottle(), false},
      {"oxbeam.1.block.delReferenceWithCount", tarnblock::BServerErrorThrottle(), false},
      {"oxbeam.1.block.archiveReferenceWithCount", tarnblock::BServerErrorThrottle(), false},
      {"oxbeam.1.block.putBlock", tarnblock::BServerErrorThrottle(), true},
      {"oxbeam.1.block.putBlock", tarnblock::BServerErrorOverQuota("full", 10, 5, true), true},
      {"oxbeam.1.block.putBlock", tarnblock::BServerErrorOverQuota("full", 10, 5, false), false},
      {"oxbeam.1.block.getBlock", tarnblock::BServerErrorUnauthorized(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blockServerRemoteClientHandler::ShouldRetry(c.method, c.err), c.want) << c.method << " " << c.err.Message();
  }
  // A prompt the user cancelled ends the connecting, while an ordinary failure such as a refused
  // dial is tried again.
  EXPECT_FALSE(blockServerRemoteClientHandler::ShouldRetryOnConnect(libob::InputCanceledError()));
  EXPECT_TRUE(blockServerRemoteClientHandler::ShouldRetryOnConnect(base::NewError("refused")));
}

TEST(BlockServerRemoteRecordsTest, ReferencesChargeTheirWriter) {
  const tarnblock::ID id = MakeTestBlock(1).id;
  tarnblock::Context written = Ref(1, 4);
  // Ref(1, 4) names no separate writer, so its reference is charged to user 1. With the writer
  // set, the reference goes to user 2 while the block's own charge stays with user 1.
  written.Writer = User(2);
  struct Case {
    tarnblock::Context context;
    oxbeam1::UserOrTeamID wantCharged;
  } cases[] = {{Ref(1, 4), User(1)}, {written, User(2)}};
  for (const Case& c : cases) {
    oxbeam1::BlockReference ref = makeBlockReference(id, c.context);
    EXPECT_EQ(ref.ChargedTo, c.wantCharged);
    EXPECT_EQ(ref.Bid.ChargedTo, User(1)) << "the block is always charged to its creator";
    EXPECT_EQ(ref.Bid.BlockHash, id.String());
    EXPECT_EQ(ref.Nonce, c.context.GetRefNonce().bytes());
  }
}

}  // namespace
}  // namespace libtarn
