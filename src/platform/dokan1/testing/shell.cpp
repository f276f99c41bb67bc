/*
 * Reads the command's output to its end before pclose waits for it; the status stays encoded, so
 * exit code 3 arrives as 768.
 */
#include "platform/dokan1/testing/shell.h"

#include <cstdio>

namespace dokan1::testing {

CommandResult RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "the command could not be started"};
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  return {pclose(pipe), output};
}

}  // namespace dokan1::testing
