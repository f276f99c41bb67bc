#include "libob/errors/stream_errors.h"

namespace libob {

using oxbeam1::StatusCode;

std::string StreamExistsError::Message() const { return "stream already exists"; }

std::string StreamNotFoundError::Message() const { return "stream wasn't found"; }

std::string StreamWrongKindError::Message() const { return "found a stream but not of right kind"; }

oxbeam1::Status StreamExistsError::ToStatus() const {
  return MakeStatus(StatusCode::SCStreamExists, "STREAM_EXISTS");
}

oxbeam1::Status StreamNotFoundError::ToStatus() const {
  return MakeStatus(StatusCode::SCStreamNotFound, "SC_STREAM_NOT_FOUND");
}

oxbeam1::Status StreamWrongKindError::ToStatus() const {
  return MakeStatus(StatusCode::SCStreamWrongKind, "STREAM_WRONG_KIND");
}

}  // namespace libob
