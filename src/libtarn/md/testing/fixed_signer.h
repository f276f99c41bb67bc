// A signer over keys fixed by seed texts, for tests: it signs like the
// device would, counts its calls and fails when told to.
#pragma once

#include <atomic>
#include <string_view>

#include "base/error.h"
#include "tarncrypto/signing.h"

namespace libtarn::testing {

class FixedKeySigner : public tarncrypto::Signer {
 public:
  explicit FixedKeySigner(std::string_view seed) : key_(tarncrypto::MakeFakeSigningKeyOrBust(seed)) {}

  base::Result<tarncrypto::SignatureInfo> Sign(const base::Context&, std::span<const uint8_t> data) override {
    ++calls;
    if (fail) return fail;
    return key_.Sign(data);
  }
  base::Result<tarncrypto::SignatureInfo> SignForTARN(const base::Context&, std::span<const uint8_t> data) override {
    ++calls;
    if (fail) return fail;
    return key_.SignForTARN(data);
  }
  base::Result<std::string> SignToString(const base::Context&, std::span<const uint8_t> data) override {
    ++calls;
    if (fail) return fail;
    return key_.SignToString(data);
  }

  tarncrypto::VerifyingKey GetVerifyingKey() const { return key_.GetVerifyingKey(); }

  // Every call gives this error while it is set.
  base::Error fail;
  std::atomic<int> calls{0};

 private:
  tarncrypto::SigningKey key_;
};

}  // namespace libtarn::testing
