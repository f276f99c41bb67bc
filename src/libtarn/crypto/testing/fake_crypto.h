// A recording fake of the crypto component. Its pure operations are a real
// CryptoCommon over the given codec; the device-key operations are recorded
// and answer what `calls` scripts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libtarn/crypto/crypto.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/testing/call_recorder.h"

namespace libtarn::testing {

// Stands in for Crypto in tests by turning device-key calls into a method name, in some cases with
// a short text detail, and passing them to `calls`, whose answer becomes the result. No key is
// used and the context is ignored. Pure operations bypass the recorder and run on `pure_`.
class FakeCrypto : public Crypto {
 public:
  explicit FakeCrypto(std::shared_ptr<const tarncodec::Codec> codec) : pure_(std::move(codec)) {}

  const CryptoCommon& cryptoPure() const override { return pure_; }

  // The detail is the message's length, not its contents: a 5-byte message is recorded as "5".
  base::Result<tarncrypto::SignatureInfo> Sign(const base::Context&, std::span<const uint8_t> data) override {
    return calls.Answer<tarncrypto::SignatureInfo>("Sign", std::to_string(data.size()));
  }
  base::Result<tarncrypto::SignatureInfo> SignForTARN(const base::Context&, std::span<const uint8_t> data) override {
    return calls.Answer<tarncrypto::SignatureInfo>("SignForTARN", std::to_string(data.size()));
  }
  base::Result<std::string> SignToString(const base::Context&, std::span<const uint8_t> data) override {
    return calls.Answer<std::string>("SignToString", std::to_string(data.size()));
  }
  // Passes the name alone, so the arguments leave no trace in the record.
  base::Result<tarncrypto::TLFCryptKeyClientHalf> DecryptTLFCryptKeyClientHalf(
      const base::Context&, const tarncrypto::TLFEphemeralPublicKey&, const EncryptedTLFCryptKeyClientHalf&) override {
    return calls.Answer<tarncrypto::TLFCryptKeyClientHalf>("DecryptTLFCryptKeyClientHalf");
  }
  base::Result<OpenedClientHalf> DecryptTLFCryptKeyClientHalfAny(
      const base::Context&, const std::vector<EncryptedTLFCryptKeyClientAndEphemeral>& keys,
      bool promptPaper) override {
    // Three keys give the detail "3 prompt" with promptPaper set and "3" without it.
    return calls.Answer<OpenedClientHalf>("DecryptTLFCryptKeyClientHalfAny",
                                          std::to_string(keys.size()) + (promptPaper ? " prompt" : ""));
  }
  void Shutdown() override { (void)calls.Record("Shutdown"); }

  // Public so that a test can reach the recorder directly.
  CallRecorder calls;

 private:
  CryptoCommon pure_;
};

}  // namespace libtarn::testing
