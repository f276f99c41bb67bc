// What GetFileSecurityW tells of a file.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/dokan1/access_list.h"

namespace dokan1 {

struct FileSecurity {
  std::vector<uint8_t> owner;  // empty when not told
  std::vector<uint8_t> group;
  std::optional<std::vector<AccessEntry>> access;  // none: the program keeps no list
};

}  // namespace dokan1
