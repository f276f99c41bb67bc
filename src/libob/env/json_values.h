// Typed reads of a JSON value that hold only when it has that JSON type.
#pragma once

#include <optional>
#include <string>

#include "jsonw/wrapper.h"

namespace libob {

// The text of a JSON string (not of a number or a byte list).
inline std::optional<std::string> TextOf(const jsonw::Wrapper& w) {
  const std::string* s = w.IsOk() ? w.GetDataOrNil().get<std::string>() : nullptr;
  return s == nullptr ? std::nullopt : std::optional<std::string>(*s);
}

inline std::optional<bool> BoolOf(const jsonw::Wrapper& w) {
  const bool* b = w.IsOk() ? w.GetDataOrNil().get<bool>() : nullptr;
  return b == nullptr ? std::nullopt : std::optional<bool>(*b);
}

}  // namespace libob
