#include "libob/errors/general_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using testing::ErrorRow;

TEST(GeneralErrorsTest, Table) {
  const ErrorRow rows[] = {
      {APIError("quota exceeded", 429), "quota exceeded"},
      {APIError("", 503), "Error HTTP status 503"},
      {APIError("", 0), "Generic API error"},
      {APIError("", -1), "Generic API error"},
      {APINetError(base::NewError("connection refused")), "API network error: connection refused"},
      {TorSessionRequiredError(),
       "We can't send out PII in Tor-Strict mode; but it's needed for this operation"},
      {TimeoutError(), "Operation timed out"},
      {InternalError("bad state"), "Internal error: bad state"},
      {NotFoundError("no such team"), "no such team"},
      {NotFoundError(), "Not found"},
      {DeletedError("gone"), "gone"},
      {DeletedError(), "Deleted"},
      {ExistsError("already there"), "already there"},
      {InvalidAddressError("bad address"), "bad address"},
      {UnmarshalError("signature"), "Bad signature packet"},
      {ConfigError("config.json", "bad key"), "In config file config.json: bad key\n"},
      {ConfigError("config.json", ""), "In config file config.json: \n"},
      {NoUserConfigError(), "No user config found for user"},
      {NoConfigWriterError(), "Can't write; no ConfigWriter available"},
      {LevelDBOpenClosedError(), "opening a closed DB"},
  };
  testing::ExpectRows(rows);
}

}  // namespace
}  // namespace libob
