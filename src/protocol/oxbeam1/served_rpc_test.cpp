// The served protocols over a real RPC connection: the program's side serves
// the fakes, the local service's side calls and notifies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/oxbeam1/log_ui.h"
#include "protocol/oxbeam1/testing/raw_peer.h"
#include "protocol/oxbeam1/testing/recording_logger.h"
#include "protocol/oxbeam1/testing/served_fakes.h"
#include "rpc/client.h"
#include "rpc/socket_conn.h"
#include "rpc/transport.h"

namespace oxbeam1 {
namespace {

using testing::CallLog;
using Calls = std::vector<std::string>;

const UID kUid("00000000000000000000000000000019");

base::Context Ctx() { return base::Context::Background(); }

// The program's end (`fs`) and the service's end (`service`) of one connection.
class ServiceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = std::move(rpc::SocketPair()).value();
    fs_ = rpc::NewTransport(std::move(pair.first));
    service_ = rpc::NewTransport(std::move(pair.second));
    fs_server_ = std::make_unique<rpc::Server>(fs_);
    service_server_ = std::make_unique<rpc::Server>(service_);
    fs_calls_ = std::make_shared<rpc::Client>(fs_);
    service_calls_ = std::make_shared<rpc::Client>(service_);
  }

  void ServeOnFs(rpc::Protocol p) { ASSERT_FALSE(fs_server_->Register(std::move(p))); }
  void ServeOnService(rpc::Protocol p) { ASSERT_FALSE(service_server_->Register(std::move(p))); }
  void Start() {
    fs_server_->Run();
    service_server_->Run();
  }

  // A call the service makes on a protocol that the program only serves.
  template <typename Arg>
  base::Error CallFs(std::string_view method, Arg arg, codec::TargetRef result = {}) {
    base::List<Arg> args{std::move(arg)};
    return service_calls_->Call(Ctx(), method, codec::ValueRef::Of(args), result);
  }

  std::shared_ptr<rpc::Transporter> fs_, service_;
  std::unique_ptr<rpc::Server> fs_server_, service_server_;
  std::shared_ptr<rpc::Client> fs_calls_, service_calls_;
};

TEST_F(ServiceLinkTest, IdentifyUiHandlersReceiveWhatThePartGives) {
  auto ui = std::make_shared<testing::FakeIdentifyUi>();
  ui->confirm_result.IdentityConfirmed = true;
  ServeOnFs(IdentifyUiProtocol(ui));
  Start();

  EXPECT_FALSE(CallFs("oxbeam.1.identifyUi.cancel", CancelArg{.SessionID = 7}));
  EXPECT_FALSE(CallFs("oxbeam.1.identifyUi.finish", FinishArg{.SessionID = 9}));
  ConfirmResult confirmed;
  EXPECT_FALSE(CallFs("oxbeam.1.identifyUi.confirm",
                      ConfirmArg{.SessionID = 3, .Outcome = {.Username = "bob", .NumRevoked = 2}},
                      codec::TargetRef::Of(confirmed)));
  EXPECT_TRUE(confirmed.IdentityConfirmed);
  int32_t delegated = -1;
  EXPECT_FALSE(CallFs("oxbeam.1.identifyUi.delegateIdentifyUI", DelegateIdentifyUIArg{},
                      codec::TargetRef::Of(delegated)));
  EXPECT_EQ(delegated, 0);
  EXPECT_FALSE(CallFs("oxbeam.1.identifyUi.start",
                      StartArg{.SessionID = 4, .Username = "carol", .ForceDisplay = true}));

  Calls calls = ui->log->calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0], "Cancel 7");
  EXPECT_EQ(calls[1], "Finish 9");
  EXPECT_NE(calls[2].find("SessionID:3"), std::string::npos) << calls[2];
  EXPECT_NE(calls[2].find("Username:bob"), std::string::npos) << calls[2];
  EXPECT_EQ(calls[3], "DelegateIdentifyUI");
  EXPECT_NE(calls[4].find("Username:carol"), std::string::npos) << calls[4];
}

TEST_F(ServiceLinkTest, OneMethodOfEveryServedProtocolReachesItsImplementation) {
  auto log_ui = std::make_shared<testing::FakeLogUi>();
  auto reach = std::make_shared<testing::FakeReachability>();
  auto session = std::make_shared<testing::FakeNotifySession>();
  auto keyfamily = std::make_shared<testing::FakeNotifyKeyfamily>();
  auto paper = std::make_shared<testing::FakeNotifyPaperKey>();
  auto fs_request = std::make_shared<testing::FakeNotifyFSRequest>();
  auto team = std::make_shared<testing::FakeNotifyTeam>();
  auto zevedadu = std::make_shared<testing::FakeZevedaDU>();
  auto tlf_keys = std::make_shared<testing::FakeTlfKeys>();
  zevedadu->dirent = Dirent{.Size = 12, .Name = "notes.txt"};
  tlf_keys->keys.CryptKeys.push_back(CryptKey{.KeyGeneration = 2});
  ServeOnFs(LogUiProtocol(log_ui));
  ServeOnFs(ReachabilityProtocol(reach));
  ServeOnFs(NotifySessionProtocol(session));
  ServeOnFs(NotifyKeyfamilyProtocol(keyfamily));
  ServeOnFs(NotifyPaperKeyProtocol(paper));
  ServeOnFs(NotifyFSRequestProtocol(fs_request));
  ServeOnFs(NotifyTeamProtocol(team));
  ServeOnFs(ZevedaDUProtocol(zevedadu));
  ServeOnFs(TlfKeysProtocol(tlf_keys));
  Start();

  EXPECT_FALSE(CallFs("oxbeam.1.logUi.log", LogArg{.SessionID = 1, .Level = LogLevel::INFO, .Text = {.Data = "hi"}}));
  EXPECT_EQ(log_ui->log->calls(), Calls{"Log {SessionID:1 Level:INFO Text:{Data:hi Markup:false}}"});

  base::Result<Reachability> r = ReachabilityClient(service_calls_).CheckReachability(Ctx());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Reachable, Reachable::YES);

  EXPECT_FALSE(NotifySessionClient(service_calls_).LoggedIn(Ctx(), "alice"));
  EXPECT_EQ(session->log->calls(), Calls{"LoggedIn alice"});

  EXPECT_FALSE(NotifyKeyfamilyClient(service_calls_).KeyfamilyChanged(Ctx(), kUid));
  ASSERT_TRUE(keyfamily->log->WaitFor(1));
  EXPECT_EQ(keyfamily->log->calls(), Calls{"KeyfamilyChanged 00000000000000000000000000000019"});

  EXPECT_FALSE(NotifyPaperKeyClient(service_calls_)
                   .PaperKeyCached(Ctx(), PaperKeyCachedArg{.Uid = kUid, .EncKID = KID("0121aa0a")}));
  ASSERT_TRUE(paper->log->WaitFor(1));
  EXPECT_NE(paper->log->calls()[0].find("EncKID:0121aa0a"), std::string::npos);

  EXPECT_FALSE(NotifyFSRequestClient(service_calls_)
                   .FSSyncStatusRequest(Ctx(), FSSyncStatusRequest{.RequestID = 31}));
  ASSERT_TRUE(fs_request->log->WaitFor(1));
  EXPECT_EQ(fs_request->log->calls(), Calls{"FSSyncStatusRequest {RequestID:31}"});

  EXPECT_FALSE(NotifyTeamClient(service_calls_)
                   .TeamChanged(Ctx(), TeamChangedArg{.TeamName = "acme", .LatestSeqno = 12,
                                                      .Changes = {.KeyRotated = true}}));
  ASSERT_TRUE(team->log->WaitFor(1));
  EXPECT_NE(team->log->calls()[0].find("LatestSeqno:12"), std::string::npos);
  EXPECT_NE(team->log->calls()[0].find("KeyRotated:true"), std::string::npos);

  Dirent dirent;
  EXPECT_FALSE(CallFs("oxbeam.1.ZevedaDU.zevedaDUStat",
                      ZevedaDUStatArg{.Path = {.PathType__ = PathType::TARN, .Tarn__ = "/private/alice/notes.txt"}},
                      codec::TargetRef::Of(dirent)));
  EXPECT_EQ(dirent.Name, "notes.txt");
  EXPECT_EQ(dirent.Size, 12);
  ASSERT_EQ(zevedadu->log->calls().size(), 1u);
  EXPECT_NE(zevedadu->log->calls()[0].find("/private/alice/notes.txt"), std::string::npos);

  GetTLFCryptKeysRes keys;
  EXPECT_FALSE(CallFs("oxbeam.1.tlfKeys.getTLFCryptKeys",
                      GetTLFCryptKeysArg{.Query = {.TlfName = "alice,bob",
                                                   .IdentifyBehavior = TLFIdentifyBehavior::CHAT_GUI}},
                      codec::TargetRef::Of(keys)));
  ASSERT_EQ(keys.CryptKeys.size(), 1u);
  EXPECT_EQ(keys.CryptKeys[0].KeyGeneration, 2);
  EXPECT_EQ(tlf_keys->log->calls(), Calls{"GetTLFCryptKeys {TlfName:alice,bob IdentifyBehavior:CHAT_GUI}"});
}

// Writes the service's lines into a logger, as the service link does.
class LoggingLogUi : public LogUiInterface {
 public:
  explicit LoggingLogUi(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}
  base::Error Log(const base::Context& ctx, const LogArg& arg) override {
    log_->Logv(LogUiOp(arg.Level), &ctx, "%s", logging::ArgList(arg.Text.Data));
    return base::Error();
  }

 private:
  std::shared_ptr<logger::Logger> log_;
};

TEST_F(ServiceLinkTest, AFatalLogLineIsAWarningAndTheProgramGoesOn) {
  auto log = std::make_shared<testing::RecordingLogger>();
  ServeOnFs(LogUiProtocol(std::make_shared<LoggingLogUi>(log)));
  Start();
  EXPECT_FALSE(CallFs("oxbeam.1.logUi.log", LogArg{.Level = LogLevel::FATAL, .Text = {.Data = "service is dying"}}));
  EXPECT_FALSE(CallFs("oxbeam.1.logUi.log", LogArg{.Level = LogLevel::NOTICE, .Text = {.Data = "still here"}}));
  auto lines = log->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].op, logger::Op::kWarning);
  EXPECT_EQ(lines[0].text, "service is dying");
  EXPECT_EQ(lines[1].op, logger::Op::kNotice);
}

TEST_F(ServiceLinkTest, HandlersWithoutFieldsIgnoreTheirArgument) {
  auto session = std::make_shared<testing::FakeNotifySession>();
  auto zevedadu = std::make_shared<testing::FakeZevedaDU>();
  zevedadu->opid[0] = 0xab;
  ServeOnFs(NotifySessionProtocol(session));
  ServeOnFs(ZevedaDUProtocol(zevedadu));
  Start();

  // An argument record of another shape entirely.
  EXPECT_FALSE(CallFs("oxbeam.1.NotifySession.loggedOut", LoggedInArg{.Username = "x"}));
  OpID opid{};
  EXPECT_FALSE(CallFs("oxbeam.1.ZevedaDU.zevedaDUMakeOpid", Dirent{.Name = "junk"}, codec::TargetRef::Of(opid)));
  EXPECT_EQ(opid[0], 0xab);
  EXPECT_EQ(session->log->calls(), Calls{"LoggedOut"});
}

TEST_F(ServiceLinkTest, FailingOperationsAnswerWithTheirErrorAndResult) {
  auto ui = std::make_shared<testing::FakeIdentifyUi>();
  ui->fail = base::NewError("no UI here");
  ui->confirm_result.AutoConfirmed = true;
  ServeOnFs(IdentifyUiProtocol(ui));
  Start();
  ConfirmResult confirmed;
  base::Error err = CallFs("oxbeam.1.identifyUi.confirm", ConfirmArg{}, codec::TargetRef::Of(confirmed));
  EXPECT_TRUE(err);
  EXPECT_TRUE(confirmed.AutoConfirmed) << "the result travels beside the error";
}

// The service asks for data with a notification carrying a requestID; the
// program answers with a separate call of "oxbeam.1.tarn" carrying the same ID.
// It answers over the connection that serves it, so it holds the client weakly:
// a strong hold would be a cycle through the transport's protocol table.
class AnsweringFSRequests : public testing::FakeNotifyFSRequest {
 public:
  explicit AnsweringFSRequests(std::weak_ptr<rpc::GenericClient> service) : service_(std::move(service)) {}

  base::Error FSEditListRequest(const base::Context& ctx, const ::oxbeam1::FSEditListRequest& req) override {
    TARN_RETURN_IF_ERROR(FakeNotifyFSRequest::FSEditListRequest(ctx, req));
    FSNotification edit{.Filename = "/private/alice/a.txt", .NotificationType = FSNotificationType::FILE_MODIFIED};
    return Tarn().FSEditList(ctx, FSEditListArg{.Edits = {edit}, .RequestID = req.RequestID});
  }
  base::Error FSSyncStatusRequest(const base::Context& ctx, const ::oxbeam1::FSSyncStatusRequest& req) override {
    TARN_RETURN_IF_ERROR(FakeNotifyFSRequest::FSSyncStatusRequest(ctx, req));
    return Tarn().FSSyncStatus(ctx, FSSyncStatusArg{.Status = {.TotalSyncingOps = 3}, .RequestID = req.RequestID});
  }

 private:
  TarnClient Tarn() const { return TarnClient(service_.lock()); }

  std::weak_ptr<rpc::GenericClient> service_;
};

// The service's side of "oxbeam.1.tarn", which the program only calls.
rpc::Protocol ServiceTarn(std::shared_ptr<CallLog> log) {
  rpc::Protocol p;
  p.Name = "oxbeam.1.tarn";
  p.Methods["FSEditList"] = {
      [] { return rpc::Holder::Of<base::List<FSEditListArg>>(); },
      [log](const base::Context&, rpc::Holder& h) -> base::Result<codec::Any> {
        const FSEditListArg& a = (*h.As<base::List<FSEditListArg>>())[0];
        log->Add(base::Format("FSEditList %d %s", a.RequestID, a.Edits.empty() ? "" : a.Edits[0].Filename));
        return codec::Any();
      },
      rpc::KindCall};
  p.Methods["FSSyncStatus"] = {
      [] { return rpc::Holder::Of<base::List<FSSyncStatusArg>>(); },
      [log](const base::Context&, rpc::Holder& h) -> base::Result<codec::Any> {
        const FSSyncStatusArg& a = (*h.As<base::List<FSSyncStatusArg>>())[0];
        log->Add(base::Format("FSSyncStatus %d %d", a.RequestID, a.Status.TotalSyncingOps));
        return codec::Any();
      },
      rpc::KindCall};
  return p;
}

TEST_F(ServiceLinkTest, RequestsAreAnsweredByASeparateCallWithTheirRequestID) {
  auto answers = std::make_shared<CallLog>();
  auto requests = std::make_shared<AnsweringFSRequests>(fs_calls_);
  ServeOnFs(NotifyFSRequestProtocol(requests));
  ServeOnService(ServiceTarn(answers));
  Start();

  NotifyFSRequestClient service(service_calls_);
  EXPECT_FALSE(service.FSEditListRequest(Ctx(), FSEditListRequest{.Folder = {.Name = "alice"}, .RequestID = 17}));
  EXPECT_FALSE(service.FSSyncStatusRequest(Ctx(), FSSyncStatusRequest{.RequestID = 18}));
  ASSERT_TRUE(answers->WaitFor(2));
  Calls got = answers->calls();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Calls{"FSEditList 17 /private/alice/a.txt", "FSSyncStatus 18 3"}));
}

// A notification is never answered, also when its handler fails: the next
// message the service reads is the reply to its following call.
TEST(ReachabilityNotificationTest, IsNeverAnswered) {
  auto pair = std::move(rpc::SocketPair()).value();
  auto fs = rpc::NewTransport(std::move(pair.first));
  auto reach = std::make_shared<testing::FakeReachability>();
  reach->fail = base::NewError("cannot check");
  rpc::Server server(fs);
  ASSERT_FALSE(server.Register(ReachabilityProtocol(reach)));
  server.Run();
  testing::RawPeer service(std::move(pair.second));

  ASSERT_TRUE(service.Send([](auto& pk) {
    pk.pack_array(3);
    pk.pack(2);
    pk.pack(std::string("oxbeam.1.reachability.reachabilityChanged"));
    pk.pack_array(1);
    pk.pack_map(1);
    pk.pack(std::string("reachability"));
    pk.pack_map(1);
    pk.pack(std::string("reachable"));
    pk.pack(2);
  }));
  ASSERT_TRUE(reach->log->WaitFor(1));
  EXPECT_EQ(reach->log->calls(), Calls{"ReachabilityChanged {Reachable:NO}"});

  ASSERT_TRUE(service.Send([](auto& pk) {
    pk.pack_array(4);
    pk.pack(0);
    pk.pack(5);
    pk.pack(std::string("oxbeam.1.reachability.checkReachability"));
    pk.pack_array(1);
    pk.pack_map(0);
  }));
  std::optional<testing::WireView> reply = service.Receive();
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->IsArray());
  ASSERT_GE(reply->Size(), 2u);
  EXPECT_EQ(reply->At(0).Int(), 1) << "a response";
  EXPECT_EQ(reply->At(1).Int(), 5) << "to the call, not to the notification";
}

}  // namespace
}  // namespace oxbeam1

