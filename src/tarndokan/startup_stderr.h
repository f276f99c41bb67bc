// The standard error the program started with. A log file (-log-file) takes
// standard error over during start-up; a start that fails must still tell
// whoever started the program why.
#pragma once

#include <string_view>

namespace tarndokan {

class StartupStderr {
 public:
  // Keeps a duplicate of standard error as it is now.
  StartupStderr();
  ~StartupStderr();
  StartupStderr(const StartupStderr&) = delete;
  StartupStderr& operator=(const StartupStderr&) = delete;

  // Writes `text` there when standard error has been pointed elsewhere since;
  // else nothing, as what is written to standard error already reaches it.
  void TellIfMoved(std::string_view text) const;

 private:
  int fd_;
};

}  // namespace tarndokan
