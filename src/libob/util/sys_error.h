// Failures of file and process calls: the operation, the path and the
// system's error number.
#pragma once

#include <string>

#include "base/error.h"

namespace libob {

class SysError : public base::ErrorBase {
 public:
  SysError(std::string op, std::string path, int err) : op_(std::move(op)), path_(std::move(path)), errno_(err) {}
  // "<op> <path>: <system text>".
  std::string Message() const override;
  const std::string& op() const { return op_; }
  const std::string& path() const { return path_; }
  int err() const { return errno_; }

 private:
  std::string op_;
  std::string path_;
  int errno_;
};

// SysError of the calling thread's errno.
base::Error LastSysError(std::string op, std::string path);

// Whether the error, or a cause of it, says the file does not exist.
bool IsNotExist(const base::Error& err);
// ... that it already exists (or, for a directory, is not empty).
bool IsExist(const base::Error& err);
// ... that access was refused.
bool IsPermission(const base::Error& err);

}  // namespace libob
