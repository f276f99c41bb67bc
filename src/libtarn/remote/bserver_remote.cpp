/*
 * Talks to the block server over two connections, one for puts and reference changes, the other
 * for gets and quota queries. A handler owns each connection: it authenticates on connect, pings
 * while connected and replaces the connection when a ping times out. Each server call builds its
 * wire argument, fetches the current client, sends and logs the outcome; blocks got or put are
 * also handed to the disk cache in the background. Removing and archiving references share one
 * loop that resends what is left while the server throttles. After Shutdown the handlers have no
 * client, and calls that need one return an error.
 */
#include "libtarn/remote/bserver_remote.h"

#include <algorithm>
#include <utility>

#include "backoff/backoff.h"
#include "backoff/retry.h"
#include "libob/errors/prompt_errors.h"
#include "libtarn/context/shared_executor.h"
#include "libtarn/remote/remote_connection.h"
#include "libtarn/util/version.h"
#include "tarnblock/bserver_error_unwrapper.h"
#include "tarnblock/bserver_errors.h"
#include "tarnblock/quota.h"

namespace libtarn {
// ChargedTo is the block's creator here, even when the context names another writer;
// makeBlockReference gives the writer separately.
oxbeam1::BlockIdCombo makeBlockIDCombo(const tarnblock::ID& id, const tarnblock::Context& context) {
  oxbeam1::BlockIdCombo combo;
  combo.BlockHash = id.String();
  combo.ChargedTo = context.GetCreator();
  combo.BlockType = context.GetBlockType();
  return combo;
}

// For a block made by one user and referenced by another, the combo is charged to the first and
// the reference to the second. The nonce tells references to the same block apart.
oxbeam1::BlockReference makeBlockReference(const tarnblock::ID& id, const tarnblock::Context& context) {
  oxbeam1::BlockReference ref;
  ref.Bid = makeBlockIDCombo(id, context);
  ref.Nonce = context.GetRefNonce().bytes();
  ref.ChargedTo = context.GetWriter();  // the creator when there is no writer
  return ref;
}

// Works out afresh which of the requested references have no entry in done, matching by block ID
// and nonce. With A: n1, n2 and B: n3 requested and A: n1 done, it returns A with n2 and B with
// n3. The recorded live count plays no part, so a count of zero is still done; an empty done gives
// back the whole request.
std::vector<oxbeam1::BlockReference> getNotDone(const tarnblock::ContextMap& contexts, const downgradedRefs& done) {
  std::vector<oxbeam1::BlockReference> notDone;
  for (const auto& [id, list] : contexts) {
    auto refs = done.find(id);
    for (const tarnblock::Context& context : list) {
      if (refs == done.end() || !refs->second.contains(context.GetRefNonce())) {
        notDone.push_back(makeBlockReference(id, context));
      }
    }
  }
  return notDone;
}

// Leaves the handler without a connection. The connection needs a forwarding handler built from a
// shared pointer to this object, which does not exist until construction is over, so
// newBlockServerRemoteClientHandler does the rest.
blockServerRemoteClientHandler::blockServerRemoteClientHandler(std::string name, traceLogger log,
                                                               std::shared_ptr<tarncrypto::Signer> signer,
                                                               std::shared_ptr<CurrentSessionGetter> csg,
                                                               std::string srvAddr,
                                                               std::shared_ptr<rpc::LogFactory> rpcLogFactory,
                                                               base::Clock& clock)
    : name_(std::move(name)),
      log_(std::move(log)),
      deferLog_(log_.CloneWithAddedDepth(1)),
      csg_(std::move(csg)),
      srvAddr_(std::move(srvAddr)),
      connOpts_(remoteConnectionOpts(kBServerReconnectBackoff, clock)),
      rpcLogFactory_(std::move(rpcLogFactory)),
      pinger_(name_, [this](const base::Context& ctx) { pingOnce(ctx); }, kBServerPingTimeout, log_.get(), clock) {
  connOpts_.DontConnectNow = true;
  // The token keeps company with a plain pointer to this handler, so shutdown, which the
  // destructor also runs, shuts the token down first.
  authToken_ = tarncrypto::NewAuthToken(std::move(signer), std::string(kBServerTokenType), kBServerTokenExpireIn,
                                        std::string(kBServerClientName), VersionString(), this, clock);
}

blockServerRemoteClientHandler::~blockServerRemoteClientHandler() { shutdown(); }

std::shared_ptr<blockServerRemoteClientHandler> newBlockServerRemoteClientHandler(
    std::string name, traceLogger log, std::shared_ptr<tarncrypto::Signer> signer,
    std::shared_ptr<CurrentSessionGetter> csg, std::string srvAddr, std::shared_ptr<rpc::LogFactory> rpcLogFactory,
    base::Clock& clock) {
  auto h = std::make_shared<blockServerRemoteClientHandler>(std::move(name), std::move(log), std::move(signer),
                                                            std::move(csg), std::move(srvAddr),
                                                            std::move(rpcLogFactory), clock);
  // This must be set before initNewConnection, which passes handler_ on to the connection it
  // makes.
  h->handler_ = std::make_shared<forwardingHandler<blockServerRemoteClientHandler>>(h->name_, h);
  h->initNewConnection();
  return h;
}

// Makes the first connection and also the replacement after a ping timeout. Both use the same
// handler and options, so a replacement authenticates through OnConnect just as the first one
// does.
void blockServerRemoteClientHandler::initNewConnection() {
  connection_.replace([this] {
    return newRemoteTLSConnection(srvAddr_, std::make_shared<tarnblock::BServerErrorUnwrapper>(), handler_,
                                  rpcLogFactory_, log_.get(), connOpts_);
  });
}

// Fetch the client for each use instead of keeping it: pingOnce may replace the connection at any
// time.
std::shared_ptr<oxbeam1::BlockClient> blockServerRemoteClientHandler::getClient() { return connection_.client(); }

std::shared_ptr<rpc::Connection> blockServerRemoteClientHandler::getConn() { return connection_.conn(); }

// Gets a challenge from the server, signs it for the current session's user and sends the token
// back over the same client. An error from GetCurrentSession is taken as being logged out and
// counts as success, so OnConnect still completes and starts the pings.
base::Error blockServerRemoteClientHandler::resetAuth(const base::Context& parent, oxbeam1::BlockInterface& client) {
  // Marks the context with this handler's name, so that a RefreshAuthToken reached from the calls
  // below returns instead of starting a second reset inside this one.
  const base::Context ctx = parent.WithValue(ctxBServerResetKey, name_);
  // The lambda gathers the early returns, so that one log line below covers each way out.
  base::Error err = [&]() -> base::Error {
    base::Result<SessionInfo> session = csg_->GetCurrentSession(ctx);
    if (!session.ok()) {
      log_->CDebugf(ctx, "%s: User logged out, skipping resetAuth", name_);
      return {};
    }
    TARN_ASSIGN_OR_RETURN(oxbeam1::ChallengeInfo challenge, client.GetSessionChallenge(ctx));
    TARN_ASSIGN_OR_RETURN(std::string token,
                          authToken_->Sign(ctx, session->Name, session->UID, session->VerifyingKey, challenge));
    return client.AuthenticateSession(ctx, token);
  }();
  log_->CDebugf(ctx, "BlockServerRemote: resetAuth called, err: %#v", err);
  return err;
}

base::Error blockServerRemoteClientHandler::OnConnect(const base::Context& ctx, rpc::Connection&,
                                                      rpc::GenericClient& client, rpc::Server&) {
  // The client is only borrowed: a shared pointer that aliases an empty owner deletes nothing. It
  // must not outlive this call, and block is local to it.
  oxbeam1::BlockClient block(std::shared_ptr<rpc::GenericClient>(std::shared_ptr<void>(), &client));
  // A failed reset is returned to the connection before the ticker is set, so pings start only
  // after authentication went through or was skipped for want of a session.
  TARN_RETURN_IF_ERROR(resetAuth(ctx, block));
  pinger_.resetTicker(kBServerPingIntervalSeconds);
  return {};
}

// Stops the token and the pings while there is no connection. Neither stop is final: the next
// OnConnect signs with the same token object and sets the ticker again.
void blockServerRemoteClientHandler::OnConnectError(const base::Error& err, base::Duration wait) {
  log_->Warning("%s: connection error: %v; retrying in %s", name_, err, wait);
  authToken_->Shutdown();
  pinger_.cancelTicker();
}

void blockServerRemoteClientHandler::OnDoCommandError(const base::Error& err, base::Duration wait) {
  log_->Warning("%s: DoCommand error: %v; retrying in %s", name_, err, wait);
}

void blockServerRemoteClientHandler::OnDisconnected(const base::Context& ctx, rpc::DisconnectStatus status) {
  // Only a repeated attempt is worth a warning; the token and the ticker are stopped whatever the
  // status.
  if (status == rpc::RepeatConnectAttempt) log_->CWarningf(ctx, "%s: disconnected", name_);
  authToken_->Shutdown();
  pinger_.cancelTicker();
}

// Decides which failed commands the connection sends again by itself: those the server throttled,
// reported either as a throttle error or as an over-quota error with its Throttled flag set. An
// over-quota error without the flag goes straight to the caller, as do all others.
bool blockServerRemoteClientHandler::ShouldRetry(std::string_view method, const base::Error& err) {
  // Reference downgrades retry in batchDowngradeReferences.
  if (method == "oxbeam.1.block.archiveReference" || method == "oxbeam.1.block.delReferenceWithCount" ||
      method == "oxbeam.1.block.archiveReferenceWithCount") {
    // A retry at this level would repeat the whole batch, while that loop sends only the
    // references still left.
    return false;
  }
  if (base::isType<tarnblock::BServerErrorThrottle>(err)) return true;
  if (const auto* quota = base::errorAs<tarnblock::BServerErrorOverQuota>(err)) return quota->Throttled;
  return false;
}

// Input that the user cancelled ends the connection attempts, also when that error is wrapped in
// another; after other errors they go on.
bool blockServerRemoteClientHandler::ShouldRetryOnConnect(const base::Error& err) {
  return !base::causeIs<libob::InputCanceledError>(err);
}

// Authenticates again over the existing connection. After shutdown there is no client and nothing
// happens. A failure is only logged, as the caller gets no result.
void blockServerRemoteClientHandler::RefreshAuthToken(const base::Context& ctx) {
  // The mark from resetAuth means that a reset of this very handler is already under way further
  // up the call chain. The name is compared so that a reset of one handler does not suppress a
  // refresh of the other.
  if (const std::string* who = ctx.Value(ctxBServerResetKey); who && *who == name_) {
    log_->CDebugf(ctx, "Avoiding resetAuth recursion");
    return;
  }
  std::shared_ptr<oxbeam1::BlockClient> client = getClient();
  if (!client) return;
  if (base::Error err = resetAuth(ctx, *client)) {
    log_->CDebugf(ctx, "%s: error refreshing auth token: %v", name_, err);
  }
}

void blockServerRemoteClientHandler::pingOnce(const base::Context& ctx) {
  std::shared_ptr<oxbeam1::BlockClient> client = getClient();
  if (!client) return;
  base::Result<oxbeam1::BlockPingResponse> resp = client->BlockPing(ctx);
  if (resp.ok()) return;
  // Only a timeout leads to a new connection: the server gave no answer in time, though the
  // connection may still look open. Other ping errors are logged and the connection is kept.
  if (base::isType<base::DeadlineExceededError>(resp.error())) {
    log_->CDebugf(ctx, "%s: Ping timeout -- reinitializing connection", name_);
    initNewConnection();
    return;
  }
  log_->CDebugf(ctx, "%s: ping error %s", name_, resp.error());
}

// Both BlockServerRemote's Shutdown and the destructor come here. When close yields no connection,
// the call ends before the pinger is touched.
void blockServerRemoteClientHandler::shutdown() {
  if (authToken_) authToken_->Shutdown();
  auto closed = connection_.close([] {});
  if (!closed) return;
  // Comes after the close, so a ping that starts in between finds no client and returns without
  // replacing the connection.
  pinger_.stop();
  // The connection goes on the caller's task, never on its own reconnect task.
  closed.reset();
}

namespace {

// A connection's client; after shutdown there is none.
base::Result<std::shared_ptr<oxbeam1::BlockClient>> clientOf(blockServerRemoteClientHandler& h) {
  // The shared pointer keeps the client alive through the caller's request, even when a ping
  // timeout replaces the connection meanwhile.
  std::shared_ptr<oxbeam1::BlockClient> client = h.getClient();
  if (!client) return base::NewError("BlockServerRemote is shutdown");
  return client;
}

}  // namespace

BlockServerRemote::BlockServerRemote(std::shared_ptr<blockServerRemoteConfig> config, std::string blkSrvAddr,
                                     std::shared_ptr<rpc::LogFactory> rpcLogFactory)
    : config_(std::move(config)),
      clock_(config_->Clock()),
      codec_(config_->Codec()),
      log_(config_->MakeLogger("BSR")),
      deferLog_(log_.CloneWithAddedDepth(1)),
      blkSrvAddr_(std::move(blkSrvAddr)) {
  // The two handlers share the address, signer, session getter and clock, but each authenticates,
  // pings and reconnects on its own.
  putConn_ = newBlockServerRemoteClientHandler(std::string(kBServerPutName), log_, config_->Signer(),
                                               config_->currentSessionGetter(), blkSrvAddr_, rpcLogFactory, *clock_);
  getConn_ = newBlockServerRemoteClientHandler(std::string(kBServerGetName), log_, config_->Signer(),
                                               config_->currentSessionGetter(), blkSrvAddr_, rpcLogFactory, *clock_);
}

BlockServerRemote::~BlockServerRemote() { Shutdown(base::Context::Background()); }

std::shared_ptr<BlockServerRemote> NewBlockServerRemote(std::shared_ptr<blockServerRemoteConfig> config,
                                                        std::string blkSrvAddr,
                                                        std::shared_ptr<rpc::LogFactory> rpcLogFactory) {
  return std::make_shared<BlockServerRemote>(std::move(config), std::move(blkSrvAddr), std::move(rpcLogFactory));
}

// Returns without waiting for the cache, and does nothing when none is configured. The task
// captures its arguments by value because it may run after the caller has returned, and its shared
// pointer keeps the cache alive until then.
void BlockServerRemote::cacheInBackground(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                          const base::Bytes& buf,
                                          const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  std::shared_ptr<DiskBlockCache> cache = config_->DiskBlockCache();
  if (!cache) return;
  (void)SharedExecutor().Submit([cache, ctx, tlf, id, buf, serverHalf] {
    (void)cache->Put(ctx, tlf, id, buf, serverHalf);  // the cache is a best effort
  });
}

base::Result<StoredBlock> BlockServerRemote::Get(const base::Context& ctx, const tlf::ID& tlf,
                                                 const tarnblock::ID& id, const tarnblock::Context& context) {
  log_.LazyTrace(ctx, "BServer: Get %s", id);
  // A size of -1 in the failure log means that no reply arrived, as opposed to an empty block,
  // which logs 0.
  int64_t size = -1;
  base::Result<StoredBlock> result = [&]() -> base::Result<StoredBlock> {
    oxbeam1::GetBlockArg arg;
    arg.Bid = makeBlockIDCombo(id, context);
    arg.Folder = tlf.String();
    TARN_ASSIGN_OR_RETURN(auto client, clientOf(*getConn_));
    TARN_ASSIGN_OR_RETURN(oxbeam1::GetBlockRes res, client->GetBlock(ctx, arg));
    // Read before the buffer is moved out of the reply, and before the key half is parsed, so that
    // a parse failure is logged with the real size.
    size = static_cast<int64_t>(res.Buf.size());
    StoredBlock block;
    TARN_RETURN_IF_ERROR(block.serverHalf.UnmarshalText(res.BlockKey));
    block.buf = std::move(res.Buf);
    return block;
  }();
  log_.LazyTrace(ctx, "BServer: Get %s done (err=%v)", id, result.error());
  if (!result.ok()) {
    deferLog_->CWarningf(ctx, "Get id=%s tlf=%s context=%s sz=%d err=%v", id, tlf, context, size, result.error());
    return result.error();
  }
  deferLog_->CDebugf(ctx, "Get id=%s tlf=%s context=%s sz=%d", id, tlf, context, size);
  // Reached only on success, so a block whose key half did not parse is never cached.
  cacheInBackground(ctx, tlf, id, result->buf, result->serverHalf);
  return result;
}

// Does the work of both Put and PutAgain. PutBlock names the block by its combo alone, while
// PutBlockAgain sends a full reference with nonce and writer; folder, key half and data are the
// same in both.
base::Error BlockServerRemote::put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                   const tarnblock::Context& context, const base::Bytes& buf,
                                   const tarncrypto::BlockCryptKeyServerHalf& serverHalf, bool again) {
  log_.LazyTrace(ctx, "BServer: Put %s", id);
  // The cache is given the block before the server is asked, so it may hold the block even when
  // the put then fails.
  cacheInBackground(ctx, tlf, id, buf, serverHalf);
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(auto client, clientOf(*putConn_));
    if (again) {
      return client->PutBlockAgain(ctx, oxbeam1::PutBlockAgainArg{.Folder = tlf.String(),
                                                                   .Ref = makeBlockReference(id, context),
                                                                   .BlockKey = serverHalf.String(),
                                                                   .Buf = buf});
    }
    return client->PutBlock(ctx, oxbeam1::PutBlockArg{.Bid = makeBlockIDCombo(id, context),
                                                      .Folder = tlf.String(),
                                                      .BlockKey = serverHalf.String(),
                                                      .Buf = buf});
  }();
  log_.LazyTrace(ctx, "BServer: Put %s done (err=%v)", id, err);
  if (err) {
    deferLog_->CWarningf(ctx, "Put id=%s tlf=%s context=%s sz=%d err=%v", id, tlf, context, buf.size(), err);
  } else {
    deferLog_->CDebugf(ctx, "Put id=%s tlf=%s context=%s sz=%d", id, tlf, context, buf.size());
  }
  return err;
}

base::Error BlockServerRemote::Put(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                   const tarnblock::Context& context, const base::Bytes& buf,
                                   const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  return put(ctx, tlf, id, context, buf, serverHalf, false);
}

base::Error BlockServerRemote::PutAgain(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id,
                                        const tarnblock::Context& context, const base::Bytes& buf,
                                        const tarncrypto::BlockCryptKeyServerHalf& serverHalf) {
  return put(ctx, tlf, id, context, buf, serverHalf, true);
}

base::Error BlockServerRemote::AddBlockReference(const base::Context& ctx, const tlf::ID& tlf,
                                                 const tarnblock::ID& id, const tarnblock::Context& context) {
  log_.LazyTrace(ctx, "BServer: AddRef %s", id);
  oxbeam1::AddReferenceArg arg;
  arg.Folder = tlf.String();
  // The context supplies the nonce and writer of the new reference as well as the creator and type
  // of the block it points to.
  arg.Ref = makeBlockReference(id, context);
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(auto client, clientOf(*putConn_));
    return client->AddReference(ctx, arg);
  }();
  log_.LazyTrace(ctx, "BServer: AddRef %s done (err=%v)", id, err);
  if (err) {
    deferLog_->CWarningf(ctx, "AddBlockReference id=%s tlf=%s context=%s err=%v", id, tlf, context, err);
  } else {
    deferLog_->CDebugf(ctx, "AddBlockReference id=%s tlf=%s context=%s", id, tlf, context);
  }
  return err;
}

// Sends all references in one batch and, while the server throttles, tries again after a backoff
// with those not yet completed. The result carries a value and an error side by side: the
// references done so far are returned on failure too, so callers can use them. Of three references
// with two completed before a throttle error, the next attempt sends only the third.
base::Result<downgradedRefs> BlockServerRemote::batchDowngradeReferences(const base::Context& ctx,
                                                                         const tlf::ID& tlf,
                                                                         const tarnblock::ContextMap& contexts,
                                                                         bool archive) {
  downgradedRefs doneRefs;
  std::vector<oxbeam1::BlockReference> notDone = getNotDone(contexts, doneRefs);
  // The retry helper tries again when the function returns an error. Outcomes that must end the
  // loop are therefore stored here and the function returns no error.
  base::Error finalErr;
  backoff::ExponentialBackOff policy = backoff::NewExponentialBackOff(*clock_);
  // The waits are plain sleeps: a cancelled context ends the loop after the
  // next attempt.
  base::Error gaveUp = backoff::RetryNotifyWithContext(
      base::Context::Background(),
      [&]() -> base::Error {
        base::Result<std::shared_ptr<oxbeam1::BlockClient>> client = clientOf(*putConn_);
        if (!client.ok()) {
          finalErr = client.error();
          return {};
        }
        base::Result<oxbeam1::DowngradeReferenceRes> res =
            archive ? (*client)->ArchiveReferenceWithCount(ctx, {tlf.String(), notDone})
                    : (*client)->DelReferenceWithCount(ctx, {tlf.String(), notDone});
        if (!res.ok()) {
          log_->CWarningf(ctx, "batchDowngradeReferences archive %t sent=%v done=%v failedRef=%v err=%v", archive,
                          notDone, res->Completed, res->Failed, res.error());
        } else {
          log_->CDebugf(ctx, "batchDowngradeReferences archive %t notdone=%v all succeeded", archive, notDone);
        }
        // Runs for failed replies too, as a batch that fails part way still reports what it
        // completed. Skipping them would send finished references again.
        for (const oxbeam1::BlockReferenceCount& completed : res->Completed) {
          base::Result<tarnblock::ID> id = tarnblock::IDFromString(completed.Ref.Bid.BlockHash);
          // A hash that cannot be parsed is passed over, so its reference still counts as not
          // done.
          if (!id.ok()) continue;
          doneRefs[*id][tarnblock::RefNonce(completed.Ref.Nonce)] = completed.LiveCount;
        }
        notDone = getNotDone(contexts, doneRefs);
        // Looked at only after the completed references were recorded, so a cancelled call still
        // returns them. The context's error takes the place of the server's.
        if (base::Error done = ctx.Err()) {
          finalErr = done;
          return {};
        }
        // The one case that is tried again; other errors become the final result at once.
        if (!res.ok() && base::isType<tarnblock::BServerErrorThrottle>(res.error())) return res.error();
        if (!res.ok()) finalErr = res.error();
        return {};
      },
      policy, nullptr, *clock_);
  // Set when the backoff policy allowed no further attempt: the last throttle error, returned
  // along with what was done until then.
  if (gaveUp) return base::Result<downgradedRefs>(std::move(doneRefs), gaveUp);
  // The server reported success but did not list every reference. That must not pass for a
  // finished batch, so it becomes an error, again with the completed part.
  if (!finalErr && !notDone.empty()) {
    log_->CErrorf(ctx, "batchDowngradeReferences finished successfully with outstanding refs? all=%v done=%v notDone=%v\n",
                  contexts, doneRefs, notDone);
    return base::Result<downgradedRefs>(std::move(doneRefs),
                                        base::NewError("batchDowngradeReferences inconsistent result"));
  }
  return base::Result<downgradedRefs>(std::move(doneRefs), finalErr);
}

// Returns a live count for each block that had at least one reference removed, also when the batch
// failed part way; the error then comes with the partial map.
base::Result<std::map<tarnblock::ID, int>> BlockServerRemote::RemoveBlockReferences(
    const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ContextMap& contexts) {
  log_.LazyTrace(ctx, "BServer: RemRef %v", contexts);
  base::Result<downgradedRefs> done = batchDowngradeReferences(ctx, tlf, contexts, false);
  std::map<tarnblock::ID, int> liveCounts;
  // The value is read before the error is looked at, because batchDowngradeReferences fills both.
  for (const auto& [id, counts] : *done) {
    // The minimum starts from the first entry, so there must be one.
    if (counts.empty()) continue;
    int least = counts.begin()->second;
    // Each removed reference carries its own live count, and the block gets the smallest. Two
    // nonces with counts 2 and 1 give the block 1.
    for (const auto& [nonce, count] : counts) least = std::min(least, count);
    liveCounts[id] = least;
  }
  log_.LazyTrace(ctx, "BServer: RemRef %v done (err=%v)", contexts, done.error());
  if (done.error()) {
    deferLog_->CWarningf(ctx, "RemoveBlockReferences batch size=%d err=%v", contexts.size(), done.error());
  } else {
    deferLog_->CDebugf(ctx, "RemoveBlockReferences batch size=%d", contexts.size());
  }
  return base::Result<std::map<tarnblock::ID, int>>(std::move(liveCounts), done.error());
}

base::Error BlockServerRemote::ArchiveBlockReferences(const base::Context& ctx, const tlf::ID& tlf,
                                                      const tarnblock::ContextMap& contexts) {
  log_.LazyTrace(ctx, "BServer: ArchiveRef %v", contexts);
  // Archiving takes the same path as removal, but only the error is kept; the live counts are
  // dropped.
  base::Error err = batchDowngradeReferences(ctx, tlf, contexts, true).error();
  log_.LazyTrace(ctx, "BServer: ArchiveRef %v done (err=%v)", contexts, err);
  if (err) {
    deferLog_->CWarningf(ctx, "ArchiveBlockReferences batch size=%d err=%v", contexts.size(), err);
  } else {
    deferLog_->CDebugf(ctx, "ArchiveBlockReferences batch size=%d", contexts.size());
  }
  return err;
}

// A put here goes directly to the server and is not held back for a later flush, so the answer is
// the same for each block.
base::Result<bool> BlockServerRemote::IsUnflushed(const base::Context&, const tlf::ID&, const tarnblock::ID&) {
  return false;
}

// The server replies with encoded bytes, which the configuration's codec decodes. A decoding
// failure comes back in the same result as a failed call, so callers have one error to check.
base::Result<tarnblock::QuotaInfo> BlockServerRemote::GetUserQuotaInfo(const base::Context& ctx) {
  log_.LazyTrace(ctx, "BServer: GetUserQuotaInfo");
  base::Result<tarnblock::QuotaInfo> result = [&]() -> base::Result<tarnblock::QuotaInfo> {
    TARN_ASSIGN_OR_RETURN(auto client, clientOf(*getConn_));
    TARN_ASSIGN_OR_RETURN(base::Bytes bytes, client->GetUserQuotaInfo(ctx));
    return tarnblock::QuotaInfoDecode(bytes.span(), *codec_);
  }();
  log_.LazyTrace(ctx, "BServer: GetUserQuotaInfo done (err=%v)", result.error());
  return result;
}

// Works as the user's query does, with the team's ID sent along.
base::Result<tarnblock::QuotaInfo> BlockServerRemote::GetTeamQuotaInfo(const base::Context& ctx,
                                                                       const oxbeam1::TeamID& tid) {
  log_.LazyTrace(ctx, "BServer: GetTeamQuotaInfo");
  base::Result<tarnblock::QuotaInfo> result = [&]() -> base::Result<tarnblock::QuotaInfo> {
    TARN_ASSIGN_OR_RETURN(auto client, clientOf(*getConn_));
    TARN_ASSIGN_OR_RETURN(base::Bytes bytes, client->GetTeamQuotaInfo(ctx, tid));
    return tarnblock::QuotaInfoDecode(bytes.span(), *codec_);
  }();
  log_.LazyTrace(ctx, "BServer: GetTeamQuotaInfo done (err=%v)", result.error());
  return result;
}

// Each handler has a token of its own, so both are refreshed. A failure on the first is logged
// there and does not keep the second from its turn.
void BlockServerRemote::RefreshAuthToken(const base::Context& ctx) {
  putConn_->RefreshAuthToken(ctx);
  getConn_->RefreshAuthToken(ctx);
}

// The destructor calls this as well, so it may run twice. The context is not used and does not
// bound how long closing takes.
void BlockServerRemote::Shutdown(const base::Context&) {
  if (putConn_) putConn_->shutdown();
  if (getConn_) getConn_->shutdown();
}

}  // namespace libtarn
