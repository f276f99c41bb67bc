/*
 * Gives system errors their text, gets their number back out of an error, and keeps one shared
 * error for accepts that Close ended.
 */
#include "npipe/errors.h"

#include "platform/winpipe/winpipe.h"

namespace npipe {

std::string SystemError::Message() const { return winpipe::ErrorText(number_); }

const base::Error& ErrClosed() {
  static const base::Error* err = new base::Error(PipeError("Pipe has been closed.", false));
  return *err;
}

uint32_t SystemErrorNumber(const base::Error& err) {
  const SystemError* system = base::errorAs<SystemError>(err);
  return system ? system->number() : 0;
}

}  // namespace npipe
