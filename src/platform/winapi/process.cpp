#include "platform/winapi/process.h"

#include <unistd.h>

#include <cstdio>

namespace winapi {

void ExitProcess(UINT exit_code) {
  std::fflush(nullptr);
  _exit(static_cast<int>(exit_code));
}

}  // namespace winapi
