/*
 * Provides in-memory keyrings, bundles, key families, users and an active device whose answers
 * come from fields that a test fills in. InstallFakeKeyrings puts a FakeKeyrings behind the
 * process-wide keyring functions, so LoadSKBKeyring and DecodeArmoredSKB reach it until
 * UninstallFakeKeyrings empties the table. The active device keeps its state under a mutex and
 * accepts changes only with an account and for a single user and device.
 */
#include "libob/keyrings/testing/fakes.h"

#include <array>

#include "libob/errors/device_errors.h"
#include "libob/errors/general_errors.h"
#include "libob/naclwrap/key_pairs.h"

namespace libob::testing {

base::Result<std::shared_ptr<GenericKey>> FakeSKB::GetPubKey() {
  if (!key) return base::NewError("no key");
  return key;
}

// Counts the attempt before anything can fail, so a test can also see failed unlocks. A set
// unlock_error wins over the key, and a missing key is still an error.
base::Result<std::shared_ptr<GenericKey>> FakeSKB::unlock() {
  ++unlocks;
  if (unlock_error) return unlock_error;
  return GetPubKey();
}

std::shared_ptr<SKB> FakeKeyringFile::LookupByKid(const oxbeam1::KID& kid) {
  auto it = by_kid.find(kid.String());
  return it == by_kid.end() ? nullptr : it->second;
}

// Ignores the family and the query: the test lists the matches itself, and they come back in that
// order.
std::vector<std::shared_ptr<SKB>> FakeKeyringFile::SearchWithComputedKeyFamily(const ComputedKeyFamily&,
                                                                              const SecretKeyArg&) {
  return {searched.begin(), searched.end()};
}

// Creates the file on first request and returns the same object afterwards, so a test can fill it
// before the code under test loads it. Files are kept under the string as passed, while Load looks
// them up by name.String(); use that spelling here to reach the same file.
std::shared_ptr<FakeKeyringFile> FakeKeyrings::File(const std::string& user) {
  std::lock_guard lock(mu_);
  std::shared_ptr<FakeKeyringFile>& f = files_[user];
  if (!f) f = std::make_shared<FakeKeyringFile>(NewNormalizedUsername(user));
  return f;
}

std::vector<std::string> FakeKeyrings::loads() {
  std::lock_guard lock(mu_);
  return loads_;
}

base::Result<std::shared_ptr<SKBKeyringFile>> FakeKeyrings::Load(const NormalizedUsername& name) {
  {
    // The inner block ends the lock before File is called, because File locks mu_ itself.
    std::lock_guard lock(mu_);
    loads_.push_back(name.String());
  }
  // Comes after the recording, so loads() also lists the attempts that failed.
  if (load_error) return load_error;
  return std::shared_ptr<SKBKeyringFile>(File(name.String()));
}

void InstallFakeKeyrings(std::shared_ptr<FakeKeyrings> keyrings) {
  KeyringFunctions& f = InstalledKeyringFunctions();
  // The lambdas hold shared ownership, so the fake lives at least until the functions are replaced
  // or uninstalled.
  f.LoadSKBKeyring = [keyrings](GlobalContext&, const NormalizedUsername& name) { return keyrings->Load(name); };
  f.DecodeArmoredSKB = [keyrings](std::string_view armored) -> base::Result<ArmoredSKB> {
    // The armored text is just a lookup key here. A listed one yields its bundle, the word
    // "signature" acts as a valid packet that holds no bundle, and anything else fails as
    // undecodable.
    auto it = keyrings->bundles.find(std::string(armored));
    if (it != keyrings->bundles.end()) return ArmoredSKB{it->second, ""};
    if (armored == "signature") return ArmoredSKB{nullptr, "libob::NaclSigInfo"};
    return base::NewError("illegal base64 data");
  };
}

// Leaves both functions empty, after which loading gives NoKeyringsError. Call it at the end of a
// test so the fake does not leak into the next one.
void UninstallFakeKeyrings() { InstalledKeyringFunctions() = KeyringFunctions(); }

KeyRole FakeKeyFamily::GetKeyRole(const oxbeam1::KID& kid) const {
  auto it = roles.find(kid.String());
  // An unlisted key is an ordinary answer, kNone, unlike the lookups below, which return errors.
  return it == roles.end() ? KeyRole::kNone : it->second;
}

base::Result<std::shared_ptr<GenericKey>> FakeKeyFamily::GetSibkeyForDevice(const oxbeam1::DeviceID& device) const {
  auto it = sibkeys.find(device.String());
  if (it == sibkeys.end()) return base::Errorf("no sibkey for device %s", device.String());
  return it->second;
}

base::Result<std::shared_ptr<GenericKey>> FakeKeyFamily::GetEncryptionSubkeyForDevice(
    const oxbeam1::DeviceID& device) const {
  auto it = subkeys.find(device.String());
  if (it == subkeys.end()) return base::Errorf("no encryption subkey for device %s", device.String());
  return it->second;
}

base::Result<std::optional<Device>> FakeKeyFamily::GetDeviceForKey(const oxbeam1::KID& kid) const {
  auto it = devices.find(kid.String());
  // A missing entry is an error and not an empty optional, so callers have to handle both forms.
  if (it == devices.end()) return NoDeviceError(base::Format("for key ID %s", kid.String()));
  return it->second;
}

base::Result<std::shared_ptr<GenericKey>> FakeUser::GetDeviceSubkey() const {
  // A null pointer becomes an error, so a successful result always carries a key.
  if (!device_subkey) return base::NewError("no device subkey");
  return device_subkey;
}

base::Result<std::shared_ptr<GenericKey>> FakeUser::GetDeviceSibkey() const {
  if (!device_sibkey) return base::NewError("no device sibkey");
  return device_sibkey;
}

oxbeam1::UID FakeActiveDevice::UID() const {
  std::lock_guard lock(mu_);
  return s_.uid;
}

// Needs all five parts: after setSigningKey alone it is still false, and it turns true once the
// encryption key and a non-empty name are set for the same user and device.
bool FakeActiveDevice::Valid() const {
  std::lock_guard lock(mu_);
  return s_.signing && s_.encryption && !s_.uid.IsNil() && !s_.device.IsNil() && !s_.name.empty();
}

base::Result<std::shared_ptr<GenericKey>> FakeActiveDevice::SigningKey() const {
  std::lock_guard lock(mu_);
  if (!s_.signing) return NotFoundError("Not found: device signing key");
  return s_.signing;
}

base::Result<std::shared_ptr<GenericKey>> FakeActiveDevice::EncryptionKey() const {
  std::lock_guard lock(mu_);
  if (!s_.encryption) return NotFoundError("Not found: device encryption key");
  return s_.encryption;
}

// Returns a copy taken under the lock, so a test sees one consistent moment.
FakeActiveDevice::State FakeActiveDevice::state() const {
  std::lock_guard lock(mu_);
  return s_;
}

base::Error FakeActiveDevice::clear(const Account* account) {
  if (account == nullptr) return base::NewError("ActiveDevice.clear must be called from inside a LoginState account request");
  std::lock_guard lock(mu_);
  // Fails before anything is reset, leaving the state and the count as they were.
  if (clear_error) return clear_error;
  // The count has to outlive the reset: with clears at 2, State() wipes it along with the keys and
  // the next line but one stores 3.
  const int clears = s_.clears + 1;
  s_ = State();
  s_.clears = clears;
  return {};
}

// Takes no lock, so callers must already hold mu_. The first successful call binds the user and
// device, and later calls must name the same pair: after a signing key for u1 and d1, an
// encryption key for u1 and d2 gives the deviceID mismatch and changes nothing.
base::Error FakeActiveDevice::set(const Account* account, const oxbeam1::UID& uid, const oxbeam1::DeviceID& device) {
  if (account == nullptr) return base::NewError("ActiveDevice.set funcs must be called from inside a LoginState account request");
  if (uid.IsNil()) return base::NewError("ActiveDevice.set with nil uid");
  if (device.IsNil()) return base::NewError("ActiveDevice.set with nil deviceID");
  // Both IDs are stored together and cleared together, so either both are nil or neither is.
  if (s_.uid.IsNil() && s_.device.IsNil()) {
    s_.uid = uid;
    s_.device = device;
    return {};
  }
  if (s_.uid != uid) return base::NewError("ActiveDevice.set uid mismatch");
  if (s_.device != device) return base::NewError("ActiveDevice.set deviceID mismatch");
  return {};
}

base::Error FakeActiveDevice::setSigningKey(const Account* account, const oxbeam1::UID& uid,
                                            const oxbeam1::DeviceID& device, std::shared_ptr<GenericKey> key) {
  std::lock_guard lock(mu_);
  // Runs before the key is stored, so a refused call leaves the earlier key in place.
  TARN_RETURN_IF_ERROR(set(account, uid, device));
  s_.signing = std::move(key);
  return {};
}

base::Error FakeActiveDevice::setEncryptionKey(const Account* account, const oxbeam1::UID& uid,
                                               const oxbeam1::DeviceID& device, std::shared_ptr<GenericKey> key) {
  std::lock_guard lock(mu_);
  TARN_RETURN_IF_ERROR(set(account, uid, device));
  s_.encryption = std::move(key);
  return {};
}

base::Error FakeActiveDevice::setDeviceName(const Account* account, const oxbeam1::UID& uid,
                                            const oxbeam1::DeviceID& device, const std::string& name) {
  std::lock_guard lock(mu_);
  TARN_RETURN_IF_ERROR(set(account, uid, device));
  // Refused because Valid treats an empty name as not set.
  if (name.empty()) return base::NewError("no device name specified");
  s_.name = name;
  return {};
}

std::shared_ptr<GenericKey> SigningKey(uint8_t seed) {
  std::array<uint8_t, 32> secret;
  // Repeats the seed over all 32 bytes, so the same seed gives the same secret and a test can
  // rebuild a key instead of passing it around.
  secret.fill(seed);
  return std::make_shared<NaclSigningKeyPair>(MakeNaclSigningKeyPairFromSecret(secret));
}

// Builds its secret as SigningKey does but makes a Diffie-Hellman pair, so one seed can serve for
// both of a device's keys.
std::shared_ptr<GenericKey> EncryptionKey(uint8_t seed) {
  std::array<uint8_t, 32> secret;
  secret.fill(seed);
  return std::make_shared<NaclDHKeyPair>(MakeNaclDHKeyPairFromSecret(secret));
}

}  // namespace libob::testing
