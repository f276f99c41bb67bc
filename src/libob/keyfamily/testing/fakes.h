// Fakes for key-family tests: a key that only knows its KID (and, for a PGP
// key, its fingerprint, version hash and e-mail user names), PGP operations
// over such keys, and a chain link with settable fields.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libob/keyfamily/delegating_link.h"
#include "libob/keyfamily/pgp_keys.h"
#include "libob/naclwrap/generic_key.h"

namespace libob::testing {

// Answers identity questions from its fields and returns an error from every operation that would
// need real cryptography. Copying it copies all fields, which StripRevocations relies on.
class FakeKey : public GenericKey {
 public:
  explicit FakeKey(oxbeam1::KID kid) : kid_(std::move(kid)) {}

  // Setting this is what turns the fake into a PGP key, because IsPGPKey asks only whether a
  // fingerprint is present.
  std::optional<PGPFingerprint> fingerprint;
  std::string full_hash;          // empty: the hash cannot be computed
  std::set<std::string> names;    // user names with an identity in the key
  // Returned by CheckOxbeamIdentity for whichever name matches, so all names in one key share
  // these times.
  IdentityTimes identity_times;
  // Affects only what CanEncrypt reports; EncryptToString fails either way.
  bool can_encrypt = false;

  bool CanDecrypt() const override { return false; }
  bool CanEncrypt() const override { return can_encrypt; }
  // Claims the ability so that code choosing a signing key accepts the fake, though SignToString
  // still returns an error.
  bool CanSign() const override { return true; }
  // Agrees with HasSecretKey, which is false: the fake stands for a public key.
  base::Error CheckSecretKey() const override { return base::NewError("no secret"); }
  base::Result<DecryptedMessage> DecryptFromString(std::string_view) const override { return Unsupported(); }
  std::string Encode() const override { return kid_.String(); }
  base::Result<std::string> EncryptToString(std::span<const uint8_t>, const GenericKey*) const override {
    return Unsupported();
  }
  base::Result<ExportedKeys> ExportPublicAndPrivate() const override { return Unsupported(); }
  AlgoType GetAlgoType() const override { return AlgoType{}; }
  // A default value unrelated to kid_, so two different fakes give the same answer here. Tell
  // fakes apart by GetKID.
  oxbeam1::BinaryKID GetBinaryKID() const override { return {}; }
  oxbeam1::KID GetKID() const override { return kid_; }
  std::optional<PGPFingerprint> GetFingerprintP() const override { return fingerprint; }
  bool HasSecretKey() const override { return false; }
  base::Result<NaclSecretBoxKey> SecretSymmetricKey(const EncryptionReason&) const override { return Unsupported(); }
  base::Result<SignedString> SignToString(std::span<const uint8_t>) const override { return Unsupported(); }
  std::string VerboseDescription() const override { return "fake " + kid_.String(); }
  base::Result<oxbeam1::SigID> VerifyString(const base::Context&, std::string_view,
                                            std::span<const uint8_t>) const override {
    return Unsupported();
  }
  base::Result<VerifiedPayload> VerifyStringAndExtract(const base::Context&, std::string_view) const override {
    return Unsupported();
  }

 private:
  // One shared error, which converts to whatever Result type the calling method returns.
  static base::Error Unsupported() { return base::NewError("not supported by the fake key"); }
  oxbeam1::KID kid_;
};

// A PGP key of `kid` (which need not look like one) with fingerprint byte
// `fp_byte` and version hash `hash`.
std::shared_ptr<FakeKey> FakePGPKey(const std::string& kid, uint8_t fp_byte, const std::string& hash);

// PGP operations over FakeKey; merging unions the names. Installs itself for
// the test's lifetime.
class ScopedFakePGPKeyOps : public PGPKeyOps {
 public:
  // Declare the object before the code under test needs PGP answers, and keep it alive until that
  // code has finished.
  ScopedFakePGPKeyOps();
  ~ScopedFakePGPKeyOps() override;

  base::Result<std::string> FullHash(const GenericKey& key) const override;
  std::shared_ptr<GenericKey> StripRevocations(const GenericKey& key) const override;
  // Both arguments must be FakeKeys. Names are added to `into`, and its hash, fingerprint and
  // times stay as they were.
  void MergeKey(GenericKey& into, const GenericKey& other) const override;
  std::optional<IdentityTimes> CheckOxbeamIdentity(const GenericKey& key, std::string_view username) const override;
  bool FindOxbeamEmail(const GenericKey& key, std::string_view username) const override;
};

// Having virtual methods, it is not an aggregate, so a test creates it empty and assigns the
// fields it needs. Each getter returns its field unchanged and nothing checks that they fit
// together; a link with a delegated key but no signature ID is possible.
struct FakeLink : DelegatingLink {
  oxbeam1::KID kid, delegated, parent;
  oxbeam1::SigID sig;
  // A link delegates a sibkey unless the test says otherwise.
  KeyRole role = KeyRole::kSibkey;
  // Left alone, both are zero times and not the Unix epoch.
  base::Time ctime, etime;
  oxbeam1::Seqno merkle_seqno = 0, first_appeared = 0;
  // Starts as a success holding a default hash. Assign an error to act out a link whose hash
  // cannot be read.
  base::Result<oxbeam1::HashMeta> hash_meta = oxbeam1::HashMeta();
  oxbeam1::SigChainLocation location;
  std::string pgp_hash;
  std::vector<oxbeam1::SigID> revocations;
  std::vector<oxbeam1::KID> revoke_kids;
  // Empty means that the link describes no device. GetDevice returns a copy, so changes made by
  // the caller do not reach the link.
  std::optional<Device> device;

  oxbeam1::KID GetKID() const override { return kid; }
  oxbeam1::KID GetDelegatedKid() const override { return delegated; }
  oxbeam1::KID GetParentKid() const override { return parent; }
  oxbeam1::SigID GetSigID() const override { return sig; }
  KeyRole GetRole() const override { return role; }
  base::Time GetCTime() const override { return ctime; }
  base::Time GetETime() const override { return etime; }
  oxbeam1::Seqno GetMerkleSeqno() const override { return merkle_seqno; }
  base::Result<oxbeam1::HashMeta> GetMerkleHashMeta() const override { return hash_meta; }
  oxbeam1::Seqno GetFirstAppearedMerkleSeqnoUnverified() const override { return first_appeared; }
  oxbeam1::SigChainLocation ToSigChainLocation() const override { return location; }
  std::string GetPGPFullHash() const override { return pgp_hash; }
  std::vector<oxbeam1::SigID> GetRevocations() const override { return revocations; }
  std::vector<oxbeam1::KID> GetRevokeKids() const override { return revoke_kids; }
  std::optional<Device> GetDevice() const override { return device; }
  std::string ToDebugString() const override { return "fake link " + sig.String(); }
  std::string TypeName() const override { return "*testing.FakeLink"; }
};

}  // namespace libob::testing
