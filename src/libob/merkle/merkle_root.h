// MerkleRoot: one signed root of the server's merkle tree, as the client
// holds it: the signatures by key ID, the exact payload text that was signed
// with the fields read from it, and when it was fetched. Stored in the local
// database under its sequence number.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/time.h"
#include "jsonw/wrapper.h"
#include "libob/globals/global_context.h"
#include "libob/merkle/node_hash.h"
#include "protocol/oxbeam1/common.h"
#include "protocol/oxbeam1/hash_meta.h"

namespace libob {

using SkipTable = std::map<oxbeam1::Seqno, NodeHashAny>;

struct MerkleRootPayloadUnpacked {
  std::optional<NodeHashShort> LegacyUIDRoot;
  std::optional<NodeHashLong> Prev;
  std::optional<NodeHashLong> Root;
  oxbeam1::Seqno Seqno = 0;
  std::optional<SkipTable> Skips;
  std::string PvlHash;
  int64_t Ctime = 0;
};

struct MerkleRootPayload {
  std::string packed;  // the exact text the server signed
  MerkleRootPayloadUnpacked unpacked;
};

base::Result<MerkleRootPayload> NewMerkleRootPayloadFromJSONString(std::string_view text);

class MerkleRoot : public Contextified {
 public:
  MerkleRoot(GlobalContext* g, jsonw::Wrapper sigs, std::shared_ptr<const MerkleRootPayload> payload,
             base::Time fetched)
      : Contextified(g), sigs_(std::move(sigs)), payload_(std::move(payload)), fetched_(fetched) {}

  oxbeam1::Seqno Seqno() const { return payload_->unpacked.Seqno; }
  const std::optional<NodeHashLong>& RootHash() const { return payload_->unpacked.Root; }
  const std::optional<NodeHashShort>& LegacyUIDRootHash() const { return payload_->unpacked.LegacyUIDRoot; }
  const std::string& PvlHash() const { return payload_->unpacked.PvlHash; }
  // None without a table; an empty hash for a missing entry.
  std::optional<NodeHashAny> SkipToSeqno(oxbeam1::Seqno s) const;
  int64_t Ctime() const { return payload_->unpacked.Ctime; }
  base::Time Fetched() const { return fetched_; }
  void SetFetched(base::Time t) { fetched_ = t; }
  bool HasSkips() const;
  NodeHashShort ShortHash() const { return NodeHashShort::Of(payload_->packed); }
  oxbeam1::HashMeta HashMeta() const { return ShortHash().ExportToHashMeta(); }
  const jsonw::Wrapper& sigs() const { return sigs_; }
  const MerkleRootPayload& payload() const { return *payload_; }
  std::shared_ptr<MerkleRoot> ShallowCopy() const { return std::make_shared<MerkleRoot>(*this); }

  base::Result<jsonw::Wrapper> ToJSON() const;
  // {"ctime", "hash", "hash_meta", "seqno"}, for new sig-chain links.
  base::Result<jsonw::Wrapper> ToSigJSON() const;
  // The record under the sequence number, aliased as "HEAD" and, for the
  // first root with skips, "FIRST-SKIP".
  base::Error Store(bool is_first_skip) const;

 private:
  jsonw::Wrapper sigs_;
  std::shared_ptr<const MerkleRootPayload> payload_;
  base::Time fetched_;
};

base::Result<std::shared_ptr<MerkleRoot>> NewMerkleRootFromJSON(const jsonw::Wrapper& w, GlobalContext& g);

}  // namespace libob
