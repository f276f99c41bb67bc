#include "tarncrypto/made_signatures.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>

#include "crypto/nacl/nacl.h"

namespace tarncrypto::internal {
namespace {

// Room for the signatures of a journal's worth of revisions not yet
// flushed: two each, the writer's at its put and the whole record's at its
// flush.
constexpr size_t kKept = 1024;
constexpr size_t kSigSize = 64;
constexpr size_t kKIDMax = 40;

struct Made {
  SigVer version = SigNull;
  std::array<uint8_t, kSigSize> sig{};
  std::array<uint8_t, kKIDMax> kid{};
  size_t kidSize = 0;
  nacl::Digest digest{};
};

class MadeSignatures {
 public:
  void note(const Made& made) {
    const std::lock_guard<std::mutex> lock(mu_);
    made_[next_] = made;
    next_ = (next_ + 1) % kKept;
    count_ = std::min(count_ + 1, kKept);
  }

  bool has(const Made& made) const {
    const std::lock_guard<std::mutex> lock(mu_);
    // Newest first: the check most often follows its signing at once.
    for (size_t i = 0; i < count_; ++i) {
      const Made& m = made_[(next_ + kKept - 1 - i) % kKept];
      if (m.sig == made.sig && m.version == made.version && m.kidSize == made.kidSize && m.kid == made.kid &&
          m.digest == made.digest) {
        return true;
      }
    }
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::array<Made, kKept> made_{};
  size_t next_ = 0;
  size_t count_ = 0;
};

MadeSignatures& made() {
  static MadeSignatures* const signatures = new MadeSignatures();
  return *signatures;
}

// What a signature is matched by; nothing for one of a size no signature
// this process makes has.
std::optional<Made> madeOf(std::span<const uint8_t> data, const SignatureInfo& info) {
  const base::Bytes kid = info.VerifyingKey.KID().ToBytes();
  if (info.Signature.size() != kSigSize || kid.size() > kKIDMax) return std::nullopt;
  Made m;
  m.version = info.Version;
  std::copy(info.Signature.begin(), info.Signature.end(), m.sig.begin());
  std::copy(kid.begin(), kid.end(), m.kid.begin());
  m.kidSize = kid.size();
  m.digest = nacl::Sha256(data);
  return m;
}

}  // namespace

void NoteMadeSignature(std::span<const uint8_t> data, const SignatureInfo& info) {
  if (std::optional<Made> m = madeOf(data, info)) made().note(*m);
}

bool IsMadeSignature(std::span<const uint8_t> data, const SignatureInfo& info) {
  const std::optional<Made> m = madeOf(data, info);
  return m && made().has(*m);
}

}  // namespace tarncrypto::internal
