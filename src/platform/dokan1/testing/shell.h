// Running shell commands from tests.
#pragma once

#include <string>

namespace dokan1::testing {

struct CommandResult {
  int status;  // as from system(); -1 when the command could not be started
  std::string output;
};

// Runs `command` with sh and gathers its standard output.
CommandResult RunCommand(const std::string& command);

}  // namespace dokan1::testing
