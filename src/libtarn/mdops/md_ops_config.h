// The slice of the component registry that the standard metadata operations
// read. Each getter answers the current component when asked, so that one
// set after the operations were made (the service's users, the crypto, the
// metadata server) or replaced later (the journal's wrappers) is the one
// used.
#pragma once

#include <memory>

#include "libtarn/data/data_types.h"

namespace libtarn {

class BlockCache;
class BlockOps;
class BlockSplitter;
class Crypto;
class KeyBundleCache;
class KeyManager;
class MDCache;
class MDOps;
class MDServer;
class VEVUV;
class blockChangesReader;

class mdOpsConfig {
 public:
  virtual ~mdOpsConfig() = default;
  virtual std::shared_ptr<::libtarn::VEVUV> VEVUV() const = 0;
  virtual std::shared_ptr<::libtarn::Crypto> Crypto() const = 0;
  virtual std::shared_ptr<::libtarn::MDServer> MDServer() const = 0;
  virtual std::shared_ptr<::libtarn::KeyManager> KeyManager() const = 0;
  virtual std::shared_ptr<::libtarn::MDCache> MDCache() const = 0;
  virtual std::shared_ptr<::libtarn::KeyBundleCache> KeyBundleCache() const = 0;
  virtual std::shared_ptr<::libtarn::BlockCache> BlockCache() const = 0;
  virtual std::shared_ptr<::libtarn::BlockOps> BlockOps() const = 0;
  virtual std::shared_ptr<::libtarn::BlockSplitter> BlockSplitter() const = 0;
  // May be null: moved-out block changes then cannot be read.
  virtual std::shared_ptr<blockChangesReader> BlockChangesReader() const = 0;
  // The registry's metadata operations, through which earlier revisions are
  // read (so the journal's are found too).
  virtual std::shared_ptr<::libtarn::MDOps> MDOps() const = 0;
  virtual InitMode Mode() const = 0;
};

}  // namespace libtarn
