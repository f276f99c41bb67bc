// The service role's notification router: remembers per client connection
// which kinds of notification it asked for, and fans every event out to the
// connections that asked for its kind, each as a message of the matching
// notify protocol sent on a task of its own, and to one in-process listener.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/event.h"
#include "base/executor.h"
#include "libob/connmgr/connmgr.h"
#include "libob/globals/global_context.h"
#include "protocol/chat1/notify.h"
#include "protocol/oxbeam1/oxbeam1.h"

namespace libob {

// What the in-process side hears of the events; every operation does nothing
// unless overridden.
class NotifyListener {
 public:
  virtual ~NotifyListener() = default;
  virtual void BadgeState(const oxbeam1::BadgeState&) {}
  virtual void ChatIdentifyUpdate(const oxbeam1::CanonicalTLFNameAndIDWithBreaks&) {}
  virtual void ChatInboxStale(const oxbeam1::UID&) {}
  virtual void ChatJoinedConversation(const oxbeam1::UID&, const chat1::ConversationLocal&) {}
  virtual void ChatLeftConversation(const oxbeam1::UID&, const chat1::ConversationID&) {}
  virtual void ChatTLFFinalize(const oxbeam1::UID&, const chat1::ConversationID&,
                               const chat1::ConversationFinalizeInfo&) {}
  virtual void ChatTLFResolve(const oxbeam1::UID&, const chat1::ConversationID&,
                              const chat1::ConversationResolveInfo&) {}
  virtual void ChatThreadsStale(const oxbeam1::UID&, const std::vector<chat1::ConversationStaleUpdate>&) {}
  virtual void ChatTypingUpdate(const std::vector<chat1::ConvTypingUpdate>&) {}
  virtual void ClientOutOfDate(const std::string& to, const std::string& uri, const std::string& msg) {}
  virtual void FSActivity(const oxbeam1::FSNotification&) {}
  virtual void FSEditListRequest(const oxbeam1::FSEditListRequest&) {}
  virtual void FSEditListResponse(const oxbeam1::FSEditListResponseArg&) {}
  virtual void FSSyncEvent(const oxbeam1::FSPathSyncStatus&) {}
  virtual void FSSyncStatusResponse(const oxbeam1::FSSyncStatusResponseArg&) {}
  virtual void FavoritesChanged(const oxbeam1::UID&) {}
  virtual void KeyfamilyChanged(const oxbeam1::UID&) {}
  virtual void Login(const std::string& username) {}
  virtual void Logout() {}
  virtual void NewChatActivity(const oxbeam1::UID&, const chat1::ChatActivity&) {}
  virtual void PGPKeyInSecretStoreFile() {}
  virtual void PaperKeyCached(const oxbeam1::UID&, const oxbeam1::KID& enc, const oxbeam1::KID& sig) {}
  // Part of the interface; the router never calls it.
  virtual void ReachabilityChanged(const oxbeam1::Reachability&) {}
  virtual void TeamChanged(const oxbeam1::TeamID&, const std::string& name, oxbeam1::Seqno latest,
                           const oxbeam1::TeamChangeSet&) {}
  virtual void TrackingChanged(const oxbeam1::UID&, const std::string& username) {}
  virtual void UserChanged(const oxbeam1::UID&) {}
};

class ServiceNotifyRouter : public NotifyRouter, public Contextified {
 public:
  // Starts no thread: the run loop starts with the first request, the sends
  // with the first event. The context's clock times the shutdown notice.
  ServiceNotifyRouter(GlobalContext* g, std::shared_ptr<ServiceConnectionManager> cm);
  ~ServiceNotifyRouter() override;

  // Set once, before events flow.
  void SetListener(std::shared_ptr<NotifyListener> listener);
  // Registers the connection with the manager, wanting nothing yet.
  ConnectionID AddConnection(std::shared_ptr<rpc::Transporter> xp, std::optional<base::Event> gone = std::nullopt);
  // Replaces the connection's wishes.
  void SetChannels(ConnectionID id, const oxbeam1::NotificationChannels& channels);
  // Ends the run loop and waits for the sends still running; nothing may follow.
  void Shutdown() override;

  void HandleLogout() override;
  void HandleLogin(const std::string& username);
  void HandleClientOutOfDate(const std::string& upgrade_to, const std::string& upgrade_uri,
                             const std::string& upgrade_msg) override;
  void HandleUserChanged(const oxbeam1::UID& uid) override;
  void HandleTrackingChanged(const oxbeam1::UID& uid, const std::string& username, bool is_tracking);
  void HandleBadgeState(const oxbeam1::BadgeState& badge_state);
  void HandleFSActivity(const oxbeam1::FSNotification& activity);
  // The four file-system events below send under the caller's context.
  void HandleFSEditListResponse(const base::Context& ctx, const oxbeam1::FSEditListResponseArg& arg);
  void HandleFSEditListRequest(const base::Context& ctx, const oxbeam1::FSEditListRequest& arg);
  void HandleFSSyncStatus(const base::Context& ctx, const oxbeam1::FSSyncStatusResponseArg& arg);
  void HandleFSSyncEvent(const base::Context& ctx, const oxbeam1::FSPathSyncStatus& arg);
  void HandleFavoritesChanged(const oxbeam1::UID& uid);
  void HandlePaperKeyCached(const oxbeam1::UID& uid, const oxbeam1::KID& enc_kid, const oxbeam1::KID& sig_kid);
  void HandleKeyfamilyChanged(const oxbeam1::UID& uid) override;
  // Waits at most 4 seconds for the clients' answers.
  void HandleServiceShutdown();
  void HandleAppExit();
  void HandlePGPKeyInSecretStoreFile();
  void HandleReachability(const oxbeam1::Reachability& reachability);
  void HandleTeamChanged(const base::Context& ctx, const oxbeam1::TeamID& team_id, const std::string& team_name,
                         oxbeam1::Seqno latest_seqno, const oxbeam1::TeamChangeSet& changes);

  // The chat events: one-way notifications sent under a background context;
  // each handler waits for its sends, then tells the listener.
  void HandleNewChatActivity(const base::Context& ctx, const oxbeam1::UID& uid, const chat1::ChatActivity& activity);
  void HandleChatIdentifyUpdate(const base::Context& ctx, const oxbeam1::CanonicalTLFNameAndIDWithBreaks& update);
  // An absent conversation is left off the wire; the listener never hears it.
  void HandleChatTLFFinalize(const base::Context& ctx, const oxbeam1::UID& uid, const chat1::ConversationID& conv_id,
                             const chat1::ConversationFinalizeInfo& finalize_info,
                             const std::optional<chat1::ConversationLocal>& conv);
  void HandleChatTLFResolve(const base::Context& ctx, const oxbeam1::UID& uid, const chat1::ConversationID& conv_id,
                            const chat1::ConversationResolveInfo& resolve_info);
  void HandleChatInboxStale(const base::Context& ctx, const oxbeam1::UID& uid);
  void HandleChatThreadsStale(const base::Context& ctx, const oxbeam1::UID& uid,
                              const std::vector<chat1::ConversationStaleUpdate>& updates);
  void HandleChatTypingUpdate(const base::Context& ctx, const std::vector<chat1::ConvTypingUpdate>& updates);
  void HandleChatJoinedConversation(const base::Context& ctx, const oxbeam1::UID& uid,
                                    const chat1::ConversationLocal& conv);
  void HandleChatLeftConversation(const base::Context& ctx, const oxbeam1::UID& uid,
                                  const chat1::ConversationID& conv_id);

 private:
  using Wants = bool oxbeam1::NotificationChannels::*;
  using Send = std::function<void(const base::Context& ctx, const std::shared_ptr<rpc::GenericClient>& cli)>;
  struct Sends;

  // Hands the manager a visit that starts `send` under `ctx` for every
  // connection whose `wants` flag is set; the returned record tells when the
  // visit and every send it started are over.
  std::shared_ptr<Sends> FanOut(Wants wants, const base::Context& ctx, Send send);
  // A chat event: the begin line, the sends under a background context, the
  // wait for them, `tell`, the end line.
  void SendChat(const base::Context& ctx, std::string_view name, Send send, const std::function<void()>& tell);
  oxbeam1::NotificationChannels GetChannels(ConnectionID id);
  logger::Logger& Log() const { return *G().GetLog(); }

  std::shared_ptr<ServiceConnectionManager> cm_;
  std::shared_ptr<std::map<ConnectionID, oxbeam1::NotificationChannels>> state_;  // the run loop's
  ServingTask task_;
  base::Executor senders_;
  std::shared_ptr<NotifyListener> listener_;
};

// The context's connection manager and its notification router over it; no
// router when the context's manager is another one.
std::shared_ptr<ConnectionManager> NewConnectionManager();
std::shared_ptr<NotifyRouter> NewNotifyRouter(GlobalContext& g);

}  // namespace libob
