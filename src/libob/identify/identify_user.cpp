/*
 * Adapts a loaded user to the narrow interface that an identify reads, so that IdentifyState does
 * not depend on the full user type. Calls are forwarded, apart from the fingerprint, which is
 * looked up in the key family.
 */
#include "libob/identify/identify_user.h"

#include "libob/keyfamily/key_family.h"
#include "libob/loaduser/user_standard.h"

namespace libob {
namespace {

class LoadedUser : public IdentifyUser {
 public:
  // Shares ownership of the user, which must not be null: the methods below dereference it without
  // a check.
  explicit LoadedUser(std::shared_ptr<const UserStandard> user) : user_(std::move(user)) {}

  oxbeam1::KID GetEldestKID() const override { return user_->GetEldestKID(); }
  std::vector<oxbeam1::KID> GetActivePGPKIDs(bool sibkeys_only) const override {
    return user_->GetActivePGPKIDs(sibkeys_only);
  }
  std::optional<PGPFingerprint> GetPGPFingerprint(const oxbeam1::KID& kid) const override {
    const std::shared_ptr<KeyFamily>& family = user_->GetKeyFamily();
    // No key family and an unknown key give the same answer, none.
    if (family == nullptr) return std::nullopt;
    auto it = family->kid2pgp.find(kid);
    if (it == family->kid2pgp.end()) return std::nullopt;
    return it->second;
  }
  std::shared_ptr<IdentityTable> GetIDTable() const override { return user_->IDTable(); }

 private:
  std::shared_ptr<const UserStandard> user_;
};

}  // namespace

std::shared_ptr<IdentifyUser> IdentifyUserOf(std::shared_ptr<const UserStandard> user) {
  return std::make_shared<LoadedUser>(std::move(user));
}

}  // namespace libob
