// Registry upkeep: rebuilding the caches.
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/config/config_local.h"
#include "logger/logger.h"
#include "tlf/id.h"

namespace libtarn {

base::Error ConfigLocal::ResetCaches() {
  // The dirty cache holds the only copy of unsynced writes, and the open
  // files keep using the cache they dirtied: a reset now would lose them.
  // Its dirtiness is the whole cache's, whatever folder is asked about.
  if (std::shared_ptr<::libtarn::DirtyBlockCache> dirty = DirtyBlockCache(); dirty && dirty->IsAnyDirty(tlf::NullID)) {
    return base::NewError("Cannot reset the caches while writes are unsynced; sync first");
  }
  std::shared_ptr<::libtarn::DirtyBlockCache> old = resetCachesWithoutShutdown();
  if (old) {
    if (base::Error err = old->Shutdown()) {
      if (auto log = MakeLogger("")) log->Warning("Error shutting down old dirty block cache: %+v", err);
    }
  }
  return {};
}

}  // namespace libtarn
