// An assertion context that knows two services: "twitter" lower-cases names
// of letters, digits and underscores, and "hackernews" keeps them as given.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "libob/assertion/assertion_context.h"
#include "libob/username/normalized_username.h"

namespace libob::testing {

class FakeAssertionContext : public AssertionContext {
 public:
  base::Result<std::string> NormalizeSocialName(std::string_view service,
                                                 std::string_view username) const override {
    if (service != "twitter" && service != "hackernews") {
      return base::Errorf("Unknown social network: %s", service);
    }
    for (char c : username) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return base::Errorf("Bad username: '%s'", username);
    }
    if (username.empty()) return base::Errorf("Bad username: '%s'", username);
    return service == "twitter" ? ToLowerUnicode(username) : std::string(username);
  }
};

}  // namespace libob::testing
