/*
 * Checks the texts and statuses of the general errors against one table of expected values. Each
 * row builds an error and states its message; rows for types that have ToStatus add the expected
 * status. The whole table then goes to a shared helper.
 */
#include "libob/errors/general_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;
using testing::ErrorRow;
using testing::S;

// Expected strings are written out in full rather than derived from the errors, so a change of
// wording in the implementation has to be repeated here.
TEST(GeneralErrorsTest, Table) {
  // The four APIError rows cover each way its message is chosen: own text, positive code, zero and
  // negative code. Their statuses keep an empty description wherever the text is empty.
  // NotFoundError and DeletedError appear with and without a text, because their default must show
  // up in the status too.
  const ErrorRow rows[] = {
      {APIError("quota exceeded", 429), "quota exceeded",
       S(StatusCode::SCGenericAPIError, "GENERIC_API_ERROR", "quota exceeded", {{"code", "429"}})},
      {APIError("", 503), "Error HTTP status 503",
       S(StatusCode::SCGenericAPIError, "GENERIC_API_ERROR", "", {{"code", "503"}})},
      {APIError("", 0), "Generic API error",
       S(StatusCode::SCGenericAPIError, "GENERIC_API_ERROR", "", {{"code", "0"}})},
      {APIError("", -1), "Generic API error",
       S(StatusCode::SCGenericAPIError, "GENERIC_API_ERROR", "", {{"code", "-1"}})},
      {APINetError(base::NewError("connection refused")), "API network error: connection refused",
       S(StatusCode::SCAPINetworkError, "API_NETWORK_ERROR",
         "API network error: connection refused")},
      {TorSessionRequiredError(),
       "We can't send out PII in Tor-Strict mode; but it's needed for this operation"},
      {TimeoutError(), "Operation timed out",
       S(StatusCode::SCTimeout, "SC_TIMEOUT", "Operation timed out")},
      {InternalError("bad state"), "Internal error: bad state"},
      {NotFoundError("no such team"), "no such team",
       S(StatusCode::SCNotFound, "SC_NOT_FOUND", "no such team")},
      {NotFoundError(), "Not found", S(StatusCode::SCNotFound, "SC_NOT_FOUND", "Not found")},
      {DeletedError("gone"), "gone", S(StatusCode::SCDeleted, "SC_DELETED", "gone")},
      {DeletedError(), "Deleted", S(StatusCode::SCDeleted, "SC_DELETED", "Deleted")},
      {ExistsError("already there"), "already there",
       S(StatusCode::SCExists, "SC_EXISTS", "already there")},
      {InvalidAddressError("bad address"), "bad address",
       S(StatusCode::SCInvalidAddress, "SC_INVALID_ADDRESS", "bad address")},
      {UnmarshalError("signature"), "Bad signature packet"},
      {ConfigError("config.json", "bad key"), "In config file config.json: bad key\n"},
      {ConfigError("config.json", ""), "In config file config.json: \n"},
      {NoUserConfigError(), "No user config found for user"},
      {NoConfigWriterError(), "Can't write; no ConfigWriter available"},
      {LevelDBOpenClosedError(), "opening a closed DB"},
  };
  // The array takes its size from the initializer, so a new row needs no count to be updated.
  testing::ExpectRows(rows);
}

}  // namespace
}  // namespace libob
