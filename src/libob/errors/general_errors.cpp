#include "libob/errors/general_errors.h"

#include "base/format.h"

namespace libob {

std::string APIError::Message() const {
  if (!Msg.empty()) return Msg;
  if (Code > 0) return base::Format("Error HTTP status %d", Code);
  return "Generic API error";
}

std::string APINetError::Message() const {
  return base::Format("API network error: %s", err.Message());
}

std::string TorSessionRequiredError::Message() const {
  return "We can't send out PII in Tor-Strict mode; but it's needed for this operation";
}

std::string TimeoutError::Message() const { return "Operation timed out"; }

std::string InternalError::Message() const { return base::Format("Internal error: %s", Msg); }

std::string NotFoundError::Message() const { return Msg.empty() ? "Not found" : Msg; }

std::string DeletedError::Message() const { return Msg.empty() ? "Deleted" : Msg; }

std::string UnmarshalError::Message() const { return "Bad " + T + " packet"; }

std::string ConfigError::Message() const {
  return base::Format("In config file %s: %s\n", fn, msg);
}

std::string NoUserConfigError::Message() const { return "No user config found for user"; }

std::string NoConfigWriterError::Message() const {
  return "Can't write; no ConfigWriter available";
}

std::string LevelDBOpenClosedError::Message() const { return "opening a closed DB"; }

}  // namespace libob
