/*
 * Turns general client failures into text and, where the type is exportable, into a protocol
 * status. Several messages fall back to a default when no text was given. Whether that default
 * also reaches the status depends on ToStatus: passing Message() includes it, passing Msg does
 * not.
 */
#include "libob/errors/general_errors.h"

#include "base/format.h"

namespace libob {

using oxbeam1::StatusCode;

std::string APIError::Message() const {
  // A given text wins over the code. With no text, 503 gives "Error HTTP status 503", while 0 and
  // -1 are no HTTP status and fall through to the generic text.
  if (!Msg.empty()) return Msg;
  if (Code > 0) return base::Format("Error HTTP status %d", Code);
  return "Generic API error";
}

oxbeam1::Status APIError::ToStatus() const {
  // Passes Msg, not Message(), so an empty text stays empty; the code travels as a decimal string
  // in its own field.
  return MakeStatus(StatusCode::SCGenericAPIError, "GENERIC_API_ERROR", Msg,
                    {{"code", base::Format("%d", Code)}});
}

std::string APINetError::Message() const {
  // Flattens the wrapped error to its text, which is also what the status carries.
  return base::Format("API network error: %s", err.Message());
}

oxbeam1::Status APINetError::ToStatus() const {
  return MakeStatus(StatusCode::SCAPINetworkError, "API_NETWORK_ERROR", Message());
}

std::string TorSessionRequiredError::Message() const {
  return "We can't send out PII in Tor-Strict mode; but it's needed for this operation";
}

std::string TimeoutError::Message() const { return "Operation timed out"; }

oxbeam1::Status TimeoutError::ToStatus() const {
  return MakeStatus(StatusCode::SCTimeout, "SC_TIMEOUT", Message());
}

std::string InternalError::Message() const { return base::Format("Internal error: %s", Msg); }

std::string NotFoundError::Message() const { return Msg.empty() ? "Not found" : Msg; }

oxbeam1::Status NotFoundError::ToStatus() const {
  // Message() brings the "Not found" default into the description when Msg is empty.
  return MakeStatus(StatusCode::SCNotFound, "SC_NOT_FOUND", Message());
}

std::string DeletedError::Message() const { return Msg.empty() ? "Deleted" : Msg; }

oxbeam1::Status DeletedError::ToStatus() const {
  return MakeStatus(StatusCode::SCDeleted, "SC_DELETED", Message());
}

oxbeam1::Status ExistsError::ToStatus() const {
  return MakeStatus(StatusCode::SCExists, "SC_EXISTS", Msg);
}

oxbeam1::Status InvalidAddressError::ToStatus() const {
  return MakeStatus(StatusCode::SCInvalidAddress, "SC_INVALID_ADDRESS", Msg);
}

std::string UnmarshalError::Message() const { return "Bad " + T + " packet"; }

std::string ConfigError::Message() const {
  // The text ends in a newline, even when msg is empty.
  return base::Format("In config file %s: %s\n", fn, msg);
}

std::string NoUserConfigError::Message() const { return "No user config found for user"; }

std::string NoConfigWriterError::Message() const {
  return "Can't write; no ConfigWriter available";
}

std::string LevelDBOpenClosedError::Message() const { return "opening a closed DB"; }

}  // namespace libob
