// What the computed key family reads of a typed chain link while a chain is
// replayed. Typed chain links implement it; tests use small fakes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "libob/users/key_family.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/hash_meta.h"
#include "protocol/oxbeam1/kid.h"
#include "protocol/oxbeam1/sig_id.h"
#include "protocol/oxbeam1/upak.h"

namespace libob {

class DelegatingLink {
 public:
  virtual ~DelegatingLink() = default;
  // The signing key.
  virtual oxbeam1::KID GetKID() const = 0;
  virtual oxbeam1::KID GetDelegatedKid() const = 0;
  virtual oxbeam1::KID GetParentKid() const = 0;
  virtual oxbeam1::SigID GetSigID() const = 0;
  virtual KeyRole GetRole() const = 0;
  virtual base::Time GetCTime() const = 0;
  virtual base::Time GetETime() const = 0;
  virtual oxbeam1::Seqno GetMerkleSeqno() const = 0;
  virtual base::Result<oxbeam1::HashMeta> GetMerkleHashMeta() const = 0;
  virtual oxbeam1::Seqno GetFirstAppearedMerkleSeqnoUnverified() const = 0;
  virtual oxbeam1::SigChainLocation ToSigChainLocation() const = 0;
  // Empty for a non-PGP key.
  virtual std::string GetPGPFullHash() const = 0;
  virtual std::vector<oxbeam1::SigID> GetRevocations() const = 0;
  virtual std::vector<oxbeam1::KID> GetRevokeKids() const = 0;
  virtual std::optional<Device> GetDevice() const = 0;
  virtual std::string ToDebugString() const = 0;
  // The link's type, for messages.
  virtual std::string TypeName() const = 0;
};

}  // namespace libob
