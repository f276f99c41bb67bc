// The standard node cache. Its state (map, lock and folder-branch) is shared
// with every node it made, so the nodes of a short-lived cache stay usable
// after the cache itself is gone.
//
// A reference or pointer whose block ID is not valid is never cached:
// GetOrCreate and Move refuse it with InvalidBlockRefError, and UpdatePointer
// logs it and returns false.
#pragma once

#include <memory>

#include "libtarn/data/folder_branch.h"
#include "libtarn/node/node_cache.h"

namespace logger {
class Logger;
}  // namespace logger

namespace libtarn {

// An empty cache for the folder-branch; `log` (null for none) takes the
// lines about refused pointers.
std::shared_ptr<NodeCache> newNodeCacheStandard(FolderBranch fb, std::shared_ptr<logger::Logger> log);

}  // namespace libtarn
