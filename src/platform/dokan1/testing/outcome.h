// System-call outcomes as text, so that runs against the mount and against
// tmpfs can be compared line by line.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace dokan1::testing {

// "ok <result>" for a result of 0 or more, else "errno <name>" for errno.
inline std::string Outcome(long result) {
  return result < 0 ? std::string("errno ") + strerrorname_np(errno)
                    : "ok " + std::to_string(result);
}

}  // namespace dokan1::testing
