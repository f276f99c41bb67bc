// Small builders for the block tests: pointers with fresh IDs, blocks with
// set sizes, a key view of one folder, and a key getter with fixed keys.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/testing/call_recorder.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "tarnblock/ref_nonce.h"
#include "tlf/id.h"

namespace libtarn::testing {

// Another random folder at each call: keep the ID if two objects must share a folder.
inline tlf::ID TestTlf(tlf::Type t = tlf::Type::Private) { return *tlf::MakeRandomID(t); }

// Each call makes a different ID. With `firstRef` false the pointer also gets a random nonce, as a
// later reference to a block would have.
inline BlockPointer TestPtr(bool firstRef = true) {
  BlockPointer p;
  p.ID = *tarnblock::MakeTemporaryID();
  p.KeyGen = 1;
  p.DataVer = DataVerBasic;
  if (!firstRef) p.Context.RefNonce = *tarnblock::MakeRefNonce();
  return p;
}

// Equal `bytes` and `fill` give equal contents, and so equal hashes; vary one of them where a test
// needs blocks that are not duplicates.
inline std::shared_ptr<FileBlock> DirectFile(size_t bytes, uint8_t fill = 1) {
  auto b = std::make_shared<FileBlock>();
  b->Contents.assign(bytes, fill);
  return b;
}

inline std::shared_ptr<FileBlock> IndirectFile(const std::vector<BlockPointer>& children) {
  auto b = std::make_shared<FileBlock>();
  b->IsInd = true;
  for (const BlockPointer& c : children) {
    IndirectFilePtr ip;
    // Assigns only the BlockPointer part, so the fields IndirectFilePtr adds keep their defaults.
    // The child's DirectType comes along, and the block's data version follows from it.
    static_cast<BlockPointer&>(ip) = c;
    b->IPtrs.push_back(ip);
  }
  return b;
}

// The size is set by hand and nothing is encoded, so a test can pick what the block claims to
// weigh while it holds no entries.
inline std::shared_ptr<DirBlock> SizedDir(uint32_t encodedSize) {
  auto b = std::make_shared<DirBlock>();
  b->SetEncodedSize(encodedSize);
  return b;
}

// Only the folder ID, the latest key generation and the handle are real.
class FakeKeyMetadata : public KeyMetadata {
 public:
  // The default argument is evaluated at each construction, so two fakes made without an ID belong
  // to different folders.
  explicit FakeKeyMetadata(tlf::ID id = TestTlf()) : tlf(id) {}
  base::Result<tarncrypto::TLFCryptKey> GetHistoricTLFCryptKey(const CryptoCommon&, KeyGen,
                                                               const tarncrypto::TLFCryptKey&) const override {
    // An error rather than a made-up key, so that code which comes to depend on this lookup fails
    // visibly.
    return base::NewError("not in the fake");
  }
  base::Result<TLFCryptKeyParams> GetTLFCryptKeyParams(KeyGen, const oxbeam1::UID&,
                                                       const tarncrypto::CryptPublicKey&) const override {
    return base::NewError("not in the fake");
  }
  // Refers to the member, so the reference lasts only as long as this fake.
  const TlfHandle& GetTlfHandle() const override { return handle; }
  // Says yes to every user, as IsWriter does: a test of refused access needs another fake.
  base::Result<bool> HasKeyForUser(const oxbeam1::UID&) const override { return true; }
  base::Result<bool> IsWriter(const base::Context&, TeamMembershipChecker&, const oxbeam1::UID&,
                              const tarncrypto::VerifyingKey&) const override {
    return true;
  }
  KeyGen LatestKeyGeneration() const override { return keyGen; }
  bool StoresHistoricTLFCryptKeys() const override { return false; }
  tlf::ID TlfID() const override { return tlf; }

  tlf::ID tlf;
  // Public so that a test can set it, as ReadyBlockTest does with 7.
  KeyGen keyGen = 1;
  TlfHandle handle;
};

// One fixed folder key for both directions; each decryption lookup counted.
class FakeBlockKeyGetter : public blockKeyGetter {
 public:
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForEncryption(const base::Context&,
                                                                    const KeyMetadata& kmd) override {
    // Record notes the call and returns the error scripted for it, if any, which then takes the
    // place of the key.
    if (base::Error err = calls.Record("GetTLFCryptKeyForEncryption", kmd.TlfID().String())) return err;
    return key;
  }
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForBlockDecryption(const base::Context&, const KeyMetadata&,
                                                                         const BlockPointer& ptr) override {
    // Noted by block ID, so a test can tell which block's key was asked for.
    if (base::Error err = calls.Record("GetTLFCryptKeyForBlockDecryption", ptr.ID.String())) return err;
    return key;
  }

  // The same key whatever the folder, pointer or key generation, so a block encrypted through this
  // getter can be decrypted through it too.
  tarncrypto::TLFCryptKey key = tarncrypto::MakeTLFCryptKey(tarncrypto::Byte32{3});
  CallRecorder calls;
};

}  // namespace libtarn::testing
