// A session as the API engine sees it: its tokens, whether it holds a valid
// login, and dropping it locally. The login state's sessions implement it.
#pragma once

#include <string>

namespace libob {

// The session token and the CSRF token of a session: secrets, never logged.
struct SessionTokens {
  std::string session;
  std::string csrf;
};

class SessionReader {
 public:
  virtual ~SessionReader() = default;
  virtual SessionTokens APIArgs() = 0;
  virtual void Invalidate() = 0;
  virtual bool IsLoggedIn() = 0;
};

}  // namespace libob
