/*
 * Sorts errors into kinds by the errno at the root of their wrapping.
 */
#include "ioutil/errors.h"

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace ioutil {
namespace {

// Gives 0 when the root is not a SystemError; none of the codes tested below is 0, so such errors
// match no kind.
int RootErrno(const base::Error& err) {
  const auto* sys = dynamic_cast<const SystemError*>(base::RootCause(err).get());
  return sys == nullptr ? 0 : sys->code();
}

}  // namespace

std::string SystemError::Message() const { return std::strerror(code_); }

std::string ExecError::Message() const { return base::Format("exec: %q: %s", name_, reason_); }

bool IsExist(const base::Error& err) {
  const int code = RootErrno(err);
  // Systems differ in which of the two they report for a directory that is not empty.
  return code == EEXIST || code == ENOTEMPTY;
}

bool IsNotExist(const base::Error& err) { return RootErrno(err) == ENOENT; }

bool IsTransient(const base::Error& err) {
  switch (RootErrno(err)) {
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case EDQUOT:
    case EBUSY:
    case EAGAIN:
    case EINTR:
      return true;
    default:
      return false;
  }
}

}  // namespace ioutil
