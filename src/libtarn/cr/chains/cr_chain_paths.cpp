// Where the chains' nodes are in the newest tree, and their summaries.
#include <algorithm>
#include <memory>
#include <utility>

#include "base/format.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/cr/conflict_resolver.h"
#include "libtarn/node/node_cache.h"
#include "logger/logger.h"

namespace libtarn {

// Ties on node count come out in no fixed order, since std::sort is not stable.
void sortDeepestFirst(std::vector<path>& paths) {
  std::sort(paths.begin(), paths.end(), [](const path& a, const path& b) { return a.nodes.size() > b.nodes.size(); });
}

// Asks the search only for the wanted chains, then stores each path in its chain's ops and returns
// the paths deepest first. It also edits the chains: those with an empty path are dropped from
// both maps. A failed search returns before anything has changed.
base::Result<std::vector<path>> crChains::getPaths(const base::Context& ctx, chainsPathSearch& blocks,
                                                   logger::Logger& log, std::shared_ptr<NodeCache> cache,
                                                   bool includeCreated) {
  std::unordered_set<BlockPointer> newPtrs;
  std::vector<BlockPointer> ptrs;
  for (const auto& [mostRecent, chain] : byMostRecent) {
    // The search is given every current pointer as new, including those of chains that the filters
    // below leave out.
    newPtrs.insert(mostRecent);
    if (chain->ops.empty()) continue;
    if (!includeCreated && createdOriginals.contains(chain->original)) continue;
    if (deletedOriginals.contains(chain->original)) continue;
    ptrs.push_back(mostRecent);
  }

  TARN_ASSIGN_OR_RETURN(auto found, blocks.SearchForPaths(ctx, std::move(cache), ptrs, newPtrs,
                                                          mostRecentChainMDInfo.kmd, mostRecentChainMDInfo.rootInfo));
  std::vector<path> paths;
  for (auto& [ptr, p] : found) {
    // Looked up before the erases below, which need the chain's original to clear byOriginal too.
    std::shared_ptr<crChain> chain = chainEndingAt(ptr);
    if (p.nodes.empty()) {
      log.CDebugf(ctx, "Ignoring pointer with no found path: %v", ptr);
      byOriginal.erase(chain ? chain->original : ptr);
      byMostRecent.erase(ptr);
      continue;
    }
    if (chain) {
      // Has to come before the path is moved into the result.
      for (const OpPtr& o : chain->ops) o->setFinalPath(p);
    } else {
      log.CErrorf(ctx, "Couldn't find chain for found path: %v", ptr);
    }
    paths.push_back(std::move(p));
  }
  sortDeepestFirst(paths);
  return paths;
}

std::vector<crChainSummary> crChains::summary(NodeCache& cache) const {
  std::vector<crChainSummary> summaries;
  summaries.reserve(byOriginal.size());
  for (const auto& [original, chain] : byOriginal) {
    crChainSummary s;
    for (const OpPtr& o : chain->ops) s.Ops.push_back(o->String());
    // The cache is asked by Ref, and a chain whose end has no node there still gets a summary,
    // with its pointer in place of a path.
    if (std::shared_ptr<Node> node = cache.Get(chain->mostRecent.Ref())) {
      s.Path = cache.PathFromNode(*node).String();
    } else {
      s.Path = base::Format("Unknown path: %v", chain->mostRecent);
    }
    summaries.push_back(std::move(s));
  }
  return summaries;
}

}  // namespace libtarn
