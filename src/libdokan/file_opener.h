// fileOpener: a node that opens the rest of a path below itself.
#pragma once

#include <string>

#include "libdokan/empty_file.h"
#include "libdokan/open_context.h"

namespace libdokan {

class fileOpener : public emptyFile {
 public:
  // `path`: the components left below this node; empty for the node itself.
  virtual OpenResult open(const base::Context& ctx, openContext& oc,
                          PathView path) = 0;
};

}  // namespace libdokan
