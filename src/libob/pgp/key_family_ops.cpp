/*
 * Adapts the PGPKeyOps interface to PGPKeyBundle. The methods narrow the GenericKey they are given
 * with a dynamic cast, through AsBundle where the key is only read, and hand the work to the
 * bundle. User names become addresses through OxbeamEmail before a lookup. The object holds no
 * state, so calls may come in any order.
 */
#include "libob/pgp/key_family_ops.h"

#include <string>

#include "libob/pgp/identity.h"
#include "libob/pgp/key_bundle.h"
#include "libob/tables/version.h"

namespace libob {
namespace {

const PGPKeyBundle* AsBundle(const GenericKey& key) { return dynamic_cast<const PGPKeyBundle*>(&key); }

std::string OxbeamEmail(std::string_view username) { return std::string(username) + "@" + std::string(MakerDomain); }

class BundleKeyOps : public PGPKeyOps {
 public:
  base::Result<std::string> FullHash(const GenericKey& key) const override {
    const PGPKeyBundle* bundle = AsBundle(key);
    if (bundle == nullptr) return base::NewError("not a PGP key bundle: " + key.GetKID().String());
    return bundle->FullHash();
  }

  std::shared_ptr<GenericKey> StripRevocations(const GenericKey& key) const override {
    const PGPKeyBundle* bundle = AsBundle(key);
    if (bundle == nullptr) return nullptr;
    return bundle->StripRevocations();
  }

  void MergeKey(GenericKey& into, const GenericKey& other) const override {
    // Both casts must succeed before anything changes. This one is written out because the target
    // must be mutable, which AsBundle does not give.
    auto* target = dynamic_cast<PGPKeyBundle*>(&into);
    const PGPKeyBundle* source = AsBundle(other);
    if (target != nullptr && source != nullptr) target->MergeKey(*source);
  }

  std::optional<IdentityTimes> CheckOxbeamIdentity(const GenericKey& key, std::string_view username) const override {
    const PGPKeyBundle* bundle = AsBundle(key);
    if (bundle == nullptr) return std::nullopt;
    // CheckIdentity compares the e-mail alone, ignoring letter case, so name and comment stay
    // blank.
    const IdentityCheck check = bundle->CheckIdentity(Identity{"", "", OxbeamEmail(username)});
    if (!check.matched) return std::nullopt;
    return IdentityTimes{check.ctime, check.etime};
  }

  // Unlike CheckOxbeamIdentity, this compares the address with exact case and reads no signature
  // times.
  bool FindOxbeamEmail(const GenericKey& key, std::string_view username) const override {
    const PGPKeyBundle* bundle = AsBundle(key);
    return bundle != nullptr && bundle->FindEmail(OxbeamEmail(username));
  }
};

}  // namespace

std::shared_ptr<const PGPKeyOps> NewPGPBundleKeyOps() { return std::make_shared<BundleKeyOps>(); }

}  // namespace libob
