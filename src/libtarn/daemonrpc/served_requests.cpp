// The service's notifications and requests, served back on its connection.
// Notifications never fail toward the service; requests answer the first
// error of their steps.
#include <memory>

#include "libtarn/config/config.h"
#include "libtarn/context/request_id.h"
#include "libtarn/daemonrpc/oxbeam_service_base.h"
#include "libtarn/daemonrpc/service_logins.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// Handles what the service sends the client: notices drop cached sessions, users, keys or teams
// and pass the change on to the metadata server or file system, while requests look up a folder or
// the journal. Folder requests turn a name into a handle first, then ask the file system about
// that handle. Key and ID requests return their result directly, whereas edit lists and sync
// status go back as a separate call on `clients_.tarn`, matched by the request's ID. The registry
// `config_` may be null: notices then skip the steps that need it, and folder requests answer the
// error made here.
base::Error noRegistry() { return base::NewError("the service client has no registry"); }

// The handle of a folder name, retried with the canonical form for as long as
// the parser names a different one.
base::Result<TlfHandlePtr> getHandleFromFolderName(const base::Context& ctx, Config& config, std::string name,
                                                   bool isPublic) {
  // Held for the whole loop, since the parser is given plain references to the object behind this
  // pointer.
  std::shared_ptr<VEVUV> vevuv = config.VEVUV();
  if (!vevuv) return base::NewError("no VEVUV in the registry");
  vevuvHandleIdentifier handles(*vevuv);
  const tlf::Type type = isPublic ? tlf::Type::Public : tlf::Type::Private;
  for (;;) {
    base::Result<TlfHandle> h = ParseTlfHandle(ctx, {*vevuv, *vevuv, *vevuv, handles}, name, type);
    if (h.ok()) return std::make_shared<const TlfHandle>(std::move(h).value());
    const auto* notCanonical = base::errorAs<TlfNameNotCanonical>(h.error());
    // Ends the loop in two cases: the error is of another kind, or the name it suggests is the one
    // just tried, which would fail the same way forever. For "u2,u1" with the suggestion "u1,u2"
    // the loop goes round once more with the new name.
    if (notCanonical == nullptr || notCanonical->NameToTry == name) return h.error();
    name = notCanonical->NameToTry;
  }
}

// The three requests that resolve a folder name take their context from here, so that their log
// lines can be told apart by request; the other handlers keep the caller's context.
base::Context osidContext(const base::Context& ctx, const std::shared_ptr<logger::Logger>& log) {
  return CtxWithRandomIDReplayable(ctx, CtxOxbeamServiceTagKey, "OSID", log);
}

}  // namespace

base::Error OxbeamServiceBase::LoggedIn(const base::Context& ctx, const std::string& username) {
  log_->CDebugf(ctx, "Current session logged in: %s", username);
  // Must come before the session is asked for, or the answer could still be the cached session of
  // the user before.
  clearCachedSession();
  base::Result<SessionInfo> session = CurrentSession(ctx, 0);
  if (!session.ok()) {
    log_->CDebugf(ctx, "Getting current session failed when %s is logged in, so pretending user has logged out: %v",
                  username, session.error());
    // A login whose session can't be read is handled as a logout, and the service still gets no
    // error.
    if (config_ != nullptr) serviceLoggedOut(ctx, *config_);
  }
  return {};
}

base::Error OxbeamServiceBase::LoggedOut(const base::Context& ctx) {
  clearCachedSession();
  log_->CDebugf(ctx, "Current session logged out");
  if (config_ != nullptr) serviceLoggedOut(ctx, *config_);
  return {};
}

base::Error OxbeamServiceBase::ClientOutOfDate(const base::Context& ctx, const oxbeam1::ClientOutOfDateArg& arg) {
  log_->CDebugf(ctx, "Client out of date: %v", arg);
  return {};
}

void OxbeamServiceBase::checkForRekeysIfCurrentUser(const oxbeam1::UID& uid) {
  // Compares with the cached session only and never asks the service for one. With no session
  // cached, a real user's UID doesn't match and no check starts.
  if (config_ == nullptr || cachedSession().UID != uid) return;
  if (std::shared_ptr<MDServer> mdserv = config_->MDServer()) {
    // The check reports its own outcome; nobody waits for it here.
    (void)mdserv->CheckForRekeys(base::Context::Background());
  }
}

base::Error OxbeamServiceBase::KeyfamilyChanged(const base::Context& ctx, const oxbeam1::UID& uid) {
  log_->CDebugf(ctx, "Key family for user %s changed", uid);
  // Both caches are emptied before the rekey check starts, so that the check can't work from keys
  // that the change has outdated.
  FlushUserFromLocalCache(ctx, uid);
  FlushUserUnverifiedKeysFromLocalCache(ctx, uid);
  checkForRekeysIfCurrentUser(uid);
  return {};
}

base::Error OxbeamServiceBase::PaperKeyCached(const base::Context& ctx, const oxbeam1::PaperKeyCachedArg& arg) {
  log_->CDebugf(ctx, "Paper key for %s cached", arg.Uid);
  // Nothing is flushed here, unlike after a key family change; a notice for any other user ends
  // with the log line.
  checkForRekeysIfCurrentUser(arg.Uid);
  return {};
}

base::Error OxbeamServiceBase::TeamChanged(const base::Context& ctx, const oxbeam1::TeamChangedArg& arg) {
  {
    // The inner block frees the lock before the file system is called, so a callee that loads the
    // team again does not wait on a lock held here. The entry is gone by then, so such a load
    // can't find the old name.
    std::unique_lock lock(teamCacheLock_);
    teamCache_.erase(arg.TeamID);
  }
  log_->CDebugf(ctx, "Flushing cache for team %s/%s (membershipChange=%t, keyRotated=%t, renamed=%t)", arg.TeamName,
                arg.TeamID, arg.Changes.MembershipChanged, arg.Changes.KeyRotated, arg.Changes.Renamed);
  // Membership changes and key rotations need no more than the dropped entry; only a rename is
  // passed on to the file system.
  if (arg.Changes.Renamed && config_ != nullptr) {
    if (std::shared_ptr<TARNOps> ops = config_->TARNOps()) ops->TeamNameChanged(ctx, arg.TeamID);
  }
  return {};
}

base::Result<oxbeam1::Reachability> OxbeamServiceBase::CheckReachability(const base::Context&) {
  // One copy of the pointer serves both the null test and the connection test, so swapping the
  // server in the registry between them does no harm. A missing registry, a missing server and a
  // lost connection all answer NO.
  std::shared_ptr<MDServer> mdserv = config_ != nullptr ? config_->MDServer() : nullptr;
  const bool connected = mdserv && mdserv->IsConnected();
  return oxbeam1::Reachability{.Reachable = connected ? oxbeam1::Reachable::YES : oxbeam1::Reachable::NO};
}

base::Error OxbeamServiceBase::ReachabilityChanged(const base::Context& ctx,
                                                   const oxbeam1::Reachability& reachability) {
  log_->CDebugf(ctx, "CheckReachability invoked: %v", reachability);
  if (config_ != nullptr) {
    // The server is told to check for itself; the reported state is not handed to it.
    if (std::shared_ptr<MDServer> mdserv = config_->MDServer()) mdserv->CheckReachability(ctx);
  }
  return {};
}

base::Result<oxbeam1::Reachability> OxbeamServiceBase::StartReachability(const base::Context& ctx) {
  return CheckReachability(ctx);
}

base::Error OxbeamServiceBase::FSEditListRequest(const base::Context& callCtx, const oxbeam1::FSEditListRequest& req) {
  const base::Context ctx = osidContext(callCtx, log_);
  log_->CDebugf(ctx, "Edit list request for %s (public: %t)", req.Folder.Name, !req.Folder.Private);
  if (config_ == nullptr) return noRegistry();
  std::shared_ptr<TARNOps> ops = config_->TARNOps();
  if (!ops) return base::NewError("no file system in the registry");
  // The service flags private folders while the helper takes the opposite, hence the negation:
  // `Private` false gives a public handle.
  TARN_ASSIGN_OR_RETURN(TlfHandlePtr handle, getHandleFromFolderName(ctx, *config_, req.Folder.Name, !req.Folder.Private));
  // The history is asked for by folder branch, which comes from the root node. This step may
  // create the root, so a request for a list is not purely a read.
  TARN_ASSIGN_OR_RETURN(NodeAndEntry root, ops->GetOrCreateRootNode(ctx, handle, BranchName()));
  TARN_ASSIGN_OR_RETURN(TlfWriterEdits history, ops->GetEditHistory(ctx, root.node->GetFolderBranch()));

  oxbeam1::FSEditListArg arg{.RequestID = req.RequestID};
  // Edits are added writer by writer, so the list as a whole is not sorted by time.
  for (const auto& [writer, edits] : history) {
    for (const TlfEdit& edit : edits) {
      oxbeam1::FSNotification n;
      switch (edit.Type) {
        case TlfEditNotificationType::FileCreated: n.NotificationType = oxbeam1::FSNotificationType::FILE_CREATED; break;
        case TlfEditNotificationType::FileModified:
          n.NotificationType = oxbeam1::FSNotificationType::FILE_MODIFIED;
          break;
        default:
          log_->CDebugf(ctx, "Bad notification type in edit history: %v", static_cast<int32_t>(edit.Type));
          // Continues the loop over edits, not the switch, so an edit of another type is left out
          // while the rest are still sent.
          continue;
      }
      n.Filename = edit.Filepath;
      n.StatusCode = oxbeam1::FSStatusCode::FINISH;
      n.WriterUid = writer;
      // An unset time is sent as 0 instead of being converted; a time 1.5 seconds after the Unix
      // epoch becomes 1500.
      n.LocalTime = edit.LocalTime.IsZero() ? 0 : edit.LocalTime.UnixMilli();
      arg.Edits.push_back(std::move(n));
    }
  }
  log_->CDebugf(ctx, "Sending edit history response with %d edits", arg.Edits.size());
  // The list travels in this call. If an earlier step failed, nothing was sent and the service
  // sees only the returned error.
  return clients_.tarn->FSEditList(ctx, arg);
}

base::Error OxbeamServiceBase::FSSyncStatusRequest(const base::Context& ctx,
                                                   const oxbeam1::FSSyncStatusRequest& req) {
  log_->CDebugf(ctx, "Got sync status request: %v", req);
  oxbeam1::FSSyncStatusArg arg{.RequestID = req.RequestID};
  // A missing registry becomes an error result of the same type, so it takes the same path as a
  // missing journal: the service still gets an answer, with the status left at its defaults.
  base::Result<std::shared_ptr<JournalServer>> jServer =
      config_ != nullptr ? GetJournalServer(*config_) : base::Result<std::shared_ptr<JournalServer>>(noRegistry());
  if (!jServer.ok()) {
    log_->CDebugf(ctx, "No journal server, sending empty response");
  } else {
    arg.Status.TotalSyncingBytes = (*jServer)->Status(ctx).status.UnflushedBytes;
    log_->CDebugf(ctx, "Sending sync status response with %d syncing bytes", arg.Status.TotalSyncingBytes);
  }
  return clients_.tarn->FSSyncStatus(ctx, arg);
}

base::Result<oxbeam1::GetTLFCryptKeysRes> OxbeamServiceBase::GetTLFCryptKeys(const base::Context& callCtx,
                                                                             const oxbeam1::TLFQuery& query) {
  // The handle and the keys must be looked up under this new context, because the identify breaks
  // are read back from it at the end.
  TARN_ASSIGN_OR_RETURN(base::Context ctx, makeExtendedIdentify(osidContext(callCtx, log_), query.IdentifyBehavior));
  if (config_ == nullptr) return noRegistry();
  std::shared_ptr<TARNOps> ops = config_->TARNOps();
  if (!ops) return base::NewError("no file system in the registry");
  TARN_ASSIGN_OR_RETURN(TlfHandlePtr handle, getHandleFromFolderName(ctx, *config_, query.TlfName, false));
  oxbeam1::GetTLFCryptKeysRes res;
  res.NameIDBreaks.CanonicalName = handle->GetCanonicalName();
  TARN_ASSIGN_OR_RETURN(TLFCryptKeysAndID keys, ops->GetTLFCryptKeys(ctx, handle));
  res.NameIDBreaks.TlfID = oxbeam1::TLFID(keys.id.String());
  // Generations are numbered from 1 in the order the keys arrive: two keys go out as generations 1
  // and 2. The file system must therefore list the oldest key first.
  int32_t gen = 1;
  for (const tarncrypto::TLFCryptKey& key : keys.keys) {
    res.CryptKeys.push_back(oxbeam1::CryptKey{.KeyGeneration = gen++, .Key = key.Data()});
  }
  // Collected last, once the steps that may identify users have run. For other behaviors the
  // breaks stay empty.
  if (query.IdentifyBehavior == oxbeam1::TLFIdentifyBehavior::CHAT_GUI) {
    res.NameIDBreaks.Breaks = getExtendedIdentify(ctx)->getTlfBreakAndClose();
  }
  return res;
}

base::Result<oxbeam1::CanonicalTLFNameAndIDWithBreaks> OxbeamServiceBase::GetPublicCanonicalTLFNameAndID(
    const base::Context& callCtx, const oxbeam1::TLFQuery& query) {
  TARN_ASSIGN_OR_RETURN(base::Context ctx, makeExtendedIdentify(osidContext(callCtx, log_), query.IdentifyBehavior));
  if (config_ == nullptr) return noRegistry();
  std::shared_ptr<TARNOps> ops = config_->TARNOps();
  if (!ops) return base::NewError("no file system in the registry");
  // The same path as for folder keys, but with a public handle, and the file system is asked for
  // the ID alone.
  TARN_ASSIGN_OR_RETURN(TlfHandlePtr handle, getHandleFromFolderName(ctx, *config_, query.TlfName, true));
  oxbeam1::CanonicalTLFNameAndIDWithBreaks res;
  res.CanonicalName = handle->GetCanonicalName();
  TARN_ASSIGN_OR_RETURN(tlf::ID id, ops->GetTLFID(ctx, handle));
  res.TlfID = oxbeam1::TLFID(id.String());
  if (query.IdentifyBehavior == oxbeam1::TLFIdentifyBehavior::CHAT_GUI) {
    res.Breaks = getExtendedIdentify(ctx)->getTlfBreakAndClose();
  }
  return res;
}

}  // namespace libtarn
