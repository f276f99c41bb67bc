/*
 * Answers block calls on loopback connections by turning wire arguments into the types of a
 * backing block server and passing them on. serve() gives a connection its own conn, shared by the
 * handlers that protocol() builds: one handler leaves a challenge there, the next checks a token
 * against it, and calls on blocks, references and quotas are refused until that has set a session.
 * Faults, counters and the record of downgrades belong to the whole server and are guarded by mu_.
 * Deletes and archives both go through downgrade(), which is where queued faults take effect.
 */
#include "libtarn/remote/testing/test_block_server.h"

#include <algorithm>

#include "libob/rpc_exim/rpc_errors.h"
#include "libtarn/remote/testing/served.h"
#include "rpc/client.h"
#include "rpc/testing/fakes.h"
#include "rpc/transport.h"
#include "tarnblock/bserver_errors.h"

namespace libtarn::testing {

// State of one connection, owned jointly by its handlers. It starts without a session, so a client
// that reconnects has to authenticate again.
struct TestBlockServer::conn {
  std::mutex mu;
  oxbeam1::ChallengeInfo challenge;    // guarded by mu
  std::optional<SessionInfo> session;  // guarded by mu

  // Takes mu itself, so a handler must not hold it when calling.
  base::Error authenticated() {
    std::lock_guard lock(mu);
    return session ? base::Error() : base::Error(tarnblock::BServerErrorUnauthorized());
  }
};

namespace {

// A block id names no reference, so the nonce and the writer keep their defaults here.
tarnblock::Context contextOf(const oxbeam1::BlockIdCombo& bid) {
  tarnblock::Context context;
  context.Creator = bid.ChargedTo;
  context.BlockType = bid.BlockType;
  return context;
}

tarnblock::Context contextOf(const oxbeam1::BlockReference& ref) {
  tarnblock::Context context = contextOf(ref.Bid);
  context.RefNonce = tarnblock::RefNonce(ref.Nonce);
  // The writer is set only when someone other than the creator is charged. With creator A and a
  // reference charged to B, Writer is B; with both A, it stays unset.
  if (!(ref.ChargedTo == context.Creator)) context.Writer = ref.ChargedTo;
  return context;
}

// Malformed text becomes an error here, before a handler has touched the backing server.
base::Result<tarncrypto::BlockCryptKeyServerHalf> halfOf(const std::string& text) {
  tarncrypto::BlockCryptKeyServerHalf half;
  TARN_RETURN_IF_ERROR(half.UnmarshalText(text));
  return half;
}

}  // namespace

// tls_ is the last member, so it is built after the state that serve() uses and destroyed before
// it. Keep it last: a connection may arrive as soon as it exists.
TestBlockServer::TestBlockServer(std::shared_ptr<blockServerLocal> backing, std::shared_ptr<tarncodec::Codec> codec)
    : backing_(std::move(backing)),
      codec_(std::move(codec)),
      tls_(TrustedTestCertificates(), [this](base::Conn& c) { serve(c); }) {}

// Runs before any member is destroyed. Connections may still be open then; their further calls get
// the shutdown error from Counted.
TestBlockServer::~TestBlockServer() { calls_->close(); }

std::string TestBlockServer::address() const { return LocalhostAddress(tls_); }

// Stays in force for later authentications until replaced; an empty error lets tokens be checked
// again. Sessions already set are not affected.
void TestBlockServer::setAuthError(base::Error err) {
  std::lock_guard lock(mu_);
  authError_ = std::move(err);
}

// Faults are used up in the order queued, one per downgrade call. Deletes and archives draw from
// the same queue.
void TestBlockServer::queueDowngradeFault(DowngradeFault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

std::vector<std::vector<oxbeam1::BlockReference>> TestBlockServer::downgradesSent() {
  std::lock_guard lock(mu_);
  return sent_;
}

int TestBlockServer::authentications() {
  std::lock_guard lock(mu_);
  return authentications_;
}

// Serves one connection and returns when the server's run ends. The no-op deleter is there because
// the transport only borrows `c`, which stays with the caller.
void TestBlockServer::serve(base::Conn& c) {
  auto transport = rpc::NewTransport(std::shared_ptr<base::Conn>(&c, [](base::Conn*) {}),
                                     rpc_testing::QuietLogFactory());
  rpc::Server server(transport, libob::WrapError);
  (void)server.Register(Counted(protocol(std::make_shared<conn>()), calls_));
  base::WaitAny({&server.Run()});
}

// Applies the references one at a time, in order, so that a fault can stop between two of them and
// the reply can count each.
base::Result<oxbeam1::DowngradeReferenceRes> TestBlockServer::downgrade(
    const base::Context& ctx, const std::string& folder, const std::vector<oxbeam1::BlockReference>& refs,
    bool archive) {
  TARN_ASSIGN_OR_RETURN(tlf::ID id, tlf::ParseID(folder));
  std::optional<DowngradeFault> fault;
  {
    // Recording the list and taking the fault under one lock keeps them paired when calls overlap:
    // the first list recorded gets the first fault queued. The list is recorded whole, even if the
    // fault then cuts it short.
    std::lock_guard lock(mu_);
    sent_.push_back(refs);
    if (!faults_.empty()) {
      fault = faults_.front();
      faults_.erase(faults_.begin());
    }
  }
  oxbeam1::DowngradeReferenceRes res;
  // With five references and a fault whose `complete` is 2, limit is 2 and refs[0] and refs[1] are
  // applied. With `complete` at 9, limit is 5 and nothing is cut.
  const size_t limit = fault ? std::min<size_t>(fault->complete, refs.size()) : refs.size();
  for (size_t i = 0; i < limit; ++i) {
    TARN_ASSIGN_OR_RETURN(tarnblock::ID bid, tarnblock::IDFromString(refs[i].Bid.BlockHash));
    const tarnblock::ContextMap one{{bid, {contextOf(refs[i])}}};
    int live = 0;
    if (archive) {
      TARN_RETURN_IF_ERROR(backing_->ArchiveBlockReferences(ctx, id, one));
      // Archiving gives back no count, so it is read from the backing server's table: the number
      // of references listed for the block. If the lookup fails, the count stays 0 and the call
      // goes on.
      auto all = backing_->getAllRefsForTest(ctx, id);
      if (all.ok() && all->contains(bid)) live = static_cast<int>(all->at(bid).size());
    } else {
      TARN_ASSIGN_OR_RETURN(auto counts, backing_->RemoveBlockReferences(ctx, id, one));
      // A block that the counts leave out is reported with 0.
      live = counts.contains(bid) ? counts.at(bid) : 0;
    }
    res.Completed.push_back(oxbeam1::BlockReferenceCount{.Ref = refs[i], .LiveCount = live});
  }
  // The reply carries both the partial result and the error. In the example of two out of five,
  // Completed holds refs[0] and refs[1] and Failed is refs[2]; Failed is left unset when nothing
  // was cut.
  if (fault && fault->err) {
    if (limit < refs.size()) res.Failed = refs[limit];
    return base::Result<oxbeam1::DowngradeReferenceRes>(std::move(res), fault->err);
  }
  return res;
}

rpc::Protocol TestBlockServer::protocol(std::shared_ptr<conn> st) {
  rpc::Protocol p;
  p.Name = "oxbeam.1.block";
  Serve<oxbeam1::GetSessionChallengeArg>(p, "getSessionChallenge", [this, st](const base::Context&, const auto&)
                                                                       -> base::Result<oxbeam1::ChallengeInfo> {
    // An error from the call log ends the method here, before any state changes. The handlers
    // below start the same way, so such an error also comes ahead of the session check.
    TARN_RETURN_IF_ERROR(log_.record("getSessionChallenge"));
    std::lock_guard lock(st->mu);
    // A second request replaces the first challenge, so only a token for the latest one passes.
    st->challenge = NewChallenge(base::SystemClock());
    return st->challenge;
  });
  Serve<oxbeam1::AuthenticateSessionArg>(p, "authenticateSession", [this, st](const base::Context&,
                                                                              const auto& arg) -> base::Error {
    TARN_RETURN_IF_ERROR(log_.record("authenticateSession"));
    {
      std::lock_guard lock(mu_);
      // Returns before the challenge is used, so after the error is cleared a token for the same
      // challenge can still pass.
      if (authError_) return authError_;
    }
    std::lock_guard lock(st->mu);
    base::Result<SessionInfo> session = CheckToken(arg.Signature, "tarn_block", st->challenge.Challenge, devices_);
    // Cleared whether or not the token passed: one challenge serves one attempt. CheckToken
    // refuses an empty challenge, so a repeat without a new getSessionChallenge fails.
    st->challenge = {};
    if (!session.ok()) return base::Error(tarnblock::BServerErrorUnauthorized(session.error().Message()));
    st->session = *session;
    // Here mu_ is taken while st->mu is held. Keep that order: code that took st->mu under mu_
    // could deadlock with this.
    std::lock_guard count(mu_);
    ++authentications_;
    return {};
  });
  Serve<oxbeam1::BlockPingArg>(p, "blockPing", [this](const base::Context&, const auto&)
                                                   -> base::Result<oxbeam1::BlockPingResponse> {
    TARN_RETURN_IF_ERROR(log_.record("blockPing"));
    return oxbeam1::BlockPingResponse{};
  });
  Serve<oxbeam1::PutBlockArg>(p, "putBlock", [this, st](const base::Context& ctx, const auto& arg) -> base::Error {
    TARN_RETURN_IF_ERROR(log_.record("putBlock"));
    TARN_RETURN_IF_ERROR(st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID folder, tlf::ParseID(arg.Folder));
    TARN_ASSIGN_OR_RETURN(tarnblock::ID id, tarnblock::IDFromString(arg.Bid.BlockHash));
    TARN_ASSIGN_OR_RETURN(auto half, halfOf(arg.BlockKey));
    // The first put names a block id and no reference, so its context has the default nonce.
    // putBlockAgain passes the context of a full reference, nonce included.
    return backing_->Put(ctx, folder, id, contextOf(arg.Bid), arg.Buf, half);
  });
  Serve<oxbeam1::PutBlockAgainArg>(p, "putBlockAgain", [this, st](const base::Context& ctx,
                                                                  const auto& arg) -> base::Error {
    TARN_RETURN_IF_ERROR(log_.record("putBlockAgain"));
    TARN_RETURN_IF_ERROR(st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID folder, tlf::ParseID(arg.Folder));
    TARN_ASSIGN_OR_RETURN(tarnblock::ID id, tarnblock::IDFromString(arg.Ref.Bid.BlockHash));
    TARN_ASSIGN_OR_RETURN(auto half, halfOf(arg.BlockKey));
    return backing_->PutAgain(ctx, folder, id, contextOf(arg.Ref), arg.Buf, half);
  });
  Serve<oxbeam1::GetBlockArg>(p, "getBlock", [this, st](const base::Context& ctx, const auto& arg)
                                                 -> base::Result<oxbeam1::GetBlockRes> {
    TARN_RETURN_IF_ERROR(log_.record("getBlock"));
    TARN_RETURN_IF_ERROR(st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID folder, tlf::ParseID(arg.Folder));
    TARN_ASSIGN_OR_RETURN(tarnblock::ID id, tarnblock::IDFromString(arg.Bid.BlockHash));
    TARN_ASSIGN_OR_RETURN(auto all, backing_->getAllRefsForTest(ctx, folder));
    auto refs = all.find(id);
    if (refs == all.end()) return base::Error(tarnblock::BServerErrorBlockNonExistent());
    for (const auto& [nonce, entry] : refs->second) {
      // The request gives only the creator and the block type, so the first reference that matches
      // both is used, whatever its nonce. The backing Get needs that reference's complete context.
      if (!(entry.Context.Creator == arg.Bid.ChargedTo) || entry.Context.BlockType != arg.Bid.BlockType) continue;
      TARN_ASSIGN_OR_RETURN(StoredBlock block, backing_->Get(ctx, folder, id, entry.Context));
      return oxbeam1::GetBlockRes{.BlockKey = block.serverHalf.String(), .Buf = block.buf};
    }
    // References exist, but none with this creator and type; the client sees the same error as for
    // an unknown block.
    return base::Error(tarnblock::BServerErrorBlockNonExistent());
  });
  Serve<oxbeam1::AddReferenceArg>(p, "addReference", [this, st](const base::Context& ctx,
                                                                const auto& arg) -> base::Error {
    TARN_RETURN_IF_ERROR(log_.record("addReference"));
    TARN_RETURN_IF_ERROR(st->authenticated());
    TARN_ASSIGN_OR_RETURN(tlf::ID folder, tlf::ParseID(arg.Folder));
    TARN_ASSIGN_OR_RETURN(tarnblock::ID id, tarnblock::IDFromString(arg.Ref.Bid.BlockHash));
    return backing_->AddBlockReference(ctx, folder, id, contextOf(arg.Ref));
  });
  Serve<oxbeam1::DelReferenceWithCountArg>(p, "delReferenceWithCount", [this, st](const base::Context& ctx,
                                                                                  const auto& arg)
                                                                           -> base::Result<oxbeam1::DowngradeReferenceRes> {
    TARN_RETURN_IF_ERROR(log_.record("delReferenceWithCount"));
    TARN_RETURN_IF_ERROR(st->authenticated());
    return downgrade(ctx, arg.Folder, arg.Refs, false);
  });
  Serve<oxbeam1::ArchiveReferenceWithCountArg>(p, "archiveReferenceWithCount",
                                               [this, st](const base::Context& ctx, const auto& arg)
                                                   -> base::Result<oxbeam1::DowngradeReferenceRes> {
    TARN_RETURN_IF_ERROR(log_.record("archiveReferenceWithCount"));
    TARN_RETURN_IF_ERROR(st->authenticated());
    return downgrade(ctx, arg.Folder, arg.Refs, true);
  });
  Serve<oxbeam1::GetUserQuotaInfoArg>(p, "getUserQuotaInfo", [this, st](const base::Context& ctx, const auto&)
                                                                 -> base::Result<base::Bytes> {
    TARN_RETURN_IF_ERROR(log_.record("getUserQuotaInfo"));
    TARN_RETURN_IF_ERROR(st->authenticated());
    TARN_ASSIGN_OR_RETURN(tarnblock::QuotaInfo info, backing_->GetUserQuotaInfo(ctx));
    // Quota replies travel as bytes encoded with codec_, so the client must decode them with a
    // matching codec.
    return codec_->Encode(info);
  });
  Serve<oxbeam1::GetTeamQuotaInfoArg>(p, "getTeamQuotaInfo", [this, st](const base::Context& ctx,
                                                                        const auto& arg) -> base::Result<base::Bytes> {
    TARN_RETURN_IF_ERROR(log_.record("getTeamQuotaInfo"));
    TARN_RETURN_IF_ERROR(st->authenticated());
    TARN_ASSIGN_OR_RETURN(tarnblock::QuotaInfo info, backing_->GetTeamQuotaInfo(ctx, arg.Tid));
    return codec_->Encode(info);
  });
  return p;
}

}  // namespace libtarn::testing
