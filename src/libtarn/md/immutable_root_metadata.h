// The read-only forms of a revision. ReadOnlyRootMetadata offers a working
// record's reading operations; ImmutableRootMetadata is a revision that was
// fetched or put, with its ID, the key that signed its writer part, its
// local time and whether it reached the server. Both are shared freely
// between tasks and never changed.
#pragma once

#include <memory>

#include "base/time.h"
#include "libtarn/md/md_fwd.h"
#include "libtarn/md/root_metadata.h"
#include "tarncrypto/keys.h"
#include "tarnmd/id.h"

namespace libtarn {

class ReadOnlyRootMetadata : public KeyMetadata {
 public:
  // A null record stops the program.
  explicit ReadOnlyRootMetadata(std::shared_ptr<const RootMetadata> md);

  const RootMetadata& md() const { return *rmd_; }
  const RootMetadata* operator->() const { return rmd_.get(); }

  base::Result<tarncrypto::TLFCryptKey> GetHistoricTLFCryptKey(
      const CryptoCommon& crypto, KeyGen keyGen, const tarncrypto::TLFCryptKey& currentKey) const override {
    return rmd_->GetHistoricTLFCryptKey(crypto, keyGen, currentKey);
  }
  base::Result<TLFCryptKeyParams> GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                       const tarncrypto::CryptPublicKey& key) const override {
    return rmd_->GetTLFCryptKeyParams(keyGen, user, key);
  }
  const TlfHandle& GetTlfHandle() const override { return rmd_->GetTlfHandle(); }
  base::Result<bool> HasKeyForUser(const oxbeam1::UID& user) const override { return rmd_->HasKeyForUser(user); }
  base::Result<bool> IsWriter(const base::Context& ctx, TeamMembershipChecker& checker, const oxbeam1::UID& uid,
                              const tarncrypto::VerifyingKey& key) const override {
    return rmd_->IsWriter(ctx, checker, uid, key);
  }
  KeyGen LatestKeyGeneration() const override { return rmd_->LatestKeyGeneration(); }
  bool StoresHistoricTLFCryptKeys() const override { return rmd_->StoresHistoricTLFCryptKeys(); }
  tlf::ID TlfID() const override { return rmd_->TlfID(); }

  // Whether `next` may follow this revision, whose ID is `currID`.
  base::Error CheckValidSuccessor(const tarnmd::ID& currID, const ReadOnlyRootMetadata& next) const {
    return rmd_->GetBareRootMetadata().CheckValidSuccessor(currID, next->GetBareRootMetadata());
  }

 private:
  std::shared_ptr<const RootMetadata> rmd_;
};

class ImmutableRootMetadata : public ReadOnlyRootMetadata {
 public:
  ImmutableRootMetadata(std::shared_ptr<const RootMetadata> md, tarncrypto::VerifyingKey writerVerifyingKey,
                        tarnmd::ID mdID, base::Time localTimestamp, bool putToServer)
      : ReadOnlyRootMetadata(std::move(md)),
        mdID_(std::move(mdID)),
        lastWriterVerifyingKey_(std::move(writerVerifyingKey)),
        localTimestamp_(localTimestamp),
        putToServer_(putToServer) {}

  const tarnmd::ID& MdID() const { return mdID_; }
  // Server time corrected by the clock offset.
  base::Time LocalTimestamp() const { return localTimestamp_; }
  const tarncrypto::VerifyingKey& LastModifyingWriterVerifyingKey() const { return lastWriterVerifyingKey_; }
  // False for a revision that only reached the local journal.
  bool putToServer() const { return putToServer_; }
  // A copy that says it reached the server.
  ImmutableRootMetadataPtr MarkedPutToServer() const {
    auto copy = std::make_shared<ImmutableRootMetadata>(*this);
    copy->putToServer_ = true;
    return copy;
  }

 private:
  tarnmd::ID mdID_;
  tarncrypto::VerifyingKey lastWriterVerifyingKey_;
  base::Time localTimestamp_;
  bool putToServer_;
};

// Empty keys, IDs or times, and a version-2 record whose own writer
// signature is missing or by another key, are broken invariants of the
// caller and stop the program.
ImmutableRootMetadataPtr MakeImmutableRootMetadata(std::shared_ptr<const RootMetadata> md,
                                                   const tarncrypto::VerifyingKey& writerVerifyingKey,
                                                   const tarnmd::ID& mdID, base::Time localTimestamp,
                                                   bool putToServer);

}  // namespace libtarn
