// The user-name rules of the social services, matched whole and without
// regard to case.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace externals {

struct NameRule {
  std::string_view extra;  // allowed besides ASCII letters and digits
  size_t min_len;
  size_t max_len;
  bool alnum_first;
};

inline constexpr NameRule kFacebookName{".", 1, 50, false};
inline constexpr NameRule kGithubName{"-", 1, 39, true};
inline constexpr NameRule kHackerNewsName{"_-", 2, 15, false};
inline constexpr NameRule kRedditName{"_-", 3, 20, false};
inline constexpr NameRule kTwitterName{"_", 1, 20, false};

bool Matches(const NameRule& rule, std::string_view name);
// The name, lower-cased, when it matches; else BadUsernameError.
base::Result<std::string> LowerIfMatches(const NameRule& rule, std::string_view name);
// Without one leading "@".
std::string_view StripAt(std::string_view name);
// The host, lower-cased, when it is valid; else InvalidHostnameError.
base::Result<std::string> NormalizeHost(std::string_view host);

}  // namespace externals
