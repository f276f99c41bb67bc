// The chain's accessors, its freshness against the merkle tree, fetching new
// links from the server and storing them.
#include "libob/sigchain/sig_chain.h"

#include "base/format.h"
#include "libob/api/api.h"
#include "libob/api/http_args.h"
#include "libob/errors/sig_errors.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

namespace {

// How long a tail announced by Bump can make CheckFreshness ask for a reload.
constexpr base::Duration kFutureTailLifetime = base::kMinute;

// Dereferences without a check, so callers must test the triple first.
std::string TripleText(const std::optional<MerkleTriple>& t) {
  return base::Format("{Seqno:%d LinkID:%s SigID:%s}", t->Seqno, t->LinkID.String(), t->SigID.String());
}

}  // namespace

std::shared_ptr<ChainLink> SigChain::GetFirstLink() const { return chainLinks.empty() ? nullptr : chainLinks.front(); }
std::shared_ptr<ChainLink> SigChain::GetLastLink() const { return chainLinks.empty() ? nullptr : chainLinks.back(); }

LinkID SigChain::GetLastLoadedID() const { return chainLinks.empty() ? LinkID() : chainLinks.back()->id; }

// Uses the announced tail whatever its age; only GetFutureChainTail applies the one-minute limit.
LinkID SigChain::GetLastKnownID() const {
  return localChainTail ? localChainTail->LinkID : GetLastLoadedID();
}

oxbeam1::Seqno SigChain::GetLastLoadedSeqno() const {
  auto log = G().GetLog();
  log->Debug("+ GetLastLoadedSeqno()");
  oxbeam1::Seqno ret = 0;
  if (!chainLinks.empty()) {
    log->Debug("| Fetched from main chain");
    ret = chainLinks.back()->GetSeqno();
  }
  log->Debug("- GetLastLoadedSeqno() -> %d", ret);
  return ret;
}

// With no announced tail this falls back to the newest loaded link, and so to 0 for an empty
// chain.
oxbeam1::Seqno SigChain::GetLastKnownSeqno() const {
  auto log = G().GetLog();
  log->Debug("+ GetLastKnownSeqno()");
  oxbeam1::Seqno ret = 0;
  if (localChainTail) {
    log->Debug("| Cached in last summary object...");
    ret = localChainTail->Seqno;
  } else {
    ret = GetLastLoadedSeqno();
  }
  log->Debug("- GetLastKnownSeqno() -> %d", ret);
  return ret;
}

std::optional<MerkleTriple> SigChain::GetCurrentTailTriple() const {
  if (chainLinks.empty()) return std::nullopt;
  return chainLinks.back()->ToMerkleTriple();
}

std::optional<MerkleTriple> SigChain::GetFutureChainTail() const {
  if (!localChainTail) return std::nullopt;
  // The limit is exclusive: at exactly one minute the tail no longer counts.
  if (G().Clock().Now().Sub(localChainUpdateTime) >= kFutureTailLifetime) return std::nullopt;
  return localChainTail;
}

void SigChain::Bump(MerkleTriple mt) {
  // The caller's seqno is overwritten. With seven links loaded and no tail, the first Bump gives 8
  // and a second gives 9, since the announced tail itself counts as known.
  mt.Seqno = GetLastKnownSeqno() + 1;
  G().GetLog()->Debug("| Bumping SigChain LastKnownSeqno to %d", mt.Seqno);
  localChainTail = mt;
  localChainUpdateTime = G().Clock().Now();
}

base::Error SigChain::Store(const base::Context& ctx) {
  // Stopping early relies on everything below a stored link being stored too. With links 1 to 8
  // stored out of 10, this writes 10 and 9, then stops at 8.
  for (auto it = chainLinks.rbegin(); it != chainLinks.rend(); ++it) {
    TARN_ASSIGN_OR_RETURN(bool wrote, (*it)->Store(ctx));
    if (!wrote) break;
  }
  return {};
}

// Compares seqnos first and link IDs only when the seqnos agree. False means that a load is
// needed; an error means that the server's tail contradicts the loaded chain.
base::Result<bool> SigChain::CheckFreshness(const std::optional<MerkleTriple>& srv) const {
  auto log = G().GetLog();
  std::optional<MerkleTriple> cli = GetCurrentTailTriple();
  std::optional<MerkleTriple> future = GetFutureChainTail();
  log->Debug("+ CheckFreshness");
  bool current = false;
  base::Error err;
  auto exit = [&] { log->Debug("- CheckFreshness (%s) -> (%v,%s)", uid, current, ErrToOk(err)); };

  // -1 stands for no chain, which puts an empty client below a server tail at 5 and so makes it
  // out of date.
  const int64_t a = cli ? cli->Seqno : -1;
  const int64_t b = srv ? srv->Seqno : -1;
  if (srv) log->Debug("| Server triple: %s", TripleText(srv));
  else log->Debug("| Server triple=nil");
  if (cli) log->Debug("| Client triple: %s", TripleText(cli));
  else log->Debug("| Client triple=nil");
  if (future) log->Debug("| Future triple: %s", TripleText(future));
  else log->Debug("| Future triple=nil");

  // Tested before the rollback case, which would otherwise catch it too, as a missing server
  // triple makes b -1.
  if (!srv && cli) {
    err = NewServerChainError("Server claimed not to have this user in its tree (we had v=%d)", cli->Seqno);
  } else if (!srv && !cli) {
    // Neither side has a chain.
  } else if (b < 0 || a > b) {
    err = NewServerChainError("Server version-rollback suspected: Local %d > %d", a, b);
  } else if (a == b) {
    log->Debug("| Local chain version is up-to-date @ version %d", b);
    current = true;
    if (!cli) {
      err = NewServerChainError("Failed to read last link for user");
    } else if (!cli->LinkID.Eq(srv->LinkID)) {
      err = NewServerChainError("The server returned the wrong sigchain tail");
    }
  } else {
    log->Debug("| Local chain version is out-of-date: %d < %d", a, b);
  }
  // The server may lag behind a link just added here: if both sides are at 7 but 8 was announced
  // under a minute ago, the chain still needs a reload.
  if (!err && current && future && (!cli || cli->Seqno < future->Seqno)) {
    log->Debug("| Still need to reload, since locally, we know seqno=%d is last", future->Seqno);
    current = false;
  }
  exit();
  // The error goes first because current is already true when the seqnos agree but the link IDs
  // differ.
  if (err) return err;
  return current;
}

// New links are gathered in a separate list and joined to the chain at the very end, so a failed
// request, import or tail check leaves chainLinks as it was.
base::Result<std::optional<MerkleTriple>> SigChain::LoadFromServer(const base::Context& ctx,
                                                                   const std::optional<MerkleTriple>& t,
                                                                   const oxbeam1::UID& self_uid) {
  auto log = G().GetLog();
  // The last loaded seqno, not the last known one: an announced link has not been fetched yet and
  // must be part of the answer.
  const oxbeam1::Seqno low = GetLastLoadedSeqno();
  loadedFromLinkOne = (low == 0 || low == -1);
  const bool is_self = self_uid.Equal(uid);
  log->Debug("+ Load SigChain from server (uid=%s, low=%d)", uid, low);
  // Failing returns assign to this variable first, so that the exit trace, which captures it by
  // reference, can log the reason.
  base::Error err;
  TraceExit exit([&] { log->CDebugf(ctx, "- Loaded SigChain -> %s", ErrToOk(err)); });

  std::shared_ptr<API> api = G().GetAPI();
  if (api == nullptr) return err = base::NewError("no API client");
  APIArg arg;
  arg.Endpoint = "sig/get";
  arg.SessionType = APISessionType::NONE;
  arg.NetContext = ctx;
  arg.Args = HTTPArgs{{"uid", S(uid.String())}, {"low", I(low)}, {"v2_compressed", B(true)}, {"self", B(is_self)}};
  base::Result<APIRes> res = api->Get(arg);
  if (!res.ok()) return err = res.error();
  jsonw::Wrapper sigs = res->Body.AtKey("sigs");
  base::Result<int> n = sigs.ToArray().ok() ? sigs.Len() : base::Result<int>(sigs.ToArray().error());
  if (!n.ok()) return err = n.error();
  log->Debug("| Got back %d new entries", *n);

  ChainLinks kept;
  bool found_tail = false;
  for (int i = 0; i < *n; i++) {
    base::Result<std::shared_ptr<ChainLink>> link = ImportLinkFromServer(G(), this, sigs.AtIndex(i), self_uid);
    if (!link.ok()) return err = link.error();
    // Links already held are dropped to avoid appending them twice: with low at 5, an answer
    // holding 4 to 7 keeps 6 and 7.
    if ((*link)->GetSeqno() <= low) continue;
    if ((*link)->GetUID().Equal(self_uid)) {
      log->Debug("| Setting isOwnNewLinkFromServer=true for seqno %d", (*link)->GetSeqno());
      (*link)->isOwnNewLinkFromServer = true;
    }
    kept.push_back(*link);
    // The search ends at the first match, but later links are still kept, so the chain may run
    // past the tail that the leaf names.
    if (!found_tail && t) {
      base::Result<bool> found = (*link)->checkAgainstMerkleTree(t);
      if (!found.ok()) return err = found.error();
      found_tail = *found;
    }
  }
  // Only kept links were compared, so a tail at or below low is not found here either.
  if (t && !found_tail) {
    return err = base::NewError(base::Format("Failed to reach (%s, %d) in server response", t->LinkID, t->Seqno));
  }
  std::optional<MerkleTriple> tail;
  if (!kept.empty()) {
    tail = kept.back()->ToMerkleTriple();
    // The announced tail goes only once the server has passed it: announced 8 and loaded 9 clears
    // it, loaded 8 keeps it.
    if (tail && localChainTail && localChainTail->Seqno < tail->Seqno) {
      log->Debug("| Clear cached last (%d < %d)", localChainTail->Seqno, tail->Seqno);
      localChainTail.reset();
      localCki.reset();
    }
  }
  chainLinks.insert(chainLinks.end(), kept.begin(), kept.end());
  return tail;
}

}  // namespace libob
