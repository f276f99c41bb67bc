/*
 * Maps the standard streams to descriptors 0 to 2 and colour attributes to ANSI escapes. A handle
 * is the descriptor number itself cast to a pointer, so there is no handle table to keep in step.
 * Calls that take a handle convert it back with FdFromHandle and fail on a negative result.
 * SetConsoleTextAttribute leaves the terminal check to GetConsoleMode, then writes what
 * AnsiForAttribute builds.
 */
#include "platform/kernel32/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kernel32 {
namespace {

int StdDescriptor(DWORD std_handle) {
  switch (std_handle) {
    case STD_INPUT_HANDLE: return 0;
    case STD_OUTPUT_HANDLE: return 1;
    case STD_ERROR_HANDLE: return 2;
    default: return -1;
  }
}

// Console colour bits (blue 1, green 2, red 4) to an ANSI colour number
// (red 1, green 2, blue 4).
int AnsiColour(int console) { return (console & 4 ? 1 : 0) | (console & 2) | (console & 1 ? 4 : 0); }

}  // namespace

HANDLE HandleFromFd(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

int FdFromHandle(HANDLE handle) {
  const intptr_t value = reinterpret_cast<intptr_t>(handle);
  // Values outside the int range become -1; a plain cast could cut them down to the number of some
  // open descriptor.
  return value >= 0 && value <= INT32_MAX ? static_cast<int>(value) : -1;
}

HANDLE GetStdHandle(DWORD std_handle) { return HandleFromFd(StdDescriptor(std_handle)); }

BOOL SetStdHandle(DWORD std_handle, HANDLE handle) {
  const int target = StdDescriptor(std_handle);
  const int fd = FdFromHandle(handle);
  if (target < 0 || fd < 0) return false;
  if (fd == target) return true;
  int rc;
  // dup2 closes what target referred to and leaves fd open, so the caller still owns its handle. A
  // call interrupted by a signal is repeated.
  do {
    rc = ::dup2(fd, target);
  } while (rc < 0 && errno == EINTR);
  return rc >= 0;
}

BOOL GetConsoleMode(HANDLE console, DWORD* mode) {
  const int fd = FdFromHandle(console);
  if (fd < 0 || ::isatty(fd) != 1) return false;
  if (mode != nullptr) *mode = 0;
  return true;
}

std::string AnsiForAttribute(WORD attributes) {
  if (attributes == 7) return "\x1b[0m";
  int fg = attributes & 0xF;
  int bg = (attributes >> 4) & 0xF;
  // The leading 0 clears colours set earlier, so an old background does not linger. For 0x17, fg
  // is 7 and gives 30 + 7 = 37, while bg is 1 (blue) and gives 40 + 4 = 44.
  std::string out = "\x1b[0;" + std::to_string((fg & 8 ? 90 : 30) + AnsiColour(fg));
  if (bg != 0) out += ";" + std::to_string((bg & 8 ? 100 : 40) + AnsiColour(bg));
  return out + "m";
}

BOOL SetConsoleTextAttribute(HANDLE console, WORD attributes) {
  if (!GetConsoleMode(console, nullptr)) return false;
  std::string escape = AnsiForAttribute(attributes);
  return ::write(FdFromHandle(console), escape.data(), escape.size()) == static_cast<ssize_t>(escape.size());
}

}  // namespace kernel32
