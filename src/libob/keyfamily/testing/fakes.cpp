/*
 * Implements PGP operations over FakeKey by reading its plain fields, so a test decides each
 * answer by setting them. The constructor installs the object process-wide and the destructor puts
 * back the default operations.
 */
#include "libob/keyfamily/testing/fakes.h"

namespace libob::testing {

std::shared_ptr<FakeKey> FakePGPKey(const std::string& kid, uint8_t fp_byte, const std::string& hash) {
  auto key = std::make_shared<FakeKey>(oxbeam1::KID(kid));
  std::array<uint8_t, 20> fp{};
  fp.fill(fp_byte);
  key->fingerprint = PGPFingerprint(fp);
  key->full_hash = hash;
  return key;
}

namespace {

// Casting by reference throws std::bad_cast for any other key class, so a real key cannot slip
// through a test unnoticed.
const FakeKey& AsFake(const GenericKey& key) { return dynamic_cast<const FakeKey&>(key); }

}  // namespace

ScopedFakePGPKeyOps::ScopedFakePGPKeyOps() {
  // The empty deleter leaves ownership with the test, so pointers fetched from GetPGPKeyOps must
  // not be used after this object is gone.
  InstallPGPKeyOps(std::shared_ptr<const PGPKeyOps>(this, [](const PGPKeyOps*) {}));
}

ScopedFakePGPKeyOps::~ScopedFakePGPKeyOps() { InstallPGPKeyOps(nullptr); }

base::Result<std::string> ScopedFakePGPKeyOps::FullHash(const GenericKey& key) const {
  if (AsFake(key).full_hash.empty()) return base::NewError("cannot encode the key");
  return AsFake(key).full_hash;
}

std::shared_ptr<GenericKey> ScopedFakePGPKeyOps::StripRevocations(const GenericKey& key) const {
  // Nothing is removed; the result is a separate copy, so merging into it leaves the original
  // untouched.
  return std::make_shared<FakeKey>(AsFake(key));
}

void ScopedFakePGPKeyOps::MergeKey(GenericKey& into, const GenericKey& other) const {
  auto& target = dynamic_cast<FakeKey&>(into);
  for (const std::string& name : AsFake(other).names) target.names.insert(name);
}

std::optional<IdentityTimes> ScopedFakePGPKeyOps::CheckOxbeamIdentity(const GenericKey& key,
                                                                      std::string_view username) const {
  const FakeKey& fake = AsFake(key);
  if (!fake.names.contains(std::string(username))) return std::nullopt;
  return fake.identity_times;
}

bool ScopedFakePGPKeyOps::FindOxbeamEmail(const GenericKey& key, std::string_view username) const {
  return AsFake(key).names.contains(std::string(username));
}

}  // namespace libob::testing
