#include "libob/errors/stream_errors.h"

#include <gtest/gtest.h>

#include "libob/errors/rekey_errors.h"
#include "libob/errors/testing/error_rows.h"

namespace libob {
namespace {

using oxbeam1::StatusCode;
using testing::ErrorRow;
using testing::S;

TEST(StreamChatRekeyErrorsTest, Table) {
  const ErrorRow rows[] = {
      {StreamExistsError(), "stream already exists", S(StatusCode::SCStreamExists, "STREAM_EXISTS")},
      {StreamNotFoundError(), "stream wasn't found",
       S(StatusCode::SCStreamNotFound, "SC_STREAM_NOT_FOUND")},
      {StreamWrongKindError(), "found a stream but not of right kind",
       S(StatusCode::SCStreamWrongKind, "STREAM_WRONG_KIND")},
      // Rekey.
      {NeedSelfRekeyError("bob,alice", "rekey needed"), "rekey needed",
       S(StatusCode::SCNeedSelfRekey, "SC_NEED_SELF_REKEY", "rekey needed")},
      {NeedOtherRekeyError("bob,alice", "other device"), "other device",
       S(StatusCode::SCNeedOtherRekey, "SC_NEED_OTHER_REKEY", "other device")},
  };
  testing::ExpectRows(rows);
}

}  // namespace
}  // namespace libob
