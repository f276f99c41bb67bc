/*
 * Fetches signed Merkle roots and leaf paths from the API server and returns a leaf only after
 * checking it against its root. A lookup loads the stored roots, takes a snapshot of the last one,
 * sends the request and parses the reply. It then checks the skip sequence between the two roots,
 * the signature on the new root and finally the path down to the leaf. The last root, the first
 * root with skips and the table of verified roots are shared between calls and guarded by mu_.
 * Historical lookups pass through the same checks but leave the last root alone.
 */
#include "libob/merkle/merkle_client.h"

#include <mutex>

#include "base/format.h"
#include "crypto/hashes/hashes.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/identify_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"
#include "libob/username/normalized_username.h"
#include "libob/users/uid.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {
namespace {

base::Error Kind(merkleClientErrorType t, std::string m) { return MerkleClientError(std::move(m), t); }

}  // namespace

// Checks that a list of roots, newest first, is linked by hashes and spans exactly newer to older.
// For 100, 96, 80 the skip table of 100 must hold the hash of 96, and the table of 96 the hash of
// 80; newer must then be 100 and older 80. Signatures are not checked here.
base::Error VerifySkipSequence(const base::Context& ctx, GlobalContext& g, const SkipSequence& s,
                               oxbeam1::Seqno newer, oxbeam1::Seqno older) {
  logger::Logger& log = *g.GetLog();
  base::Error err;
  // The trace is given the address of err, which is why failures are assigned to err as they are
  // returned. The variable must be declared before the trace so that it outlives it. The same
  // pattern recurs in the methods below.
  TraceExit trace = CTrace(ctx, log, "SkipSequence#verify", &err);
  // Writing i + 1 < size keeps the loop from running on an empty list, where size - 1 would wrap.
  // A single root has no link to check and goes straight to the end checks.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    oxbeam1::Seqno a = s[i].unpacked.Seqno, b = s[i + 1].unpacked.Seqno;
    log.CDebugf(ctx, "| Checking skip %d->%d", a, b);
    // Seqnos must fall strictly, so a repeated root is refused as well as a rising one.
    if (a <= b) return err = Kind(merkleErrorSkipSequenceOrder, base::Format("Sequence error: %d <= %d", a, b));
    const std::optional<SkipTable>& skips = s[i].unpacked.Skips;
    // Without a skip table the iterator is only a value-initialized placeholder. The next
    // condition tests !skips first, so the placeholder is never compared or dereferenced.
    auto entry = skips ? skips->find(b) : decltype(skips->end()){};
    if (!skips || entry == skips->end() || entry->second.IsNil()) {
      return err = Kind(merkleErrorSkipMissing, base::Format("Skip missing at %d->%d", a, b));
    }
    // The hash is taken over the packed bytes of the next root, not over its unpacked fields, so
    // it covers everything in the payload.
    NodeHashShort computed = NodeHashShort::Of(s[i + 1].packed);
    if (!hashEq(entry->second, computed)) {
      log.CDebugf(ctx, "| Failure in hashes: %s != %s", entry->second.String(), computed.String());
      return err = Kind(merkleErrorSkipHashMismatch, base::Format("Skip pointer mismatch at %d->%d", a, b));
    }
  }
  // This must come before the end checks, because front() and back() are undefined on an empty
  // list.
  if (s.empty()) return err = Kind(merkleErrorNoSkipSequence, "empty skip sequence");
  // The links alone show only that the listed roots belong together. The two end checks tie them
  // to the roots the caller is asking about; without them a sound chain between other roots would
  // pass.
  if (s.front().unpacked.Seqno != newer) {
    return err = Kind(merkleErrorLeftBookend,
                      base::Format("expected the left bookend of the SkipSequence to be this root, but %d != %d",
                                   newer, s.front().unpacked.Seqno));
  }
  if (s.back().unpacked.Seqno != older) {
    return err = Kind(merkleErrorRightBookend,
                      base::Format("expected the right bookend of the SkipSequence to be last root, but %d != %d",
                                   older, s.back().unpacked.Seqno));
  }
  return err;
}

bool MerkleClientStandard::ProdMode() const { return G().GetEnv().GetRunModeAsString() == "prod"; }

// Hands out a shallow copy made under the lock, so a caller keeps one steady root through a whole
// request while another thread may replace lastRoot_. Null means that no root is known yet.
std::shared_ptr<MerkleRoot> MerkleClientStandard::LastRoot() const {
  std::shared_lock lock(mu_);
  return lastRoot_ ? lastRoot_->ShallowCopy() : nullptr;
}

// Gives the seqno from which verifySkipSequence insists on skips. Production uses a fixed
// constant; other run modes use the first root with skips that this client has recorded, or
// nothing if there is none.
std::optional<oxbeam1::Seqno> MerkleClientStandard::FirstSeqnoWithSkips() const {
  if (ProdMode()) return FirstProdMerkleSeqnoWithSkips;
  std::shared_lock lock(mu_);
  if (!firstSkip_) return std::nullopt;
  return firstSkip_->Seqno();
}

// Has three outcomes: a root, a null pointer when there is no record under the alias, and an error
// when the database is absent or the lookup or parsing fails. Callers must test for both error and
// null.
base::Result<std::shared_ptr<MerkleRoot>> MerkleClientStandard::dbLookup(const base::Context& ctx,
                                                                         const std::string& key) {
  logger::Logger& log = *G().GetLog();
  base::Error err;
  const DbKey alias{ObjTypeLookupMerkleRoot, key};
  TraceExit trace = CTrace(ctx, log, base::Format("MerkleClient#dbLookup(%+v)", alias.ToString("lo")), &err);
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return err = base::NewError("no local database");
  base::Result<std::optional<jsonw::Wrapper>> record = db->Lookup(alias);
  if (!record.ok()) return err = record.error();
  if (!*record) {
    log.CDebugf(ctx, "| MerkleClient#dbLookup(%+v) found not results", alias.ToString("lo"));
    return std::shared_ptr<MerkleRoot>();
  }
  base::Result<std::shared_ptr<MerkleRoot>> root = NewMerkleRootFromJSON(**record, G());
  if (!root.ok()) err = root.error();
  return root;
}

// Runs at the start of every lookup, not just once, and reads the stored roots again each time. A
// missing record is not an error and leaves the value in memory as it is.
base::Error MerkleClientStandard::init(const base::Context& ctx) {
  logger::Logger& log = *G().GetLog();
  {
    // The inner block ends the first trace before the second one starts, and gives each its own
    // err.
    base::Error err;
    TraceExit trace = CTrace(ctx, log, "MerkleClient#loadRoot()", &err);
    base::Result<std::shared_ptr<MerkleRoot>> root = dbLookup(ctx, "HEAD");
    if (!root.ok()) return err = root.error();
    if (*root) {
      // The lock covers only the assignment; the database read before it runs without the lock.
      std::unique_lock lock(mu_);
      lastRoot_ = *root;
    }
  }
  // FirstSeqnoWithSkips answers from a constant in production, so the stored first root with skips
  // isn't needed there.
  if (ProdMode()) return {};
  base::Error err;
  TraceExit trace = CTrace(ctx, log, "MerkleClient#loadFirstSkip()", &err);
  base::Result<std::shared_ptr<MerkleRoot>> root = dbLookup(ctx, "FIRST-SKIP");
  if (!root.ok()) return err = root.error();
  if (*root) {
    std::unique_lock lock(mu_);
    firstSkip_ = *root;
  }
  return {};
}

// Zero freshness accepts any root in memory, a positive value accepts one younger than that, and a
// negative value always asks the server. With 60 seconds, a root fetched 45 seconds ago is
// returned, while one fetched exactly 60 seconds ago leads to a request. Only the root in memory
// is considered; the database is not read here.
base::Result<std::shared_ptr<MerkleRoot>> MerkleClientStandard::FetchRootFromServer(const base::Context& ctx,
                                                                                   base::Duration freshness) {
  logger::Logger& log = *G().GetLog();
  base::Error err;
  TraceExit trace = CTrace(ctx, log, "MerkleClient#FetchRootFromServer", &err);
  std::shared_ptr<MerkleRoot> last = LastRoot();
  if (freshness == base::Duration() && last) {
    log.CDebugf(ctx, "freshness=0, returning non-nil previously fetched root");
    return last;
  }
  base::Time now = G().Clock().Now();
  if (last && freshness > base::Duration() && now - last->Fetched() < freshness) {
    log.CDebugf(ctx, "freshness=%d, and was current enough, so returning non-nil previously fetched root",
                freshness.Nanoseconds());
    return last;
  }
  base::Result<std::shared_ptr<MerkleRoot>> root = fetchRootFromServer(ctx, last);
  err = root.error();
  return root;
}

base::Result<std::shared_ptr<MerkleRoot>> MerkleClientStandard::FetchRootFromServerBySeqno(
    const base::Context& ctx, oxbeam1::Seqno lower_bound) {
  logger::Logger& log = *G().GetLog();
  base::Error err;
  TraceExit trace = CTrace(ctx, log, "MerkleClient#FetchRootFromServerBySeqno", &err);
  std::shared_ptr<MerkleRoot> last = LastRoot();
  // With root 120 in memory, a bound of 100 or 120 is met without a request, while 121 goes to the
  // server.
  if (last && last->Seqno() >= lower_bound) {
    log.CDebugf(ctx, "seqno=%d, and was current enough, so returning non-nil previously fetched root", last->Seqno());
    return last;
  }
  base::Result<std::shared_ptr<MerkleRoot>> root = fetchRootFromServer(ctx, last);
  err = root.error();
  return root;
}

base::Result<std::shared_ptr<MerkleRoot>> MerkleClientStandard::fetchRootFromServer(
    const base::Context& ctx, const std::shared_ptr<MerkleRoot>& last) {
  base::Error err;
  TraceExit trace = CTrace(ctx, *G().GetLog(), "MerkleClient#fetchRootFromServer", &err);
  std::shared_ptr<API> api = G().GetAPI();
  if (api == nullptr) return err = base::NewError("the API engine is not configured");
  HTTPArgs args;
  // The seqno tells the server which root this client already has. The reply's skips are later
  // checked as a chain that ends at this same root.
  if (last) args.Add("last", I(last->Seqno()));
  APIArg arg;
  arg.Endpoint = "merkle/root";
  arg.Args = args;
  arg.SessionType = APISessionType::NONE;
  arg.AppStatusCodes = {0};
  arg.NetContext = ctx;
  base::Result<APIRes> reply = api->Get(arg);
  if (!reply.ok()) return err = reply.error();
  base::Result<std::shared_ptr<MerkleRoot>> root = NewMerkleRootFromJSON(reply->Body, G());
  if (!root.ok()) return err = root.error();
  (*root)->SetFetched(G().Clock().Now());
  // The snapshot in last is passed to every step, so the request, the chain and the rollback check
  // all refer to the same root even if another thread moves lastRoot_ meanwhile.
  base::Result<std::optional<SkipSequence>> seq = readSkipSequenceFromAPIRes(ctx, *reply, *root, last);
  if (!seq.ok()) return err = seq.error();
  // A root that fails the checks is not returned. The extra parentheses mark the assignment inside
  // the condition as intended.
  if ((err = verifySkipSequenceAndRootThenStore(ctx, *seq, *root, last, *reply))) return err;
  return *root;
}

// Builds the whole chain from the reply, or gives no sequence when there is no earlier root, the
// new root has no skips or the reply carries none. Having none is not a verdict:
// verifySkipSequence decides whether that is acceptable. A list that is present but malformed is
// an error.
base::Result<std::optional<SkipSequence>> MerkleClientStandard::readSkipSequenceFromAPIRes(
    const base::Context& ctx, const APIRes& reply, const std::shared_ptr<MerkleRoot>& this_root,
    const std::shared_ptr<MerkleRoot>& last) {
  logger::Logger& log = *G().GetLog();
  base::Error err;
  TraceExit trace = CTrace(ctx, log, "MerkleClient#readSkipSequenceFromAPIRes", &err);
  if (!last) {
    log.CDebugf(ctx, "| lastRoot==nil");
    return std::optional<SkipSequence>();
  }
  if (!this_root->HasSkips()) {
    log.CDebugf(ctx, "| thisRoot has no skips");
    return std::optional<SkipSequence>();
  }
  jsonw::Wrapper skips = reply.Body.AtKey("skips");
  if (skips.GetDataOrNil().IsNull()) {
    log.CDebugf(ctx, "| skip list from API server is nil");
    return std::optional<SkipSequence>();
  }
  // This result also carries failures from the loop: an element that isn't a string replaces the
  // length with its error, and the one check after the loop handles both cases.
  base::Result<int> n = skips.Len();
  std::vector<std::string> texts;
  for (int i = 0; n.ok() && i < *n; ++i) {
    base::Result<std::string> text = skips.AtIndex(i).GetString();
    if (!text.ok()) {
      n = text.error();
      break;
    }
    texts.push_back(*text);
  }
  if (!n.ok()) {
    log.CDebugf(ctx, "| failed to unmarshal skip list as a list of strings");
    return err = n.error();
  }
  // The server sends only the roots in between; the two ends are payloads the client already
  // holds. The newer end has to come first, so they are swapped for an older root: with this root
  // at 80, the last at 100 and 96 from the server, the result is 100, 96, 80.
  const MerkleRootPayload* first = &this_root->payload();
  const MerkleRootPayload* final = &last->payload();
  if (this_root->Seqno() < last->Seqno()) std::swap(first, final);
  SkipSequence seq = {*first};
  for (const std::string& text : texts) {
    base::Result<MerkleRootPayload> payload = NewMerkleRootPayloadFromJSONString(text);
    if (!payload.ok()) return err = payload.error();
    seq.push_back(std::move(*payload));
  }
  seq.push_back(*final);
  return std::optional(std::move(seq));
}

// Decides whether the new root is properly linked to the last one. A missing sequence is accepted
// only for the reasons tested one by one below; a sequence that is present has to pass
// VerifySkipSequence unless both roots have the same seqno.
base::Error MerkleClientStandard::verifySkipSequence(const base::Context& ctx, const std::optional<SkipSequence>& seq,
                                                     const std::shared_ptr<MerkleRoot>& this_root,
                                                     const std::shared_ptr<MerkleRoot>& last, bool historical) {
  logger::Logger& log = *G().GetLog();
  base::Error err;
  TraceExit trace = CTrace(ctx, log, "MerkleClient#verifySkipSequence", &err);
  if (!seq) {
    log.CDebugf(ctx, "| nil SkipSequence");
    std::optional<oxbeam1::Seqno> first = FirstSeqnoWithSkips();
    if (!last) {
      log.CDebugf(ctx, "| lastRoot==nil, so OK");
      return {};
    }
    if (!first) {
      log.CDebugf(ctx, "| no known root with skips, so OK");
      return {};
    }
    // If the first known root with skips is 500, a last root of 450 needs no sequence, but a last
    // root of 500 does.
    if (last->Seqno() < *first) {
      log.CDebugf(ctx, "| lastRoot (%d) is from before first known root with skips (%d), so OK", last->Seqno(),
                  *first);
      return {};
    }
    if (this_root && this_root->Seqno() == last->Seqno()) {
      log.CDebugf(ctx, "| thisRoot is the same as lastRoot (%d), so OK", last->Seqno());
      return {};
    }
    return err = Kind(merkleErrorNoSkipSequence,
                      base::Format("Expected a skip sequence with last=%d", last->Seqno()));
  }
  // A sequence exists only when there is a last root, so both pointers can be used here. Equal
  // seqnos must return early: the chain would hold the same number at both ends, and
  // VerifySkipSequence demands falling numbers.
  if (this_root->Seqno() == last->Seqno()) {
    log.CDebugf(ctx, "| No change since last check (seqno %d)", this_root->Seqno());
    return {};
  }
  oxbeam1::Seqno newer = this_root->Seqno(), older = last->Seqno();
  // Only a historical lookup may go backwards. If an ordinary one gets root 80 when the last is
  // 100, the chain starts at 100 but newer stays 80, so the first end check fails.
  if (historical && newer < older) std::swap(newer, older);
  return err = VerifySkipSequence(ctx, G(), *seq, newer, older);
}

base::Error MerkleClientStandard::verifySkipSequenceAndRootHelper(const base::Context& ctx,
                                                                  const std::optional<SkipSequence>& seq,
                                                                  const std::shared_ptr<MerkleRoot>& root,
                                                                  const std::shared_ptr<MerkleRoot>& last,
                                                                  const APIRes& reply, bool historical) {
  // The link to the last root is checked before the signature and before anything is stored, so a
  // broken chain leaves lastRoot_, firstSkip_ and verified_ unchanged.
  base::Error err = verifySkipSequence(ctx, seq, root, last, historical);
  if (!err) {
    std::optional<oxbeam1::Seqno> cached;
    // Without an earlier root the value stays empty, and the rollback check is skipped.
    if (last) cached = last->Seqno();
    err = verifyAndStoreRootHelper(ctx, root, cached, historical);
  }
  if (err) G().GetLog()->CDebugf(ctx, "| Full APIRes was: %s", reply.Body.MarshalToDebug());
  return err;
}

base::Error MerkleClientStandard::verifySkipSequenceAndRootThenStore(const base::Context& ctx,
                                                                     const std::optional<SkipSequence>& seq,
                                                                     const std::shared_ptr<MerkleRoot>& root,
                                                                     const std::shared_ptr<MerkleRoot>& last,
                                                                     const APIRes& reply) {
  return verifySkipSequenceAndRootHelper(ctx, seq, root, last, reply, false);
}

// For a root that may be older than the last one: going backwards is allowed, the signature is
// checked each time, and the root does not become the last root.
base::Error MerkleClientStandard::verifySkipSequenceAndRootHistorical(const base::Context& ctx,
                                                                      const std::optional<SkipSequence>& seq,
                                                                      const std::shared_ptr<MerkleRoot>& root,
                                                                      const std::shared_ptr<MerkleRoot>& last,
                                                                      const APIRes& reply) {
  return verifySkipSequenceAndRootHelper(ctx, seq, root, last, reply, true);
}

// Checks the server's signature on a root and, unless the lookup is historical, makes it the last
// root. The callers have checked the skip sequence before this point.
base::Error MerkleClientStandard::verifyAndStoreRootHelper(const base::Context& ctx,
                                                           const std::shared_ptr<MerkleRoot>& root,
                                                           std::optional<oxbeam1::Seqno> cached, bool historical) {
  logger::Logger& log = *G().GetLog();
  base::Error err;
  TraceExit trace = CTrace(
      ctx, log,
      base::Format("merkleClient#verifyAndStoreRootHelper(root=%d, cached=%v, historical=%v)", root->Seqno(),
                   cached ? base::Format("%d", *cached) : std::string("<nil>"), historical),
      &err);
  // With 100 cached, root 90 is refused and root 100 is accepted again. This also catches a
  // rollback in cases where no skip sequence was required.
  if (!historical && cached && *cached > root->Seqno()) {
    return err = base::Errorf("Server rolled back Merkle tree: %d > %d", *cached, root->Seqno());
  }
  // Held exclusively to the end of the method, so the table, the first root with skips and the
  // last root change together. LastRoot() and FirstSeqnoWithSkips() must not be called from here
  // on, since they can lock mu_ again on the same thread.
  std::unique_lock lock(mu_);
  const std::string hash = root->ShortHash().String();
  if (!historical) {
    // The signature is skipped only if the same seqno was verified before with the same hash. A
    // different hash under a known seqno goes through the full check.
    if (auto it = verified_.find(root->Seqno()); it != verified_.end() && it->second == hash) {
      storeRootLocked(root, false);
      return {};
    }
  }
  std::optional<std::pair<oxbeam1::KID, std::string>> chosen;
  if (base::Result<std::vector<std::string>> kids = root->sigs().Keys(); kids.ok()) {
    for (const std::string& kid : *kids) {
      // Takes the first signature made with a key the keyring recognizes. Unknown keys and entries
      // without a readable signature are passed over, so their presence alone does not make the
      // root fail.
      if (!keyring_->IsValidKID(oxbeam1::KID(kid))) continue;
      base::Result<std::string> sig = root->sigs().AtKey(kid).AtKey("sig").GetString();
      if (!sig.ok()) continue;
      chosen.emplace(oxbeam1::KID(kid), *sig);
      break;
    }
  }
  if (!chosen) return err = Kind(merkleErrorNoKnownKey, "no known verifying key");
  log.CDebugf(ctx, "+ Merkle: using KID=%s for verifying server sig", chosen->first);
  base::Result<std::shared_ptr<GenericKey>> key = keyring_->Load(ctx, chosen->first);
  if (!key.ok()) return err = key.error();
  if (*key == nullptr) return err = Kind(merkleErrorNoKnownKey, "no known verifying key");
  // A key is trusted only for the ID it was asked by.
  if ((*key)->GetKID() != chosen->first) {
    return err = Kind(merkleErrorNoKnownKey,
                      base::Format("the key loaded for %s has KID %s", chosen->first, (*key)->GetKID()));
  }
  // The signature is checked over the packed payload as a whole, so fields read from that payload
  // are covered by it.
  base::Result<oxbeam1::SigID> verified = (*key)->VerifyString(ctx, chosen->second, base::AsBytes(root->payload().packed));
  if (!verified.ok()) return err = verified.error();
  log.CDebugf(ctx, "- Merkle: server sig verified");
  // Must stay after the signature check: an entry here lets the same root skip that check next
  // time.
  verified_[root->Seqno()] = hash;
  bool is_first_skip = false;
  // Keeps the first verified root with skips, and later ones do not replace it. From then on
  // verifySkipSequence can demand sequences in run modes other than production.
  if (!firstSkip_ && root->HasSkips() && !ProdMode()) {
    firstSkip_ = root;
    is_first_skip = true;
  }
  if (!historical) storeRootLocked(root, is_first_skip);
  return {};
}

// The caller must hold mu_ exclusively. The root becomes the last root in memory only after it has
// been written, so memory does not move ahead of the database. A failed write is logged but not
// reported, and the caller goes on with the root it verified.
void MerkleClientStandard::storeRootLocked(const std::shared_ptr<MerkleRoot>& root, bool is_first_skip) {
  logger::Logger& log = *G().GetLog();
  log.Debug("storing merkling root: %d", root->Seqno());
  if (base::Error err = root->Store(is_first_skip)) {
    log.Errorf("Cannot commit Merkle root to local DB: %s", err.Message());
    return;
  }
  lastRoot_ = root;
}

base::Result<std::optional<jsonw::Wrapper>> MerkleClientStandard::LastRootToSigJSON() {
  // Must run before the lock is taken, because init() locks mu_ exclusively itself. With no stored
  // root the result is empty rather than an error.
  TARN_RETURN_IF_ERROR(init(base::Context::Background()));
  std::shared_lock lock(mu_);
  if (!lastRoot_) return std::optional<jsonw::Wrapper>();
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper json, lastRoot_->ToSigJSON());
  return std::optional(json);
}

namespace {

std::string ArgsText(const HTTPArgs& args) { return "map[" + args.EncodeToString() + "]"; }

}  // namespace

// Takes args by value because it adds its own parameters, which keeps the caller's set unchanged.
base::Result<APIRes> MerkleClientStandard::lookupPathAndSkipSequenceHelper(const base::Context& ctx, HTTPArgs args,
                                                                           const MerkleSigHints* sigHints,
                                                                           const std::shared_ptr<MerkleRoot>& last) {
  base::Error err;
  TraceExit trace = CTrace(ctx, *G().GetLog(), "MerkleClient#lookupPathAndSkipSequence", &err);
  args.Add("poll", I(10));
  if (sigHints) args.Add("sig_hints_low", I(sigHints->Version()));
  if (last) args.Add("last", I(last->Seqno()));
  std::shared_ptr<API> api = G().GetAPI();
  if (api == nullptr) return err = base::NewError("the API engine is not configured");
  APIArg arg;
  arg.Endpoint = "merkle/path";
  arg.Args = args;
  arg.SessionType = APISessionType::NONE;
  // Codes 205 and 216 are listed along with 0 so that they can be turned into the not-found and
  // deleted errors below.
  arg.AppStatusCodes = {0, 205, 216};
  arg.NetContext = ctx;
  base::Result<APIRes> reply = api->Get(arg);
  if (!reply.ok()) return err = reply.error();
  if (reply->AppStatus.Code == 205) return err = NotFoundError("");
  if (reply->AppStatus.Code == 216) return err = DeletedError("");
  return reply;
}

// Fills in the root and the path of the reply. Both are only parsed here; the signature and the
// path are checked by later steps.
base::Error MerkleClientStandard::readPathFromAPIRes(const base::Context& ctx, PathReply& out) {
  base::Error err;
  TraceExit trace = CTrace(ctx, *G().GetLog(), "MerkleClient#readPathFromAPIRes", &err);
  base::Result<std::shared_ptr<MerkleRoot>> root = NewMerkleRootFromJSON(out.reply.Body.AtKey("root"), G());
  if (!root.ok()) return err = root.error();
  (*root)->SetFetched(G().Clock().Now());
  out.root = *root;
  base::Result<PathSteps> path = importPathFromJSON(out.reply.Body.AtKey("path"));
  if (!path.ok()) return err = path.error();
  out.path = std::move(*path);
  return err;
}

base::Error MerkleClientStandard::readUserFields(PathReply& out) {
  const jsonw::Wrapper& body = out.reply.Body;
  TARN_ASSIGN_OR_RETURN(out.user.uid, GetUID(body.AtKey("uid")));
  TARN_ASSIGN_OR_RETURN(out.user.idVersion, body.AtKey("id_version").GetInt64());
  TARN_ASSIGN_OR_RETURN(out.user.uidPath, importPathFromJSON(body.AtKey("uid_proof_path")));
  TARN_ASSIGN_OR_RETURN(out.user.username, body.AtKey("username").GetString());
  // The cased name is the one optional field: when it can't be read it becomes empty, while a
  // failure in the other fields ends the lookup.
  out.user.usernameCased = body.AtKey("username_cased").GetString().value_or(std::string());
  return {};
}

// Collects everything a lookup needs from one request. Nothing in the result is proven yet: the
// caller must run one of the verifySkipSequenceAndRoot methods before it relies on the root or on
// the path below it.
base::Result<MerkleClientStandard::PathReply> MerkleClientStandard::lookupPathAndSkipSequence(
    const base::Context& ctx, const HTTPArgs& args, MerkleSigHints* sigHints, const std::shared_ptr<MerkleRoot>& last,
    bool user) {
  PathReply out;
  TARN_ASSIGN_OR_RETURN(out.reply, lookupPathAndSkipSequenceHelper(ctx, args, sigHints, last));
  if (sigHints) TARN_RETURN_IF_ERROR(sigHints->RefreshWith(ctx, out.reply.Body.AtKey("sigs")));
  TARN_RETURN_IF_ERROR(readPathFromAPIRes(ctx, out));
  if (user) TARN_RETURN_IF_ERROR(readUserFields(out));
  // Comes after readPathFromAPIRes because it needs the parsed root, both for its seqno and as one
  // end of the chain.
  TARN_ASSIGN_OR_RETURN(out.skips, readSkipSequenceFromAPIRes(ctx, out.reply, out.root, last));
  return out;
}

// Follows the path from the root's tree hash to the leaf for id. An absent leaf gives an empty
// result, while a path that fails for another reason is an error, so the two must not be treated
// alike.
base::Result<std::optional<jsonw::Wrapper>> MerkleClientStandard::verifyLeafValue(const base::Context& ctx,
                                                                                  const MerkleRoot& root,
                                                                                  const PathSteps& path,
                                                                                  const std::string& id,
                                                                                  std::string_view kind) {
  if (!root.RootHash()) return base::NewError("the root has no tree hash");
  base::Result<jsonw::Wrapper> value = VerifyPath(path, *root.RootHash(), id);
  base::Error err = value.error();
  if (value.ok()) {
    if (value->ToArray().ok()) return std::optional(*value);
    // A value that isn't an array does not count as a leaf. It is turned into a not-found error
    // and so ends as an empty result, like an absent one.
    err = MerkleNotFoundError(id, base::Format("Didn't find a leaf for %s in tree: %s", kind,
                                               value->ToArray().error().Message()));
  }
  if (!base::errorAs<MerkleNotFoundError>(err)) return err;
  G().GetLog()->CDebugf(ctx, "In checking Merkle tree: %s", err.Message());
  return std::optional<jsonw::Wrapper>();
}

base::Result<MerkleUserLeaf> MerkleClientStandard::verifyUser(const base::Context& ctx, const MerkleRoot& root,
                                                              const PathSteps& path, const oxbeam1::UID& uid) {
  TARN_ASSIGN_OR_RETURN(std::optional<jsonw::Wrapper> value, verifyLeafValue(ctx, root, path, uid.String(), "user"));
  TARN_ASSIGN_OR_RETURN(MerkleUserLeaf leaf, parseMerkleUserLeaf(ctx, value, *G().GetLog()));
  // The leaf gets the UID whose path was checked, and verifyTeam does the same with the team ID.
  leaf.uid = uid;
  return leaf;
}

base::Result<MerkleTeamLeaf> MerkleClientStandard::verifyTeam(const base::Context& ctx, const MerkleRoot& root,
                                                              const PathSteps& path, const oxbeam1::TeamID& teamID) {
  TARN_ASSIGN_OR_RETURN(std::optional<jsonw::Wrapper> value,
                        verifyLeafValue(ctx, root, path, teamID.String(), "team"));
  TARN_ASSIGN_OR_RETURN(MerkleTeamLeaf leaf, parseMerkleTeamLeaf(ctx, value, *G().GetLog()));
  leaf.TeamID = teamID;
  return leaf;
}

// The kind of ID chooses the leaf parser, and each conversion runs only after its test. An ID that
// is neither kind gives an error instead of reaching a conversion.
base::Result<MerkleGenericLeaf> MerkleClientStandard::verifyUserOrTeam(const base::Context& ctx,
                                                                       const MerkleRoot& root, const PathSteps& path,
                                                                       const oxbeam1::UserOrTeamID& id) {
  if (id.IsUser()) {
    TARN_ASSIGN_OR_RETURN(MerkleUserLeaf leaf, verifyUser(ctx, root, path, id.AsUserOrBust()));
    return leaf.ToGeneric();
  }
  if (id.IsTeamOrSubteam()) {
    TARN_ASSIGN_OR_RETURN(MerkleTeamLeaf leaf, verifyTeam(ctx, root, path, id.AsTeamOrBust()));
    return leaf.ToGeneric();
  }
  return base::NewError("id was neither a user or a team");
}

// Proves that the name belongs to the UID in up to three ways: by hashing the name, by hashing its
// cased form, and by a lookup in the legacy UID tree. Each success returns the plain username, not
// the cased one.
base::Result<std::string> MerkleClientStandard::verifyUsername(const base::Context& ctx, const MerkleRoot& root,
                                                               const merkleUserInfoT& info) {
  logger::Logger& log = *G().GetLog();
  // The check returns an error, so the negation means that the name and UID match.
  if (!CheckUIDAgainstUsername(info.uid, info.username)) {
    log.CDebugf(ctx, "| Username %s mapped to %s via direct hash", info.username, info.uid);
    return info.username;
  }
  log.CDebugf(ctx, "| Failed to map Username %s -> UID %s via direct hash", info.username, info.uid);
  // The cased form is tried only if it differs from the name in letter case alone: "Alice"
  // qualifies for "alice", but "Alicia" does not.
  if (info.usernameCased != info.username && ToLowerUnicode(info.usernameCased) == info.username) {
    log.CDebugf(ctx, "| Checking cased username difference: %s v %s", info.username, info.usernameCased);
    if (!CheckUIDAgainstCasedUsername(info.uid, info.usernameCased)) {
      log.CDebugf(ctx, "| Username %s mapped to %s via direct hash (w/ username casing)", info.usernameCased,
                  info.uid);
      return info.username;
    }
  }
  if (!root.LegacyUIDRootHash()) return Kind(merkleErrorNoLegacyUIDRoot, "no legacy UID root hash");
  // Leaves of the legacy tree are keyed by the hex SHA-256 of the lowercased name. The path is
  // checked against a hash held by the same root as the user's leaf, so both proofs rest on one
  // signature.
  const std::string id =
      base::Format("%x", hashes::Digest(hashes::Kind::kSHA256, base::AsBytes(ToLowerUnicode(info.username))));
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper leaf, VerifyPath(info.uidPath, *root.LegacyUIDRootHash(), id));
  TARN_ASSIGN_OR_RETURN(oxbeam1::UID uid, GetUID(leaf));
  // The path shows which UID the tree holds for the name. It must still equal the UID from the
  // reply, or the name belongs to another user.
  if (uid != info.uid) {
    return UIDMismatchError(base::Format("UID %s != %s via merkle tree", uid, info.uid));
  }
  log.CDebugf(ctx, "| Username %s mapped to %s via Merkle lookup", info.username, info.uid);
  return info.username;
}

base::Result<MerkleUserLeaf> MerkleClientStandard::LookupUser(const base::Context& ctx, const HTTPArgs& args,
                                                              MerkleSigHints* sigHints) {
  logger::Logger& log = *G().GetLog();
  log.CDebugf(ctx, "+ MerkleClient.LookupUser(%v)", ArgsText(args));
  TARN_RETURN_IF_ERROR(init(ctx));
  // Taken after init() so that a stored root counts, and taken once so that the request and the
  // checks compare against the same root.
  std::shared_ptr<MerkleRoot> last = LastRoot();
  TARN_ASSIGN_OR_RETURN(PathReply path, lookupPathAndSkipSequence(ctx, args, sigHints, last, true));
  if (path.user.uid.IsNil()) return base::NewError("verification path has nil UID");
  // Must come before the leaf and name checks, which prove something only if the root they start
  // from has been verified.
  TARN_RETURN_IF_ERROR(verifySkipSequenceAndRootThenStore(ctx, path.skips, path.root, last, path.reply));
  TARN_ASSIGN_OR_RETURN(MerkleUserLeaf leaf, verifyUser(ctx, *path.root, path.path, path.user.uid));
  TARN_ASSIGN_OR_RETURN(leaf.username, verifyUsername(ctx, *path.root, path.user));
  leaf.idVersion = path.user.idVersion;
  log.CDebugf(ctx, "- MerkleClient.LookupUser(%v) -> OK", ArgsText(args));
  return leaf;
}

base::Result<MerkleTeamLeaf> MerkleClientStandard::LookupTeam(const base::Context& ctx,
                                                              const oxbeam1::TeamID& teamID) {
  logger::Logger& log = *G().GetLog();
  log.CDebugf(ctx, "+ MerkleClient.LookupUser(%v)", teamID);
  TARN_RETURN_IF_ERROR(init(ctx));
  std::shared_ptr<MerkleRoot> last = LastRoot();
  const HTTPArgs args{{"leaf_id", S(teamID.String())}};
  // No signature hints or user fields are involved. The path is later checked against the team ID
  // that was asked for, so a path for another team does not prove this one.
  TARN_ASSIGN_OR_RETURN(PathReply path, lookupPathAndSkipSequence(ctx, args, nullptr, last, false));
  TARN_RETURN_IF_ERROR(verifySkipSequenceAndRootThenStore(ctx, path.skips, path.root, last, path.reply));
  TARN_ASSIGN_OR_RETURN(MerkleTeamLeaf leaf, verifyTeam(ctx, *path.root, path.path, teamID));
  log.CDebugf(ctx, "- MerkleClient.LookupUser(%v) -> OK", teamID);
  return leaf;
}

base::Result<MerkleGenericLeaf> MerkleClientStandard::LookupLeafAtHashMeta(const base::Context& ctx,
                                                                           const oxbeam1::UserOrTeamID& leafID,
                                                                           const oxbeam1::HashMeta& hashMeta) {
  G().GetLog()->CDebugf(ctx, "+ MerkleClient.LookupLeafAtHashMeta(%v)", leafID);
  TARN_RETURN_IF_ERROR(init(ctx));
  std::shared_ptr<MerkleRoot> last = LastRoot();
  const HTTPArgs args{{"leaf_id", S(leafID.String())}, {"start_hash_meta", S(hashMeta.String())}};
  TARN_ASSIGN_OR_RETURN(PathReply path, lookupPathAndSkipSequence(ctx, args, nullptr, last, false));
  // Ties the reply to the exact root the caller named. Without it, any other properly signed root
  // could answer, and the leaf would come from a different point in time.
  if (!(path.root->HashMeta() == hashMeta)) {
    return Kind(merkleErrorHashMetaMismatch, "hash meta mismatch when fetching historical root");
  }
  // Uses the historical variant because the root asked for may be older than the last one and must
  // not replace it.
  TARN_RETURN_IF_ERROR(verifySkipSequenceAndRootHistorical(ctx, path.skips, path.root, last, path.reply));
  return verifyUserOrTeam(ctx, *path.root, path.path, leafID);
}

base::Result<std::string> MerkleClientStandard::LookupUsername(const base::Context& ctx, const oxbeam1::UID& uid) {
  // Goes through the full user lookup, so the name returned has passed the checks in
  // verifyUsername.
  TARN_ASSIGN_OR_RETURN(MerkleUserLeaf leaf, LookupUser(ctx, HTTPArgs{{"uid", S(uid.String())}}, nullptr));
  return leaf.username;
}

// Compares a verified leaf first with the loaded user and then with what the caller asked for. A
// nil username skips its comparison, but the UID is always compared, so a nil uid does not mean
// that any user will do.
base::Error MatchUser(const MerkleUserLeaf& leaf, const User& user, const oxbeam1::UID& uid,
                      const NormalizedUsername& username) {
  const std::string name = user.GetNormalizedName().String();
  if (leaf.username != name) {
    return MerkleClashError(base::Format("vs loaded object: username %s != %s", leaf.username, name));
  }
  if (leaf.uid != user.GetUID()) {
    return Kind(merkleErrorUIDMismatch, base::Format("vs loaded object: UID %s != %s", leaf.uid, user.GetUID()));
  }
  if (!username.IsNil() && NewNormalizedUsername(leaf.username) != username) {
    return MerkleClashError(base::Format("vs given arg: username %s != %s", leaf.username, username.String()));
  }
  if (uid != leaf.uid) return MerkleClashError(base::Format("vs given arg: UID %s != %s", uid, leaf.uid));
  return {};
}

std::shared_ptr<MerkleClient> NewMerkleClient(GlobalContext& g, std::shared_ptr<MerkleKeyring> keyring) {
  return std::make_shared<MerkleClientStandard>(g, std::move(keyring));
}

}  // namespace libob
