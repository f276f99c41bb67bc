// How the change model's tags print: %v, %s and %q give the tag's text,
// numeric verbs its number. `String(value)` must name the text.
#pragma once

#include <cstdint>
#include <string>

#include "base/format.h"

namespace libtarn {

template <typename E>
void AppendTag(std::string& out, E value, const base::FormatSpec& spec) {
  if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q') {
    base::AppendValue(out, String(value), spec);
  } else {
    base::AppendValue(out, static_cast<int64_t>(value), spec);
  }
}

}  // namespace libtarn
