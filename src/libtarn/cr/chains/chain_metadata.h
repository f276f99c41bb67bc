// A revision as the op chains read it: its key metadata for block reads, its
// private data with the ops, who wrote it and when. Signed revisions and
// revisions the engine has not signed yet both offer it.
#pragma once

#include <memory>

#include "base/time.h"
#include "libtarn/kmd/key_metadata.h"
#include "libtarn/md/md_fwd.h"
#include "libtarn/md/private_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"

namespace libtarn {

class chainMetadata {
 public:
  virtual ~chainMetadata() = default;

  virtual std::shared_ptr<const KeyMetadata> keyMetadata() const = 0;
  virtual const PrivateMetadata& Data() const = 0;
  virtual bool IsWriterMetadataCopiedSet() const = 0;
  virtual oxbeam1::UID LastModifyingWriter() const = 0;
  virtual const tarncrypto::VerifyingKey& LastModifyingWriterVerifyingKey() const = 0;
  virtual base::Time LocalTimestamp() const = 0;
  virtual tarnmd::Revision Revision() const = 0;
};

using chainMetadataPtr = std::shared_ptr<const chainMetadata>;

// A signed revision as chain metadata.
chainMetadataPtr chainMetadataOf(ImmutableRootMetadataPtr irmd);
// A revision not signed yet, with the writer's key and local time it will
// carry.
chainMetadataPtr rootMetadataWithKeyAndTimestamp(std::shared_ptr<const RootMetadata> md,
                                                 tarncrypto::VerifyingKey key, base::Time localTimestamp);

}  // namespace libtarn
