/*
 * Checks how server errors turn into wire statuses and back. A table sends errors with codes 2800
 * to 2812 through ToStatus and then ServerErrorFromStatus, comparing the status, the rebuilt type
 * and the rebuilt message. Further tests cover the fields a status can carry, messages built with
 * and without a description, and codes outside the table. The last test puts a status in an rpc
 * holder and checks that the unwrapper keeps the reported error apart from a failure to read the
 * holder.
 */
#include "tarnmd/server_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libob/rpc_exim/app_status_error.h"
#include "tarnmd/server_error_unwrapper.h"

namespace tarnmd {
namespace {

// err must hold an ExportableError, since the cast's result is dereferenced directly. The
// reference points into the object err holds and must not outlive it.
const libob::ExportableError& Exportable(const base::Error& err) {
  return *dynamic_cast<const libob::ExportableError*>(err.get());
}

// Gives every error type a plain function of the same signature, so that &Is<E> fits the table's
// same_kind column.
template <typename E>
bool Is(const base::Error& e) {
  return base::isType<E>(e);
}

// One row per code: the error, what ToStatus sends, and what reading that
// status back gives.
TEST(ServerErrorsTest, StatusRoundTrips) {
  // A fixed input keeps the hash the same on each run; the expected texts are built from
  // root.String() rather than written out.
  const ID root = ID(*tarnhash::DefaultHash(base::AsBytes("root")));
  struct Case {
    base::Error err;
    int32_t code;
    std::string name;
    std::string desc;  // as sent
    std::function<bool(const base::Error&)> same_kind;
    // Can differ from desc, because the rebuilt error takes the sent text as its description and
    // may wrap it. Revisions 5 and 7 are sent as "Conflict: expected revision 5, actual 7" and
    // come back inside "MDServerConflictRevision{...}".
    std::string message_back;
  };
  // Some rows pin down less obvious results. ServerError without a cause sends its own name. An
  // empty ID prints as nothing, so the 2803 text ends after "actual ". The disk usage error is
  // wrapped before it is sent and again when read, so "racing" comes back in two layers, while the
  // "bad token" cause is sent but absent from the message read back.
  const std::vector<Case> cases = {
      {ServerError(base::NewError("disk on fire")), 2800, "SERVER_ERROR", "disk on fire",
       &Is<ServerError>, "disk on fire"},
      {ServerError(), 2800, "SERVER_ERROR", "ServerError", &Is<ServerError>, "ServerError"},
      {ServerErrorBadRequest("no such folder"), 2801, "BAD_REQUEST", "no such folder",
       &Is<ServerErrorBadRequest>, "Bad MD server request: no such folder"},
      {ServerErrorConflictRevision("", Revision{5}, Revision{7}), 2802, "CONFLICT_REVISION",
       "Conflict: expected revision 5, actual 7", &Is<ServerErrorConflictRevision>,
       "MDServerConflictRevision{Conflict: expected revision 5, actual 7}"},
      {ServerErrorConflictPrevRoot("", root, ID()), 2803, "CONFLICT_PREV_ROOT",
       "Conflict: expected previous root " + root.String() + ", actual ", &Is<ServerErrorConflictPrevRoot>,
       "MDServerConflictPrevRoot{Conflict: expected previous root " + root.String() + ", actual }"},
      {ServerErrorConflictDiskUsage("racing", 10, 12), 2804, "CONFLICT_DISK_USAGE",
       "ServerErrorConflictDiskUsage{racing}", &Is<ServerErrorConflictDiskUsage>,
       "ServerErrorConflictDiskUsage{ServerErrorConflictDiskUsage{racing}}"},
      {ServerErrorLocked(), 2805, "LOCKED", "ServerErrorLocked{}", &Is<ServerErrorLocked>,
       "ServerErrorLocked{}"},
      {ServerErrorUnauthorized(base::NewError("bad token")), 2806, "UNAUTHORIZED",
       "MDServer Unauthorized: bad token", &Is<ServerErrorUnauthorized>, "MDServer Unauthorized"},
      {ServerErrorThrottle(base::NewError("slow down")), 2807, "THROTTLE", "slow down",
       &Is<ServerErrorThrottle>, "ServerErrorThrottle{slow down}"},
      {ServerErrorConditionFailed(base::NewError("not now")), 2808, "CONDITION_FAILED", "not now",
       &Is<ServerErrorConditionFailed>, "ServerErrorConditionFailed{not now}"},
      {ServerErrorWriteAccess(), 2809, "WRITE_ACCESS", "ServerErrorWriteAccess{}",
       &Is<ServerErrorWriteAccess>, "ServerErrorWriteAccess{}"},
      {ServerErrorConflictFolderMapping("", tlf::NullID, tlf::NullID), 2810, "CONFLICT_FOLDER_MAPPING",
       "Conflict: expected folder ID " + std::string(32, '0') + ", actual " + std::string(32, '0'),
       &Is<ServerErrorConflictFolderMapping>,
       "ServerErrorConflictFolderMapping{Conflict: expected folder ID " + std::string(32, '0') + ", actual " +
           std::string(32, '0') + "}"},
      {ServerErrorTooManyFoldersCreated(7, 5), 2811, "TOO_MANY_FOLDERS_CREATED",
       "Too many folders created. Created: 7, limit: 5", &Is<ServerErrorTooManyFoldersCreated>,
       "Too many folders created. Created: 7, limit: 5"},
      {ServerErrorCannotReadFinalizedTLF(), 2812, "CANNOT_READ_FINALIZED_TLF", "ServerErrorCannotReadFinalizedTLF{}",
       &Is<ServerErrorCannotReadFinalizedTLF>, "ServerErrorCannotReadFinalizedTLF{}"},
  };
  for (const Case& c : cases) {
    // All rows share the checks below, so the trace tells which one failed. The two 2800 rows have
    // the same name.
    SCOPED_TRACE(c.name);
    const oxbeam1::Status status = Exportable(c.err).ToStatus();
    EXPECT_EQ(status.Code, c.code);
    EXPECT_EQ(status.Name, c.name);
    EXPECT_EQ(status.Desc, c.desc);
    // Only the 2811 row may carry fields; for the other codes the list must be null, not merely
    // lack the expected keys.
    EXPECT_EQ(status.Fields.is_null(), c.code != 2811);
    const base::Error back = ServerErrorFromStatus(status);
    EXPECT_TRUE(c.same_kind(back)) << back.Message();
    EXPECT_EQ(back.Message(), c.message_back);
  }
}

// Covers the two numbers that travel as fields, which the round trip compares only through the
// message.
TEST(ServerErrorsTest, TooManyFoldersFields) {
  const oxbeam1::Status status = ServerErrorTooManyFoldersCreated(7, 5).ToStatus();
  // An assertion rather than an expectation, because the lines below index both entries. Limit
  // comes first although the constructor takes the created count, 7, before the limit, 5.
  ASSERT_EQ(status.Fields.size(), 2u);
  EXPECT_EQ(status.Fields[0].Key, "Limit");
  EXPECT_EQ(status.Fields[0].Value, "5");
  EXPECT_EQ(status.Fields[1].Key, "Created");
  EXPECT_EQ(status.Fields[1].Value, "7");

  oxbeam1::Status odd{.Code = 2811};
  // The keys are in the opposite order to the one ToStatus uses, so they must be found by name.
  // The values are bad in two ways: "x" is no number and reads as 0, and the long one does not fit
  // 64 bits and reads as UINT64_MAX.
  odd.Fields = {{.Key = "Created", .Value = "x"}, {.Key = "Limit", .Value = "99999999999999999999999"}};
  base::Error err = ServerErrorFromStatus(odd);
  const auto* e = base::errorAs<ServerErrorTooManyFoldersCreated>(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Created, 0u);
  EXPECT_EQ(e->Limit, UINT64_MAX);
  // With no fields at all, both numbers fall back to 0 and the error still has its own type.
  base::Error none = ServerErrorFromStatus({.Code = 2811});
  EXPECT_EQ(none.Message(), "Too many folders created. Created: 0, limit: 0");
}

TEST(ServerErrorsTest, ConflictMessagesWithoutDescription) {
  // An empty description lets the message be built from the two numbers; a given one, such as "d"
  // below, takes their place.
  EXPECT_EQ(ServerErrorConflictDiskUsage("", 10, 12).Message(), "Conflict: expected disk usage 10, actual 12");
  EXPECT_EQ(ServerErrorConflictRevision("d", Revision{1}, Revision{2}).Message(), "MDServerConflictRevision{d}");
  EXPECT_EQ(ServerErrorUnauthorized().Message(), "MDServer Unauthorized");
  // The revisions are not sent as fields, so the rebuilt error has the text "x" but a default
  // Expected of 0.
  base::Error back = ServerErrorFromStatus({.Code = 2802, .Desc = "x"});
  const auto* conflict = base::errorAs<ServerErrorConflictRevision>(back);
  ASSERT_NE(conflict, nullptr);
  EXPECT_EQ(conflict->Expected, Revision{0}) << "only the description travels";
}

TEST(ServerErrorsTest, OtherCodes) {
  // A default status stands for success and must give no error.
  EXPECT_TRUE(ServerErrorFromStatus(oxbeam1::Status{}).ok());
  // A code without a type of its own must lose nothing: code, name, description and fields all
  // reach the general AppStatusError, where the field list becomes a lookup by key.
  oxbeam1::Status unknown{.Code = 2899, .Name = "LATER", .Desc = "from the future"};
  unknown.Fields = {{.Key = "a", .Value = "1"}};
  base::Error err = ServerErrorFromStatus(unknown);
  const auto* app = base::errorAs<libob::AppStatusError>(err);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->Code, 2899);
  EXPECT_EQ(app->Name, "LATER");
  EXPECT_EQ(app->Desc, "from the future");
  EXPECT_EQ(app->Fields.at("a"), "1");
  // 2813 and 2799 lie just outside the range 2800 to 2812, so they check both ends of it.
  EXPECT_TRUE(base::isType<libob::AppStatusError>(ServerErrorFromStatus({.Code = 2813})));
  EXPECT_TRUE(base::isType<libob::AppStatusError>(ServerErrorFromStatus({.Code = 2799})));
}

}  // namespace
}  // namespace tarnmd

namespace tarnmd {
namespace {

TEST(ServerErrorUnwrapperTest, UnwrapsStatusHolders) {
  ServerErrorUnwrapper unwrapper;
  // MakeArg supplies a holder of the type UnwrapError expects; the status is written into it as a
  // decoded reply would be.
  rpc::Holder arg = unwrapper.MakeArg();
  *arg.As<oxbeam1::Status>() = ServerErrorThrottle(base::NewError("later")).ToStatus();
  // The error the server reported lands in application, while dispatch stays empty because the
  // holder could be read.
  rpc::ErrorUnwrapper::Unwrapped got = unwrapper.UnwrapError(arg);
  EXPECT_EQ(got.application.Message(), "ServerErrorThrottle{later}");
  EXPECT_TRUE(got.dispatch.ok());

  // A holder of another type reverses the outcome: no server error is known, so application is
  // empty and dispatch carries the failure.
  rpc::Holder wrong = rpc::Holder::Of<int64_t>();
  rpc::ErrorUnwrapper::Unwrapped bad = unwrapper.UnwrapError(wrong);
  EXPECT_TRUE(bad.application.ok());
  EXPECT_EQ(bad.dispatch.Message(), "Error converting arg to oxbeam1.Status object in ServerErrorUnwrapper.UnwrapError");
}

}  // namespace
}  // namespace tarnmd
