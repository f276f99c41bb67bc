/*
 * Checks the lenient field parsers against a table of edge cases, then the choice ErrorFromStatus
 * makes between no error, a maker's error and the generic one. Each number text runs through both
 * the signed and the unsigned parser, so a row shows where the two differ.
 */
#include "serverstatus/fields.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/error.h"
#include "libob/rpc_exim/app_status_error.h"

namespace serverstatus {
namespace {

TEST(FieldsTest, Numbers) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    std::string text;
    int64_t signed_value;
    uint64_t unsigned_value;
  };
  // Rows straddle each limit by one where the parsers clamp. "+7" and "-5" read as 0 unsigned
  // because a sign is no digit there. The last row overflows before its "x", and must still read
  // as malformed rather than as the limit.
  const std::vector<Case> cases = {
      {"0", 0, 0},
      {"42", 42, 42},
      {"+7", 7, 0},
      {"-5", -5, 0},
      {"9223372036854775807", kMax, 9223372036854775807u},
      {"9223372036854775808", kMax, 9223372036854775808u},
      {"-9223372036854775808", kMin, 0},
      {"-99999999999999999999999", kMin, 0},
      {"18446744073709551615", kMax, std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", kMax, std::numeric_limits<uint64_t>::max()},
      {"", 0, 0},
      {"-", 0, 0},
      {"12x", 0, 0},
      {" 1", 0, 0},
      {"99999999999999999999x", 0, 0},
  };
  for (const Case& c : cases) {
    // Names the failing text in the output, since all rows share the same two expectations.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt64OrClamp(c.text), c.signed_value);
    EXPECT_EQ(ParseUint64OrClamp(c.text), c.unsigned_value);
  }
}

TEST(FieldsTest, LaterKeysWinAndUnknownCodesKeepEverything) {
  oxbeam1::Status s{.Code = 2899, .Name = "NEW", .Desc = "something new"};
  // Key "a" appears twice, with another key between, to show that the later value replaces the
  // earlier one.
  s.Fields = {{.Key = "a", .Value = "1"}, {.Key = "b", .Value = "2"}, {.Key = "a", .Value = "3"}};
  EXPECT_EQ(FieldMap(s), (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));

  // Code 2899 is left out of the table so that the status s takes the generic path below.
  const ErrorMakers makers = {{7, [](const oxbeam1::Status&) { return base::NewError("seven"); }}};
  EXPECT_TRUE(ErrorFromStatus(oxbeam1::Status{}, makers).ok());
  EXPECT_EQ(ErrorFromStatus({.Code = 7}, makers).Message(), "seven");
  const base::Error err = ErrorFromStatus(s, makers);
  const auto* app = base::errorAs<libob::AppStatusError>(err);
  // Fatal, unlike the other checks, because the lines below dereference the pointer.
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Code, 2899);
  EXPECT_EQ(app->Name, "NEW");
  EXPECT_EQ(app->Desc, "something new");
  EXPECT_EQ(app->Fields.at("a"), "3");
}

}  // namespace
}  // namespace serverstatus
