/*
 * Drives a ServiceNotifyRouter over socket pairs and checks which connections receive each
 * notification, what the listener hears and how long a service shutdown waits. A FakeClient holds
 * both ends of a pair: the router gets `service_end`, while the other end serves the notify
 * protocols and records method names and argument keys. Handlers write those records on tasks of
 * the transport and the test thread reads them, so a test waits for an arrival, or hangs up and
 * lets the reader finish, before it compares. Timeouts run on the fixture's fake clock, while the
 * tests' own waits are bounded in real time.
 */
#include "libob/notify/notify_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/testing/thread_count.h"
#include "libob/util/testing/recording_logger.h"
#include "rpc/client.h"
#include "rpc/socket_conn.h"
#include "rpc/testing/fakes.h"

namespace libob {
namespace {

using Channels = oxbeam1::NotificationChannels;
using Flag = bool Channels::*;
// A generous bound on waits that should end far sooner, so a lost event ends in a failed check and
// not in a hung run.
constexpr base::Duration kLong = base::kSecond * 30;

// Each row is a protocol name followed by its methods. Registration stops at a nullptr or at the
// end of the row, so the closing nullptr is optional: the FS and chat rows do without it. A method
// has to be listed here before a client can record it.
const std::vector<std::vector<const char*>> kProtocols = {
    {"oxbeam.1.NotifySession", "loggedOut", "loggedIn", "clientOutOfDate", nullptr},
    {"oxbeam.1.NotifyUsers", "userChanged", nullptr},
    {"oxbeam.1.NotifyTracking", "trackingChanged", nullptr},
    {"oxbeam.1.NotifyBadges", "badgeState", nullptr},
    {"oxbeam.1.NotifyFS", "FSActivity", "FSEditListResponse", "FSSyncStatusResponse", "FSSyncActivity"},
    {"oxbeam.1.NotifyFSRequest", "FSEditListRequest", nullptr},
    {"oxbeam.1.NotifyFavorites", "favoritesChanged", nullptr},
    {"oxbeam.1.NotifyPaperKey", "paperKeyCached", nullptr},
    {"oxbeam.1.NotifyKeyfamily", "keyfamilyChanged", nullptr},
    {"oxbeam.1.NotifyService", "shutdown", nullptr},
    {"oxbeam.1.NotifyApp", "exit", nullptr},
    {"oxbeam.1.NotifyPGP", "pgpKeyInSecretStoreFile", nullptr},
    {"oxbeam.1.reachability", "reachabilityChanged", nullptr},
    {"oxbeam.1.NotifyTeam", "teamChanged", nullptr},
    {"chat.1.NotifyChat", "NewChatActivity", "ChatIdentifyUpdate", "ChatTLFFinalize", "ChatTLFResolve",
     "ChatInboxStale", "ChatThreadsStale", "ChatTypingUpdate", "ChatJoinedConversation", "ChatLeftConversation"},
};

// The keys of a call's argument record as it came off the wire.
std::vector<std::string> ArgKeys(const codec::Any& arg) {
  std::vector<std::string> keys;
  const codec::Any* record = &arg;
  // An argument list may arrive as an array around the record, so its first element is the one
  // examined: [{"uid": .., "activity": ..}] gives "activity", "uid". An empty array is no map and
  // falls through to the empty result.
  if (arg.kind() == codec::Any::Kind::kArray && !arg.ArrayValue().empty()) record = &arg.ArrayValue()[0];
  if (record->kind() != codec::Any::Kind::kMap) return keys;
  // A key that is not text becomes "?", so it still shows up in a comparison.
  for (const auto& [k, v] : record->MapValue()) keys.push_back(k.kind() == codec::Any::Kind::kText ? k.Text() : "?");
  // Sorted, so the expected lists in the tests are alphabetical whatever the order on the wire.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A client of the service: serves every notify protocol and keeps the full
// method names it received. "shutdown" waits for `release` when `hold` is set.
class FakeClient {
  // What the handlers touch. They own it with the client: a served handler can
  // still be running when the transport has stopped and the client is gone.
  struct State {
    // Atomic because a test sets it while a handler may read it, and the handler does so without
    // taking `mu`.
    std::atomic<bool> hold{false};
    base::Event release;
    // Guards `got` and `keys`; `cv` is signalled after each change to them.
    std::mutex mu;
    std::condition_variable cv;
    // Full method names in the order their handlers finished, duplicates kept.
    std::vector<std::string> got;
    // Argument keys by full method name. A second call of the same method replaces the first one's
    // keys.
    std::map<std::string, std::vector<std::string>> keys;

    void Record(const std::string& method, const codec::Any* arg) {
      std::lock_guard lock(mu);
      got.push_back(method);
      // Name and keys are stored under one lock, so whoever has seen the name in `got` can also
      // read its keys.
      if (arg != nullptr) keys[method] = ArgKeys(*arg);
      cv.notify_all();
    }
  };
  // Has to be declared above `hold` and `release`: they are references into this state, and
  // members are initialised in order of declaration.
  std::shared_ptr<State> state_ = std::make_shared<State>();

 public:
  FakeClient() {
    auto pair = rpc::SocketPair();
    // The connection is kept beside its transport so that Hangup and the destructor can close it
    // directly.
    service_conn_ = std::shared_ptr<base::Conn>(std::move(pair->first));
    service_end = rpc::NewTransport(service_conn_, rpc_testing::QuietLogFactory());
    own_ = rpc::NewTransport(std::shared_ptr<base::Conn>(std::move(pair->second)), rpc_testing::QuietLogFactory());
    rpc::Server server(own_);
    for (const auto& row : kProtocols) {
      rpc::Protocol p;
      p.Name = row[0];
      for (size_t i = 1; i < row.size() && row[i] != nullptr; ++i) {
        // For example "oxbeam.1.NotifyUsers" and "userChanged" give
        // "oxbeam.1.NotifyUsers.userChanged", the form that WaitFor, Keys and the tests use.
        std::string full = std::string(row[0]) + "." + row[i];
        // Arguments are decoded as codec::Any and not as the method's own struct, so the keys
        // really sent can be checked. A struct would hide a key that is missing or extra.
        p.Methods[row[i]] = {[] { return rpc::Holder::Of<codec::Any>(); },
                             [state = state_, full](const base::Context&, rpc::Holder& arg) -> base::Result<codec::Any> {
                               // The lambda holds the state by shared_ptr and never touches the
                               // client itself, which may already be destroyed when this runs.
                               if (full == "oxbeam.1.NotifyService.shutdown" && state->hold) {
                                 // The wait comes before Record, so a held call stays out of `got`
                                 // until it is released or kLong has passed.
                                 state->release.WaitFor(kLong);
                               }
                               state->Record(full, arg.As<codec::Any>());
                               return codec::Any();
                             }};
      }
      // Register returns an error value, so false means success.
      EXPECT_FALSE(server.Register(std::move(p)));
    }
    server.Run();
  }
  ~FakeClient() {
    // Released first, so that a held shutdown handler need not sit out kLong after the client is
    // gone.
    release.Set();
    (void)service_conn_->Close();  // Hangup may have closed it already
    // Waits for the client's reader to notice the close, so the transport is not dropped while it
    // is still reading.
    own_->Done().WaitFor(kLong);
  }
  std::vector<std::string> Keys(const std::string& method) {
    std::lock_guard lock(state_->mu);
    // A method that was never received gives an empty list.
    return state_->keys[method];
  }
  bool WaitFor(const std::string& method) {
    std::unique_lock lock(state_->mu);
    const std::vector<std::string>& got = state_->got;
    // The predicate is tested before the first sleep, so a call that arrived earlier returns true
    // at once. It runs with the lock held, which makes the reference to `got` usable there. False
    // means 30 seconds went by.
    return state_->cv.wait_for(lock, std::chrono::seconds(30),
                               [&] { return std::find(got.begin(), got.end(), method) != got.end(); });
  }
  // Served notifications run at once on tasks of their own, so they can end
  // in another order than they were sent.
  bool WaitForCount(size_t n) {
    std::unique_lock lock(state_->mu);
    // At least `n`: a caller that wants to rule out extra calls compares the size again after
    // Hangup.
    return state_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state_->got.size() >= n; });
  }
  std::vector<std::string> Got() {
    std::lock_guard lock(state_->mu);
    // The copy is made under the lock, so callers can compare it while handlers may still be
    // adding names.
    return state_->got;
  }
  // Ends the connection once everything sent to it has been read.
  void Hangup() {
    // Closes the service side only; the client side then reads up to the end of the stream. A
    // failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_FALSE(service_conn_->Close());
    // It is the receiving transport that is waited for, since only its end shows that the sent
    // data has been read.
    EXPECT_TRUE(own_->Done().WaitFor(kLong));
  }

  std::shared_ptr<rpc::Transporter> service_end;
  // Aliases that let a test write `client->hold = true`. They stay valid for the client's life
  // because `state_` keeps the state alive.
  std::atomic<bool>& hold = state_->hold;
  base::Event& release = state_->release;

 private:
  std::shared_ptr<base::Conn> service_conn_;
  // The client's end: it carries the served protocols, and its Done tells when the connection is
  // over.
  std::shared_ptr<rpc::Transporter> own_;
};

// Turns each callback into one string, with an argument added where a test checks it, so a whole
// sequence of calls can be compared with a single list.
class RecordingListener : public NotifyListener {
 public:
  void Logout() override { Add("Logout"); }
  void Login(const std::string& u) override { Add("Login " + u); }
  void TrackingChanged(const oxbeam1::UID& uid, const std::string& u) override { Add("TrackingChanged " + u); }
  void FSEditListRequest(const oxbeam1::FSEditListRequest&) override { Add("FSEditListRequest"); }
  void ReachabilityChanged(const oxbeam1::Reachability&) override { Add("ReachabilityChanged"); }
  void TeamChanged(const oxbeam1::TeamID&, const std::string& name, oxbeam1::Seqno, const oxbeam1::TeamChangeSet&) override {
    Add("TeamChanged " + name);
  }
  void NewChatActivity(const oxbeam1::UID&, const chat1::ChatActivity&) override { Add("NewChatActivity"); }
  void ChatIdentifyUpdate(const oxbeam1::CanonicalTLFNameAndIDWithBreaks&) override { Add("ChatIdentifyUpdate"); }
  void ChatTLFFinalize(const oxbeam1::UID&, const chat1::ConversationID&,
                       const chat1::ConversationFinalizeInfo&) override {
    Add("ChatTLFFinalize");
  }
  void ChatTLFResolve(const oxbeam1::UID&, const chat1::ConversationID&,
                      const chat1::ConversationResolveInfo&) override {
    Add("ChatTLFResolve");
  }
  void ChatInboxStale(const oxbeam1::UID&) override { Add("ChatInboxStale"); }
  void ChatThreadsStale(const oxbeam1::UID&, const std::vector<chat1::ConversationStaleUpdate>& u) override {
    // Only the length is kept: two updates give "ChatThreadsStale 2".
    Add("ChatThreadsStale " + std::to_string(u.size()));
  }
  void ChatTypingUpdate(const std::vector<chat1::ConvTypingUpdate>& u) override {
    Add("ChatTypingUpdate " + std::to_string(u.size()));
  }
  void ChatJoinedConversation(const oxbeam1::UID&, const chat1::ConversationLocal&) override {
    Add("ChatJoinedConversation");
  }
  void ChatLeftConversation(const oxbeam1::UID&, const chat1::ConversationID&) override {
    Add("ChatLeftConversation");
  }
  // The tests read `calls` as soon as the handlers have returned, without this lock, so they
  // depend on the router telling the listener before a handler returns.
  void Add(std::string s) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class NotifyRouterTest : public ::testing::Test {
 protected:
  // With the fake clock in place the router's shutdown timeout passes only when a test advances
  // it.
  NotifyRouterTest() { g_.SetClock(&clock_); }
  ~NotifyRouterTest() override {
    // The router goes first: the manager's Shutdown still runs visits that are queued, and a
    // router already shut down sends nothing from them.
    router_.Shutdown();
    cm_->Shutdown();
  }
  // A new client whose only wish is `flags`.
  std::unique_ptr<FakeClient> Client(Channels channels) {
    auto client = std::make_unique<FakeClient>();
    // The id that SetChannels needs comes from AddConnection. Until the channels are set, the
    // connection counts as one that wants nothing.
    ConnectionID id = router_.AddConnection(client->service_end);
    router_.SetChannels(id, channels);
    return client;
  }

  // Members are destroyed in reverse order, so the clock, logger, context and manager have to stay
  // above `router_`, which is given a pointer to `g_`.
  base::FakeClock clock_;
  std::shared_ptr<testing::RecordingLogger> log_ = std::make_shared<testing::RecordingLogger>();
  GlobalContext g_{log_};
  std::shared_ptr<ServiceConnectionManager> cm_ = std::make_shared<ServiceConnectionManager>();
  ServiceNotifyRouter router_{&g_, cm_};
  std::shared_ptr<RecordingListener> listener_ = std::make_shared<RecordingListener>();
};

// Relies on default channels being all off, so Only(&Channels::Chat) asks for chat and nothing
// else.
Channels Only(Flag flag) {
  Channels c;
  c.*flag = true;
  return c;
}

Channels AllBut(Flag flag) {
  // One `true` for each of the fifteen channels, by position. A channel added to the struct needs
  // another one here, or it would not be switched on and the routing test would no longer cover
  // it.
  Channels c{true, true, true, true, true, true, true, true, true, true, true, true, true, true, true};
  c.*flag = false;
  return c;
}

// A router and its manager built and destroyed unused run no thread.
TEST(NotifyRouterThreadsTest, ConstructionStartsNoThread) {
  // The count is taken first, so threads the process already has are allowed for. The checks use
  // "at most" because such a thread may end in the meantime.
  const int before = base::testing::ThreadCount();
  {
    GlobalContext g(std::make_shared<testing::RecordingLogger>());
    auto cm = std::make_shared<ServiceConnectionManager>();
    ServiceNotifyRouter router(&g, cm);
    EXPECT_LE(base::testing::ThreadCount(), before);
    router.Shutdown();
    cm->Shutdown();
  }
  EXPECT_LE(base::testing::ThreadCount(), before);
}

TEST_F(NotifyRouterTest, EachEventGoesOnlyToTheConnectionsThatAskedForItsChannel) {
  const base::Context ctx = base::Context::Background();
  const oxbeam1::UID uid;
  // One row per handler call: `fire` makes the call, `method` is the one name that may appear on
  // the wire, and `flag` is the channel that lets it through.
  struct Case {
    const char* method;
    Flag flag;
    std::function<void(ServiceNotifyRouter&)> fire;
  } cases[] = {
      {"oxbeam.1.NotifySession.loggedOut", &Channels::Session, [](auto& r) { r.HandleLogout(); }},
      {"oxbeam.1.NotifySession.loggedIn", &Channels::Session, [](auto& r) { r.HandleLogin("ann"); }},
      {"oxbeam.1.NotifySession.clientOutOfDate", &Channels::Session,
       [](auto& r) { r.HandleClientOutOfDate("2.0", "uri", "msg"); }},
      {"oxbeam.1.NotifyUsers.userChanged", &Channels::Users, [&](auto& r) { r.HandleUserChanged(uid); }},
      {"oxbeam.1.NotifyTracking.trackingChanged", &Channels::Tracking,
       [&](auto& r) { r.HandleTrackingChanged(uid, "bob", true); }},
      {"oxbeam.1.NotifyBadges.badgeState", &Channels::Badges, [](auto& r) { r.HandleBadgeState({}); }},
      {"oxbeam.1.NotifyFS.FSActivity", &Channels::Tarn, [](auto& r) { r.HandleFSActivity({}); }},
      {"oxbeam.1.NotifyFS.FSEditListResponse", &Channels::Tarn,
       [&](auto& r) { r.HandleFSEditListResponse(ctx, {}); }},
      {"oxbeam.1.NotifyFSRequest.FSEditListRequest", &Channels::Tarnrequest,
       [&](auto& r) { r.HandleFSEditListRequest(ctx, {}); }},
      {"oxbeam.1.NotifyFS.FSSyncStatusResponse", &Channels::Tarn, [&](auto& r) { r.HandleFSSyncStatus(ctx, {}); }},
      {"oxbeam.1.NotifyFS.FSSyncActivity", &Channels::Tarn, [&](auto& r) { r.HandleFSSyncEvent(ctx, {}); }},
      {"oxbeam.1.NotifyFavorites.favoritesChanged", &Channels::Favorites,
       [&](auto& r) { r.HandleFavoritesChanged(uid); }},
      {"oxbeam.1.NotifyPaperKey.paperKeyCached", &Channels::Paperkeys,
       [&](auto& r) { r.HandlePaperKeyCached(uid, {}, {}); }},
      {"oxbeam.1.NotifyKeyfamily.keyfamilyChanged", &Channels::Keyfamily,
       [&](auto& r) { r.HandleKeyfamilyChanged(uid); }},
      {"oxbeam.1.NotifyService.shutdown", &Channels::Service, [](auto& r) { r.HandleServiceShutdown(); }},
      {"oxbeam.1.NotifyApp.exit", &Channels::App, [](auto& r) { r.HandleAppExit(); }},
      {"oxbeam.1.NotifyPGP.pgpKeyInSecretStoreFile", &Channels::Pgp,
       [](auto& r) { r.HandlePGPKeyInSecretStoreFile(); }},
      {"oxbeam.1.reachability.reachabilityChanged", &Channels::Reachability,
       [](auto& r) { r.HandleReachability({}); }},
      {"oxbeam.1.NotifyTeam.teamChanged", &Channels::Team,
       [&](auto& r) { r.HandleTeamChanged(ctx, {}, "t", 3, {}); }},
      {"chat.1.NotifyChat.NewChatActivity", &Channels::Chat, [&](auto& r) { r.HandleNewChatActivity(ctx, uid, {}); }},
      {"chat.1.NotifyChat.ChatIdentifyUpdate", &Channels::Chat, [&](auto& r) { r.HandleChatIdentifyUpdate(ctx, {}); }},
      {"chat.1.NotifyChat.ChatTLFFinalize", &Channels::Chat,
       [&](auto& r) { r.HandleChatTLFFinalize(ctx, uid, {}, {}, std::nullopt); }},
      {"chat.1.NotifyChat.ChatTLFResolve", &Channels::Chat, [&](auto& r) { r.HandleChatTLFResolve(ctx, uid, {}, {}); }},
      {"chat.1.NotifyChat.ChatInboxStale", &Channels::Chat, [&](auto& r) { r.HandleChatInboxStale(ctx, uid); }},
      {"chat.1.NotifyChat.ChatThreadsStale", &Channels::Chat,
       [&](auto& r) { r.HandleChatThreadsStale(ctx, uid, {}); }},
      {"chat.1.NotifyChat.ChatTypingUpdate", &Channels::Chat, [&](auto& r) { r.HandleChatTypingUpdate(ctx, {}); }},
      {"chat.1.NotifyChat.ChatJoinedConversation", &Channels::Chat,
       [&](auto& r) { r.HandleChatJoinedConversation(ctx, uid, {}); }},
      {"chat.1.NotifyChat.ChatLeftConversation", &Channels::Chat,
       [&](auto& r) { r.HandleChatLeftConversation(ctx, uid, {}); }},
  };
  // Each row gets new clients, so their records hold nothing from earlier rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::unique_ptr<FakeClient> wanting = Client(Only(c.flag));
    // Wants every other channel, so an event sent under the wrong flag lands here.
    std::unique_ptr<FakeClient> others = Client(AllBut(c.flag));
    auto silent = std::make_unique<FakeClient>();  // added, never given channels
    router_.AddConnection(silent->service_end);
    c.fire(router_);
    // Arrival is awaited before the hangup, because a handler can still be running when its
    // transport has ended.
    EXPECT_TRUE(wanting->WaitFor(c.method));
    // Hanging up makes the reader go to the end of the stream, so a message sent by mistake has
    // been read before the lists are checked.
    others->Hangup();
    silent->Hangup();
    EXPECT_TRUE(others->Got().empty());
    EXPECT_TRUE(silent->Got().empty());
    wanting->Hangup();
    // The whole list is compared, which also catches a second copy or a sibling method of the same
    // channel, such as loggedIn beside loggedOut.
    EXPECT_EQ(wanting->Got(), std::vector<std::string>{c.method});
  }
}

TEST_F(NotifyRouterTest, ListenerHearsWhatTheTableSays) {
  router_.SetListener(listener_);
  router_.HandleLogout();
  router_.HandleLogin("ann");
  router_.HandleTrackingChanged(oxbeam1::UID(), "bob", true);
  router_.HandleReachability({});
  router_.HandleAppExit();
  router_.HandleServiceShutdown();  // no connections: returns at once
  router_.HandleFSEditListRequest(base::Context::Background(), {});
  router_.HandleTeamChanged(base::Context::Background(), {}, "crew", 1, {});
  // Eight handlers were called and five entries are expected: reachability, app exit and service
  // shutdown do not reach the listener. RecordingListener does record ReachabilityChanged, so its
  // absence here is a real check.
  EXPECT_EQ(listener_->calls, (std::vector<std::string>{"Logout", "Login ann", "TrackingChanged bob",
                                                        "FSEditListRequest", "TeamChanged crew"}));
  // An empty list also shows that the shutdown without connections did not run into its timeout.
  EXPECT_EQ(log_->texts(logger::Op::kWarning), std::vector<std::string>{});
  auto texts = log_->texts(logger::Op::kDebug);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "+ Sending login notification, as user \"ann\""), texts.end());
}

TEST_F(NotifyRouterTest, ServiceShutdownWaitsAtMostFourSeconds) {
  std::unique_ptr<FakeClient> stuck = Client(Only(&Channels::Service));
  // Set before the shutdown is sent, so the handler is sure to see it.
  stuck->hold = true;
  base::Event returned;
  // HandleServiceShutdown blocks until the clock moves, and this thread is the one that moves it,
  // so the call needs a thread of its own.
  std::thread handler([&] {
    router_.HandleServiceShutdown();
    returned.Set();
  });
  // Time advanced before the router has set its timer would not count towards it, so the test
  // waits until one timer is pending.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // Exactly the limit: with a longer one the timer would stay pending and `returned` would not be
  // set.
  clock_.Advance(base::kSecond * 4);
  EXPECT_TRUE(returned.WaitFor(kLong));
  handler.join();
  EXPECT_EQ(log_->texts(logger::Op::kWarning),
            std::vector<std::string>{"Timed out sending service shutdown notifications, proceeding to shutdown"});
  stuck->release.Set();
  // The timeout ends only the waiting. The notification had already been delivered, and its
  // handler finishes once released.
  EXPECT_TRUE(stuck->WaitFor("oxbeam.1.NotifyService.shutdown"));
}

TEST_F(NotifyRouterTest, ServiceShutdownAnsweredAtOnceGivesNoWarning) {
  std::unique_ptr<FakeClient> client = Client(Only(&Channels::Service));
  // The clock is not advanced in this test, so the return cannot come from the timeout.
  router_.HandleServiceShutdown();
  EXPECT_TRUE(client->WaitFor("oxbeam.1.NotifyService.shutdown"));
  EXPECT_TRUE(log_->texts(logger::Op::kWarning).empty());
}

TEST_F(NotifyRouterTest, VisitQueuedPastShutdownSendsNothing) {
  std::unique_ptr<FakeClient> client = Client(Only(&Channels::Users));
  base::Event release;
  // Occupies the manager's task, so that work queued later has to wait until `release` is set.
  cm_->ApplyAll([&](ConnectionID, const std::shared_ptr<rpc::Transporter>&) {
    release.WaitFor(kLong);  // holds the manager's task
    return true;
  });
  router_.HandleUserChanged(oxbeam1::UID());  // its visit waits behind
  // Falls between the queuing of the visit and its run, which is the case under test. The fixture
  // shuts router and manager down again afterwards, so both must accept a second Shutdown.
  router_.Shutdown();
  // Has to come before the manager's Shutdown, which would otherwise wait for the blocked task
  // until kLong ran out.
  release.Set();
  cm_->Shutdown();  // runs the visit
  client->Hangup();
  EXPECT_TRUE(client->Got().empty());
}

TEST_F(NotifyRouterTest, ChatHandlersWaitThenTellTheListener) {
  router_.SetListener(listener_);
  std::unique_ptr<FakeClient> chat = Client(Only(&Channels::Chat));
  const base::Context ctx = base::Context::Background();
  const oxbeam1::UID uid;
  router_.HandleNewChatActivity(ctx, uid, {});
  router_.HandleChatIdentifyUpdate(ctx, {});
  // A conversation is passed here, so "conv" is among the keys checked below.
  router_.HandleChatTLFFinalize(ctx, uid, {}, {}, chat1::ConversationLocal());
  router_.HandleChatTLFResolve(ctx, uid, {}, {});
  router_.HandleChatInboxStale(ctx, uid);
  router_.HandleChatThreadsStale(ctx, uid, {chat1::ConversationStaleUpdate(), chat1::ConversationStaleUpdate()});
  router_.HandleChatTypingUpdate(ctx, {chat1::ConvTypingUpdate()});
  router_.HandleChatJoinedConversation(ctx, uid, {});
  router_.HandleChatLeftConversation(ctx, uid, {});
  // Each handler returned only after its send, so all nine are on their way.
  EXPECT_TRUE(chat->WaitForCount(9));
  EXPECT_TRUE(chat->WaitFor("chat.1.NotifyChat.ChatLeftConversation"));
  // After nine arrivals the hangup lets any further message be read, so the exact count that
  // follows can catch a tenth.
  chat->Hangup();
  EXPECT_EQ(chat->Got().size(), 9u);
  // The listener is called on this thread, one handler after the other, so its order can be
  // checked exactly. For the wire only the number is compared, since served calls may finish in
  // another order.
  EXPECT_EQ(listener_->calls,
            (std::vector<std::string>{"NewChatActivity", "ChatIdentifyUpdate", "ChatTLFFinalize", "ChatTLFResolve",
                                      "ChatInboxStale", "ChatThreadsStale 2", "ChatTypingUpdate 1",
                                      "ChatJoinedConversation", "ChatLeftConversation"}));
  // The opening and closing log lines must each appear once for a single call.
  EXPECT_EQ(log_->Count("+ Sending ChatTLFResolve notification"), 1u);
  EXPECT_EQ(log_->Count("- Sent ChatTLFResolve notification"), 1u);
  EXPECT_EQ(chat->Keys("chat.1.NotifyChat.ChatTLFFinalize"),
            (std::vector<std::string>{"conv", "convID", "finalizeInfo", "uid"}));
  EXPECT_EQ(chat->Keys("chat.1.NotifyChat.NewChatActivity"), (std::vector<std::string>{"activity", "uid"}));
  EXPECT_EQ(chat->Keys("chat.1.NotifyChat.ChatThreadsStale"), (std::vector<std::string>{"uid", "updates"}));
}

TEST_F(NotifyRouterTest, AnAbsentConversationIsLeftOffTheWire) {
  std::unique_ptr<FakeClient> chat = Client(Only(&Channels::Chat));
  router_.HandleChatTLFFinalize(base::Context::Background(), oxbeam1::UID(), {}, {}, std::nullopt);
  EXPECT_TRUE(chat->WaitFor("chat.1.NotifyChat.ChatTLFFinalize"));
  chat->Hangup();
  // The key "conv" is missing altogether; a null value under it would still be listed and fail the
  // comparison.
  EXPECT_EQ(chat->Keys("chat.1.NotifyChat.ChatTLFFinalize"), (std::vector<std::string>{"convID", "finalizeInfo", "uid"}));
}

TEST_F(NotifyRouterTest, ChatHandlersWithNobodyConnectedStillTell) {
  router_.SetListener(listener_);
  router_.HandleChatInboxStale(base::Context::Background(), oxbeam1::UID());
  // The listener is told even though there is no connection to send to.
  EXPECT_EQ(listener_->calls, std::vector<std::string>{"ChatInboxStale"});
}

}  // namespace
}  // namespace libob
