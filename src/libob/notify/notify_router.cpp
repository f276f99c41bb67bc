/*
 * Fans events out to the client connections that asked for their kind and, for most of them, to
 * one in-process listener. A handler packs its arguments into a closure and gives it to FanOut
 * with a channel flag; FanOut has the connection manager visit the connections, looks up each
 * one's flags through task_ and submits the wanted sends to senders_. The flag map has no lock
 * because it is read and written just by closures run on task_. A Sends record counts the work in
 * flight, so some handlers can wait for it while others return at once.
 */
#include "libob/notify/notify_router.h"

#include <mutex>

#include "libob/rpc_exim/rpc_errors.h"
#include "rpc/client.h"

namespace libob {
namespace {

using Channels = oxbeam1::NotificationChannels;

constexpr base::Duration kShutdownNoticeWait = base::kSecond * 4;

base::Context Background() { return base::Context::Background(); }

}  // namespace

// The progress of one fan-out: the visit, then the sends it started.
struct ServiceNotifyRouter::Sends {
  // Guards running and visited, which are changed both by the visit and by the sending tasks.
  std::mutex mu;
  int running = 0;
  // Needed because running can touch 0 in mid-visit. If the first connection's send ends before
  // the second is visited, running goes 1, 0, 1, 0, and without this flag the first 0 would
  // release the waiters too early.
  bool visited = false;
  base::Event all_done;

  void Started() {
    std::lock_guard lock(mu);
    ++running;
  }
  void Finished() {
    std::lock_guard lock(mu);
    --running;
    CheckLocked();
  }
  void Visited() {
    std::lock_guard lock(mu);
    visited = true;
    CheckLocked();
  }
  // The caller holds mu. Whichever comes last, the end of the visit or the last Finished, sets the
  // event. When no connection wants the event, running stays 0 and Visited sets it, so a waiter
  // does not hang.
  void CheckLocked() {
    if (visited && running == 0) all_done.Set();
  }
  // The background context never ends, so the wait cannot fail.
  void WaitAll() const { (void)all_done.Wait(Background()); }
};

// The map sits behind a shared_ptr so that a posted SetChannels closure holds its own reference to
// it and needs nothing from the router object.
ServiceNotifyRouter::ServiceNotifyRouter(GlobalContext* g, std::shared_ptr<ServiceConnectionManager> cm)
    : Contextified(g), cm_(std::move(cm)), state_(std::make_shared<std::map<ConnectionID, Channels>>()) {}

// After an explicit Shutdown this runs it a second time, so both steps in it have to accept being
// repeated. It must come before the members go, as visits use this.
ServiceNotifyRouter::~ServiceNotifyRouter() { Shutdown(); }

// A plain assignment without a lock, while handlers read listener_ on whatever thread calls them;
// a change during events would race with those reads.
void ServiceNotifyRouter::SetListener(std::shared_ptr<NotifyListener> listener) { listener_ = std::move(listener); }

ConnectionID ServiceNotifyRouter::AddConnection(std::shared_ptr<rpc::Transporter> xp, std::optional<base::Event> gone) {
  ConnectionID id = cm_->AddConnection(std::move(xp), std::move(gone));
  // Until this posted entry lands, GetChannels finds no entry and answers with the same default
  // flags, so an event arriving in between treats the connection alike.
  SetChannels(id, Channels{});
  return id;
}

void ServiceNotifyRouter::SetChannels(ConnectionID id, const Channels& channels) {
  // The whole record is overwritten, not merged: a client that had Session set and then sends a
  // record with just Chat set stops getting session events. The closure carries copies, since it
  // may run after the caller has returned.
  task_.Post([state = state_, id, channels] { (*state)[id] = channels; });
}

oxbeam1::NotificationChannels ServiceNotifyRouter::GetChannels(ConnectionID id) {
  // A visit still queued when the router stops finds nobody wanting anything.
  return task_
      .TryAsk<Channels>([this, id] {
        // Uses find and not operator[], so that asking about an unknown connection does not add an
        // entry for it.
        auto it = state_->find(id);
        return it == state_->end() ? Channels{} : it->second;
      })
      .value_or(Channels{});
}

void ServiceNotifyRouter::Shutdown() {
  // The order matters. Once the run loop is stopped, visits still queued get the default flags and
  // start no new sends; then the senders are drained. The other way round, a visit could still
  // find a wish and try to submit to a closed executor.
  task_.Stop();
  (void)senders_.Shutdown(Background());
}

std::shared_ptr<ServiceNotifyRouter::Sends> ServiceNotifyRouter::FanOut(Wants wants, const base::Context& ctx,
                                                                       Send send) {
  // Shared by the visit, its end callback, the sends and the caller, so a handler that does not
  // wait can simply drop its reference.
  auto sends = std::make_shared<Sends>();
  cm_->ApplyAll(
      [this, wants, ctx, send = std::move(send), sends](ConnectionID id, const std::shared_ptr<rpc::Transporter>& xp) {
        // Reads the one flag the handler picked through a pointer to member: with &Channels::Chat
        // this tests the Chat field of the connection's record.
        if (!(GetChannels(id).*wants)) return true;
        // Counted before Submit because the task may finish before Submit returns. Counting
        // afterwards could take running to -1 and then back to 0 with no check following, leaving
        // waiters blocked.
        sends->Started();
        // The closure owns copies of everything it uses, including a reference to the transport,
        // because it can run after both the visit and FanOut have returned.
        const bool queued = senders_.Submit([ctx, send, sends, xp] {
          auto cli = std::make_shared<rpc::Client>(xp, std::make_shared<ErrorUnwrapper>());
          send(ctx, cli);  // the outcome changes nothing
          sends->Finished();
        });
        // A refused task never runs its own Finished, so the count is taken back here; otherwise
        // running would stay above 0 and WaitAll would never return.
        if (!queued) sends->Finished();
        return true;
      },
      [sends] { sends->Visited(); });
  return sends;
}

void ServiceNotifyRouter::HandleLogout() {
  Log().Debug("+ Sending logout notification");
  // The returned record is dropped, so the listener may hear of the logout before the clients do,
  // and the closing log line marks the hand-over rather than delivery.
  FanOut(&Channels::Session, Background(), [](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifySessionClient(cli).LoggedOut(ctx);
  });
  if (listener_) listener_->Logout();
  Log().Debug("- Logout notification sent");
}

void ServiceNotifyRouter::HandleLogin(const std::string& username) {
  Log().Debug("+ Sending login notification, as user %q", username);
  // The name is captured by value: a send may run after this handler has returned and the caller's
  // string is gone.
  FanOut(&Channels::Session, Background(), [username](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifySessionClient(cli).LoggedIn(ctx, username);
  });
  if (listener_) listener_->Login(username);
  Log().Debug("- Login notification sent");
}

void ServiceNotifyRouter::HandleClientOutOfDate(const std::string& upgrade_to, const std::string& upgrade_uri,
                                                const std::string& upgrade_msg) {
  Log().Debug("+ Sending client-out-of-date notification");
  oxbeam1::ClientOutOfDateArg arg{upgrade_to, upgrade_uri, upgrade_msg};
  FanOut(&Channels::Session, Background(), [arg](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifySessionClient(cli).ClientOutOfDate(ctx, arg);
  });
  if (listener_) listener_->ClientOutOfDate(upgrade_to, upgrade_uri, upgrade_msg);
  Log().Debug("- client-out-of-date notification sent");
}

void ServiceNotifyRouter::HandleUserChanged(const oxbeam1::UID& uid) {
  FanOut(&Channels::Users, Background(), [uid](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyUsersClient(cli).UserChanged(ctx, uid);
  });
  if (listener_) listener_->UserChanged(uid);
}

void ServiceNotifyRouter::HandleTrackingChanged(const oxbeam1::UID& uid, const std::string& username,
                                                bool is_tracking) {
  oxbeam1::TrackingChangedArg arg{uid, username, is_tracking};
  FanOut(&Channels::Tracking, Background(), [arg](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyTrackingClient(cli).TrackingChanged(ctx, arg);
  });
  // The listener is not given is_tracking; only the clients receive it, inside arg.
  if (listener_) listener_->TrackingChanged(uid, username);
}

void ServiceNotifyRouter::HandleBadgeState(const oxbeam1::BadgeState& badge_state) {
  Log().Debug("Sending BadgeState notification");
  FanOut(&Channels::Badges, Background(), [badge_state](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyBadgesClient(cli).BadgeState(ctx, badge_state);
  });
  if (listener_) listener_->BadgeState(badge_state);
}

void ServiceNotifyRouter::HandleFSActivity(const oxbeam1::FSNotification& activity) {
  FanOut(&Channels::Tarn, Background(), [activity](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyFSClient(cli).FSActivity(ctx, activity);
  });
  if (listener_) listener_->FSActivity(activity);
}

void ServiceNotifyRouter::HandleFSEditListResponse(const base::Context& ctx,
                                                   const oxbeam1::FSEditListResponseArg& arg) {
  // The caller's ctx goes to the sends, but WaitAll does not watch it. If ctx ends early, this
  // still blocks until each send has returned, and only then tells the listener.
  FanOut(&Channels::Tarn, ctx, [arg](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyFSClient(cli).FSEditListResponse(ctx, arg);
  })->WaitAll();
  if (listener_) listener_->FSEditListResponse(arg);
}

void ServiceNotifyRouter::HandleFSEditListRequest(const base::Context& ctx, const oxbeam1::FSEditListRequest& arg) {
  // Requests have a flag and a protocol of their own: a connection that set just Tarn gets the
  // edit list responses and the sync events, but not this.
  FanOut(&Channels::Tarnrequest, ctx, [arg](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyFSRequestClient(cli).FSEditListRequest(ctx, arg);
  })->WaitAll();
  if (listener_) listener_->FSEditListRequest(arg);
}

void ServiceNotifyRouter::HandleFSSyncStatus(const base::Context& ctx, const oxbeam1::FSSyncStatusResponseArg& arg) {
  // Nothing waits here, so sends can still be running under the caller's ctx after this returns. A
  // caller that ends ctx straight away may cut them short.
  FanOut(&Channels::Tarn, ctx, [arg](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyFSClient(cli).FSSyncStatusResponse(ctx, arg);
  });
  if (listener_) listener_->FSSyncStatusResponse(arg);
}

void ServiceNotifyRouter::HandleFSSyncEvent(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& arg) {
  FanOut(&Channels::Tarn, ctx, [arg](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyFSClient(cli).FSSyncActivity(ctx, arg);
  });
  if (listener_) listener_->FSSyncEvent(arg);
}

void ServiceNotifyRouter::HandleFavoritesChanged(const oxbeam1::UID& uid) {
  Log().Debug("+ Sending favorites changed notification");
  FanOut(&Channels::Favorites, Background(), [uid](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyFavoritesClient(cli).FavoritesChanged(ctx, uid);
  });
  if (listener_) listener_->FavoritesChanged(uid);
  Log().Debug("- Sent favorites changed notification");
}

void ServiceNotifyRouter::HandlePaperKeyCached(const oxbeam1::UID& uid, const oxbeam1::KID& enc_kid,
                                               const oxbeam1::KID& sig_kid) {
  Log().Debug("+ Sending paperkey cached notification");
  oxbeam1::PaperKeyCachedArg arg{uid, enc_kid, sig_kid};
  // The sends run under a context that never ends and are waited for, so a client that is slow to
  // answer delays both the listener and the caller.
  FanOut(&Channels::Paperkeys, Background(), [arg](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyPaperKeyClient(cli).PaperKeyCached(ctx, arg);
  })->WaitAll();
  if (listener_) listener_->PaperKeyCached(uid, enc_kid, sig_kid);
  Log().Debug("- Sent paperkey cached notification");
}

void ServiceNotifyRouter::HandleKeyfamilyChanged(const oxbeam1::UID& uid) {
  Log().Debug("+ Sending keyfamily changed notification");
  FanOut(&Channels::Keyfamily, Background(), [uid](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyKeyfamilyClient(cli).KeyfamilyChanged(ctx, uid);
  });
  if (listener_) listener_->KeyfamilyChanged(uid);
  Log().Debug("- Sent keyfamily changed notification");
}

void ServiceNotifyRouter::HandleServiceShutdown() {
  Log().Debug("+ Sending service shutdown notification");
  // The record is kept because the wait below needs a time limit, which WaitAll does not offer.
  std::shared_ptr<Sends> sends = FanOut(&Channels::Service, Background(), [](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyServiceClient(cli).Shutdown(ctx);
  });
  // The timer's closure and the WaitAny list each take a copy of this event, so the timeout relies
  // on copies sharing one state.
  const base::Event timeout;
  std::unique_ptr<base::Timer> timer = G().Clock().AfterFunc(kShutdownNoticeWait, [timeout] { timeout.Set(); });
  // The result is the position in the list: 0 when the sends are over, 1 when the timer fired
  // first. If all clients answer within 1 second there is no warning; if one is silent for 4
  // seconds there is. Timing out cancels nothing, and Shutdown still waits for sends left running.
  if (base::WaitAny({sends->all_done, timeout}) != 0) {
    Log().Warning("Timed out sending service shutdown notifications, proceeding to shutdown");
  }
  // Drops the timer when the sends won the race. Its closure holds its own copy of the event, so
  // even a late firing touches nothing that has gone out of scope.
  timer->Stop();
  Log().Debug("- Sent service shutdown notification");
}

void ServiceNotifyRouter::HandleAppExit() {
  Log().Debug("+ Sending app exit notification");
  // NotifyListener has no method for this event, so just the clients hear of it, and the caller
  // does not wait for them.
  FanOut(&Channels::App, Background(), [](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyAppClient(cli).Exit(ctx);
  });
  Log().Debug("- Sent app exit notification");
}

void ServiceNotifyRouter::HandlePGPKeyInSecretStoreFile() {
  Log().Debug("+ Sending pgpKeyInSecretStoreFile notification");
  FanOut(&Channels::Pgp, Background(), [](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyPGPClient(cli).PgpKeyInSecretStoreFile(ctx);
  });
  if (listener_) listener_->PGPKeyInSecretStoreFile();
  Log().Debug("- Sent pgpKeyInSecretStoreFile notification");
}

void ServiceNotifyRouter::HandleReachability(const oxbeam1::Reachability& reachability) {
  Log().Debug("+ Sending reachability");
  FanOut(&Channels::Reachability, Background(), [reachability](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::ReachabilityClient(cli).ReachabilityChanged(ctx, reachability);
  });
  Log().Debug("- Sent reachability");
}

void ServiceNotifyRouter::HandleTeamChanged(const base::Context& ctx, const oxbeam1::TeamID& team_id,
                                            const std::string& team_name, oxbeam1::Seqno latest_seqno,
                                            const oxbeam1::TeamChangeSet& changes) {
  Log().CDebugf(ctx, "+ Sending TeamChanged notification");
  oxbeam1::TeamChangedArg arg{team_id, team_name, latest_seqno, changes};
  // The caller's ctx serves the log lines alone. The lambda's ctx parameter hides it and is the
  // background context given to FanOut, so a cancelled caller does not stop the sends.
  FanOut(&Channels::Team, Background(), [arg](const base::Context& ctx, const auto& cli) {
    (void)oxbeam1::NotifyTeamClient(cli).TeamChanged(ctx, arg);
  })->WaitAll();
  if (listener_) listener_->TeamChanged(team_id, team_name, latest_seqno, changes);
  Log().CDebugf(ctx, "- Sent TeamChanged notification");
}

// Common path of the chat handlers. `tell` is called before this returns, so it may refer to the
// handler's arguments; `send` is moved into tasks and must own what it uses.
void ServiceNotifyRouter::SendChat(const base::Context& ctx, std::string_view name, Send send,
                                   const std::function<void()>& tell) {
  Log().CDebugf(ctx, "+ Sending %s notification", name);
  FanOut(&Channels::Chat, Background(), std::move(send))->WaitAll();
  // This test covers the `tell` closures too, which use listener_ without checking it themselves.
  if (listener_) tell();
  Log().CDebugf(ctx, "- Sent %s notification", name);
}

void ServiceNotifyRouter::HandleNewChatActivity(const base::Context& ctx, const oxbeam1::UID& uid,
                                                const chat1::ChatActivity& activity) {
  chat1::NewChatActivityArg arg{uid, activity};
  // The first closure copies arg because each send runs on another task; the second captures by
  // reference, which holds because SendChat calls it before returning.
  SendChat(
      ctx, "NewChatActivity",
      [arg](const base::Context& c, const auto& cli) { (void)chat1::NotifyChatClient(cli).NewChatActivity(c, arg); },
      [&] { listener_->NewChatActivity(uid, activity); });
}

void ServiceNotifyRouter::HandleChatIdentifyUpdate(const base::Context& ctx,
                                                   const oxbeam1::CanonicalTLFNameAndIDWithBreaks& update) {
  SendChat(
      ctx, "ChatIdentifyUpdate",
      [update](const base::Context& c, const auto& cli) {
        (void)chat1::NotifyChatClient(cli).ChatIdentifyUpdate(c, update);
      },
      [&] { listener_->ChatIdentifyUpdate(update); });
}

void ServiceNotifyRouter::HandleChatTLFFinalize(const base::Context& ctx, const oxbeam1::UID& uid,
                                                const chat1::ConversationID& conv_id,
                                                const chat1::ConversationFinalizeInfo& finalize_info,
                                                const std::optional<chat1::ConversationLocal>& conv) {
  chat1::ChatTLFFinalizeArg arg{uid, conv_id, finalize_info, conv};
  // The listener's call leaves out conv, so the optional conversation matters to the clients'
  // message alone.
  SendChat(
      ctx, "ChatTLFFinalize",
      [arg](const base::Context& c, const auto& cli) { (void)chat1::NotifyChatClient(cli).ChatTLFFinalize(c, arg); },
      [&] { listener_->ChatTLFFinalize(uid, conv_id, finalize_info); });
}

void ServiceNotifyRouter::HandleChatTLFResolve(const base::Context& ctx, const oxbeam1::UID& uid,
                                               const chat1::ConversationID& conv_id,
                                               const chat1::ConversationResolveInfo& resolve_info) {
  chat1::ChatTLFResolveArg arg{uid, conv_id, resolve_info};
  SendChat(
      ctx, "ChatTLFResolve",
      [arg](const base::Context& c, const auto& cli) { (void)chat1::NotifyChatClient(cli).ChatTLFResolve(c, arg); },
      [&] { listener_->ChatTLFResolve(uid, conv_id, resolve_info); });
}

void ServiceNotifyRouter::HandleChatInboxStale(const base::Context& ctx, const oxbeam1::UID& uid) {
  SendChat(
      ctx, "ChatInboxStale",
      [uid](const base::Context& c, const auto& cli) { (void)chat1::NotifyChatClient(cli).ChatInboxStale(c, uid); },
      [&] { listener_->ChatInboxStale(uid); });
}

void ServiceNotifyRouter::HandleChatThreadsStale(const base::Context& ctx, const oxbeam1::UID& uid,
                                                 const std::vector<chat1::ConversationStaleUpdate>& updates) {
  chat1::ChatThreadsStaleArg arg{uid, updates};
  SendChat(
      ctx, "ChatThreadsStale",
      [arg](const base::Context& c, const auto& cli) { (void)chat1::NotifyChatClient(cli).ChatThreadsStale(c, arg); },
      [&] { listener_->ChatThreadsStale(uid, updates); });
}

void ServiceNotifyRouter::HandleChatTypingUpdate(const base::Context& ctx,
                                                 const std::vector<chat1::ConvTypingUpdate>& updates) {
  // Converted once, in the list type the protocol call takes, and then captured by value; the
  // listener gets the caller's vector unchanged.
  base::List<chat1::ConvTypingUpdate> list(updates);
  SendChat(
      ctx, "ChatTypingUpdate",
      [list](const base::Context& c, const auto& cli) { (void)chat1::NotifyChatClient(cli).ChatTypingUpdate(c, list); },
      [&] { listener_->ChatTypingUpdate(updates); });
}

void ServiceNotifyRouter::HandleChatJoinedConversation(const base::Context& ctx, const oxbeam1::UID& uid,
                                                       const chat1::ConversationLocal& conv) {
  chat1::ChatJoinedConversationArg arg{uid, conv};
  SendChat(
      ctx, "ChatJoinedConversation",
      [arg](const base::Context& c, const auto& cli) {
        (void)chat1::NotifyChatClient(cli).ChatJoinedConversation(c, arg);
      },
      [&] { listener_->ChatJoinedConversation(uid, conv); });
}

void ServiceNotifyRouter::HandleChatLeftConversation(const base::Context& ctx, const oxbeam1::UID& uid,
                                                     const chat1::ConversationID& conv_id) {
  // Leaving sends just the conversation's ID, whereas joining sends the whole conversation record.
  chat1::ChatLeftConversationArg arg{uid, conv_id};
  SendChat(
      ctx, "ChatLeftConversation",
      [arg](const base::Context& c, const auto& cli) {
        (void)chat1::NotifyChatClient(cli).ChatLeftConversation(c, arg);
      },
      [&] { listener_->ChatLeftConversation(uid, conv_id); });
}

// Creates the very type that NewNotifyRouter casts to, so the context has to hold a manager of
// this kind before a router is asked for.
std::shared_ptr<ConnectionManager> NewConnectionManager() { return std::make_shared<ServiceConnectionManager>(); }

std::shared_ptr<NotifyRouter> NewNotifyRouter(GlobalContext& g) {
  // The cast yields null both when the context has no manager and when it has one of another type,
  // so one test covers the two cases.
  auto cm = std::dynamic_pointer_cast<ServiceConnectionManager>(g.GetConnectionManager());
  if (!cm) return nullptr;
  // The router keeps the address of g and uses it for logging and the clock, so the context must
  // outlive the router. The manager is shared, not taken over.
  return std::make_shared<ServiceNotifyRouter>(&g, cm);
}

}  // namespace libob
