// journalBlockServer: the write journal's wrapper of the block server, as
// the block operations see it: blocks a folder's journal holds are read from
// there, before any cache. The journal implements it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "libtarn/bserver/block_server.h"

namespace libtarn {

class journalBlockServer : public BlockServer {
 public:
  // Nothing when the folder's journal does not hold the block.
  virtual base::Result<std::optional<StoredBlock>> getBlockFromJournal(const tlf::ID& tlf,
                                                                       const tarnblock::ID& id) = 0;
  virtual base::Result<std::optional<uint32_t>> getBlockSizeFromJournal(const tlf::ID& tlf,
                                                                        const tarnblock::ID& id) = 0;
  // The block server the journal flushes to.
  virtual std::shared_ptr<BlockServer> delegateBlockServer() const = 0;
};

}  // namespace libtarn
