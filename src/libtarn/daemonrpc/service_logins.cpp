/*
 * Brings journals, caches, server tokens, favorites and status in line with a login or a logout.
 * Both entry points deal with journals and caches first, then run the same two helpers, tokens
 * before favorites and status. No state is kept here between calls: servers and ops come from the
 * Config each time, and a null one is skipped.
 */
#include "libtarn/daemonrpc/service_logins.h"

#include <memory>

#include "libtarn/bserver/block_server.h"
#include "libtarn/config/config.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/mdserver/md_server.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

void refreshTokens(const base::Context& ctx, Config& config) {
  // The local shared_ptr holds the server until the call returns, even if the registry drops its
  // own reference meanwhile.
  if (std::shared_ptr<MDServer> mdserv = config.MDServer()) mdserv->RefreshAuthToken(ctx);
  if (std::shared_ptr<BlockServer> bserv = config.BlockServer()) bserv->RefreshAuthToken(ctx);
}

void refreshFavoritesAndStatus(const base::Context& ctx, Config& config) {
  if (std::shared_ptr<TARNOps> ops = config.TARNOps()) {
    ops->SessionChanged();
    ops->RefreshCachedFavorites(ctx);
    ops->PushStatusChange();
  }
}

}  // namespace

void serviceLoggedIn(const base::Context& ctx, Config& config, const SessionInfo& session,
                     TLFJournalBackgroundWorkStatus bws) {
  std::shared_ptr<logger::Logger> log = config.MakeLogger("");
  // An error from GetJournalServer is passed over without a log line; a warning comes only when
  // enabling the journals fails.
  if (base::Result<std::shared_ptr<JournalServer>> jServer = GetJournalServer(config); jServer.ok()) {
    if (base::Error err = (*jServer)->EnableExistingJournals(ctx, session.UID, session.VerifyingKey, bws)) {
      log->CWarningf(ctx, "Failed to enable existing journals: %v", err);
    }
  }
  if (base::Error err = config.MakeDiskBlockCacheIfNotExists()) {
    log->CWarningf(ctx, "serviceLoggedIn: Failed to enable disk cache: %+v", err);
  }
  refreshTokens(ctx, config);
  refreshFavoritesAndStatus(ctx, config);
}

void serviceLoggedOut(const base::Context& ctx, Config& config) {
  if (base::Result<std::shared_ptr<JournalServer>> jServer = GetJournalServer(config); jServer.ok()) {
    ShutdownExistingJournals(ctx, **jServer);
  }
  if (base::Error err = config.ResetCaches()) {
    config.MakeLogger("")->CWarningf(ctx, "serviceLoggedOut: Failed to reset caches: %v", err);
  }
  refreshTokens(ctx, config);
  refreshFavoritesAndStatus(ctx, config);
  // Runs last, after the favorites refresh, and only on logout; the ops are fetched and checked
  // for null again.
  if (std::shared_ptr<TARNOps> ops = config.TARNOps()) ops->ClearPrivateFolderMD(ctx);
}

}  // namespace libtarn
