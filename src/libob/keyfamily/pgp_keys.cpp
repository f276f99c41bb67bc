/*
 * Holds the process-wide PGP operations behind a mutex, starting with a stand-by set that reports
 * no hash, no identity and no copy. Installing swaps the shared pointer, and getting hands out a
 * copy of it.
 */
#include "libob/keyfamily/pgp_keys.h"

#include <mutex>

#include "base/error.h"

namespace libob {
namespace {

class NoPGPKeyOps : public PGPKeyOps {
 public:
  base::Result<std::string> FullHash(const GenericKey&) const override {
    return base::NewError("no PGP key support installed");
  }
  std::shared_ptr<GenericKey> StripRevocations(const GenericKey&) const override { return nullptr; }
  void MergeKey(GenericKey&, const GenericKey&) const override {}
  std::optional<IdentityTimes> CheckOxbeamIdentity(const GenericKey&, std::string_view) const override {
    return std::nullopt;
  }
  bool FindOxbeamEmail(const GenericKey&, std::string_view) const override { return false; }
};

std::mutex ops_mu;
std::shared_ptr<const PGPKeyOps>& Installed() {
  // Allocated once and never destroyed, so it can still be used while other static objects are
  // being torn down.
  static auto* ops = new std::shared_ptr<const PGPKeyOps>(std::make_shared<NoPGPKeyOps>());
  return *ops;
}

}  // namespace

void InstallPGPKeyOps(std::shared_ptr<const PGPKeyOps> ops) {
  std::lock_guard lock(ops_mu);
  Installed() = ops ? std::move(ops) : std::make_shared<NoPGPKeyOps>();
}

std::shared_ptr<const PGPKeyOps> GetPGPKeyOps() {
  std::lock_guard lock(ops_mu);
  // The caller's copy keeps these operations referenced even if another set is installed
  // meanwhile.
  return Installed();
}

bool IsPGPKey(const GenericKey& key) { return key.GetFingerprintP().has_value(); }

}  // namespace libob
