// attrChange: which attribute of an entry a setAttrOp changed.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"

namespace libtarn {

enum class attrChange : uint16_t {
  // The executable bit.
  Ex = 0,
  // The modification time.
  Mtime = 1,
  Size = 2,
};

// "ex", "mtime", "size", otherwise "<invalid attrChange>".
std::string String(attrChange a);
// %v and %s print String; numeric verbs print the number.
void FormatValue(std::string& out, attrChange a, const base::FormatSpec& spec);

}  // namespace libtarn
