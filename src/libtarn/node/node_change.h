// What changed at one node, as a folder's observers hear it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libtarn/data/write_range.h"
#include "libtarn/node/node.h"

namespace libtarn {

// One changed node: names of changed children for a directory, changed byte
// ranges for a file (length 0: truncated there), or neither when the node's
// own attributes changed.
struct NodeChange {
  std::shared_ptr<libtarn::Node> Node;
  std::vector<std::string> DirUpdated;
  std::vector<WriteRange> FileUpdated;
};

}  // namespace libtarn
