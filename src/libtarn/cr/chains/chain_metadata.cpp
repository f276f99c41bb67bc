/*
 * Adapts two kinds of revision to the one read-only interface that the op chains use. One adapter
 * wraps an immutable revision and asks it for everything; the other wraps plain root metadata and
 * stores the writer's key and local timestamp beside it. Both share ownership of what they wrap,
 * so the revision lives at least as long as the adapter.
 */
#include "libtarn/cr/chains/chain_metadata.h"

#include <utility>

#include "libtarn/md/immutable_root_metadata.h"

namespace libtarn {
namespace {

// The key and the local timestamp come from the wrapper itself, the other fields from the metadata
// inside it.
class irmdChainMetadata final : public chainMetadata {
 public:
  explicit irmdChainMetadata(ImmutableRootMetadataPtr irmd) : irmd_(std::move(irmd)) {}

  std::shared_ptr<const KeyMetadata> keyMetadata() const override { return irmd_; }
  const PrivateMetadata& Data() const override { return irmd_->md().Data(); }
  bool IsWriterMetadataCopiedSet() const override { return irmd_->md().IsWriterMetadataCopiedSet(); }
  oxbeam1::UID LastModifyingWriter() const override { return irmd_->md().LastModifyingWriter(); }
  const tarncrypto::VerifyingKey& LastModifyingWriterVerifyingKey() const override {
    return irmd_->LastModifyingWriterVerifyingKey();
  }
  base::Time LocalTimestamp() const override { return irmd_->LocalTimestamp(); }
  tarnmd::Revision Revision() const override { return irmd_->md().Revision(); }

 private:
  ImmutableRootMetadataPtr irmd_;
};

class unsignedChainMetadata final : public chainMetadata {
 public:
  unsignedChainMetadata(std::shared_ptr<const RootMetadata> md, tarncrypto::VerifyingKey key, base::Time ts)
      : md_(std::move(md)), key_(std::move(key)), localTimestamp_(ts) {}

  // The metadata object doubles as its own key metadata. The returned pointer shares ownership, so
  // it may be kept after the adapter is gone.
  std::shared_ptr<const KeyMetadata> keyMetadata() const override { return md_; }
  const PrivateMetadata& Data() const override { return md_->Data(); }
  bool IsWriterMetadataCopiedSet() const override { return md_->IsWriterMetadataCopiedSet(); }
  oxbeam1::UID LastModifyingWriter() const override { return md_->LastModifyingWriter(); }
  // Refers to the adapter's own member, so a caller that needs the key for longer must copy it.
  const tarncrypto::VerifyingKey& LastModifyingWriterVerifyingKey() const override { return key_; }
  base::Time LocalTimestamp() const override { return localTimestamp_; }
  tarnmd::Revision Revision() const override { return md_->Revision(); }

 private:
  // Read again on each call, not copied at construction.
  std::shared_ptr<const RootMetadata> md_;
  tarncrypto::VerifyingKey key_;
  base::Time localTimestamp_;
};

}  // namespace

// `md` must not be null: the accessors dereference it without a check.
chainMetadataPtr rootMetadataWithKeyAndTimestamp(std::shared_ptr<const RootMetadata> md,
                                                 tarncrypto::VerifyingKey key, base::Time localTimestamp) {
  return std::make_shared<unsignedChainMetadata>(std::move(md), std::move(key), localTimestamp);
}

chainMetadataPtr chainMetadataOf(ImmutableRootMetadataPtr irmd) {
  return std::make_shared<irmdChainMetadata>(std::move(irmd));
}

}  // namespace libtarn
