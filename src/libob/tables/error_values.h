// Error values that callers compare a returned error with.
#pragma once

#include "base/error.h"

namespace libob {

const base::Error& ErrNilUser();
const base::Error& ErrLoginSessionNotLoaded();
const base::Error& ErrLoginSessionCleared();
const base::Error& ErrUnlockNotPossible();
const base::Error& ErrCannotPeek();
const base::Error& ErrTrackingExpired();

}  // namespace libob
