// CryptoClient: the Crypto component when the local service holds the
// device's keys. Signing and opening folder-key client halves are sent to the
// service's crypto protocol; every other operation is CryptoCommon's, done
// here. CryptoClientRPC owns its own connection to the service (over the pipe
// the service client shares) and reports that connection's state to the
// facade. Any number of tasks may call at once; no lock is held across a call.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "libtarn/crypto/crypto.h"
#include "libtarn/crypto/crypto_common.h"
#include "protocol/oxbeam1/crypto.h"
#include "rpc/connection.h"

namespace base {
class Clock;
}
namespace logger {
class Logger;
}

namespace libtarn {

class Config;
class Context;
template <typename Owner>
class ownedHandler;

class CryptoClient : public Crypto, public CryptoCommon {
 public:
  // Calls that have not returned after two minutes are logged once, on
  // `clock`'s timers.
  CryptoClient(std::shared_ptr<const tarncodec::Codec> codec, std::shared_ptr<logger::Logger> log,
               std::shared_ptr<oxbeam1::CryptoInterface> client, std::function<void()> shutdownFn,
               std::shared_ptr<base::Clock> clock);
  CryptoClient(const CryptoClient&) = delete;
  CryptoClient& operator=(const CryptoClient&) = delete;

  const CryptoCommon& cryptoPure() const override { return *this; }
  base::Result<tarncrypto::SignatureInfo> Sign(const base::Context& ctx, std::span<const uint8_t> msg) override;
  base::Result<tarncrypto::SignatureInfo> SignForTARN(const base::Context& ctx, std::span<const uint8_t> msg) override;
  base::Result<std::string> SignToString(const base::Context& ctx, std::span<const uint8_t> msg) override;
  base::Result<tarncrypto::TLFCryptKeyClientHalf> DecryptTLFCryptKeyClientHalf(
      const base::Context& ctx, const tarncrypto::TLFEphemeralPublicKey& publicKey,
      const EncryptedTLFCryptKeyClientHalf& encryptedClientHalf) override;
  // Malformed candidates are skipped; the rest go to the service in one call.
  // An index outside the bundles sent is refused.
  base::Result<OpenedClientHalf> DecryptTLFCryptKeyClientHalfAny(
      const base::Context& ctx, const std::vector<EncryptedTLFCryptKeyClientAndEphemeral>& keys,
      bool promptPaper) override;
  void Shutdown() override;

 protected:
  void setClient(std::shared_ptr<oxbeam1::CryptoInterface> client, std::function<void()> shutdownFn);

 private:
  base::Result<tarncrypto::SignatureInfo> sign(const base::Context& ctx, std::span<const uint8_t> msg, bool forTARN);
  // Logs "%s call took more than %s" if the call is still running after two
  // minutes; the returned guard stops the watch.
  std::shared_ptr<void> logAboutTooLongUnlessCancelled(std::string_view method);

  std::shared_ptr<logger::Logger> log_;
  std::shared_ptr<logger::Logger> deferLog_;
  std::shared_ptr<oxbeam1::CryptoInterface> client_;
  std::function<void()> shutdownFn_;
  std::shared_ptr<base::Clock> clock_;
};

class CryptoClientRPC : public CryptoClient {
 public:
  // Use NewCryptoClientRPC.
  explicit CryptoClientRPC(Config& config);
  ~CryptoClientRPC() override;

  // The connection's handler; it registers no protocols.
  std::string HandlerName() { return "CryptoClient"; }
  base::Error OnConnect(const base::Context& ctx, rpc::Connection& conn, rpc::GenericClient& client,
                        rpc::Server& server);
  void OnConnectError(const base::Error& err, base::Duration wait);
  // Reports only a reconnection after an earlier connection.
  void OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status);
  void OnDoCommandError(const base::Error& err, base::Duration wait);
  bool ShouldRetry(std::string_view, const base::Error&) { return false; }
  bool ShouldRetryOnConnect(const base::Error& err);

 private:
  friend std::shared_ptr<CryptoClientRPC> NewCryptoClientRPC(Config& config, Context& env);
  void pushStatus(const base::Error& err);

  Config& config_;
  const std::shared_ptr<ownedHandler<CryptoClientRPC>> handler_;
};

// Starts connecting at once over `env`'s pipe; `env` and `config` must outlive
// the client.
std::shared_ptr<CryptoClientRPC> NewCryptoClientRPC(Config& config, Context& env);

}  // namespace libtarn
