// Revision: the number that orders a folder's metadata records.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"

namespace tarnmd {

enum class Revision : int64_t {};

inline int64_t Number(Revision r) { return static_cast<int64_t>(r); }
// The decimal text.
inline std::string String(Revision r) { return std::to_string(Number(r)); }

// %v, %s and %q print the decimal text; numeric verbs print the number.
inline void FormatValue(std::string& out, Revision r, const base::FormatSpec& spec) {
  if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q') {
    base::AppendValue(out, String(r), spec);
  } else {
    base::AppendValue(out, Number(r), spec);
  }
}

}  // namespace tarnmd
