/*
 * Assembles a user's sigchain from a preloaded chain or the local database, brings it up to date
 * from the server and verifies it. Load drives the stages, which pass their results through
 * members: links_ feeds MakeSigChain, chain_ serves the stages after it, and dirtyTail_ carries
 * the new tail from LoadFromServer to StoreTail. The order matters, because chain_ is null until
 * MakeSigChain has run. The tail record is the entry point for the next load from storage, so Load
 * writes it only after the links are stored and the signature stage has passed.
 */
#include "libob/loaduser/sig_chain_loader.h"

#include <algorithm>

#include "base/format.h"
#include "libob/loaduser/user_standard.h"
#include "libob/localdb/json_local_db.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

namespace {

DbKey TailKey(const ChainType& type, const oxbeam1::UID& uid) { return DbKey{.Typ = type.DbType, .Key = uid.String()}; }

// The tail record: "seqno", "id" in hex, and "sigid" unless empty.
jsonw::Wrapper PackTail(const MerkleTriple& mt) {
  jsonw::Wrapper out = jsonw::Wrapper::NewDictionary();
  // Keys of a fresh object: setting them cannot fail.
  (void)out.SetKey("seqno", jsonw::Wrapper::NewInt64(mt.Seqno));
  (void)out.SetKey("id", jsonw::Wrapper::NewString(mt.LinkID.String()));
  if (mt.SigID.Exists()) (void)out.SetKey("sigid", jsonw::Wrapper::NewString(mt.SigID.String()));
  return out;
}

// The inverse of PackTail. A missing or empty "sigid" leaves SigID empty, while a bad "seqno",
// "id" or non-empty "sigid" is an error.
base::Result<MerkleTriple> UnpackTail(const jsonw::Wrapper& w) {
  MerkleTriple mt;
  TARN_ASSIGN_OR_RETURN(mt.Seqno, w.AtKey("seqno").GetInt64());
  TARN_ASSIGN_OR_RETURN(mt.LinkID, GetLinkID(w.AtKey("id")));
  if (base::Result<std::string> sig = w.AtKey("sigid").GetString(); sig.ok() && !sig->empty()) {
    TARN_ASSIGN_OR_RETURN(mt.SigID, oxbeam1::SigIDFromString(*sig, true));
  }
  return mt;
}

}  // namespace

const ChainType& PublicChain() {
  static const ChainType chain{
      .DbType = kPublicChainDbType,
      .Private = false,
      .Encrypted = false,
      .GetMerkleTriple = [](const MerkleUserLeaf& leaf) { return leaf.Public(); },
  };
  return chain;
}

SigChainLoader::SigChainLoader(GlobalContext* g, base::Context ctx, const UserStandard& user, bool self,
                               std::optional<MerkleUserLeaf> leaf, std::shared_ptr<SigChain> preload)
    : Contextified(g),
      user_(user),
      self_(self),
      leaf_(std::move(leaf)),
      ckf_(g, nullptr, nullptr),
      preload_(std::move(preload)),
      ctx_(std::move(ctx)) {}

// Empty unless the user is loading themselves; link import and the server load both receive it.
oxbeam1::UID SigChainLoader::selfUID() const { return self_ ? user_.GetUID() : oxbeam1::UID(); }

// Has to run before VerifySigsAndComputeKeys, which does nothing while ckf_ has no key family.
void SigChainLoader::GetKeyFamily() { ckf_.SetKeyFamily(user_.GetKeyFamily()); }

bool SigChainLoader::AccessPreload() {
  if (preload_ == nullptr) {
    G().GetLog()->CDebugf(ctx_, "| Preload not provided");
    return false;
  }
  G().GetLog()->CDebugf(ctx_, "| Preload successful");
  links_ = preload_->chainLinks;
  return true;
}

// Tells three outcomes apart: an error for a failed read or a malformed record, an empty optional
// when no tail is stored, and the triple otherwise.
base::Result<std::optional<MerkleTriple>> SigChainLoader::LoadLastLinkIDFromStorage() {
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  base::Result<std::optional<jsonw::Wrapper>> found = db->Get(TailKey(chainType_, user_.GetUID()));
  base::Result<MerkleTriple> mt = !found.ok()               ? base::Result<MerkleTriple>(found.error())
                                  : found->has_value()      ? UnpackTail(**found)
                                                            : base::Result<MerkleTriple>(MerkleTriple());
  if (!mt.ok()) {
    G().GetLog()->CDebugf(ctx_, "| Error loading last link: %s", mt.error().Message());
    return mt.error();
  }
  // found can be read here: a failed read has already made mt an error and returned above.
  if (!found->has_value()) {
    G().GetLog()->CDebugf(ctx_, "| LastLinkId was null");
    return std::optional<MerkleTriple>();
  }
  return std::optional<MerkleTriple>(*mt);
}

// Walks backwards from the stored tail along the previous-link IDs and then reverses the result.
// With a tail at seqno 3 it imports 3, 2, 1, stops at 1 and leaves links_ as 1, 2, 3. No stored
// tail is not an error; links_ just stays empty.
base::Error SigChainLoader::LoadLinksFromStorage() {
  auto log = G().GetLog();
  const oxbeam1::UID uid = user_.GetUID();
  base::Error err;
  log->CDebugf(ctx_, "+ SigChainLoader.LoadFromStorage(%s)", uid);
  TraceExit exit([&] { log->CDebugf(ctx_, "- SigChainLoader.LoadFromStorage(%s) -> %s", uid, ErrToOk(err)); });

  base::Result<std::optional<MerkleTriple>> mt = LoadLastLinkIDFromStorage();
  if (!mt.ok() || !mt->has_value() || (*mt)->LinkID.IsNil()) {
    log->CDebugf(ctx_, "| Failed to load last link ID");
    // The first of the three lines that applies.
    if (mt.ok()) {
      log->CDebugf(ctx_, "| no error loading last link ID from storage");
    } else {
      log->CDebugf(ctx_, "| mt (MerkleTriple) nil result from load last link ID from storage");
    }
    return err = mt.ok() ? base::Error() : mt.error();
  }

  LinkID want = (*mt)->LinkID;
  ChainLinks gathered;
  std::shared_ptr<ChainLink> prev_link;
  while (true) {
    base::Result<std::shared_ptr<ChainLink>> link = ImportLinkFromStorage(want, selfUID(), G());
    if (!link.ok()) return err = link.error();
    // A gap is not an error, but the links gathered so far are dropped, so links_ never holds a
    // chain with its beginning missing. The subchain start may have been set during the walk and
    // is cleared with them.
    if (*link == nullptr) {
      log->CDebugf(ctx_, "tried to load previous link ID %s, but link not found", want);
      currentSubchainStart_ = 0;
      return err;
    }
    // As the walk runs backwards, prev_link is the newer of the two. If link 4 begins a subchain
    // after link 3, this is noticed on reaching 3, and the start becomes 4. The test for 0 keeps
    // the first hit, which is the latest subchain, and ignores older ones.
    if (prev_link != nullptr && currentSubchainStart_ == 0 && isSubchainStart(*prev_link, **link)) {
      currentSubchainStart_ = prev_link->GetSeqno();
    }
    gathered.push_back(*link);
    prev_link = *link;
    if ((*link)->GetSeqno() <= 1) break;
    want = (*link)->GetPrev();
  }
  // No boundary was found, so the whole chain is one subchain that starts at seqno 1.
  if (currentSubchainStart_ == 0) currentSubchainStart_ = 1;
  std::reverse(gathered.begin(), gathered.end());
  log->CDebugf(ctx_, "| Loaded %d links", gathered.size());
  links_ = std::move(gathered);
  return err;
}

void SigChainLoader::MakeSigChain() {
  chain_ = std::make_shared<SigChain>(GStrict(), user_.GetUID(), user_.GetNormalizedName());
  chain_->chainLinks = links_;
  chain_->currentSubchainStart = currentSubchainStart_;
  // The parent is a raw pointer to the chain that holds the links, so it adds no ownership cycle.
  // It can be set only once the new chain exists.
  for (const std::shared_ptr<ChainLink>& link : chain_->chainLinks) link->SetParent(chain_.get());
}

std::optional<MerkleTriple> SigChainLoader::GetMerkleTriple() const {
  if (!leaf_) return std::nullopt;
  return chainType_.GetMerkleTriple(*leaf_);
}

base::Result<bool> SigChainLoader::CheckFreshness() { return chain_->CheckFreshness(GetMerkleTriple()); }

// dirtyTail_ gets the tail that still has to be recorded. It is cleared on failure, so a later
// StoreTail cannot write a value left from before.
base::Error SigChainLoader::LoadFromServer() {
  base::Result<std::optional<MerkleTriple>> tail = chain_->LoadFromServer(ctx_, GetMerkleTriple(), selfUID());
  dirtyTail_ = tail.ok() ? *tail : std::nullopt;
  return tail.ok() ? base::Error() : tail.error();
}

base::Error SigChainLoader::VerifySigsAndComputeKeys() {
  G().GetLog()->CDebugf(ctx_, "VerifySigsAndComputeKeys(): l.leaf: %v, l.leaf.eldest: %v, l.ckf: %v",
                        leaf_.has_value(), leaf_ ? leaf_->eldest.String() : "", ckf_.kf() != nullptr);
  // Without a key family no keys are computed, and the stage ends without an error.
  if (ckf_.kf() == nullptr) return {};
  const oxbeam1::KID eldest = leaf_ ? leaf_->eldest : oxbeam1::KID();
  return chain_->VerifySigsAndComputeKeys(ctx_, eldest, ckf_).error();
}

// Does nothing when the server load produced no new tail. dirtyTail_ is reset only after the write
// succeeds, so a failed write leaves it pending.
base::Error SigChainLoader::StoreTail() {
  if (!dirtyTail_) return {};
  JSONLocalDb* db = G().GetLocalDb();
  if (db == nullptr) return base::NewError("no local database");
  TARN_RETURN_IF_ERROR(db->Put(TailKey(chainType_, user_.GetUID()), {}, PackTail(*dirtyTail_)));
  G().GetLog()->CDebugf(ctx_, "| Storing dirtyTail @ %d (%v)", dirtyTail_->Seqno, dirtyTail_->LinkID);
  dirtyTail_.reset();
  return {};
}

base::Error SigChainLoader::Store() {
  TARN_RETURN_IF_ERROR(StoreTail());
  return chain_->Store(ctx_);
}

// The chain is null only if reading from storage failed; errors in later stages return the chain
// as far as it got.
std::pair<std::shared_ptr<SigChain>, base::Error> SigChainLoader::Load() {
  auto log = G().GetLog();
  const oxbeam1::UID uid = user_.GetUID();
  const base::Time start = G().Clock().Now();
  base::Error err;
  log->CDebugf(ctx_, "+ SigChainLoader#Load(%s)", uid);
  // Runs on each way out and reads err by reference, which is why the returns below assign err
  // first.
  TraceExit exit([&] {
    log->CDebugf(ctx_, "- SigChainLoader#Load(%s) -> (%v, %s)", uid, chain_ != nullptr, ErrToOk(err));
    TimeLog(base::Format("SigChainLoader#Load: %s", user_.GetName()), start, G().Clock(),
            [&](std::string_view line) { log->CDebugf(ctx_, "%s", line); });
  });
  auto stage = [&](std::string_view name) { log->CDebugf(ctx_, "| SigChainLoader#Load(%s) %s", uid, name); };

  stage("GetFingerprint");
  GetKeyFamily();
  stage("AccessPreload");
  if (!AccessPreload()) {
    stage("LoadLinksFromStorage");
    if ((err = LoadLinksFromStorage())) return {nullptr, err};
  }
  stage("MakeSigChain");
  MakeSigChain();
  stage("VerifyChain");
  // Checks the stored or preloaded links before their freshness is judged, so that CheckFreshness
  // works on a chain that has passed VerifyChain.
  if ((err = chain_->VerifyChain(ctx_))) return {chain_, err};
  stage("CheckFreshness");
  base::Result<bool> current = CheckFreshness();
  if (!current.ok()) return {chain_, err = current.error()};
  if (*current) {
    std::shared_ptr<ComputedKeyInfos> cki = chain_->GetComputedKeyInfosWithVersionBust();
    std::shared_ptr<ChainLink> last = chain_->GetLastLink();
    const oxbeam1::KID eldest = leaf_ ? leaf_->eldest : oxbeam1::KID();
    // Being current is not enough to skip verification: computed keys must be at hand, and the
    // last link must belong to the eldest key named by the leaf. If either fails, the chain is
    // verified again without a server load.
    if (cki != nullptr && last != nullptr && last->ToEldestKID().Equal(eldest)) {
      log->CDebugf(ctx_, "| Sigchain was fully cached. Short-circuiting verification.");
      // LoadUser reads this flag for AbortIfSigchainUnchanged. It is set only here, where nothing
      // was fetched and nothing needs storing.
      chain_->wasFullyCached = true;
      return {chain_, err};
    }
    if (cki != nullptr) {
      log->CDebugf(ctx_, "| Merkle leaf doesn't match the chain tip.");
    } else {
      log->CDebugf(ctx_, "| Need to reverify chain since we don't have ComputedKeyInfos");
    }
  } else {
    stage("LoadFromServer");
    if ((err = LoadFromServer())) return {chain_, err};
  }
  stage("VerifyChain");
  // Needed a second time because LoadFromServer may have added links since the first check.
  if ((err = chain_->VerifyChain(ctx_))) return {chain_, err};
  stage("Store");
  // Stores the links ahead of the signature stage. If that stage fails, the tail record is not
  // updated, so the next load from storage still starts at the old tail.
  if ((err = chain_->Store(ctx_))) return {chain_, err};
  stage("VerifySig");
  if ((err = VerifySigsAndComputeKeys())) return {chain_, err};
  stage("Store");
  // Writes the pending tail, then the chain again, now after its keys have been computed.
  err = Store();
  return {chain_, err};
}

}  // namespace libob
