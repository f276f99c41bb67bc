// The errors of named-pipe connections.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace npipe {

// A failure of the pipe layer itself; never temporary.
class PipeError : public base::ErrorBase {
 public:
  PipeError(std::string msg, bool timeout) : msg_(std::move(msg)), timeout_(timeout) {}
  std::string Message() const override { return msg_; }
  bool Timeout() const { return timeout_; }
  bool Temporary() const { return false; }

 private:
  std::string msg_;
  bool timeout_;
};

// A system call that failed, with the system's error number.
class SystemError : public base::ErrorBase {
 public:
  explicit SystemError(uint32_t number) : number_(number) {}
  std::string Message() const override;
  uint32_t number() const { return number_; }

 private:
  uint32_t number_;
};

// "Pipe has been closed.": an accept that the listener's Close ended.
const base::Error& ErrClosed();

// The system error number carried by `err`, or 0 when it is not a system error.
uint32_t SystemErrorNumber(const base::Error& err);

}  // namespace npipe
