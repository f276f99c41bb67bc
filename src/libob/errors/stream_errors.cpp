#include "libob/errors/stream_errors.h"

namespace libob {

std::string StreamExistsError::Message() const { return "stream already exists"; }

std::string StreamNotFoundError::Message() const { return "stream wasn't found"; }

std::string StreamWrongKindError::Message() const { return "found a stream but not of right kind"; }

}  // namespace libob
