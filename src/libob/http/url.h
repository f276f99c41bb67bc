// URLs as the HTTP client sends them: split into their parts, never decoded,
// so that a URL read and written again is the same text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace libob {

struct URL {
  std::string Scheme;    // lower case; empty when the text has none
  std::string User;      // user information before "@"; empty for none
  std::string Host;      // host and port as written ("h", "h:8443", "[::1]:80")
  std::string Path;      // as written, "%" escapes kept
  std::string RawQuery;  // after "?", without it
  std::string Fragment;  // after "#", without it

  // scheme://user@host/path?query#fragment, each part only when present.
  std::string String() const;
  // The host without its port and without IPv6 brackets.
  std::string Hostname() const;
  // The port's digits; empty when none is written.
  std::string Port() const;
};

// Splits `text` into a URL. Control characters and blanks anywhere are an
// error, and so is a "%" not followed by two hexadecimal digits.
base::Result<URL> ParseURL(std::string_view text);

}  // namespace libob
