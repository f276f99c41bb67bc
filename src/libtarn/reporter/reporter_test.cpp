#include <gtest/gtest.h>

#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/errors/errors.h"
#include "libtarn/journal/disk_limit_timeout.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/reporter/notifications.h"
#include "libtarn/reporter/reporter_simple.h"
#include "libtarn/reporter/reporter_vevuv.h"
#include "libtarn/service/testing/fake_oxbeam_service.h"
#include "tarnmd/server_errors.h"

namespace libtarn {
namespace {

using base::testing::kCtx;
const oxbeam1::CanonicalTlfName kTlf("u1,u2");

TEST(ReporterSimpleTest, KeepsTheLastErrorsOldestFirst) {
  for (int reports : {3, 12}) {
    ReporterSimple r(nullptr, 10);
    EXPECT_TRUE(r.AllKnownErrors().empty());
    for (int i = 1; i <= reports; ++i) {
      r.ReportErr(kCtx, kTlf, tlf::Type::Private, ErrorModeType::ReadMode, base::NewError(std::to_string(i)));
    }
    std::vector<ReportedError> errs = r.AllKnownErrors();
    const int first = reports > 10 ? reports - 9 : 1;
    ASSERT_EQ(errs.size(), static_cast<size_t>(reports - first + 1));
    for (size_t i = 0; i < errs.size(); ++i) EXPECT_EQ(errs[i].Error.Message(), std::to_string(first + i));
    EXPECT_FALSE(errs.back().Stack.empty());
    EXPECT_LE(errs.back().Stack.size(), 20u);
  }
  ReporterSimple all(nullptr, 0);
  for (int i = 0; i < 15; ++i) all.ReportErr(kCtx, kTlf, tlf::Type::Private, ErrorModeType::ReadMode, base::NewError("e"));
  EXPECT_EQ(all.AllKnownErrors().size(), 15u);
}

TEST(ErrorNotificationTest, OneRowPerCause) {
  ErrDiskLimitTimeout disk;
  disk.usageBytes = 5;
  disk.usageFiles = 6;
  disk.limitBytes = 1e9;
  disk.limitFiles = 1e4;
  disk.markReportable();
  ErrDiskLimitTimeout quietDisk = disk;
  quietDisk.clearReportable();
  using P = std::map<std::string, std::string>;
  using T = oxbeam1::FSErrorType;
  struct Case {
    const char* name;
    base::Error err;
    std::optional<T> type;
    P params;
    std::string filename;
  } cases[] = {
      {"read access", base::Wrap(ReadAccessError(libob::NewNormalizedUsername("u3"), "f", kTlf, tlf::Type::Private)),
       T::ACCESS_DENIED, {}, "f"},
      {"write access", base::Wrap(WriteAccessError(libob::NewNormalizedUsername("u3"), "f", kTlf, tlf::Type::Private)),
       T::ACCESS_DENIED, {{"username", "u3"}}, "f"},
      {"unknown user", NoSuchUserError("bob@twitter"), T::USER_NOT_FOUND,
       {{"username", "bob@twitter"}, {"external", "true"}}, ""},
      {"plain unknown user", NoSuchUserError("bob"), T::USER_NOT_FOUND, {{"username", "bob"}, {"external", "false"}}, ""},
      {"probed name", NoSuchUserError("Thumbs.db"), std::nullopt, {}, ""},
      {"no session", NoCurrentSessionError(), T::NOT_LOGGED_IN, {}, ""},
      {"over quota", OverQuotaWarning(10, 20), T::OVER_QUOTA, {{"usageBytes", "10"}, {"limitBytes", "20"}}, ""},
      {"too many folders", tarnmd::ServerErrorTooManyFoldersCreated(3, 4), T::TOO_MANY_FOLDERS,
       {{"folderLimit", "4"}, {"foldersCreated", "3"}}, ""},
      {"rename with app", RenameAcrossDirsError("/bin/app"), T::EXDEV_NOT_SUPPORTED,
       {{"applicationExecPath", "/bin/app"}}, ""},
      {"rename without app", RenameAcrossDirsError(""), std::nullopt, {}, ""},
      {"disk limit", base::Wrap(disk), T::DISK_LIMIT_REACHED,
       {{"usageBytes", "5"}, {"usageFiles", "6"}, {"limitBytes", "1000000000"}, {"limitFiles", "10000"}}, ""},
      {"quiet disk limit", quietDisk, std::nullopt, {}, ""},
      {"bare deadline", base::DeadlineExceeded(), T::TIMEOUT, {}, "u1,u2"},
      {"wrapped deadline", base::Wrap(base::DeadlineExceeded()), std::nullopt, {}, ""},
      {"anything else", base::NewError("boom"), std::nullopt, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<oxbeam1::FSNotification> n =
        errorNotificationFor(c.err, kTlf, tlf::Type::Private, ErrorModeType::ReadMode);
    ASSERT_EQ(n.has_value(), c.type.has_value());
    if (!n) continue;
    P want = c.params;
    want["tlf"] = "u1,u2";
    want["mode"] = "read";
    EXPECT_EQ(n->ErrorType, *c.type);
    const std::map<std::string, std::string> got(n->Params.begin(), n->Params.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(n->Filename, c.filename);
    EXPECT_EQ(n->StatusCode, oxbeam1::FSStatusCode::ERROR);
    EXPECT_EQ(n->NotificationType, oxbeam1::FSNotificationType::DECRYPTING);
    EXPECT_EQ(n->Status, c.err.Message());
  }
}

TEST(ErrorNotificationTest, ModesAndReplacedMessages) {
  std::optional<oxbeam1::FSNotification> n = errorNotificationFor(
      base::Wrap(WriteAccessError(libob::NewNormalizedUsername("u3"), "f", kTlf, tlf::Type::Public)), "u1",
      tlf::Type::Public, ErrorModeType::WriteMode);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->NotificationType, oxbeam1::FSNotificationType::SIGNING);
  EXPECT_EQ(n->Params.at("mode"), "write");
  EXPECT_EQ(n->FolderType, oxbeam1::FolderType::PUBLIC);

  n = errorNotificationFor(NewDataVersionError(path(), DataVer(9)), "u1", tlf::Type::Private,
                           ErrorModeType::ReadMode);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->ErrorType, oxbeam1::FSErrorType::OLD_VERSION);
  EXPECT_EQ(n->Status, OutdatedVersionError().Message());
}

class ReporterVEVUVTest : public ::testing::Test {
 protected:
  void SetUp() override { config_->SetOxbeamService(svc_); }

  std::shared_ptr<ConfigLocal> config_ = NewConfigLocal(InitMode::Default, nullptr, "");
  std::shared_ptr<testing::FakeOxbeamService> svc_ = std::make_shared<testing::FakeOxbeamService>();
};

TEST_F(ReporterVEVUVTest, SendsToTheService) {
  base::Event sent;
  svc_->onNotify = [&](const base::Context&) { sent.Set(); };
  std::shared_ptr<ReporterVEVUV> r = NewReporterVEVUV(*config_, 10, 1000);
  r->ReportErr(kCtx, kTlf, tlf::Type::Private, ErrorModeType::ReadMode, NoCurrentSessionError());
  ASSERT_TRUE(sent.WaitFor(60 * base::kSecond));
  r->Shutdown();
  EXPECT_EQ(r->AllKnownErrors().size(), 1u);
  EXPECT_EQ(svc_->calls.Count("Notify"), 1u);
}

// Construction only makes the queues: what comes before Start waits there
// and goes to the service once the sender runs.
TEST_F(ReporterVEVUVTest, WhatIsQueuedBeforeStartIsSentOnceStarted) {
  base::Event sent;
  svc_->onNotify = [&](const base::Context&) { sent.Set(); };
  auto r = std::make_shared<ReporterVEVUV>(*config_, 10, 1000);
  r->Notify(kCtx, {.Filename = "early"});
  r->Start();
  ASSERT_TRUE(sent.WaitFor(60 * base::kSecond));
  r->Shutdown();
  EXPECT_EQ(svc_->calls.Count("Notify"), 1u);
}

TEST_F(ReporterVEVUVTest, AFullQueueDropsWithoutBlocking) {
  base::Event taken;
  svc_->onNotify = [&](const base::Context& ctx) {
    taken.Set();
    (void)ctx.Done().Wait(base::Context::Background());  // never answers
  };
  std::shared_ptr<ReporterVEVUV> r = NewReporterVEVUV(*config_, 10, 2);
  r->Notify(kCtx, {.Filename = "first"});
  ASSERT_TRUE(taken.WaitFor(60 * base::kSecond));
  for (int i = 0; i < 50; ++i) r->Notify(kCtx, {.Filename = std::to_string(i)});
  for (int i = 0; i < 50; ++i) r->NotifySyncStatus(kCtx, {.Path = std::to_string(i)});
  r->Shutdown();  // cancels the stuck send
  EXPECT_EQ(svc_->calls.Count("Notify"), 1u);
  EXPECT_EQ(svc_->calls.Count("NotifySyncStatus"), 0u);
}

}  // namespace
}  // namespace libtarn
