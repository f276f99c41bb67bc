/*
 * Answers metadata calls on loopback connections from a backing metadata server, and calls back to
 * clients over the same connections. serve() sets up a conn with a transport and a client for the
 * way back, then runs the handlers from protocol() on it. Authentication gives the conn its own
 * view of the backing server, and the handlers for folders, updates and keys need that view first.
 * Update and rekey notices are sent from threads kept in the conn, which serve() joins before it
 * returns. Knobs, hooks, counters and stored key halves are shared by the connections and guarded
 * by mu_.
 */
#include "libtarn/remote/testing/test_md_server.h"

#include <thread>

#include "libob/rpc_exim/rpc_errors.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/key_bundle.h"
#include "libtarn/md/key_bundle_v3.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/remote/testing/served.h"
#include "protocol/oxbeam1/arg_array.h"
#include "protocol/oxbeam1/encoding.h"
#include "rpc/client.h"
#include "rpc/testing/fakes.h"
#include "rpc/transport.h"
#include "tarnhash/hash.h"
#include "tarnmd/server_errors.h"

namespace libtarn::testing {

// State of one connection, shared by its handlers and serve(). mu guards what the handlers change;
// transport and back are set before the handlers are registered.
struct TestMDServer::conn {
  std::mutex mu;
  oxbeam1::ChallengeInfo challenge;            // guarded by mu
  std::optional<SessionInfo> session;          // guarded by mu
  std::shared_ptr<mdServerLocal> view;         // guarded by mu; null until authenticated
  std::shared_ptr<const mdServerLocalConfig> config;  // guarded by mu
  // What serve() cancels when the connection ends. A folder that was registered twice is listed
  // twice.
  std::vector<tlf::ID> registered;             // guarded by mu
  // Must be joined before the conn is destroyed, since destroying a joinable std::thread ends the
  // process. serve() does this.
  std::vector<std::thread> waiters;            // guarded by mu
  std::shared_ptr<rpc::Transporter> transport;
  std::shared_ptr<rpc::Client> back;

  // Returns a shared copy of the view, so a handler can use it after mu is released. Takes mu
  // itself, so the caller must not hold it.
  base::Result<std::shared_ptr<mdServerLocal>> authenticated() {
    std::lock_guard lock(mu);
    if (!view) return base::Error(tarnmd::ServerErrorUnauthorized());
    return view;
  }
};

namespace {

base::Result<oxbeam1::MDBlock> mdBlockOf(const tarncodec::Codec& codec, const RootMetadataSigned& md) {
  TARN_ASSIGN_OR_RETURN(base::Bytes encoded, EncodeRootMetadataSigned(codec, md));
  oxbeam1::MDBlock block;
  // The version travels beside the bytes because the encoded block cannot be decoded without it:
  // putMetadata reads it from the same field.
  block.Version = static_cast<int32_t>(md.Version());
  const base::Time at = md.untrustedServerTimestamp();
  // An unset time goes out as 0 rather than as the zero time's distance from 1970. Two seconds
  // past the epoch goes out as 2000.
  block.Timestamp = at.IsZero() ? 0 : at.UnixMilli();
  block.Block = std::move(encoded);
  return block;
}

base::Result<BranchID> parseBranchID(const std::string& text) {
  TARN_ASSIGN_OR_RETURN(base::Bytes bytes, oxbeam1::HexDecode(text));
  BranchID bid;
  TARN_RETURN_IF_ERROR(bid.UnmarshalBinary(bytes.span()));
  return bid;
}

// Empty text gives a default ID and no error, so a client can ask getKeyBundles for one bundle and
// leave the other out.
template <typename ID>
base::Result<ID> parseBundleID(const std::string& text) {
  if (text.empty()) return ID();
  TARN_ASSIGN_OR_RETURN(tarnhash::Hash h, tarnhash::HashFromString(text));
  return ID(std::move(h));
}

// The key of a stored key half. The id bytes 01 and 23 give "<uid>/<kid>/0123". putKeys, getKey
// and deleteKey must build it the same way, or halves are not found.
std::string keyOf(const oxbeam1::UID& uid, const oxbeam1::KID& kid, const base::Bytes& id) {
  return uid.String() + "/" + kid.String() + "/" + oxbeam1::HexEncode(id.span());
}

}  // namespace

// serve() may run as soon as tls_ exists, so the other members need to be ready before it.
TestMDServer::TestMDServer(std::shared_ptr<mdServerLocal> backing, ConfigFor configFor,
                           std::shared_ptr<base::Clock> clock, std::shared_ptr<tarncodec::Codec> codec)
    : backing_(std::move(backing)),
      configFor_(std::move(configFor)),
      clock_(std::move(clock)),
      codec_(std::move(codec)),
      tls_(TrustedTestCertificates(), [this](base::Conn& c) { serve(c); }) {}

// Waits for the handlers that are running, test hooks included, so a hook that never returns
// blocks here. The notice threads are not counted, and they use nothing of this object.
TestMDServer::~TestMDServer() { calls_->close(); }

std::string TestMDServer::address() const { return LocalhostAddress(tls_); }

// Sent in the reply to authenticate, so connections that authenticated earlier keep the interval
// they were given.
void TestMDServer::setPingInterval(int seconds) {
  std::lock_guard lock(mu_);
  pingInterval_ = seconds;
}

// Refuses later authentications until replaced by an empty error; connections that already have a
// view keep it.
void TestMDServer::setAuthError(base::Error err) {
  std::lock_guard lock(mu_);
  authError_ = std::move(err);
}

// The hook is called on ping2, not on ping. An empty function removes it.
void TestMDServer::onPing(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  onPing_ = std::move(hook);
}

// The hook gets the finished reply and may change it; the client receives the changed one.
void TestMDServer::onKeyBundles(std::function<void(oxbeam1::KeyBundleResponse&)> hook) {
  std::lock_guard lock(mu_);
  onKeyBundles_ = std::move(hook);
}

void TestMDServer::setFoldersToRekey(std::vector<tlf::ID> ids) {
  std::lock_guard lock(mu_);
  rekeyFolders_ = std::move(ids);
}

int TestMDServer::authentications() {
  std::lock_guard lock(mu_);
  return authentications_;
}

// Calls a method on the client side of the newest live connection and returns that call's error.
// `method` is the bare name, without the protocol prefix.
base::Error TestMDServer::callClient(const std::string& method, codec::ValueRef arg) {
  std::shared_ptr<conn> newest;
  {
    std::lock_guard lock(mu_);
    // conns_ is in order of arrival and keeps entries of ended connections, whose lock() gives
    // null. Going from the back finds the latest one still alive.
    for (auto it = conns_.rbegin(); it != conns_.rend() && !newest; ++it) newest = it->lock();
  }
  if (!newest || !newest->back) return base::NewError("no client connection");
  oxbeam1::internal::ArgArray args(arg);
  // Made without mu_, since the client may react with calls to this server whose handlers need
  // that lock.
  return newest->back->Call(base::Context::Background(), "oxbeam.1.metadataUpdate." + method,
                            codec::ValueRef::Of(args), codec::TargetRef{});
}

// Serves one connection and cleans up after it. `c` is only borrowed, hence the no-op deleter.
void TestMDServer::serve(base::Conn& c) {
  auto transport = rpc::NewTransport(std::shared_ptr<base::Conn>(&c, [](base::Conn*) {}),
                                     rpc_testing::QuietLogFactory());
  auto state = std::make_shared<conn>();
  state->transport = transport;
  // Lets the server call the client over the connection it is serving. It must be set before the
  // handlers are registered, because registerForUpdates and getFoldersForRekey hand it to threads.
  state->back = std::make_shared<rpc::Client>(transport, std::make_shared<libob::ErrorUnwrapper>());
  {
    rpc::Server server(transport, libob::WrapError);
    (void)server.Register(Counted(protocol(state), calls_));
    {
      std::lock_guard lock(mu_);
      conns_.push_back(state);
    }
    // Returns when the server's run ends; the cleanup follows once the server object is gone.
    base::WaitAny({&server.Run()});
  }
  std::vector<std::thread> waiters;
  {
    std::lock_guard lock(state->mu);
    if (state->view) {
      // Registrations live in the backing server, beyond this connection, so they have to be
      // withdrawn here.
      for (const tlf::ID& id : state->registered) state->view->CancelRegistration(base::Context::Background(), id);
    }
    // The threads are moved out so that the joins below run without state->mu.
    waiters.swap(state->waiters);
  }
  for (std::thread& t : waiters) t.join();
  // Drops these even if another holder, such as callClient, keeps the conn alive a little longer,
  // because `c` cannot be used after serve() returns.
  state->back.reset();
  state->transport.reset();
}

rpc::Protocol TestMDServer::protocol(std::shared_ptr<conn> st) {
  rpc::Protocol p;
  p.Name = "oxbeam.1.metadata";
  Serve<oxbeam1::GetChallengeArg>(p, "getChallenge", [this, st](const base::Context&, const auto&)
                                                         -> base::Result<oxbeam1::ChallengeInfo> {
    TARN_RETURN_IF_ERROR(log_.record("getChallenge"));
    std::lock_guard lock(st->mu);
    st->challenge = NewChallenge(*clock_);
    return st->challenge;
  });
  Serve<oxbeam1::AuthenticateArg>(p, "authenticate", [this, st](const base::Context&, const auto& arg)
                                                         -> base::Result<int32_t> {
    TARN_RETURN_IF_ERROR(log_.record("authenticate"));
    int interval;
    {
      std::lock_guard lock(mu_);
      if (authError_) return authError_;
      interval = pingInterval_;
    }
    std::string challenge;
    {
      std::lock_guard lock(st->mu);
      // Copied so that the token is checked without holding st->mu.
      challenge = st->challenge.Challenge;
    }
    base::Result<SessionInfo> session = CheckToken(arg.Signature, "tarn_md", challenge, devices_);
    // A refused token changes nothing: the challenge, the session and the view stay as they were.
    if (!session.ok()) return base::Error(tarnmd::ServerErrorUnauthorized(session.error()));
    {
      std::lock_guard lock(st->mu);
      // The same key authenticating again keeps its view; a new one is made for the first session
      // or another key. configFor_ runs under st->mu, so it must not wait for another call on this
      // connection that needs the lock.
      if (!st->session || !(st->session->VerifyingKey == session->VerifyingKey)) {
        st->config = configFor_(*session);
        st->view = backing_->copy(st->config);
      }
      st->session = *session;
      st->challenge = {};  // a challenge serves one token
    }
    // st->mu is already released here, so this handler holds one lock at a time.
    std::lock_guard lock(mu_);
    ++authentications_;
    return interval;
  });
  // Neither ping nor ping2 needs a session.
  Serve<oxbeam1::PingArg>(p, "ping", [this](const base::Context&, const auto&) { return log_.record("ping"); });
  Serve<oxbeam1::Ping2Arg>(p, "ping2", [this](const base::Context&, const auto&)
                                           -> base::Result<oxbeam1::PingResponse> {
    TARN_RETURN_IF_ERROR(log_.record("ping2"));
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      // Copied and run outside mu_, so the hook may call the setters or callClient, which take
      // that lock.
      hook = onPing_;
    }
    oxbeam1::PingResponse resp;
    // Read before the hook runs, so a hook that moves the clock does not change this reply. The
    // reply itself waits until the hook returns.
    resp.Timestamp = clock_->Now().UnixMilli();
    if (hook) hook();
    return resp;
  });
  Serve<oxbeam1::GetMetadataArg>(p, "getMetadata", [this, st](const base::Context& ctx, const auto& arg)
                                                       -> base::Result<oxbeam1::MetadataResponse> {
    TARN_RETURN_IF_ERROR(log_.record("getMetadata"));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerLocal> view, st->authenticated());
    const MergeStatus mStatus = arg.Unmerged ? MergeStatus::Unmerged : MergeStatus::Merged;
    oxbeam1::MetadataResponse resp;
    std::vector<RootMetadataSignedPtr> mds;
    // A folder handle takes precedence: the folder id, branch and revisions in the argument are
    // then not read, and the id found for the handle is sent back.
    if (!arg.FolderHandle.empty()) {
      tlf::Handle handle;
      TARN_RETURN_IF_ERROR(codec_->Decode(arg.FolderHandle.span(), &handle));
      TARN_ASSIGN_OR_RETURN(MDServerHead head, view->GetForHandle(ctx, handle, mStatus));
      resp.FolderID = head.id.String();
      // A null head is no error: the reply names the folder and carries no blocks.
      if (head.md) mds.push_back(head.md);
    } else {
      TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
      TARN_ASSIGN_OR_RETURN(BranchID bid, parseBranchID(arg.BranchID));
      resp.FolderID = id.String();
      // Two zeros ask for the head. Other pairs ask for a range: 3 and 5 go to GetRange as they
      // are, and so would 0 and 5.
      if (arg.StartRevision == 0 && arg.StopRevision == 0) {
        TARN_ASSIGN_OR_RETURN(RootMetadataSignedPtr md, view->GetForTLF(ctx, id, bid, mStatus));
        if (md) mds.push_back(md);
      } else {
        TARN_ASSIGN_OR_RETURN(mds, view->GetRange(ctx, id, bid, mStatus, tarnmd::Revision{arg.StartRevision},
                                                  tarnmd::Revision{arg.StopRevision}));
      }
    }
    for (const RootMetadataSignedPtr& md : mds) {
      TARN_ASSIGN_OR_RETURN(oxbeam1::MDBlock block, mdBlockOf(*codec_, *md));
      resp.MdBlocks.push_back(std::move(block));
    }
    return resp;
  });
  Serve<oxbeam1::PutMetadataArg>(p, "putMetadata", [this, st](const base::Context& ctx, const auto& arg) {
    TARN_RETURN_IF_ERROR(log_.record("putMetadata"));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerLocal> view, st->authenticated());
    const auto ver = static_cast<MetadataVer>(arg.MdBlock.Version);
    TARN_ASSIGN_OR_RETURN(RootMetadataSigned rmds,
                          DecodeRootMetadataSigned(*codec_, tlf::ID(), ver, MetadataVer::SegregatedKeyBundles,
                                                   arg.MdBlock.Block.span(), base::Time()));
    std::shared_ptr<const ExtraMetadata> extra;
    // Metadata that names neither bundle, or has an older version, is put with a null `extra`.
    const bool keyed = !rmds.bare().GetTLFWriterKeyBundleID().IsNil() || !rmds.bare().GetTLFReaderKeyBundleID().IsNil();
    if (ver >= MetadataVer::SegregatedKeyBundles && keyed) {
      // A null bundle in the argument means the client did not send it, not that it is empty.
      const bool wkbNew = !arg.WriterKeyBundle.Bundle.is_null();
      const bool rkbNew = !arg.ReaderKeyBundle.Bundle.is_null();
      TLFWriterKeyBundleV3 wkb;
      TLFReaderKeyBundleV3 rkb;
      if (wkbNew) TARN_RETURN_IF_ERROR(codec_->Decode(arg.WriterKeyBundle.Bundle.span(), &wkb));
      if (rkbNew) TARN_RETURN_IF_ERROR(codec_->Decode(arg.ReaderKeyBundle.Bundle.span(), &rkb));
      if (!wkbNew || !rkbNew) {
        // What was not sent is what the server keeps already.
        TARN_ASSIGN_OR_RETURN(
            KeyBundles stored,
            view->GetKeyBundles(ctx, rmds.bare().TlfID(),
                                wkbNew ? TLFWriterKeyBundleID() : rmds.bare().GetTLFWriterKeyBundleID(),
                                rkbNew ? TLFReaderKeyBundleID() : rmds.bare().GetTLFReaderKeyBundleID()));
        if (!wkbNew && stored.wkb) wkb = *stored.wkb;
        if (!rkbNew && stored.rkb) rkb = *stored.rkb;
      }
      // The two flags tell Put which bundles came with this call. If only the writer bundle was
      // sent, they are true and false, and the reader bundle is the stored one.
      extra = std::make_shared<ExtraMetadataV3>(std::move(wkb), std::move(rkb), wkbNew, rkbNew);
    }
    return view->Put(ctx, rmds, extra);
  });
  Serve<oxbeam1::RegisterForUpdatesArg>(p, "registerForUpdates", [this, st](const base::Context& ctx,
                                                                            const auto& arg) {
    TARN_RETURN_IF_ERROR(log_.record("registerForUpdates"));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerLocal> view, st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
    // A registration replaces the connection's earlier one for the folder.
    view->CancelRegistration(ctx, id);
    // Happens after the cancel above; the other way round, the new registration would be withdrawn
    // too.
    TARN_ASSIGN_OR_RETURN(base::ErrorHandOff done,
                          view->RegisterForUpdate(ctx, id, tarnmd::Revision{arg.CurrRevision}));
    std::lock_guard lock(st->mu);
    st->registered.push_back(id);
    // The thread holds the conn weakly because the conn owns the thread; a strong pointer would
    // keep the conn alive for as long as the thread waits.
    std::weak_ptr<conn> weak = st;
    st->waiters.emplace_back([weak, done, id, view] {
      auto c = weak.lock();
      if (!c) return;
      std::shared_ptr<rpc::Transporter> transport = c->transport;
      std::shared_ptr<rpc::Client> back = c->back;
      // The thread goes on with its own transport, client and view, and no longer holds the conn
      // while it waits.
      c.reset();
      // Index 0 is the registration's signal. Watching the transport as well lets the thread end
      // when the connection does, so the join in serve() is not left waiting for an update.
      if (!transport || base::WaitAny({&done.Ready(), &transport->Done()}) != 0) return;
      // A registration that ended in an error sends no update.
      if (!done.Take(base::Context::Background()).ok()) return;
      // The revision is looked up now rather than taken from the signal, so it is the head at the
      // time of sending. If the lookup fails, a default revision is sent.
      base::Result<tarnmd::Revision> head = view->getCurrentMergedHeadRevision(base::Context::Background(), id);
      oxbeam1::MetadataUpdateArg update{.FolderID = id.String(), .Revision = tarnmd::Number(head.value_or({}))};
      oxbeam1::internal::ArgArray args(codec::ValueRef::Of(update));
      (void)back->Call(base::Context::Background(), "oxbeam.1.metadataUpdate.metadataUpdate",
                       codec::ValueRef::Of(args), codec::TargetRef{});  // a client that went away misses it
    });
    return base::Error();
  });
  Serve<oxbeam1::PruneBranchArg>(p, "pruneBranch", [this, st](const base::Context& ctx, const auto& arg) {
    TARN_RETURN_IF_ERROR(log_.record("pruneBranch"));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerLocal> view, st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
    TARN_ASSIGN_OR_RETURN(BranchID bid, parseBranchID(arg.BranchID));
    return view->PruneBranch(ctx, id, bid);
  });
  Serve<oxbeam1::TruncateLockArg>(p, "truncateLock", [this, st](const base::Context& ctx, const auto& arg)
                                                         -> base::Result<bool> {
    TARN_RETURN_IF_ERROR(log_.record("truncateLock"));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerLocal> view, st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
    return view->TruncateLock(ctx, id);
  });
  Serve<oxbeam1::TruncateUnlockArg>(p, "truncateUnlock", [this, st](const base::Context& ctx, const auto& arg)
                                                             -> base::Result<bool> {
    TARN_RETURN_IF_ERROR(log_.record("truncateUnlock"));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerLocal> view, st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
    return view->TruncateUnlock(ctx, id);
  });
  Serve<oxbeam1::GetLatestFolderHandleArg>(p, "getLatestFolderHandle",
                                           [this, st](const base::Context& ctx, const auto& arg)
                                               -> base::Result<base::Bytes> {
    TARN_RETURN_IF_ERROR(log_.record("getLatestFolderHandle"));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerLocal> view, st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
    TARN_ASSIGN_OR_RETURN(tlf::Handle handle, view->GetLatestHandleForTLF(ctx, id));
    // Sent as encoded bytes, the same form in which getMetadata takes a folder handle.
    return codec_->Encode(handle);
  });
  Serve<oxbeam1::GetKeyBundlesArg>(p, "getKeyBundles", [this, st](const base::Context& ctx, const auto& arg)
                                                           -> base::Result<oxbeam1::KeyBundleResponse> {
    TARN_RETURN_IF_ERROR(log_.record("getKeyBundles"));
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<mdServerLocal> view, st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(arg.FolderID));
    TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleID wkbID, parseBundleID<TLFWriterKeyBundleID>(arg.WriterBundleID));
    TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleID rkbID, parseBundleID<TLFReaderKeyBundleID>(arg.ReaderBundleID));
    TARN_ASSIGN_OR_RETURN(KeyBundles bundles, view->GetKeyBundles(ctx, id, wkbID, rkbID));
    oxbeam1::KeyBundleResponse resp;
    const auto v3 = static_cast<int32_t>(MetadataVer::SegregatedKeyBundles);
    // A bundle the backing server does not return stays empty in the reply, with its version
    // unset.
    if (bundles.wkb) {
      TARN_ASSIGN_OR_RETURN(resp.WriterBundle.Bundle, codec_->Encode(*bundles.wkb));
      resp.WriterBundle.Version = v3;
    }
    if (bundles.rkb) {
      TARN_ASSIGN_OR_RETURN(resp.ReaderBundle.Bundle, codec_->Encode(*bundles.rkb));
      resp.ReaderBundle.Version = v3;
    }
    std::function<void(oxbeam1::KeyBundleResponse&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = onKeyBundles_;
    }
    // Runs without mu_, like the ping hook, and before the reply is sent.
    if (hook) hook(resp);
    return resp;
  });
  Serve<oxbeam1::PutKeysArg>(p, "putKeys", [this, st](const base::Context&, const auto& arg) -> base::Error {
    TARN_RETURN_IF_ERROR(log_.record("putKeys"));
    TARN_RETURN_IF_ERROR(st->authenticated().error());
    std::shared_ptr<const mdServerLocalConfig> config;
    {
      std::lock_guard lock(st->mu);
      // The config is set together with the view under st->mu, so it is not null once
      // authenticated() has passed.
      config = st->config;
    }
    // Halves are collected first and stored together at the end, so a call with one bad half
    // stores none of them.
    std::map<std::string, base::Bytes> halves;
    for (const oxbeam1::KeyHalf& kh : arg.KeyHalves) {
      tarncrypto::TLFCryptKeyServerHalf half;
      TARN_RETURN_IF_ERROR(codec_->Decode(kh.Key.span(), &half));
      // The server works out the id itself from the user, the device key and the half. A client
      // has to ask with the same encoded id, byte for byte, to get the half back.
      TARN_ASSIGN_OR_RETURN(tarnhash::HMAC hmac, config->cryptoPure()->GetTLFCryptKeyServerHalfID(
                                                     kh.User, tarncrypto::CryptPublicKey(kh.DeviceKID), half));
      TARN_ASSIGN_OR_RETURN(base::Bytes id, codec_->Encode(TLFCryptKeyServerHalfID{hmac}));
      // The bytes are kept as they were sent, not encoded again. A repeated user, device and id
      // replaces the earlier entry.
      halves[keyOf(kh.User, kh.DeviceKID, id)] = kh.Key;
    }
    std::lock_guard lock(mu_);
    for (auto& [key, value] : halves) keys_[key] = value;
    return {};
  });
  Serve<oxbeam1::GetKeyArg>(p, "getKey", [this, st](const base::Context&, const auto& arg)
                                             -> base::Result<base::Bytes> {
    TARN_RETURN_IF_ERROR(log_.record("getKey"));
    TARN_RETURN_IF_ERROR(st->authenticated().error());
    oxbeam1::UID uid;
    {
      std::lock_guard lock(st->mu);
      // The session is set in the same locked section as the view, so it has a value here. The
      // user comes from it, not from the argument, so a client is given only halves stored for its
      // own user.
      uid = st->session->UID;
    }
    TARN_ASSIGN_OR_RETURN(oxbeam1::KID kid, oxbeam1::KIDFromStringChecked(arg.DeviceKID));
    std::lock_guard lock(mu_);
    auto it = keys_.find(keyOf(uid, kid, arg.KeyHalfID));
    // A half that is not stored gives the same error as a connection that has not authenticated.
    if (it == keys_.end()) return base::Error(tarnmd::ServerErrorUnauthorized());
    return it->second;
  });
  Serve<oxbeam1::DeleteKeyArg>(p, "deleteKey", [this, st](const base::Context&, const auto& arg) -> base::Error {
    TARN_RETURN_IF_ERROR(log_.record("deleteKey"));
    TARN_RETURN_IF_ERROR(st->authenticated().error());
    std::lock_guard lock(mu_);
    // Deleting a half that is not there succeeds.
    keys_.erase(keyOf(arg.Uid, arg.DeviceKID, arg.KeyHalfID));
    return {};
  });
  Serve<oxbeam1::GetFoldersForRekeyArg>(p, "getFoldersForRekey", [this, st](const base::Context&, const auto&) {
    TARN_RETURN_IF_ERROR(log_.record("getFoldersForRekey"));
    TARN_RETURN_IF_ERROR(st->authenticated().error());
    std::vector<tlf::ID> ids;
    {
      std::lock_guard lock(mu_);
      ids = rekeyFolders_;
    }
    // Answered from another task, as the server does: this call's reply
    // must not wait for the client's handling.
    std::lock_guard lock(st->mu);
    std::weak_ptr<conn> weak = st;
    // Kept in waiters so that serve() joins it. The thread has its own copy of the ids, so a later
    // setFoldersToRekey does not affect it.
    st->waiters.emplace_back([weak, ids] {
      auto c = weak.lock();
      std::shared_ptr<rpc::Client> back = c ? c->back : nullptr;
      c.reset();
      // The connection was already cleaned up, so there is no one to tell.
      if (!back) return;
      // One call per folder, in the order set by the test; a failed call does not stop the rest.
      for (const tlf::ID& id : ids) {
        oxbeam1::FolderNeedsRekeyArg req{.FolderID = id.String(), .Revision = 0};
        oxbeam1::internal::ArgArray args(codec::ValueRef::Of(req));
        (void)back->Call(base::Context::Background(), "oxbeam.1.metadataUpdate.folderNeedsRekey",
                         codec::ValueRef::Of(args), codec::TargetRef{});  // a client that went away misses it
      }
    });
    return base::Error();
  });
  return p;
}

}  // namespace libtarn::testing
