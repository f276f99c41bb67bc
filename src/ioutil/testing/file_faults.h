// Makes ioutil's file calls fail for a scope, for tests of whatever writes or
// replaces files through ioutil.
#pragma once

#include <cerrno>
#include <utility>

#include "ioutil/replace_file.h"

namespace ioutil::testing {

// Installs `calls` for its lifetime; start from SystemCalls() and change the
// steps that should fail.
class ScopedFileCalls {
 public:
  explicit ScopedFileCalls(FileCalls calls) : calls_(std::move(calls)), saved_(internal::SetCalls(&calls_)) {}
  ~ScopedFileCalls() { internal::SetCalls(saved_); }
  ScopedFileCalls(const ScopedFileCalls&) = delete;
  ScopedFileCalls& operator=(const ScopedFileCalls&) = delete;

 private:
  FileCalls calls_;
  const FileCalls* saved_;
};

// A call that fails with `code` in errno.
inline auto Failing(int code) {
  return [code](auto...) {
    errno = code;
    return -1;
  };
}

}  // namespace ioutil::testing
