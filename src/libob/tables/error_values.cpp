#include "libob/tables/error_values.h"

namespace libob {

#define LIBOB_ERROR(Name, text)                                     \
  const base::Error& Name() {                                       \
    static const auto* err = new base::Error(base::NewError(text)); \
    return *err;                                                    \
  }

LIBOB_ERROR(ErrNilUser, "User is nil")
LIBOB_ERROR(ErrLoginSessionNotLoaded, "LoginSession not loaded")
LIBOB_ERROR(ErrLoginSessionCleared, "LoginSession already cleared")
LIBOB_ERROR(ErrUnlockNotPossible, "unlock not possible")
LIBOB_ERROR(ErrCannotPeek, "Cannot peek after read")
LIBOB_ERROR(ErrTrackingExpired, "Local track expired")

#undef LIBOB_ERROR

}  // namespace libob
