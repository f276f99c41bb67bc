/*
 * Turns signing and client-half decryption into requests to the local service and converts the
 * replies to this library's types. A request runs under a guard that reports slow calls, sits
 * between two debug lines, and has its service error wrapped. The RPC variant is built in two
 * steps: its constructor leaves the client null, and NewCryptoClientRPC installs one through
 * setClient once the connection exists. Connection callbacks pass the state on to the facade.
 */
#include "libtarn/daemonrpc/crypto_client.h"

#include <algorithm>

#include "base/clock.h"
#include "base/format.h"
#include "libob/errors/prompt_errors.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/naclwrap/nacl_types.h"
#include "libtarn/config/config.h"
#include "libtarn/crypto/client_half.h"
#include "libtarn/daemonrpc/shared_connection.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/service/current_status.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr base::Duration kTooLongThreshold = base::kMinute * 2;
constexpr std::string_view kServiceName = "oxbeam-service";

// Copies at most N bytes: shorter input leaves zeros at the end and longer input is cut, with no
// error. For N = 24, a 20-byte input gives its 20 bytes and four zeros.
template <size_t N>
std::array<uint8_t, N> toArray(const base::Bytes& bytes) {
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.data(), std::min(N, bytes.size()), out.begin());
  return out;
}

tarncrypto::SignatureInfo signatureInfoOf(const oxbeam1::ED25519SignatureInfo& info) {
  tarncrypto::SignatureInfo out;
  out.Version = tarncrypto::SigED25519;
  out.Signature = base::Bytes(info.Sig.data(), info.Sig.size());
  // The reply carries the bare 32-byte public key, but a verifying key is made from a KID, so the
  // key is first wrapped as an EdDSA KID.
  base::Bytes kid = libob::NaclKIDBytes(libob::kKIDNaclEddsa, std::span<const uint8_t, 32>(info.PublicKey));
  out.VerifyingKey = tarncrypto::MakeVerifyingKey(oxbeam1::KIDFromSlice(std::span<const uint8_t>(kid.data(), kid.size())));
  return out;
}

}  // namespace

// `log` must not be null, as it is dereferenced here. deferLog_ is cloned from log_, which relies
// on log_ being declared first in the class.
CryptoClient::CryptoClient(std::shared_ptr<const tarncodec::Codec> codec, std::shared_ptr<logger::Logger> log,
                           std::shared_ptr<oxbeam1::CryptoInterface> client, std::function<void()> shutdownFn,
                           std::shared_ptr<base::Clock> clock)
    : CryptoCommon(std::move(codec)),
      log_(std::move(log)),
      deferLog_(log_->CloneWithAddedDepth(1)),
      client_(std::move(client)),
      shutdownFn_(std::move(shutdownFn)),
      clock_(std::move(clock)) {}

// Takes no lock, so it must run before the object is shared with other tasks.
void CryptoClient::setClient(std::shared_ptr<oxbeam1::CryptoInterface> client, std::function<void()> shutdownFn) {
  client_ = std::move(client);
  shutdownFn_ = std::move(shutdownFn);
}

std::shared_ptr<void> CryptoClient::logAboutTooLongUnlessCancelled(std::string_view method) {
  std::shared_ptr<logger::Logger> log = log_->CloneWithAddedDepth(2);
  std::shared_ptr<base::Timer> timer =
      clock_->AfterFunc(kTooLongThreshold, [log, name = std::string(method)] {
        log->Info("%s call took more than %s", name, kTooLongThreshold);
      });
  // The pointer itself is null; only its deleter matters, and it stops the timer when the last
  // copy goes. Callers must therefore keep the result in a local for as long as the call runs, and
  // must not test it for null.
  return std::shared_ptr<void>(nullptr, [timer](void*) { timer->Stop(); });
}

// Shared by Sign and SignForTARN; `forTARN` selects the service method and the name the slow-call
// log shows. The outcome is gathered in `info` and `err` so that one closing log line serves both
// success and failure.
base::Result<tarncrypto::SignatureInfo> CryptoClient::sign(const base::Context& ctx, std::span<const uint8_t> msg,
                                                           bool forTARN) {
  log_->CDebugf(ctx, "Signing %d-byte message", msg.size());
  tarncrypto::SignatureInfo info;
  base::Error err;
  {
    // The enclosing block ends the watch as soon as the reply is converted, before the closing log
    // line.
    auto watch = logAboutTooLongUnlessCancelled(forTARN ? "SignED25519ForTARN" : "SignED25519");
    base::Result<oxbeam1::ED25519SignatureInfo> res =
        forTARN ? client_->SignED25519ForTARN(ctx, {.SessionID = 0, .Msg = base::Bytes(msg), .Reason = "to use tarn"})
                : client_->SignED25519(ctx, {.SessionID = 0, .Msg = base::Bytes(msg), .Reason = "to use tarn"});
    if (res.ok()) {
      info = signatureInfoOf(*res);
    } else {
      err = base::Wrap(res.error());
    }
  }
  deferLog_->CDebugf(ctx, "Signed %d-byte message with %s: err=%+v", msg.size(), info, err);
  if (err) return err;
  return info;
}

base::Result<tarncrypto::SignatureInfo> CryptoClient::Sign(const base::Context& ctx, std::span<const uint8_t> msg) {
  return sign(ctx, msg, false);
}

base::Result<tarncrypto::SignatureInfo> CryptoClient::SignForTARN(const base::Context& ctx,
                                                                  std::span<const uint8_t> msg) {
  return sign(ctx, msg, true);
}

base::Result<std::string> CryptoClient::SignToString(const base::Context& ctx, std::span<const uint8_t> msg) {
  log_->CDebugf(ctx, "Signing %d-byte message to string", msg.size());
  // The lambda bounds the watch's lifetime to the service call.
  base::Result<std::string> res = [&] {
    auto watch = logAboutTooLongUnlessCancelled("SignToString");
    return client_->SignToString(ctx, {.SessionID = 0, .Msg = base::Bytes(msg), .Reason = "TARN Authentication"});
  }();
  base::Error err = res.ok() ? base::Error() : base::Wrap(res.error());
  deferLog_->CDebugf(ctx, "Signed %d-byte message: err=%+v", msg.size(), err);
  // A failure returns the wrapped error rather than `res`, which still holds the service's bare
  // one.
  if (err) return err;
  return res;
}

base::Result<tarncrypto::TLFCryptKeyClientHalf> CryptoClient::DecryptTLFCryptKeyClientHalf(
    const base::Context& ctx, const tarncrypto::TLFEphemeralPublicKey& publicKey,
    const EncryptedTLFCryptKeyClientHalf& encryptedClientHalf) {
  log_->CDebugf(ctx, "Decrypting TLF client key half");
  base::Result<tarncrypto::TLFCryptKeyClientHalf> out = [&]() -> base::Result<tarncrypto::TLFCryptKeyClientHalf> {
    // A half that cannot be prepared returns here, before a timer is started or the service is
    // asked. The lambda lets this early return still reach the closing log line.
    TARN_ASSIGN_OR_RETURN(PreparedClientHalf prepared, prepareTLFCryptKeyClientHalf(encryptedClientHalf));
    auto watch = logAboutTooLongUnlessCancelled("UnboxBytes32");
    base::Result<oxbeam1::Bytes32> res = client_->UnboxBytes32(
        ctx, {.SessionID = 0,
              .EncryptedBytes32 = toArray<kEncryptedClientHalfSize>(prepared.encryptedData),
              .Nonce = toArray<24>(prepared.nonce),
              .PeersPublicKey = publicKey.Data(),
              .Reason = "to use tarn"});
    if (!res.ok()) return base::Wrap(res.error());
    return tarncrypto::MakeTLFCryptKeyClientHalf(*res);
  }();
  deferLog_->CDebugf(ctx, "Decrypted TLF client key half: %+v", out.error());
  return out;
}

base::Result<OpenedClientHalf> CryptoClient::DecryptTLFCryptKeyClientHalfAny(
    const base::Context& ctx, const std::vector<EncryptedTLFCryptKeyClientAndEphemeral>& keys, bool promptPaper) {
  log_->CDebugf(ctx, "Decrypting TLF client key half with any key");
  const OpenedClientHalf none;
  base::Result<OpenedClientHalf> out = [&]() -> base::Result<OpenedClientHalf> {
    if (keys.empty()) return base::Result<OpenedClientHalf>(none, base::Wrap(NoKeysError()));
    oxbeam1::UnboxBytes32AnyArg arg{.SessionID = 0, .Reason = "to rekey for tarn", .PromptPaper = promptPaper};
    // Maps a bundle's index to its index in `keys`, since skipped candidates make the two differ.
    // If keys[1] of three is malformed, positions is {0, 2}, and a reply with Index 1 means
    // keys[2].
    std::vector<int> positions;
    base::Error firstErr;
    for (size_t i = 0; i < keys.size(); ++i) {
      base::Result<PreparedClientHalf> prepared = prepareTLFCryptKeyClientHalf(keys[i].ClientHalf);
      if (!prepared.ok()) {
        // Kept only for the case where no candidate survives; one usable key is enough for this
        // error to be dropped.
        if (!firstErr) firstErr = prepared.error();
        continue;
      }
      arg.Bundles.push_back({.Kid = keys[i].PubKey.KID(),
                             .Ciphertext = toArray<kEncryptedClientHalfSize>(prepared->encryptedData),
                             .Nonce = toArray<24>(prepared->nonce),
                             .PublicKey = keys[i].EPubKey.Data()});
      // Must stay paired with the push to arg.Bundles above, or the service's index would be
      // mapped to the wrong key.
      positions.push_back(static_cast<int>(i));
    }
    if (positions.empty()) return base::Result<OpenedClientHalf>(none, firstErr);
    base::Result<oxbeam1::UnboxAnyRes> res = [&] {
      auto watch = logAboutTooLongUnlessCancelled("UnboxBytes32Any");
      return client_->UnboxBytes32Any(ctx, arg);
    }();
    if (!res.ok()) return base::Result<OpenedClientHalf>(none, base::Wrap(res.error()));
    // The sign is tested first because the cast would turn a negative index into a huge one. The
    // bound is the number of bundles sent, not keys.size().
    if (res->Index < 0 || static_cast<size_t>(res->Index) >= positions.size()) {
      return base::Result<OpenedClientHalf>(
          none, base::NewError(base::Format("the service opened bundle %d of %d", res->Index, positions.size())));
    }
    return OpenedClientHalf{tarncrypto::MakeTLFCryptKeyClientHalf(res->Plaintext),
                            positions[static_cast<size_t>(res->Index)]};
  }();
  deferLog_->CDebugf(ctx, "Decrypted TLF client key half with any key: %+v", out.error());
  return out;
}

void CryptoClient::Shutdown() {
  // The function may be empty, as it is in a CryptoClientRPC before setClient. It is not cleared
  // after use, so a second Shutdown calls it again.
  if (shutdownFn_) shutdownFn_();
}

// The null client means no signing or decryption request may be made until setClient has run.
CryptoClientRPC::CryptoClientRPC(Config& config)
    : CryptoClient(config.Codec(), config.MakeLogger(""), nullptr, nullptr, config.Clock()),
      config_(config),
      handler_(std::make_shared<ownedHandler<CryptoClientRPC>>(HandlerName(), this)) {}

// The connection is shut down first, then the handler is closed while this object still exists,
// because the handler was given a raw `this`. After an explicit Shutdown, the connection's
// Shutdown runs a second time here.
CryptoClientRPC::~CryptoClientRPC() {
  Shutdown();
  handler_->Close();
}

// The object comes first because the connection needs its handler, and the client needs the
// connection.
std::shared_ptr<CryptoClientRPC> NewCryptoClientRPC(Config& config, Context& env) {
  auto c = std::make_shared<CryptoClientRPC>(config);
  std::shared_ptr<rpc::Connection> conn = NewSharedOxbeamConnection(env, config, c->handler_);
  // The lambda's copy of `conn` keeps the connection alive for as long as shutdownFn_ is held.
  c->setClient(std::make_shared<oxbeam1::CryptoClient>(conn->GetClient()), [conn] { conn->Shutdown(); });
  return c;
}

void CryptoClientRPC::pushStatus(const base::Error& err) {
  // With no facade present, the status is dropped.
  if (std::shared_ptr<TARNOps> ops = config_.TARNOps()) ops->PushConnectionStatusChange(std::string(kServiceName), err);
}

// An empty error reports the service as connected. Like the other callbacks, this uses config_ and
// not client_, so it does not depend on setClient having run.
base::Error CryptoClientRPC::OnConnect(const base::Context&, rpc::Connection&, rpc::GenericClient&, rpc::Server&) {
  pushStatus({});
  return {};
}

void CryptoClientRPC::OnConnectError(const base::Error& err, base::Duration wait) {
  config_.MakeLogger("")->Warning("CryptoClient: connection error: %q; retrying in %s", err, wait);
  pushStatus(err);
}

void CryptoClientRPC::OnDoCommandError(const base::Error& err, base::Duration wait) {
  config_.MakeLogger("")->Warning("CryptoClient: docommand error: %q; retrying in %s", err, wait);
  pushStatus(err);
}

void CryptoClientRPC::OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status) {
  if (status != rpc::RepeatConnectAttempt) return;
  config_.MakeLogger("")->CWarningf(ctx, "CryptoClient is disconnected");
  // This callback receives a status and no error, so a fixed one is pushed to mark the service as
  // down.
  pushStatus(errDisconnected());
}

// Connecting is given up only on InputCanceledError; other errors lead to another attempt.
bool CryptoClientRPC::ShouldRetryOnConnect(const base::Error& err) {
  return !base::isType<libob::InputCanceledError>(err);
}

}  // namespace libtarn
