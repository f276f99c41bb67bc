// A user (or team) name in its normalized, lower-case form.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"

namespace libob {

// `text` with every character lower-cased by its Unicode simple case mapping.
// Bytes that are not valid UTF-8 are kept as they are.
std::string ToLowerUnicode(std::string_view text);

class NormalizedUsername {
 public:
  NormalizedUsername() = default;

  const std::string& String() const { return name_; }
  bool IsNil() const { return name_.empty(); }
  bool Eq(const NormalizedUsername& other) const { return name_ == other.name_; }

  friend bool operator==(const NormalizedUsername&, const NormalizedUsername&) = default;
  friend void FormatValue(std::string& out, const NormalizedUsername& v,
                          const base::FormatSpec& spec) {
    base::AppendValue(out, v.name_, spec);
  }

 private:
  friend NormalizedUsername NewNormalizedUsername(std::string_view name);
  explicit NormalizedUsername(std::string name) : name_(std::move(name)) {}

  std::string name_;
};

// `name` lower-cased.
NormalizedUsername NewNormalizedUsername(std::string_view name);

}  // namespace libob
