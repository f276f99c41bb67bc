// A path search over a fixed map of pointer -> path; a pointer not in the
// map has the empty path. Remembers which pointers each search asked for.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "libtarn/cr/chains/cr_chains.h"

namespace libtarn::testing {

class FakePathSearch : public chainsPathSearch {
 public:
  std::unordered_map<BlockPointer, path> paths;
  std::vector<std::vector<BlockPointer>> asked;
  base::Error failWith;

  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context&, std::shared_ptr<NodeCache>, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>&, const std::shared_ptr<const KeyMetadata>&,
      const BlockPointer&) override {
    asked.push_back(ptrs);
    if (failWith) return failWith;
    std::unordered_map<BlockPointer, path> found;
    for (const BlockPointer& p : ptrs) {
      auto it = paths.find(p);
      found[p] = it == paths.end() ? path{} : it->second;
    }
    return found;
  }
};

}  // namespace libtarn::testing
