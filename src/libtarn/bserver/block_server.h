// BlockServer: the store of encrypted blocks per folder, with each block's
// server key half and the references folders hold on it, and quota. The
// remote client, the local servers and the write journal's server keep this
// contract; blockServerLocal adds the local servers' test hook. Every
// implementation may be called from many tasks.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "libtarn/storage/block_ref_map.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/context.h"
#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"
#include "tarnblock/quota.h"
#include "tarncrypto/keys.h"
#include "tlf/id.h"

namespace libtarn {

struct StoredBlock {
  base::Bytes buf;
  tarncrypto::BlockCryptKeyServerHalf serverHalf;
};

// One put of a batch of PutHashed puts; the pointed-to values outlive the
// call.
struct HashedBlockPut {
  const tarnblock::HashedBytes* block = nullptr;
  tarnblock::Context context;
  const tarncrypto::BlockCryptKeyServerHalf* serverHalf = nullptr;
};

class BlockServer {
 public:
  virtual ~BlockServer() = default;

  virtual base::Error AddBlockReference(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                        const tarnblock::Context& context) = 0;
  virtual base::Error ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                             const tarnblock::ContextMap& contexts) = 0;
  // Only through an existing reference with an equal context.
  virtual base::Result<StoredBlock> Get(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                        const tarnblock::Context& context) = 0;
  virtual base::Result<tarnblock::QuotaInfo> GetTeamQuotaInfo(const base::Context& ctx,
                                                              const oxbeam1::TeamID& tid) = 0;
  virtual base::Result<tarnblock::QuotaInfo> GetUserQuotaInfo(const base::Context& ctx) = 0;
  // The block is held only locally, not yet flushed to the real server.
  virtual base::Result<bool> IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) = 0;
  // Stores a block with its first reference.
  virtual base::Error Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                          const tarnblock::Context& context, const base::Bytes& buf,
                          const tarncrypto::BlockCryptKeyServerHalf& serverHalf) = 0;
  // Put of bytes this process hashed itself, under their ID: a store that
  // checks a put's bytes against its ID may take that one as it is. By
  // default a plain Put, which checks them.
  virtual base::Error PutHashed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::HashedBytes& block,
                                const tarnblock::Context& context,
                                const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
    return Put(ctx, tlf, block.id(), context, block.bytes(), serverHalf);
  }
  // PutHashed of many blocks at once, with one answer per put in order, for
  // a store that writes a batch for about the cost of one put. Nothing when
  // this server takes puts one at a time: the caller puts each itself.
  virtual std::optional<std::vector<base::Error>> PutHashedBatch(const base::Context& /*ctx*/,
                                                                 const tlf::ID& /*tlf*/,
                                                                 std::span<const HashedBlockPut> /*puts*/) {
    return std::nullopt;
  }
  virtual base::Error PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                               const tarnblock::Context& context, const base::Bytes& buf,
                               const tarncrypto::BlockCryptKeyServerHalf& serverHalf) = 0;
  virtual void RefreshAuthToken(const base::Context& ctx) = 0;
  // The references each block still has afterwards; counts may come with an error.
  virtual base::Result<std::map<tarnblock::ID, int>> RemoveBlockReferences(
      const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ContextMap& contexts) = 0;
  virtual void Shutdown(const base::Context& ctx) = 0;
};

// What the local servers report for every user and team: no usage and the
// largest limit.
inline tarnblock::QuotaInfo localQuotaInfo() {
  tarnblock::QuotaInfo info;
  info.Limit = std::numeric_limits<int64_t>::max();
  return info;
}

class blockServerLocal : public BlockServer {
 public:
  // A copy of the reference map of every block of the folder that has one.
  virtual base::Result<std::map<tarnblock::ID, blockRefMap>> getAllRefsForTest(const base::Context& ctx,
                                                                               const tlf::ID& tlf) = 0;
};

}  // namespace libtarn
