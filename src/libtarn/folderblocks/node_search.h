// What a node search over a folder's tree hands back: the nodes found, and
// the node cache they live in, which keeps them alive.
#pragma once

#include <memory>
#include <unordered_map>

#include "libtarn/data/block_pointer.h"

namespace libtarn {

class Node;
class NodeCache;

using nodeMap = std::unordered_map<BlockPointer, std::shared_ptr<Node>>;

struct nodeSearch {
  nodeMap nodes;
  // The cache the nodes belong to: the one given, or a throwaway one.
  std::shared_ptr<NodeCache> cache;
};

}  // namespace libtarn
