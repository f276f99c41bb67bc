// What the drive's root asks of each of its three folder lists.
#pragma once

#include <string>
#include <vector>

#include "libdokan/empty_file.h"
#include "libdokan/open_context.h"

namespace libdokan {

class FolderListNode : public emptyFile {
 public:
  // Opens `path` below the list: a folder name, then the folder's contents.
  virtual OpenResult open(const base::Context& ctx, openContext& oc,
                          const std::vector<std::string>& path) = 0;
  virtual void userChanged(const base::Context& ctx, const std::string& oldUser,
                           const std::string& newUser) = 0;
};

}  // namespace libdokan
