/*
 * Guards what goes into a shared revision record, stopping the program on a broken invariant
 * rather than returning an error. The factory tests its arguments, then the signature inside a
 * version-2 record, and builds the shared object last. Building also runs the base constructor,
 * whose null check covers records wrapped without the factory.
 */
#include "libtarn/md/immutable_root_metadata.h"

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/md/bare_root_metadata_v2.h"

namespace libtarn {

ReadOnlyRootMetadata::ReadOnlyRootMetadata(std::shared_ptr<const RootMetadata> md) : rmd_(std::move(md)) {
  if (rmd_ == nullptr) base::Fatal("nil RootMetadata");
}

ImmutableRootMetadataPtr MakeImmutableRootMetadata(std::shared_ptr<const RootMetadata> md,
                                                   const tarncrypto::VerifyingKey& writerVerifyingKey,
                                                   const tarnmd::ID& mdID, base::Time localTimestamp,
                                                   bool putToServer) {
  if (writerVerifyingKey.IsNil()) base::Fatal("zero writerVerifyingKey passed to MakeImmutableRootMetadata");
  if (mdID.empty()) base::Fatal("zero mdID passed to MakeImmutableRootMetadata");
  if (localTimestamp.IsZero()) base::Fatal("zero localTimestamp passed to MakeImmutableRootMetadata");
  // Must come before the cast below, which dereferences the record; the constructor's own null
  // check would run too late.
  if (md == nullptr) base::Fatal("nil RootMetadata");
  // The cast gives null for a bare record of another type, which then goes on without a signature
  // comparison here.
  if (const auto* v2 = dynamic_cast<const BareRootMetadataV2*>(&md->GetBareRootMetadata())) {
    if (v2->WriterMetadataSigInfo.IsNil()) base::Fatal("MDV2 with nil writer signature");
    if (!(v2->WriterMetadataSigInfo.VerifyingKey == writerVerifyingKey)) {
      base::Fatal(base::Format("key mismatch: sig has %s, expected %s", v2->WriterMetadataSigInfo.VerifyingKey,
                               writerVerifyingKey));
    }
  }
  return std::make_shared<const ImmutableRootMetadata>(std::move(md), writerVerifyingKey, mdID, localTimestamp,
                                                       putToServer);
}

}  // namespace libtarn
