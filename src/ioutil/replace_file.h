// The replacement of a file through a temporary one, with its system calls
// open to tests so that they can inject failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace ioutil::internal {

struct ReplaceCalls {
  std::function<std::ptrdiff_t(int fd, const uint8_t* data, size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;
};

// The real system calls.
const ReplaceCalls& SystemCalls();

// Writes data to a temporary file in path's directory, flushes it and renames
// it over path. A failure to create the temporary file is wrapped with "failed
// to open %q" (path); later failures are returned with a stack, after the
// temporary file is removed.
base::Error ReplaceFile(std::string_view path, std::span<const uint8_t> data, uint32_t perm,
                        const ReplaceCalls& calls = SystemCalls());

}  // namespace ioutil::internal
