#include "libtarn/cr/chains/chain_metadata.h"

#include <utility>

namespace libtarn {
namespace {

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

}  // namespace

chainMetadataPtr chainMetadataOf(ImmutableRootMetadataPtr irmd) {
  return std::make_shared<irmdChainMetadata>(std::move(irmd));
}

}  // namespace libtarn
