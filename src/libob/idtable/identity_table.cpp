// Populating the table from the current subchain, and its queries.
#include "libob/idtable/identity_table.h"

#include "base/format.h"
#include "libob/tables/chain_links.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

// The constructor is private, so callers come through here. The table is returned even when
// population fails, and then holds no links, so a caller must look at the error and not at the
// pointer.
std::pair<std::shared_ptr<IdentityTable>, base::Error> IdentityTable::New(GlobalContext* g, const oxbeam1::KID& eldest,
                                                                          std::shared_ptr<SigChain> chain,
                                                                          std::shared_ptr<UserSigHints> hints) {
  std::shared_ptr<IdentityTable> table(new IdentityTable(g, eldest, std::move(chain), std::move(hints)));
  base::Error err = table->populate(base::Context::Background());
  return {table, err};
}

// Types the links in the order the subchain gives them. That order matters: a revocation is
// applied only to links already inserted, and the queries take the last entry of a list as the
// newest.
base::Error IdentityTable::populate(const base::Context& ctx) {
  base::Error err;
  TraceExit trace = G().CTrace(ctx, "IdentityTable::populate", &err);
  // No chain is not an error: the table stays empty and the default, unset error goes back.
  if (sigChain == nullptr) return err;
  base::Result<ChainLinks> subchain = sigChain->GetCurrentSubchain(eldest);
  // The error is assigned to the local before returning because the trace holds its address.
  if (!subchain.ok()) return err = subchain.error();
  auto log = G().GetLog();
  for (const std::shared_ptr<ChainLink>& link : *subchain) {
    const std::string sig_id = link->GetSigID().String();
    if (auto bad = badChainLinks().find(sig_id); bad != badChainLinks().end()) {
      log->CDebugf(ctx, "Ignoring bad chain link with sig ID %s: %s", sig_id, bad->second);
      continue;
    }
    // A bad or stubbed link never reaches the table, so Len() does not count it and a later
    // revocation of it finds nothing.
    if (link->IsStubbed()) continue;
    auto [typed, warning] = NewTypedChainLink(*link);
    // The typed link picks which insert method of this table to call back, so no switch on link
    // types is needed here.
    typed->insertIntoTable(*this);
    if (warning != nullptr) warning->Warn(G());
    if (link->isOwnNewLinkFromServer) {
      // The flag sits on the shared chain link, not on this table. Clearing it keeps a second
      // table built over the same chain from notifying again.
      link->isOwnNewLinkFromServer = false;
      typed->DoOwnNewLinkFromServerNotifications(G());
    }
  }
  return err;
}

// Indexes the link before applying its revocations. Targets are marked in place, so the lists that
// share the same link object see the revocation without being edited.
void IdentityTable::insertLink(const std::shared_ptr<TypedChainLink>& link) {
  links[link->GetSigID().String()] = link;
  Order.push_back(link);
  for (const oxbeam1::SigID& revoked : link->GetRevocations()) {
    // Recorded even when the target is not in the table; that case is only logged below.
    revocations.insert(revoked.String());
    if (auto it = links.find(revoked.String()); it != links.end()) {
      it->second->markRevoked(*link);
    } else {
      G().GetLog()->Warning("Can't revoke signature %s @%s", revoked, link->ToDebugString());
    }
  }
}

void IdentityTable::insertRemoteProof(const std::shared_ptr<RemoteProofChainLink>& link) {
  // Done before the defunct check, so such a proof still has its place in the order and can be
  // revoked, but is never offered as a remote proof.
  insertLink(link);
  if (link->GetProofType() == oxbeam1::ProofType::COINBASE) {
    G().GetLog()->Debug("Ignoring now-defunct proof: %s", link->ToDebugString());
    return;
  }
  remoteProofLinks.Insert(link, nullptr);
}

void IdentityTable::appendCryptocurrency(const std::shared_ptr<CryptocurrencyChainLink>& link) {
  cryptocurrency.push_back(link);
}

void IdentityTable::appendTrack(const std::shared_ptr<TrackChainLink>& link) {
  tracks_[link->whomUsername.String()].push_back(link);
}

// Null means no track of that name was ever recorded; a user whose tracks are all revoked still
// gives a list. The pointer is into the table's own map.
const std::vector<std::shared_ptr<TrackChainLink>>* IdentityTable::tracksOf(const NormalizedUsername& name) const {
  auto it = tracks_.find(name.String());
  return it == tracks_.end() ? nullptr : &it->second;
}

namespace {

std::shared_ptr<TrackChainLink> NewestUnrevoked(const std::vector<std::shared_ptr<TrackChainLink>>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // A revoked track does not hide an older live one: of a live track followed by a revoked one,
    // the first is returned.
    if (!(*it)->IsRevoked()) return *it;
  }
  return nullptr;
}

}  // namespace

std::vector<std::shared_ptr<TrackChainLink>> IdentityTable::GetTrackList() const {
  std::vector<std::shared_ptr<TrackChainLink>> out;
  for (const auto& [name, list] : tracks_) {
    if (std::shared_ptr<TrackChainLink> track = NewestUnrevoked(list)) out.push_back(std::move(track));
  }
  return out;
}

// Three outcomes: a null link without error when nobody live is tracked under the name, an error
// when the newest live statement is unreadable or names another UID, and otherwise the link. Check
// the error first, then the pointer.
base::Result<std::shared_ptr<TrackChainLink>> IdentityTable::TrackChainLinkFor(const NormalizedUsername& name,
                                                                               const oxbeam1::UID& uid) const {
  const std::vector<std::shared_ptr<TrackChainLink>>* list = tracksOf(name);
  if (list == nullptr) return std::shared_ptr<TrackChainLink>();
  std::shared_ptr<TrackChainLink> track = NewestUnrevoked(*list);
  if (track == nullptr) return track;
  base::Result<oxbeam1::UID> tracked = track->GetTrackedUID();
  if (!tracked.ok()) {
    return base::NewError(base::Format("Bad tracking statement for %s: %s", name, tracked.error().Message()));
  }
  if (!tracked->Equal(uid)) {
    return base::NewError(base::Format("Bad UID in tracking statement for %s: %s != %s", name, uid, *tracked));
  }
  return track;
}

// One unrevoked link that carries both the name and the UID is enough; the two must match on the
// same link.
bool IdentityTable::VerifySelfSig(const NormalizedUsername& name, const oxbeam1::UID& uid) const {
  for (auto it = Order.rbegin(); it != Order.rend(); ++it) {
    const TypedChainLink& link = **it;
    if (link.IsRevoked()) continue;
    if (NewNormalizedUsername(link.GetUsername()) == name && link.GetUID().Equal(uid)) {
      G().GetLog()->Debug("| Found self-signature for %s @%s", name, link.ToDebugString());
      return true;
    }
  }
  return false;
}

std::shared_ptr<CryptocurrencyChainLink> IdentityTable::ActiveCryptocurrency(const std::string& family) const {
  for (auto it = cryptocurrency.rbegin(); it != cryptocurrency.rend(); ++it) {
    if (ToCryptocurrencyFamily((*it)->typ) != family) continue;
    // The newest link of the family decides alone. With an old live address and a newer revoked
    // one the answer is null, not the old address.
    return (*it)->IsRevoked() ? nullptr : *it;
  }
  return nullptr;
}

// Unlike ActiveCryptocurrency, this also returns older addresses that a newer link of the same
// family has superseded, as long as they are not revoked themselves.
std::vector<std::shared_ptr<CryptocurrencyChainLink>> IdentityTable::AllActiveCryptocurrency() const {
  std::vector<std::shared_ptr<CryptocurrencyChainLink>> out;
  for (const auto& link : cryptocurrency) {
    if (!link->IsRevoked()) out.push_back(link);
  }
  return out;
}

std::vector<std::shared_ptr<CryptocurrencyChainLink>> IdentityTable::GetRevokedCryptocurrencyForTesting() const {
  std::vector<std::shared_ptr<CryptocurrencyChainLink>> out;
  for (const auto& link : cryptocurrency) {
    if (link->IsRevoked()) out.push_back(link);
  }
  return out;
}

void IdentityTable::MarkCheckResult(const base::Error& proof_error) {
  checkResult = NewNowCheckResult(G(), proof_error);
}

}  // namespace libob
