#include "libob/util/sys_error.h"

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace libob {
namespace {

int ErrnoOf(const base::Error& err) {
  const SysError* sys = base::errorAs<SysError>(err);
  return sys == nullptr ? 0 : sys->err();
}

}  // namespace

std::string SysError::Message() const { return base::Format("%s %s: %s", op_, path_, std::strerror(errno_)); }

base::Error LastSysError(std::string op, std::string path) {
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
