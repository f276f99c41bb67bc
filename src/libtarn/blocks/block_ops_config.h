// The slices of the component registry that the block operations, the
// retrieval queue and the prefetcher use. Each is a narrow view, so tests
// hand in only what a component reads; the registry answers all of them.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "libtarn/util/data_version.h"
#include "tlf/id.h"

namespace logger {
class Logger;
}  // namespace logger
namespace tarncodec {
class Codec;
}  // namespace tarncodec

namespace libtarn {

class BlockCache;
class BlockServer;
class CryptoCommon;
class DiskBlockCache;
class blockGetter;
class blockKeyGetter;

class prefetcherConfig : public dataVersioner {
 public:
  virtual std::shared_ptr<libtarn::BlockCache> BlockCache() const = 0;
  // Whether the user keeps this folder synced.
  virtual bool IsSyncedTlf(const tlf::ID& tlf) const = 0;
  virtual std::shared_ptr<logger::Logger> MakeLogger(const std::string& module) const = 0;
  virtual base::Error SetTlfSyncState(const tlf::ID& tlf, bool isSynced) = 0;
};

class blockRetrievalConfig : public prefetcherConfig {
 public:
  // Null when there is no disk cache.
  virtual std::shared_ptr<libtarn::DiskBlockCache> DiskBlockCache() const = 0;
  virtual std::shared_ptr<libtarn::blockGetter> blockGetter() const = 0;
};

class blockOpsConfig : public prefetcherConfig {
 public:
  virtual std::shared_ptr<libtarn::BlockServer> BlockServer() const = 0;
  virtual std::shared_ptr<const tarncodec::Codec> Codec() const = 0;
  // Null when there is no disk cache.
  virtual std::shared_ptr<libtarn::DiskBlockCache> DiskBlockCache() const = 0;
  virtual std::shared_ptr<const CryptoCommon> cryptoPure() const = 0;
  virtual std::shared_ptr<blockKeyGetter> keyGetter() const = 0;
};

}  // namespace libtarn
