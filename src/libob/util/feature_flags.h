// Feature flags from the settings: comma-separated feature names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace libob {

using Feature = std::string;

class FeatureFlags {
 public:
  FeatureFlags() = default;
  explicit FeatureFlags(std::vector<Feature> flags) : flags_(std::move(flags)) {}

  // True when one of the flags is exactly "admin".
  bool Admin() const;
  bool Empty() const { return flags_.empty(); }
  const std::vector<Feature>& flags() const { return flags_; }

  friend bool operator==(const FeatureFlags&, const FeatureFlags&) = default;

 private:
  std::vector<Feature> flags_;
};

// Trims the text and each piece; empty pieces stay; an empty text has no flags.
FeatureFlags StringToFeatureFlags(std::string_view text);

}  // namespace libob
