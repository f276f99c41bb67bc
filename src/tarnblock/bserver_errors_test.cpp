/*
 * Checks the conversion between block server errors and oxbeam1::Status in both directions. A
 * table drives the round trip: each error is exported through libob::ExportableError, its code,
 * name and description are compared, and BServerErrorFromStatus must rebuild an error of the same
 * kind and text. Further tests cover the default texts, the key-value fields that carry the quota
 * numbers, and codes with no error type of their own. The last test drives BServerErrorUnwrapper,
 * which yields such errors from a status held in an rpc::Holder.
 */
#include "tarnblock/bserver_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libob/rpc_exim/app_status_error.h"
#include "tarnblock/bserver_error_unwrapper.h"

namespace tarnblock {
namespace {

// One row of the round trip. The check on the error read back is a function because base::Error
// hides the concrete type, and rows differ in the type and fields they compare.
struct Case {
  base::Error err;
  int32_t code;
  std::string name;
  std::string message;
  // Whether the error read back is of the same kind with the same fields.
  std::function<bool(const base::Error&)> same;
};

// Builds a check that passes when the error is an E whose Msg equals msg. The type is tested
// first, so the pointer from errorAs is dereferenced only on a match; msg is captured by value
// because the check outlives this call.
template <typename E>
std::function<bool(const base::Error&)> SameMsg(std::string msg) {
  return [msg](const base::Error& e) { return base::isType<E>(e) && base::errorAs<E>(e)->Msg == msg; };
}

// A row for the errors that are compared by their message alone. The type name is passed as text
// because it is part of the expected output: "BServerErrorThrottle" gives
// "BServerErrorThrottle{some text}".
template <typename E>
Case WithMsg(int32_t code, std::string name, std::string type) {
  return {E("some text"), code, name, type + "{some text}", SameMsg<E>("some text")};
}

// The quota row is written out by hand because it has four fields to compare. Its negative usage
// and its limit, the largest int64, show that the numbers survive being carried in the status.
TEST(BServerErrorsTest, StatusRoundTrips) {
  const std::vector<Case> cases = {
      WithMsg<BServerError>(2700, "SERVER_ERROR", "BServerError"),
      WithMsg<BServerErrorBadRequest>(2701, "BAD_REQUEST", "BServerErrorBadRequest"),
      WithMsg<BServerErrorUnauthorized>(2702, "SESSION_UNAUTHORIZED", "BServerErrorUnauthorized"),
      WithMsg<BServerErrorBlockNonExistent>(2704, "BLOCK_NONEXISTENT", "BServerErrorBlockNonExistent"),
      WithMsg<BServerErrorBlockArchived>(2705, "BLOCK_ARCHIVED", "BServerErrorBlockArchived"),
      WithMsg<BServerErrorNoPermission>(2706, "NO_PERMISSION", "BServerErrorNoPermission"),
      WithMsg<BServerErrorBlockDeleted>(2707, "BLOCK_DELETED", "BServerErrorBlockDeleted"),
      WithMsg<BServerErrorNonceNonExistent>(2708, "BLOCK_NONCENONEXISTENT", "BServerErrorNonceNonExistent"),
      WithMsg<BServerErrorMaxRefExceeded>(2709, "BLOCK_MAXREFEXCEEDED", "BServerErrorMaxRefExceeded"),
      WithMsg<BServerErrorThrottle>(2799, "ERROR_THROTTLE", "BServerErrorThrottle"),
      {BServerErrorOverQuota("over", -3, 9223372036854775807, true), 2703, "QUOTA_EXCEEDED",
       "BServerErrorOverQuota{Msg: \"over\", Usage: -3, Limit: 9223372036854775807, Throttled: true}",
       [](const base::Error& e) {
         // The pointer is checked before the fields are read, so an error of another kind fails
         // the row instead of crashing the test.
         const auto* q = base::errorAs<BServerErrorOverQuota>(e);
         return q != nullptr && q->Msg == "over" && q->Usage == -3 && q->Limit == 9223372036854775807 &&
                q->Throttled;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Message(), c.message);
    // The status is reached through the interface rather than the concrete type, so each row also
    // shows that its error implements ExportableError. The assertion ends the test if one does
    // not, since the pointer is dereferenced next.
    const auto* exportable = dynamic_cast<const libob::ExportableError*>(c.err.get());
    ASSERT_NE(exportable, nullptr);
    const oxbeam1::Status status = exportable->ToStatus();
    EXPECT_EQ(status.Code, c.code);
    EXPECT_EQ(status.Name, c.name);
    // 2703 marks the quota row, the only one built with the message "over".
    EXPECT_EQ(status.Desc, c.code == 2703 ? "over" : "some text");
    // The quota row is left out because its numbers travel in Fields; the other errors must leave
    // Fields null.
    if (c.code != 2703) {
      EXPECT_TRUE(status.Fields.is_null());
    }
    base::Error back = BServerErrorFromStatus(status);
    EXPECT_TRUE(c.same(back)) << back.Message();
    EXPECT_EQ(back.Message(), c.message);
  }
}

// Default-constructed errors print a fixed sentence for eight of the kinds. BServerError,
// BServerErrorThrottle and BServerErrorOverQuota keep the form with braces even without a message.
TEST(BServerErrorsTest, MessagesWithoutMsg) {
  struct Text {
    base::Error err;
    std::string message;
  };
  for (const Text& t : std::vector<Text>{
           {BServerError(), "BServerError{}"},
           {BServerErrorBadRequest(), "BServer: bad client request"},
           {BServerErrorUnauthorized(), "BServer: session not validated"},
           {BServerErrorBlockNonExistent(), "BServer: block does not exist"},
           {BServerErrorBlockArchived(), "BServer: block is archived"},
           {BServerErrorNoPermission(), "BServer: permission denied"},
           {BServerErrorBlockDeleted(), "BServer: block is deleted"},
           {BServerErrorNonceNonExistent(), "BServer: reference nonce does not exist"},
           {BServerErrorMaxRefExceeded(), "BServer: maximum allowed number of references exceeded"},
           {BServerErrorThrottle(), "BServerErrorThrottle{}"},
           {BServerErrorOverQuota(), "BServerErrorOverQuota{Msg: \"\", Usage: 0, Limit: 0, Throttled: false}"},
       }) {
    EXPECT_EQ(t.err.Message(), t.message);
  }
}

// Pins the order, keys and text of the exported quota fields, then shows how leniently the same
// fields are read.
TEST(BServerErrorsTest, OverQuotaFields) {
  const oxbeam1::Status status = BServerErrorOverQuota("m", 12, 34, false).ToStatus();
  ASSERT_EQ(status.Fields.size(), 3u);
  EXPECT_EQ(status.Fields[0].Key, "QUOTA_USAGE");
  EXPECT_EQ(status.Fields[0].Value, "12");
  EXPECT_EQ(status.Fields[1].Key, "QUOTA_LIMIT");
  EXPECT_EQ(status.Fields[1].Value, "34");
  EXPECT_EQ(status.Fields[2].Key, "QUOTA_THROTTLE");
  EXPECT_EQ(status.Fields[2].Value, "false");

  // Reads back a quota status that holds just the given fields. The error is returned by value
  // because err ends with the lambda, and a pointer from errorAs would dangle.
  auto throttled = [](std::vector<oxbeam1::StringKVPair> fields) {
    oxbeam1::Status s{.Code = 2703, .Name = "QUOTA_EXCEEDED"};
    s.Fields = fields;
    base::Error err = BServerErrorFromStatus(s);
    return *base::errorAs<BServerErrorOverQuota>(err);
  };
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(throttled({{.Key = "QUOTA_THROTTLE", .Value = yes}}).Throttled) << yes;
  }
  // Case is not folded freely: "tRUE" reads as false although "TRUE", "True" and "true" are
  // accepted. Unknown or empty text gives false rather than a failure.
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False", "yes", "tRUE", ""}) {
    EXPECT_FALSE(throttled({{.Key = "QUOTA_THROTTLE", .Value = no}}).Throttled) << no;
  }
  // QUOTA_USAGE occurs twice, and the second value is too large for int64, so 5 gives way to the
  // maximum. The 7 under the lower-case key never reaches Limit, and without a throttle field
  // Throttled stays false.
  const BServerErrorOverQuota q = throttled({{.Key = "QUOTA_USAGE", .Value = "5"},
                                             {.Key = "QUOTA_LIMIT", .Value = "oops"},
                                             {.Key = "QUOTA_USAGE", .Value = "99999999999999999999"},
                                             {.Key = "quota_limit", .Value = "7"}});
  EXPECT_EQ(q.Usage, 9223372036854775807) << "the later field wins, out of range reads as the limit";
  EXPECT_EQ(q.Limit, 0) << "malformed text reads as 0; keys are exact";
  EXPECT_FALSE(q.Throttled);
}

// Code 0 alone decides that there is no error, even with a description present. A code without a
// type of its own, 2710 here, becomes an AppStatusError that keeps the code, name, description and
// fields.
TEST(BServerErrorsTest, OtherCodes) {
  EXPECT_TRUE(BServerErrorFromStatus(oxbeam1::Status{}).ok());
  EXPECT_TRUE(BServerErrorFromStatus(oxbeam1::Status{.Code = 0, .Desc = "ignored"}).ok());
  EXPECT_TRUE(base::isType<BServerErrorNoPermission>(BServerErrorFromStatus({.Code = 2706})));
  EXPECT_TRUE(base::isType<BServerErrorBlockDeleted>(BServerErrorFromStatus({.Code = 2707})));

  oxbeam1::Status unknown{.Code = 2710, .Name = "NEW_ONE", .Desc = "newer server"};
  // A status may repeat a key, while AppStatusError holds a map, so the later value "2" replaces
  // "1".
  unknown.Fields = {{.Key = "k", .Value = "1"}, {.Key = "k", .Value = "2"}};
  base::Error err = BServerErrorFromStatus(unknown);
  const auto* app = base::errorAs<libob::AppStatusError>(err);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Code, 2710);
  EXPECT_EQ(app->Name, "NEW_ONE");
  EXPECT_EQ(app->Desc, "newer server");
  EXPECT_EQ(app->Fields, (std::map<std::string, std::string>{{"k", "2"}}));
}

}  // namespace
}  // namespace tarnblock

namespace tarnblock {
namespace {

// The result has two slots: application for the error that a status carries, and dispatch for an
// argument that could not be read as a status.
TEST(BServerErrorUnwrapperTest, UnwrapsStatusHolders) {
  BServerErrorUnwrapper unwrapper;
  rpc::Holder arg = unwrapper.MakeArg();
  // MakeArg must hand out a holder that already contains a Status, which the test fills in below.
  ASSERT_NE(arg.As<oxbeam1::Status>(), nullptr);
  rpc::ErrorUnwrapper::Unwrapped none = unwrapper.UnwrapError(arg);
  EXPECT_TRUE(none.application.ok() && none.dispatch.ok()) << "a zero status is no error";

  *arg.As<oxbeam1::Status>() = BServerErrorBlockNonExistent("gone").ToStatus();
  rpc::ErrorUnwrapper::Unwrapped got = unwrapper.UnwrapError(arg);
  EXPECT_TRUE(base::isType<BServerErrorBlockNonExistent>(got.application));
  EXPECT_TRUE(got.dispatch.ok());

  // A holder of another type reports through dispatch and leaves application ok, so the two causes
  // stay apart.
  rpc::Holder wrong = rpc::Holder::Of<std::string>();
  rpc::ErrorUnwrapper::Unwrapped bad = unwrapper.UnwrapError(wrong);
  EXPECT_TRUE(bad.application.ok());
  EXPECT_EQ(bad.dispatch.Message(),
            "Error converting arg to oxbeam1.Status object in BServerErrorUnwrapper.UnwrapError");
}

}  // namespace
}  // namespace tarnblock
