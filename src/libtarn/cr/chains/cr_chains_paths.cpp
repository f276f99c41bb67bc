/*
 * Asks one search for the paths of the chains' most recent pointers, then writes each path into
 * that chain's ops or drops the chain, changing nothing until the search has succeeded.
 */
#include <algorithm>

#include "libtarn/cr/chains/cr_chains.h"
#include "logger/logger.h"

namespace libtarn {

base::Result<std::vector<path>> crChains::getPaths(const base::Context& ctx, chainsBlockState& blocks,
                                                   logger::Logger& log, std::shared_ptr<NodeCache> nodeCache,
                                                   bool includeCreated) {
  std::unordered_set<BlockPointer> newPtrs;
  std::vector<BlockPointer> ptrs;
  for (const auto& [mostRecent, chain] : byMostRecent) {
    // Goes in before the filters, so even a deleted or empty chain's pointer counts as new while
    // staying out of the request.
    newPtrs.insert(mostRecent);
    if (chain->ops.empty()) continue;
    if (!includeCreated && createdOriginals.contains(chain->original)) continue;
    if (deletedOriginals.contains(chain->original)) continue;
    ptrs.push_back(mostRecent);
  }

  base::Result<std::unordered_map<BlockPointer, path>> found = blocks.SearchForPaths(
      ctx, std::move(nodeCache), ptrs, newPtrs, mostRecentChainMDInfo.kmd, mostRecentChainMDInfo.rootInfo);
  if (!found.ok()) return found.error();
  std::vector<path> paths;
  for (const auto& [ptr, p] : *found) {
    std::shared_ptr<crChain> chain = chainEndingAt(ptr);
    if (!p.nodes.empty()) {
      paths.push_back(p);
      if (!chain) {
        log.CErrorf(ctx, "Couldn't find chain for found path: %v", ptr);
        continue;
      }
      for (const OpPtr& o : chain->ops) o->setFinalPath(p);
      continue;
    }
    log.CDebugf(ctx, "Ignoring pointer with no found path: %v", ptr);
    // The lookup above holds its own reference to the chain, so its original stays readable while
    // byOriginal lets go of it; both maps must lose the entry together.
    byOriginal.erase(chain ? chain->original : ptr);
    byMostRecent.erase(ptr);
  }
  // Deepest first.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const path& a, const path& b) { return a.nodes.size() > b.nodes.size(); });
  return paths;
}

}  // namespace libtarn
