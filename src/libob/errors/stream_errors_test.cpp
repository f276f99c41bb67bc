#include "libob/errors/stream_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/rekey_errors.h"
#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using testing::ErrorRow;

TEST(StreamChatRekeyErrorsTest, Table) {
  const ErrorRow rows[] = {
      {StreamExistsError(), "stream already exists"},
      {StreamNotFoundError(), "stream wasn't found"},
      {StreamWrongKindError(), "found a stream but not of right kind"},
      // Rekey.
      {NeedSelfRekeyError("bob,alice", "rekey needed"), "rekey needed"},
      {NeedOtherRekeyError("bob,alice", "other device"), "other device"},
  };
  testing::ExpectRows(rows);
}

}  // namespace
}  // namespace libob
