// Running shell commands from tests.
#pragma once

#include <cstdio>
#include <string>

namespace base::testing {

struct CommandResult {
  int status;  // as from system(); -1 when the command could not be started
  std::string output;
};

// Runs `command` with sh and gathers its standard output.
inline CommandResult RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "the command could not be started"};
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  return {pclose(pipe), output};
}

}  // namespace base::testing
