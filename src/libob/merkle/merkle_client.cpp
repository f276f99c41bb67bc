#include "libob/merkle/merkle_client.h"

#include <mutex>

#include "base/format.h"
#include "libob/errors/sig_errors.h"
#include "libob/localdb/db_key.h"
#include "libob/localdb/json_local_db.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {
namespace {

base::Error Kind(merkleClientErrorType t, std::string m) { return MerkleClientError(std::move(m), t); }

}  // namespace

base::Error VerifySkipSequence(const base::Context& ctx, GlobalContext& g, const SkipSequence& s,
                               oxbeam1::Seqno newer, oxbeam1::Seqno older) {
  logger::Logger& log = *g.GetLog();
  base::Error err;
  TraceExit trace = CTrace(ctx, log, "SkipSequence#verify", &err);
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    oxbeam1::Seqno a = s[i].unpacked.Seqno, b = s[i + 1].unpacked.Seqno;
    log.CDebugf(ctx, "| Checking skip %d->%d", a, b);
    if (a <= b) return err = Kind(merkleErrorSkipSequenceOrder, base::Format("Sequence error: %d <= %d", a, b));
    const std::optional<SkipTable>& skips = s[i].unpacked.Skips;
    auto entry = skips ? skips->find(b) : decltype(skips->end()){};
    if (!skips || entry == skips->end() || entry->second.IsNil()) {
      return err = Kind(merkleErrorSkipMissing, base::Format("Skip missing at %d->%d", a, b));
    }
    NodeHashShort computed = NodeHashShort::Of(s[i + 1].packed);
    if (!hashEq(entry->second, computed)) {
      log.CDebugf(ctx, "| Failure in hashes: %s != %s", entry->second.String(), computed.String());
      return err = Kind(merkleErrorSkipHashMismatch, base::Format("Skip pointer mismatch at %d->%d", a, b));
    }
  }
  if (s.empty()) return err = Kind(merkleErrorNoSkipSequence, "empty skip sequence");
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

std::shared_ptr<MerkleRoot> MerkleClientStandard::LastRoot() const {
  std::shared_lock lock(mu_);
  return lastRoot_ ? lastRoot_->ShallowCopy() : nullptr;
}

std::optional<oxbeam1::Seqno> MerkleClientStandard::FirstSeqnoWithSkips() const {
  if (ProdMode()) return FirstProdMerkleSeqnoWithSkips;
  std::shared_lock lock(mu_);
  if (!firstSkip_) return std::nullopt;
  return firstSkip_->Seqno();
}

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

base::Error MerkleClientStandard::init(const base::Context& ctx) {
  logger::Logger& log = *G().GetLog();
  {
    base::Error err;
    TraceExit trace = CTrace(ctx, log, "MerkleClient#loadRoot()", &err);
    base::Result<std::shared_ptr<MerkleRoot>> root = dbLookup(ctx, "HEAD");
    if (!root.ok()) return err = root.error();
    if (*root) {
      std::unique_lock lock(mu_);
      lastRoot_ = *root;
    }
  }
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
  base::Result<std::optional<SkipSequence>> seq = readSkipSequenceFromAPIRes(ctx, *reply, *root, last);
  if (!seq.ok()) return err = seq.error();
  if ((err = verifySkipSequenceAndRootThenStore(ctx, *seq, *root, last, *reply))) return err;
  return *root;
}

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
  if (this_root->Seqno() == last->Seqno()) {
    log.CDebugf(ctx, "| No change since last check (seqno %d)", this_root->Seqno());
    return {};
  }
  oxbeam1::Seqno newer = this_root->Seqno(), older = last->Seqno();
  if (historical && newer < older) std::swap(newer, older);
  return err = VerifySkipSequence(ctx, G(), *seq, newer, older);
}

base::Error MerkleClientStandard::verifySkipSequenceAndRootHelper(const base::Context& ctx,
                                                                  const std::optional<SkipSequence>& seq,
                                                                  const std::shared_ptr<MerkleRoot>& root,
                                                                  const std::shared_ptr<MerkleRoot>& last,
                                                                  const APIRes& reply, bool historical) {
  base::Error err = verifySkipSequence(ctx, seq, root, last, historical);
  if (!err) {
    std::optional<oxbeam1::Seqno> cached;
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

base::Error MerkleClientStandard::verifySkipSequenceAndRootHistorical(const base::Context& ctx,
                                                                      const std::optional<SkipSequence>& seq,
                                                                      const std::shared_ptr<MerkleRoot>& root,
                                                                      const std::shared_ptr<MerkleRoot>& last,
                                                                      const APIRes& reply) {
  return verifySkipSequenceAndRootHelper(ctx, seq, root, last, reply, true);
}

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
  if (!historical && cached && *cached > root->Seqno()) {
    return err = base::Errorf("Server rolled back Merkle tree: %d > %d", *cached, root->Seqno());
  }
  std::unique_lock lock(mu_);
  const std::string hash = root->ShortHash().String();
  if (!historical) {
    if (auto it = verified_.find(root->Seqno()); it != verified_.end() && it->second == hash) {
      storeRootLocked(root, false);
      return {};
    }
  }
  std::optional<std::pair<oxbeam1::KID, std::string>> chosen;
  if (base::Result<std::vector<std::string>> kids = root->sigs().Keys(); kids.ok()) {
    for (const std::string& kid : *kids) {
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
  base::Result<oxbeam1::SigID> verified = (*key)->VerifyString(ctx, chosen->second, base::AsBytes(root->payload().packed));
  if (!verified.ok()) return err = verified.error();
  log.CDebugf(ctx, "- Merkle: server sig verified");
  verified_[root->Seqno()] = hash;
  bool is_first_skip = false;
  if (!firstSkip_ && root->HasSkips() && !ProdMode()) {
    firstSkip_ = root;
    is_first_skip = true;
  }
  if (!historical) storeRootLocked(root, is_first_skip);
  return {};
}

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
  TARN_RETURN_IF_ERROR(init(base::Context::Background()));
  std::shared_lock lock(mu_);
  if (!lastRoot_) return std::optional<jsonw::Wrapper>();
  TARN_ASSIGN_OR_RETURN(jsonw::Wrapper json, lastRoot_->ToSigJSON());
  return std::optional(json);
}

}  // namespace libob
