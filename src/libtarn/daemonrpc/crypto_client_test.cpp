// The crypto client: what it sends to the service's crypto protocol and how it
// reads the answers, the checks made before any call, the two-minute watch on
// the fake clock, and the connection's status reports over a real socket.
#include "libtarn/daemonrpc/crypto_client.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/clock.h"
#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/daemonrpc/testing/fake_service.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/testing/fake_tarn_ops.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/service/current_status.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

// Answers from fields the test sets and keeps what it was sent.
class FakeCrypto : public oxbeam1::CryptoInterface {
 public:
  // Only the reason is kept from a signing request; the answer is whatever the test last put in
  // sig, so a test that cares about the key or signature must set them first.
  base::Result<oxbeam1::ED25519SignatureInfo> SignED25519(const base::Context&,
                                                          const oxbeam1::SignED25519Arg& arg) override {
    signReason = arg.Reason;
    return sig;
  }
  base::Result<oxbeam1::ED25519SignatureInfo> SignED25519ForTARN(const base::Context&,
                                                                 const oxbeam1::SignED25519ForTARNArg& arg) override {
    signReason = arg.Reason;
    return sig;
  }
  base::Result<std::string> SignToString(const base::Context&, const oxbeam1::SignToStringArg& arg) override {
    signReason = arg.Reason;
    return std::string("signed");
  }
  // Counts and stores the request before it may block, so both are in place while a held call is
  // still waiting.
  base::Result<oxbeam1::Bytes32> UnboxBytes32(const base::Context&, const oxbeam1::UnboxBytes32Arg& arg) override {
    ++unboxCalls;
    unbox = arg;
    // Without an event the answer comes at once. With one, the call stays open until the test sets
    // it, for at most ten minutes, which is well past the two-minute watch being tested.
    if (block) (void)block->WaitFor(base::kMinute * 10);
    return oxbeam1::Bytes32{7};
  }
  base::Result<oxbeam1::UnboxAnyRes> UnboxBytes32Any(const base::Context&,
                                                     const oxbeam1::UnboxBytes32AnyArg& arg) override {
    ++unboxCalls;
    unboxAny = arg;
    return anyRes;
  }

  oxbeam1::ED25519SignatureInfo sig;
  std::string signReason;
  // Shared by both unbox methods, so a single check on it shows that neither kind of call was
  // sent. No lock guards these fields: the tests read them once the call has returned.
  int unboxCalls = 0;
  oxbeam1::UnboxBytes32Arg unbox;
  oxbeam1::UnboxBytes32AnyArg unboxAny;
  oxbeam1::UnboxAnyRes anyRes;
  // Null unless a test wants a call to hang. It is replaced only while no call is running, as the
  // call's thread reads it without a lock.
  std::shared_ptr<base::Event> block;
};

// The defaults with 48 bytes make a half that passes every check, so a test can spoil one property
// at a time: Half(48, 23) is wrong in its nonce alone. The fillers 3 and 4 tell data from nonce.
EncryptedTLFCryptKeyClientHalf Half(size_t bytes, size_t nonce = 24, int version = 1) {
  return {EncryptionVer(version), base::Bytes(bytes, uint8_t{3}), base::Bytes(nonce, uint8_t{4})};
}

// The user's name fixes the public key, so a test can tell by key ID which candidate a sent bundle
// came from. The ephemeral key may stay at its default because the fake opens nothing.
EncryptedTLFCryptKeyClientAndEphemeral Candidate(EncryptedTLFCryptKeyClientHalf half, const std::string& user) {
  return {MakeLocalUserCryptPublicKeyOrBust(user), std::move(half), tarncrypto::TLFEphemeralPublicKey()};
}

// Runs the client straight over the fake interface, with no connection between them. The sink, the
// service and the clock are declared before crypto_ because its initializer reads them, and
// members are initialized in the order of declaration.
class CryptoClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<logger::testing::RecordingSink> sink_ = std::make_shared<logger::testing::RecordingSink>();
  std::shared_ptr<FakeCrypto> service_ = std::make_shared<FakeCrypto>();
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  CryptoClient crypto_{tarncodec::NewCodecMsgpack(), std::make_shared<logger::TestLogger>(sink_), service_,
                       nullptr, clock_};
};

TEST_F(CryptoClientTest, SignaturesComeBackAsVersionOneWithTheServicesKey) {
  const tarncrypto::VerifyingKey key = MakeLocalUserVerifyingKeyOrBust("u1");
  // The key ID of an Ed25519 key is a type byte, the key and a trailer byte.
  const base::Bytes kid = key.KID().ToBytes();
  ASSERT_EQ(kid.size(), 35u);
  // Copies the 32 raw key bytes, at offsets 2 to 33 of the 35-byte ID: two bytes lead and one
  // trails. The client has to rebuild the same ID from the raw key alone, which the KID comparison
  // below checks.
  std::copy(kid.data() + 2, kid.data() + 34, service_->sig.PublicKey.begin());
  service_->sig.Sig[0] = 9;

  struct Case {
    const char* name;
    std::function<base::Result<tarncrypto::SignatureInfo>()> sign;
  };
  // The two signing methods reach different calls of the service, yet must build the same kind of
  // result and send the same reason.
  const Case cases[] = {
      {"Sign", [&] { return crypto_.Sign(kCtx, base::Bytes::FromString("m")); }},
      {"SignForTARN", [&] { return crypto_.SignForTARN(kCtx, base::Bytes::FromString("m")); }},
  };
  for (const Case& c : cases) {
    base::Result<tarncrypto::SignatureInfo> info = c.sign();
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error().Message();
    EXPECT_EQ(info->Version, tarncrypto::SigED25519) << c.name;
    EXPECT_EQ(info->Signature.size(), 64u) << c.name;
    EXPECT_EQ(info->Signature[0], 9) << c.name;
    EXPECT_EQ(info->VerifyingKey.KID(), key.KID()) << c.name;
    EXPECT_EQ(service_->signReason, "to use tarn") << c.name;
  }
  // Signing to a string sends a reason of its own, which replaces the one the loop left in
  // signReason.
  ASSERT_TRUE(crypto_.SignToString(kCtx, base::Bytes::FromString("m")).ok());
  EXPECT_EQ(service_->signReason, "TARN Authentication");
}

TEST_F(CryptoClientTest, MalformedClientHalvesFailBeforeAnyCall) {
  struct Case {
    const char* name;
    EncryptedTLFCryptKeyClientHalf half;
    std::string message;
  };
  // One byte to either side of the 48 that are accepted, so a check for only a lower or only an
  // upper bound would let one of them through.
  const Case cases[] = {
      {"47 bytes", Half(47), "Expected 48 bytes, got 47"},
      {"49 bytes", Half(49), "Expected 48 bytes, got 49"},
  };
  for (const Case& c : cases) {
    base::Result<tarncrypto::TLFCryptKeyClientHalf> r =
        crypto_.DecryptTLFCryptKeyClientHalf(kCtx, tarncrypto::TLFEphemeralPublicKey(), c.half);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Message(), c.message) << c.name;
  }
  // The sizes are right here, so only the version can be what fails it; in the next check only the
  // nonce, one byte short of 24, is wrong.
  EXPECT_TRUE(base::causeIs<UnknownEncryptionVer>(
      crypto_.DecryptTLFCryptKeyClientHalf(kCtx, {}, Half(48, 24, 2)).error()));
  EXPECT_TRUE(base::causeIs<InvalidNonceError>(crypto_.DecryptTLFCryptKeyClientHalf(kCtx, {}, Half(48, 23)).error()));
  // Four halves have been refused by now, and none of them reached the service.
  EXPECT_EQ(service_->unboxCalls, 0);

  // The same helper with nothing spoiled goes through, which shows that the failures above came
  // from the checks and not from the setup.
  ASSERT_TRUE(crypto_.DecryptTLFCryptKeyClientHalf(kCtx, {}, Half(48)).ok());
  EXPECT_EQ(service_->unbox.Reason, "to use tarn");
  // The last of the 48 bytes holds the filler, so the data was copied to its full length.
  EXPECT_EQ(service_->unbox.EncryptedBytes32[47], 3);
}

TEST_F(CryptoClientTest, AnySendsTheWellFormedCandidatesAndMapsTheAnswerBack) {
  // The service's index counts the bundles it was sent, not the caller's candidates. The 47-byte
  // half of u1 is left out, so bundle 0 is u2, which is candidate 1 in the caller's list.
  service_->anyRes.Index = 0;
  service_->anyRes.Plaintext[0] = 5;
  base::Result<OpenedClientHalf> r = crypto_.DecryptTLFCryptKeyClientHalfAny(
      kCtx, {Candidate(Half(47), "u1"), Candidate(Half(48), "u2"), Candidate(Half(48), "u3")}, true);
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->index, 1);
  EXPECT_EQ(r->clientHalf.Data()[0], 5);
  ASSERT_EQ(service_->unboxAny.Bundles.size(), 2u);
  EXPECT_EQ(service_->unboxAny.Bundles[0].Kid, MakeLocalUserCryptPublicKeyOrBust("u2").KID());
  EXPECT_EQ(service_->unboxAny.Reason, "to rekey for tarn");
  EXPECT_TRUE(service_->unboxAny.PromptPaper);

  // An index of 2 would fit the three candidates but not the bundles, whose indexes are 0 and 1.
  // The client must check the answer against what it sent.
  service_->anyRes.Index = 2;  // only two bundles were sent
  r = crypto_.DecryptTLFCryptKeyClientHalfAny(kCtx, {Candidate(Half(47), "u1"), Candidate(Half(48), "u2"),
                                                     Candidate(Half(48), "u3")},
                                              false);
  ASSERT_FALSE(r.ok());
  // A failed result still carries a value beside its error, and -1 there says that no candidate
  // was opened.
  EXPECT_EQ(r->index, -1);

  const int calls = service_->unboxCalls;
  // With no well-formed candidate left, the error is that of the first one, 47 bytes, and not of
  // the last, 49.
  r = crypto_.DecryptTLFCryptKeyClientHalfAny(kCtx, {Candidate(Half(47), "u1"), Candidate(Half(49), "u2")}, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "Expected 48 bytes, got 47");
  EXPECT_EQ(r->index, -1);
  // An empty list has no candidate whose error could be returned, so it gets an error of its own.
  r = crypto_.DecryptTLFCryptKeyClientHalfAny(kCtx, {}, false);
  EXPECT_TRUE(base::causeIs<NoKeysError>(r.error()));
  EXPECT_EQ(service_->unboxCalls, calls);
}

TEST_F(CryptoClientTest, ACallStillRunningAfterTwoMinutesIsLoggedOnce) {
  service_->block = std::make_shared<base::Event>();
  // The call blocks in the fake until the event is set, so it needs its own thread while the test
  // moves the clock.
  std::thread call([&] { (void)crypto_.DecryptTLFCryptKeyClientHalf(kCtx, {}, Half(48)); });
  // The watch must be armed before the clock moves. If the clock moved first, the two minutes
  // would be counted from the later time and the steps below would miss the limit.
  ASSERT_TRUE(clock_->WaitForTimers(1));
  // Stops at 1m59s, where nothing may be logged; the next step of two seconds reaches 2m01s and
  // crosses the limit.
  clock_->Advance(base::kMinute * 2 - base::kSecond);
  EXPECT_FALSE(sink_->Contains("call took more than"));
  clock_->Advance(base::kSecond * 2);
  ASSERT_TRUE(sink_->WaitFor("UnboxBytes32 call took more than 2m0s", 1));
  service_->block->Set();
  call.join();
  // Five more minutes after the call has returned must not add a second line.
  clock_->Advance(base::kMinute * 5);
  EXPECT_EQ(sink_->Count("call took more than"), 1);

  // A call that returns in time leaves nothing armed.
  service_->block.reset();
  ASSERT_TRUE(crypto_.DecryptTLFCryptKeyClientHalf(kCtx, {}, Half(48)).ok());
  // The clock is not moved for this call, so a timer left behind would still be counted here.
  EXPECT_EQ(clock_->ArmedTimers(), 0);
}

// Records what the connection reports to the facade and keeps the failing
// services as the facade does, for the drive's status and error files.
class StatusTARNOps : public testing::FakeTARNOps {
 public:
  // May run on another thread than the test's, so the list is guarded by mu. An empty error means
  // the service is up and is recorded as "ok".
  void PushConnectionStatusChange(const std::string& service, const base::Error& err) override {
    status.PushConnectionStatusChange(service, err);
    std::lock_guard lock(mu);
    pushes.push_back(service + ":" + (err ? err.Message() : "ok"));
  }
  // Returns a copy taken under the lock, so the caller can compare it while further reports come
  // in.
  std::vector<std::string> Pushes() {
    std::lock_guard lock(mu);
    return pushes;
  }
  tarnCurrentStatus status;
  std::mutex mu;
  std::vector<std::string> pushes;
};

class CryptoClientRPCTest : public ::testing::Test {
 protected:
  // The handler is registered before the service starts, and the clock and the facade are set in
  // the config before the client is made from it, so that its first connection already uses them.
  CryptoClientRPCTest() {
    config_->SetClock(clock_);
    config_->SetTARNOps(ops_);
    service_.Serve<oxbeam1::SignED25519Arg>("crypto", "signED25519", [](const auto&) {
      return base::Result<oxbeam1::ED25519SignatureInfo>(oxbeam1::ED25519SignatureInfo{});
    });
    service_.Start();
    crypto_ = NewCryptoClientRPC(*config_, env_);
  }
  // The client goes first, while the config still holds the facade that its connection reports to.
  // The service stops only when no client is left to dial it again.
  ~CryptoClientRPCTest() override {
    crypto_->Shutdown();
    crypto_.reset();
    config_->SetTARNOps(nullptr);
    service_.Stop();
  }

  // The map is keyed by service name and is a copy, so indexing it with [] does not change the
  // status itself.
  std::map<std::string, base::Error> failing() { return ops_->status.CurrentStatus().first; }

  std::shared_ptr<logger::testing::RecordingSink> sink_ = std::make_shared<logger::testing::RecordingSink>();
  // The lambda holds its own reference to the sink, so every logger the config makes writes to the
  // one sink the tests read.
  std::shared_ptr<ConfigLocal> config_ = NewConfigLocal(
      InitMode::Minimal, [s = sink_](const std::string&) { return std::make_shared<logger::TestLogger>(s); }, "");
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<StatusTARNOps> ops_ = std::make_shared<StatusTARNOps>();
  testing::FakeService service_;
  testing::FakeServiceEnvironment env_{service_};
  std::shared_ptr<CryptoClientRPC> crypto_;
};

TEST_F(CryptoClientRPCTest, SignsThroughTheServiceAndReportsTheConnection) {
  // The signature is all zeros and is not checked; what counts is that the call arrives and that
  // exactly one "ok" is reported for the connection.
  ASSERT_TRUE(crypto_->Sign(kCtx, base::Bytes::FromString("m")).ok());
  EXPECT_EQ(service_.ArgOf<oxbeam1::SignED25519Arg>("oxbeam.1.crypto.signED25519").Msg,
            base::Bytes::FromString("m"));
  EXPECT_EQ(ops_->Pushes(), std::vector<std::string>{"oxbeam-service:ok"});

  // Only a reconnection after an earlier connection reports a disconnect.
  for (rpc::DisconnectStatus s : {rpc::PendingConnectAttempt, rpc::FirstConnectAttempt}) {
    crypto_->OnDisconnected(kCtx, s);
  }
  EXPECT_EQ(ops_->Pushes().size(), 1u);
  crypto_->OnDisconnected(kCtx, rpc::RepeatConnectAttempt);
  EXPECT_EQ(ops_->Pushes().back(), "oxbeam-service:Disconnected");
}

// The drive shows its error file for as long as the service is failing.
TEST_F(CryptoClientRPCTest, AServiceThatCannotBeReachedIsFailingUntilItIsBack) {
  ASSERT_TRUE(crypto_->Sign(kCtx, base::Bytes::FromString("m")).ok());
  // The event has to be taken before the service stops, as it stands for the next change of the
  // status from this point on.
  base::Event changed = ops_->status.CurrentStatus().second;
  service_.Stop();
  base::Error signed_;
  // Sign does not return while the service is away, so it waits on its own thread and leaves the
  // clock to the test.
  std::thread call([&] { signed_ = crypto_->Sign(kCtx, base::Bytes::FromString("m")).error(); });
  // The call's two-minute watch and the wait before the next dial.
  ASSERT_TRUE(clock_->WaitForTimers(2));
  EXPECT_TRUE(changed.IsSet());
  EXPECT_EQ(failing()["oxbeam-service"].Message(), "cannot reach the local service");
  EXPECT_TRUE(sink_->Contains("CryptoClient: connection error: \"cannot reach the local service\"; retrying in 2s"));

  // The earlier event is already set, so a fresh one is needed to notice the recovery.
  changed = ops_->status.CurrentStatus().second;
  // The service must be listening before the clock passes the 2 s wait, or the next dial would
  // fail too and wait again.
  service_.Start();
  clock_->Advance(base::kSecond * 2);
  // signed_ is written by the other thread and may be read only after the join. It holds no error:
  // the outage delayed the call but did not fail it.
  call.join();
  EXPECT_FALSE(signed_) << signed_.Message();
  EXPECT_TRUE(changed.IsSet());
  EXPECT_TRUE(failing().empty());
  EXPECT_EQ(ops_->Pushes().back(), "oxbeam-service:ok");
}

// The connection calls these before it waits to try again.
TEST_F(CryptoClientRPCTest, EveryRetryReportsItsErrorAsTheServicesFailure) {
  struct Case {
    const char* name;
    void (CryptoClientRPC::*callback)(const base::Error&, base::Duration);
    std::string log;
  };
  const Case cases[] = {
      {"connect", &CryptoClientRPC::OnConnectError, "CryptoClient: connection error: \"no pipe\"; retrying in 2s"},
      {"command", &CryptoClientRPC::OnDoCommandError, "CryptoClient: docommand error: \"no pipe\"; retrying in 2s"},
  };
  for (const Case& c : cases) {
    // Both cases report the same error under the same service, so the status starts afresh each
    // time. Otherwise the second case could pass on what the first one left.
    ops_->status.Init();
    ((*crypto_).*c.callback)(base::NewError("no pipe"), base::kSecond * 2);
    EXPECT_TRUE(sink_->Contains(c.log)) << c.name;
    EXPECT_EQ(failing()["oxbeam-service"].Message(), "no pipe") << c.name;
  }
}

}  // namespace
}  // namespace libtarn
