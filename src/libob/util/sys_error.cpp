/*
 * Builds errors from failed system calls and sorts errors by their system number, whichever of two
 * error types carries it.
 */
#include "libob/util/sys_error.h"

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "ioutil/errors.h"

namespace libob {
namespace {

// The system's error number in this package's errors or in ioutil's.
int ErrnoOf(const base::Error& err) {
  if (const SysError* sys = base::errorAs<SysError>(err)) return sys->err();
  const ioutil::SystemError* io = base::errorAs<ioutil::SystemError>(err);
  // 0 stands for an error without a system number; it equals none of the codes tested below, so
  // each of those tests then answers false.
  return io == nullptr ? 0 : io->code();
}

}  // namespace

std::string SysError::Message() const { return base::Format("%s %s: %s", op_, path_, std::strerror(errno_)); }

base::Error LastSysError(std::string op, std::string path) {
  // errno is read here, so call this right after the failure, before another call can change it.
  return SysError(std::move(op), std::move(path), errno);
}

bool IsNotExist(const base::Error& err) { return ErrnoOf(err) == ENOENT; }

bool IsExist(const base::Error& err) {
  const int e = ErrnoOf(err);
  return e == EEXIST || e == ENOTEMPTY;
}

bool IsPermission(const base::Error& err) {
  const int e = ErrnoOf(err);
  return e == EACCES || e == EPERM;
}

}  // namespace libob
