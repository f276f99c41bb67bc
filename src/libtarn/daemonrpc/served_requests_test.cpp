// The requests the service makes of a running file system (folder keys and
// IDs, sync status), asked over the socket of a fake service of a client
// whose registry runs on in-memory servers as a built-in user.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/background.h"
#include "libtarn/config/config.h"
#include "libtarn/daemonrpc/oxbeam_daemon_rpc.h"
#include "libtarn/daemonrpc/testing/fake_service.h"
#include "libtarn/init/init.h"
#include "libtarn/testing/local_config.h"
#include "logger/single_context.h"
#include "protocol/oxbeam1/tlf_keys.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

// Runs a service client against a registry on in-memory servers and calls it as the service would,
// through `program_`. Setup builds the registry first, then the fake service, then the client that
// joins them, and waits for the client's greeting before taking the program handle. Teardown goes
// the other way round. Key and ID requests are checked by their direct answers, sync status by the
// call that the client sends back.
class ServedRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char tmpl[] = "/tmp/tarn-served-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    InitParams params = DefaultInitParams(noService_);
    params.BServerAddr = "memory";
    params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root_ + "/storage";
    base::Result<std::shared_ptr<Config>> c =
        Init(kCtx, std::make_shared<testing::NoServiceEnvironment>(), params, nullptr, nullptr, logger::NewNull());
    ASSERT_TRUE(c.ok()) << c.error().Message();
    config_ = *c;
    // Served before the start, so that the client's sync status call finds a handler whenever it
    // comes.
    service_.Serve<oxbeam1::FSSyncStatusArg>("tarn", "FSSyncStatus", [](const auto&) { return base::Error(); });
    service_.Start();
    daemon_ = NewOxbeamDaemonRPC(*config_, env_, logger::NewNull(), false, nullptr);
    ASSERT_TRUE(service_.WaitForCount("oxbeam.1.config.helloIAm", 1));
    program_ = service_.Program();
  }
  void TearDown() override {
    // The client stops before the service and the registry it was built on. The null checks matter
    // because GoogleTest runs TearDown even after a failed assertion in SetUp.
    if (daemon_) daemon_->Shutdown();
    daemon_.reset();
    service_.Stop();
    if (config_) {
      const base::Error err = Shutdown(kCtx, *config_);
      EXPECT_FALSE(err) << err.Message();
    }
    std::filesystem::remove_all(root_);
  }

  testing::NoServiceEnvironment noService_;
  std::shared_ptr<Config> config_;
  testing::FakeService service_;
  // Must stay declared below `service_`, since members are built in order and this one is given
  // the service.
  testing::FakeServiceEnvironment env_{service_};
  std::shared_ptr<OxbeamDaemonRPC> daemon_;
  std::shared_ptr<rpc::GenericClient> program_;
  std::string root_;
};

TEST_F(ServedRequestsTest, FolderKeysAnswerTheCanonicalNameOfANameThatWasNot) {
  struct Case {
    std::string name;
    std::string canonical;
  };
  // The second name lists the users out of order, so the handler has to retry with the canonical
  // "u1,u2" before it gets a handle.
  for (const Case& c : {Case{"u1", "u1"}, Case{"u2,u1", "u1,u2"}}) {
    base::Result<oxbeam1::GetTLFCryptKeysRes> res = testing::CallServed<oxbeam1::GetTLFCryptKeysRes>(
        *program_, "oxbeam.1.tlfKeys.getTLFCryptKeys",
        oxbeam1::GetTLFCryptKeysArg{.Query = {.TlfName = c.name,
                                              .IdentifyBehavior = oxbeam1::TLFIdentifyBehavior::CHAT_CLI}});
    ASSERT_TRUE(res.ok()) << c.name << ": " << res.error().Message();
    EXPECT_EQ(res->NameIDBreaks.CanonicalName, c.canonical);
    EXPECT_FALSE(res->NameIDBreaks.TlfID.String().empty());
    ASSERT_EQ(res->CryptKeys.size(), 1u);
    // A single key comes back, numbered by the handler's counter, which starts at 1.
    EXPECT_EQ(res->CryptKeys[0].KeyGeneration, 1);
    // CHAT_CLI is not the behavior for which the handler collects breaks, so the list keeps its
    // empty default.
    EXPECT_TRUE(res->NameIDBreaks.Breaks.Breaks.empty());
  }

  base::Result<oxbeam1::CanonicalTLFNameAndIDWithBreaks> pub =
      testing::CallServed<oxbeam1::CanonicalTLFNameAndIDWithBreaks>(
          *program_, "oxbeam.1.tlfKeys.getPublicCanonicalTLFNameAndID",
          oxbeam1::GetPublicCanonicalTLFNameAndIDArg{.Query = {.TlfName = "u1"}});
  ASSERT_TRUE(pub.ok()) << pub.error().Message();
  EXPECT_EQ(pub->CanonicalName, "u1");
  EXPECT_FALSE(pub->TlfID.String().empty());

  // No built-in user has this name, so the handle can't be resolved and the error reaches the
  // caller.
  base::Result<oxbeam1::GetTLFCryptKeysRes> bad = testing::CallServed<oxbeam1::GetTLFCryptKeysRes>(
      *program_, "oxbeam.1.tlfKeys.getTLFCryptKeys", oxbeam1::GetTLFCryptKeysArg{.Query = {.TlfName = "nobody"}});
  EXPECT_FALSE(bad.ok());
}

TEST_F(ServedRequestsTest, SyncStatusWithoutAJournalIsEmpty) {
  // The request returns only success or failure; the status itself arrives as a call to the
  // service, so the test waits for that and reads its argument.
  ASSERT_FALSE(oxbeam1::NotifyFSRequestClient(program_).FSSyncStatusRequest(kCtx, {.RequestID = 7}));
  ASSERT_TRUE(service_.WaitForCount("oxbeam.1.tarn.FSSyncStatus", 1));
  const auto sent = service_.ArgOf<oxbeam1::FSSyncStatusArg>("oxbeam.1.tarn.FSSyncStatus");
  // The ID is carried over even without a journal, so the service can match the empty status to
  // request 7.
  EXPECT_EQ(sent.RequestID, 7);
  EXPECT_EQ(sent.Status.TotalSyncingBytes, 0);
  EXPECT_TRUE(sent.Status.PathStatuses.empty());
}

}  // namespace
}  // namespace libtarn
