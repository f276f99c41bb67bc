// What an assertion is checked against: the rules of the proof services for
// writing their user names.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace libob {

class AssertionContext {
 public:
  virtual ~AssertionContext() = default;
  // The user name as the service `service` writes it; an error for an unknown
  // service or a name the service does not allow.
  virtual base::Result<std::string> NormalizeSocialName(std::string_view service,
                                                         std::string_view username) const = 0;
};

}  // namespace libob
