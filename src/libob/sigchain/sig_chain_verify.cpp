// Checking a loaded chain, finding its subchains and replaying them into key
// state; the local delegations and the lookups of links.
#include <algorithm>

#include "base/format.h"
#include "libob/errors/general_errors.h"
#include "libob/errors/sig_errors.h"
#include "libob/keyfamily/computed_key_family.h"
#include "libob/sigchain/sig_chain.h"
#include "libob/sigchain/typed_chain_link.h"
#include "libob/tables/chain_links.h"
#include "libob/util/trace.h"
#include "logger/logger.h"

namespace libob {

namespace {

// Stamps new key state with the current version, which IsStaleVersion later uses to tell it from
// state that must be replayed.
std::shared_ptr<ComputedKeyInfos> NewKeyInfos(GlobalContext& g) {
  auto cki = std::make_shared<ComputedKeyInfos>(&g);
  cki->Version = kComputedKeyInfosVersionCurrent;
  return cki;
}

}  // namespace

// Gives 0 for an empty list, which no real link has, as seqnos start at 1.
oxbeam1::Seqno EldestSeqno(const ChainLinks& links) { return links.empty() ? 0 : links.front()->GetSeqno(); }

// Key state is kept on the last link of a subchain, where verifySubchain puts it. Null means an
// empty list or one not replayed yet.
std::shared_ptr<ComputedKeyInfos> GetComputedKeyInfos(const ChainLinks& links) {
  return links.empty() ? nullptr : links.back()->cki;
}

// Tells whether `curr` begins a new subchain, given the link right before it. The explicit eldest
// type must be tested before the signature versions, since a version 2 eldest link would otherwise
// be turned down by the version test.
bool isSubchainStart(const ChainLink& curr, const ChainLink& prev) {
  if (curr.GetSeqno() == 1) return true;
  const std::shared_ptr<ChainLinkUnpacked>& cu = curr.unpacked;
  const std::shared_ptr<ChainLinkUnpacked>& pu = prev.unpacked;
  if (cu == nullptr || pu == nullptr) return false;
  // When there is an outer link its type decides, and the inner `typ` is not looked at.
  if (cu->outerLinkV2 != nullptr) {
    if (cu->outerLinkV2->LinkType == SigchainV2TypeEldest) return true;
  } else if (cu->typ == "eldest") {
    return true;
  }
  // From version 2 on a reset must show as an eldest link. The looser signs below are used only
  // when both neighbours are older than that.
  if (cu->sigVersion >= 2) return false;
  if (pu->sigVersion > 1) return false;
  if (!curr.ToEldestKID().Equal(prev.ToEldestKID())) return true;
  // Reached when both links name the same eldest key, so these resets cannot be seen from the
  // links and are known by signature ID alone.
  return hardcodedResets().contains(cu->sigID.String());
}

// Has three outcomes: an error for a chain that cannot be judged, an empty list if the newest link
// names another eldest key, or the links from the last subchain start to the end. For seqnos 1 to
// 4 with an eldest link at 3, the walk tests index 3, then index 2, and returns seqnos 3 and 4.
base::Result<ChainLinks> cropToRightmostSubchain(const ChainLinks& links, const oxbeam1::KID& eldest) {
  if (links.empty()) return ChainLinks();
  const ChainLink& last = *links.back();
  if (last.IsStubbed()) return base::NewError("the last chain link is unexpectedly stubbed in GetCurrentSunchain");
  if (!last.ToEldestKID().Equal(eldest)) return ChainLinks();
  // Stops at index 1 because each step looks at the link before. The list is not empty here, so
  // size() - 1 cannot wrap, and a single link skips the loop.
  for (size_t i = links.size() - 1; i >= 1; i--) {
    if (isSubchainStart(*links[i], *links[i - 1])) return ChainLinks(links.begin() + static_cast<ptrdiff_t>(i), links.end());
  }
  // No start was found among the later links, so the whole list is the subchain, but only if it
  // really begins at seqno 1.
  if (links.front()->GetSeqno() != 1) {
    return base::NewError("chain ended unexpectedly before seqno 1 in GetCurrentSubchain");
  }
  return links;
}

void reverseListOfChainLinks(std::vector<ChainLinks>& list) { std::reverse(list.begin(), list.end()); }

// Checks hashes, order and owner of the links, not their signatures. It walks from the newest link
// back and stops at the first one already marked, so links appended to a checked chain are the
// only ones that cost work. The first link has no neighbour to compare with, so a chain starting
// later than seqno 1 can pass; verifySigsAndComputeKeysCurrent refuses that case itself.
base::Error SigChain::VerifyChain(const base::Context& ctx) {
  base::Error err;
  TraceExit trace = G().CTrace(ctx, "SigChain#VerifyChain()", &err);
  for (size_t n = chainLinks.size(); n > 0; n--) {
    const size_t i = n - 1;
    ChainLink& curr = *chainLinks[i];
    G().GetVDebugLog().CLogf(ctx, VLog1, "| verify link %d (%s)", i, curr.id);
    if (curr.chainVerified) {
      G().GetLog()->CDebugf(ctx, "| short-circuit at link %d", i);
      break;
    }
    if ((err = curr.VerifyLink())) return err;
    if (i > 0) {
      const ChainLink& prev = *chainLinks[i - 1];
      // The hash test comes first, so a chain with a link left out is normally reported as a prev
      // mismatch. The seqno test catches a link with the right prev but the wrong number.
      if (!prev.id.Eq(curr.GetPrev())) {
        return err = ChainLinkPrevHashMismatchError(base::Format("Chain mismatch at seqno=%d", curr.GetSeqno()));
      }
      if (prev.GetSeqno() + 1 != curr.GetSeqno()) {
        return err = ChainLinkWrongSeqnoError(
                   base::Format("Chain seqno mismatch at seqno=%d (previous=%d)", curr.GetSeqno(), prev.GetSeqno()));
      }
    }
    if ((err = curr.CheckNameAndID(username, uid))) return err;
    curr.chainVerified = true;
  }
  return err;
}

base::Result<ChainLinks> SigChain::GetCurrentSubchain(const oxbeam1::KID& eldest) const {
  return cropToRightmostSubchain(chainLinks, eldest);
}

// Local state wins over the state on the last link, because LocalDelegate and
// LocalDelegatePerUserKey put their additions there.
std::shared_ptr<ComputedKeyInfos> SigChain::GetComputedKeyInfos() const {
  if (localCki != nullptr) return localCki;
  if (chainLinks.empty()) return nullptr;
  if (chainLinks.back()->cki == nullptr) G().GetLog()->Debug("GetComputedKeyInfos: l.cki is nil");
  return chainLinks.back()->cki;
}

// Returns null for stale state, such as version 0 when the current one is 1, but leaves the stored
// object in place.
std::shared_ptr<ComputedKeyInfos> SigChain::GetComputedKeyInfosWithVersionBust() const {
  std::shared_ptr<ComputedKeyInfos> cki = GetComputedKeyInfos();
  if (cki != nullptr && cki->IsStaleVersion()) {
    G().GetLog()->Debug("Threw out CKI due to stale version (%d)", cki->Version);
    return nullptr;
  }
  return cki;
}

// Replays one subchain from its first link and returns its key state, with true if that came from
// the cache. The caller must have cropped `links` to a subchain. The state is built in a new
// object and stored on the last link only at the end, so a replay that fails halfway leaves no
// partial state in the cache.
base::Result<std::pair<bool, std::shared_ptr<ComputedKeyInfos>>> SigChain::verifySubchain(const base::Context& ctx,
                                                                                          const KeyFamily& kf,
                                                                                          const ChainLinks& links) {
  auto log = G().GetLog();
  bool cached = false;
  base::Error err;
  log->CDebugf(ctx, "+ verifySubchain");
  // Reads `cached` and `err` by reference when the function exits, which is why both are assigned
  // before the returns below.
  TraceExit trace([&] { log->CDebugf(ctx, "- verifySubchain -> %v, %s", cached, ErrToOk(err)); });
  if (links.empty()) return err = InternalError("verifySubchain should never get an empty chain.");

  const ChainLink& last = *links.back();
  // The cache needs both the verified mark and the key state. State of an older version falls
  // through to a full replay, which then replaces it.
  if (last.sigVerified && last.cki != nullptr) {
    if (!last.cki->IsStaleVersion()) {
      log->CDebugf(ctx, "Skipped verification (cached): %s", last.id);
      cached = true;
      return std::make_pair(true, last.cki);
    }
    log->CDebugf(ctx, "Ignoring cached CKI, since the version is old (%d < %d)", last.cki->Version,
                 kComputedKeyInfosVersionCurrent);
  }

  std::shared_ptr<ComputedKeyInfos> cki = NewKeyInfos(G());
  auto kf_copy = std::make_shared<KeyFamily>(kf);
  // The signature check below gets the same family copy and the same `cki` as this object, so a
  // key delegated by one link can verify the next.
  ComputedKeyFamilyStandard ckf(&G(), kf_copy, cki);
  bool first = true;
  for (size_t i = 0; i < links.size(); i++) {
    ChainLink& link = *links[i];
    const std::string sig_id = link.GetSigID().String();
    if (auto bad = badChainLinks().find(sig_id); bad != badChainLinks().end()) {
      log->CDebugf(ctx, "Ignoring bad chain link with sig ID %s: %s", sig_id, bad->second);
      // The link is neither verified nor applied. If it is the first one, `first` stays true and
      // the next usable link is inserted as the eldest.
      continue;
    }
    if (link.IsStubbed()) {
      // The eldest key is taken from the content of the first link, so that link cannot be a stub.
      if (first) return err = SigchainV2StubbedFirstLinkError();
      // Some stubs may be skipped, but not one that says it needs its signature checked, as there
      // is no content to check or replay.
      if (link.NeedsSignature()) return err = SigchainV2StubbedSignatureNeededError();
      G().GetVDebugLog().CLogf(ctx, VLog1, "| Skipping over stubbed-out link: %s", link.id);
      continue;
    }
    auto [typed, warning] = NewTypedChainLink(link);
    // A warning is reported and the replay goes on with the typed link.
    if (warning != nullptr) warning->Warn(G());
    G().GetVDebugLog().CLogf(ctx, VLog1, "| Verify link: %s", link.id);
    // Must come before the signature check: the key state is still empty, and the first link has
    // to verify against the key it introduces itself.
    if (first && (err = ckf.InsertEldestLink(*typed, username.String()))) return err;

    // Signatures are checked only where they matter for the keys, and on the last link. The links
    // between are tied to a later signed link by the prev hashes that VerifyChain compares.
    const bool is_delegating = typed->GetRole() != KeyRole::kNone;
    const bool is_modifying_keys = is_delegating || typed->Type() == "pgp_update";
    const bool is_final_link = i == links.size() - 1;
    const bool has_revocations = link.HasRevocations();
    G().GetVDebugLog().CLogf(ctx, VLog1, "| isDelegating: %v, isModifyingKeys: %v, isFinalLink: %v, hasRevocations: %v",
                             is_delegating, is_modifying_keys, is_final_link, has_revocations);

    // The new hash is set before the signature check, so that the check already runs with the
    // updated PGP key.
    if (auto* pgp = dynamic_cast<PGPUpdateChainLink*>(typed.get()); pgp != nullptr) {
      if (std::string hash = pgp->GetPGPFullHash(); !hash.empty()) {
        log->CDebugf(ctx, "| Setting active PGP hash for %s: %s", pgp->kid, hash);
        ckf.SetActivePGPHash(pgp->kid, hash);
      }
    }
    // Checked against the keys as they stood before this link takes effect. It must stay ahead of
    // Revoke, as a link may revoke the very key that signed it.
    if (is_modifying_keys || is_final_link || has_revocations) {
      if ((err = link.VerifySigWithKeyFamily(ctx, kf_copy, cki))) {
        log->CDebugf(ctx, "| Failure in VerifySigWithKeyFamily: %s", err.Message());
        return err;
      }
    }
    if (is_delegating && (err = ckf.Delegate(*typed))) {
      log->CDebugf(ctx, "| Failure in Delegate: %s", err.Message());
      return err;
    }
    if (auto* puk = dynamic_cast<PerUserKeyChainLink*>(typed.get()); puk != nullptr) {
      if ((err = cki->DelegatePerUserKey(puk->ToPerUserKey()))) return err;
    }
    // The reverse signature is made by the key being delegated, so the check follows Delegate,
    // which adds that key. If it fails, the whole replay is dropped along with the added key.
    if ((err = typed->VerifyReverseSig(ckf))) {
      log->CDebugf(ctx, "| Failure in VerifyReverseSig: %s", err.Message());
      return err;
    }
    if ((err = ckf.Revoke(*typed))) return err;
    if ((err = ckf.UpdateDevices(*typed))) return err;
    first = false;
  }
  // From here on the next call for the same last link can take the short way at the top.
  links.back()->PutSigCheckCache(cki);
  return std::make_pair(false, cki);
}

// Replays the current subchain and hands its key state to `ckf`. `consumed` receives the number of
// links used, counted from the end of the chain; it stays 0 when no subchain was replayed. The
// result is true only if the state came from the cache.
base::Result<bool> SigChain::verifySigsAndComputeKeysCurrent(const base::Context& ctx, const oxbeam1::KID& eldest,
                                                             ComputedKeyFamilyStandard& ckf, int* consumed) {
  auto log = G().GetLog();
  *consumed = 0;
  base::Error err;
  log->CDebugf(ctx, "+ verifySigsAndComputeKeysCurrent for user %s (eldest = %s)", uid, eldest);
  TraceExit trace(
      [&] { log->CDebugf(ctx, "- verifySigsAndComputeKeysCurrent for user %s -> %s", uid, ErrToOk(err)); });
  if ((err = VerifyChain(ctx))) return err;
  if (!chainLinks.empty() && chainLinks.front()->GetSeqno() > 1) {
    return err = ChainLinkWrongSeqnoError(
               base::Format("Wanted a chain from seqno=1, but got seqno=%d", chainLinks.front()->GetSeqno()));
  }
  // Stays 0 on the early returns below, meaning that no current subchain was found.
  currentSubchainStart = 0;
  // Without keys nothing can be verified. This is not an error: the user gets empty key state, and
  // the caller goes on.
  if (ckf.kf() == nullptr || !eldest.Exists()) {
    log->CDebugf(ctx, "| VerifyWithKey short-circuit, since no Key available");
    localCki = NewKeyInfos(G());
    ckf.SetComputedKeyInfos(localCki);
    return false;
  }
  base::Result<ChainLinks> links = cropToRightmostSubchain(chainLinks, eldest);
  if (!links.ok()) return err = links.error();
  // No link belongs to this eldest key, for example when the user has signed nothing since a
  // reset. The key state can then come only from the eldest key in the server's family.
  if (links->empty()) {
    log->CDebugf(ctx, "| Empty chain after we limited to eldest %s", eldest);
    base::Result<std::shared_ptr<GenericKey>> key = ckf.FindKeyWithKIDUnsafe(eldest);
    localCki = NewKeyInfos(G());
    if (key.ok() && *key != nullptr) {
      err = localCki->InsertServerEldestKey(**key, username.String());
    } else {
      // What inserting an absent key says.
      err = KeyFamilyError("InsertServerEldestKey found a non-PGP key.");
    }
    ckf.SetComputedKeyInfos(localCki);
    if (err) return err;
    return false;
  }
  currentSubchainStart = links->front()->GetSeqno();
  base::Result<std::pair<bool, std::shared_ptr<ComputedKeyInfos>>> replay = verifySubchain(ctx, *ckf.kf(), *links);
  if (!replay.ok()) return err = replay.error();
  ckf.SetComputedKeyInfos(replay->second);
  *consumed = static_cast<int>(links->size());
  return replay->first;
}

// Replays the current subchain first, and its errors fail the call. Links before it are then
// replayed as history, and in that case the result is false even if the current part was cached.
base::Result<bool> SigChain::VerifySigsAndComputeKeys(const base::Context& ctx, const oxbeam1::KID& eldest,
                                                      ComputedKeyFamilyStandard& ckf) {
  int consumed = 0;
  TARN_ASSIGN_OR_RETURN(bool cached, verifySigsAndComputeKeysCurrent(ctx, eldest, ckf, &consumed));
  // Must come before the history step, which dereferences the family.
  if (ckf.kf() == nullptr) return cached;
  // `consumed` counts from the end, so the rest is at the front. With 4 links and a reset at seqno
  // 3, 2 are consumed and links 1 and 2 are left; with no current subchain the whole chain is
  // left.
  const size_t left = chainLinks.size() - static_cast<size_t>(consumed);
  if (left == 0) return cached;
  G().GetLog()->CDebugf(ctx, "After consuming %d links, there are %d historical links left", consumed, left);
  ChainLinks older(chainLinks.begin(), chainLinks.begin() + static_cast<ptrdiff_t>(left));
  // The earlier subchains are for display only: their failure ends the search, never the load.
  (void)verifySigsAndComputeKeysHistorical(ctx, std::move(older), *ckf.kf());
  return false;
}

// Peels subchains off the end of `links`, one per pass, until none are left or one cannot be
// replayed. Those found before a failure are kept.
base::Error SigChain::verifySigsAndComputeKeysHistorical(const base::Context& ctx, ChainLinks links,
                                                         const KeyFamily& kf) {
  auto log = G().GetLog();
  base::Error err;
  TraceExit trace = G().CTrace(ctx, "verifySigsAndComputeKeysHistorical", &err);
  std::vector<ChainLinks> found;
  while (true) {
    if (links.empty()) {
      log->CDebugf(ctx, "Ending iteration through previous subchains; no futher links");
      break;
    }
    const size_t i = links.size() - 1;
    // Takes the eldest key from the last remaining link, since earlier subchains each have their
    // own and the caller knows only the current one.
    const oxbeam1::KID e = links.back()->ToEldestKID();
    if (!e.Exists()) {
      log->CDebugf(ctx, "Ending iteration through previous subchains; saw a nil eldest (@%d)", i);
      break;
    }
    log->CDebugf(ctx, "Examining subchain that ends at %d with eldest %s", i, e);
    base::Result<ChainLinks> sub = cropToRightmostSubchain(links, e);
    if (!sub.ok()) {
      log->CInfof(ctx, "Error backtracking all links from %d: %s", i, sub.error().Message());
      break;
    }
    // An empty result would not shorten `links`, and the loop would never end.
    if (sub->empty()) break;
    base::Result<std::pair<bool, std::shared_ptr<ComputedKeyInfos>>> replay = verifySubchain(ctx, kf, *sub);
    if (!replay.ok()) {
      log->CInfof(ctx, "Error verifying subchain from %d: %s", i, replay.error().Message());
      break;
    }
    links.resize(links.size() - sub->size());
    found.push_back(std::move(*sub));
  }
  // Found from newest to oldest, but stored in chain order.
  reverseListOfChainLinks(found);
  log->CDebugf(ctx, "Loaded %d additional historical subchains", found.size());
  prevSubchains = std::move(found);
  return err;
}

// Records a key that this client has just added, before the link comes back from the server. Later
// reads through GetComputedKeyInfos then see it, as they prefer localCki.
base::Error SigChain::LocalDelegate(const std::shared_ptr<KeyFamily>&, const GenericKey& key,
                                    const oxbeam1::SigID& sig_id, const oxbeam1::KID& signing_kid, bool is_sibkey,
                                    const oxbeam1::HashMeta& merkle_hash_meta,
                                    oxbeam1::Seqno first_appeared_unverified) {
  auto log = G().GetLog();
  log->Debug("SigChain#LocalDelegate(key: %s, sigID: %s, signingKid: %s, isSibkey: %v)", key.GetKID(), sig_id,
             signing_kid, is_sibkey);
  std::shared_ptr<ComputedKeyInfos> cki = localCki;
  if (cki == nullptr && !chainLinks.empty() && chainLinks.back()->cki != nullptr) {
    // Works on a copy, so the state object on the last link is not the one that receives the local
    // addition.
    cki = chainLinks.back()->cki->ShallowCopy();
  }
  if (cki == nullptr) {
    log->Debug("LocalDelegate: creating new cki (signingKid: %s)", signing_kid);
    cki = NewKeyInfos(G());
    // With no earlier state the signing key is taken as the eldest, so the delegation has a known
    // signer.
    cki->InsertLocalEldestKey(signing_kid);
  }
  localCki = cki;
  // Without a signature ID the call only makes sure that localCki exists, and reports success.
  if (!sig_id.Exists()) return {};
  return cki->Delegate(DelegationArg{
      .kid = key.GetKID(),
      .tm = NowAsOxbeamTime(G(), 0),
      .sig_id = sig_id,
      .signing_kid = signing_kid,
      .parent_kid = signing_kid,
      .pgp_hash = "",
      .is_sibkey = is_sibkey,
      .ctime = base::Time::FromUnix(0),
      .etime = base::Time(),
      .merkle_hash_meta = merkle_hash_meta,
      .first_appeared_unverified = first_appeared_unverified,
      .sig_chain_location = {},
  });
}

base::Error SigChain::LocalDelegatePerUserKey(const oxbeam1::PerUserKey& puk) {
  std::shared_ptr<ComputedKeyInfos> cki = localCki;
  if (cki == nullptr && !chainLinks.empty() && chainLinks.back()->cki != nullptr) {
    cki = chainLinks.back()->cki->ShallowCopy();
  }
  // Unlike LocalDelegate, this has no signing key to start new state from, so it fails and leaves
  // localCki unset.
  if (cki == nullptr) return base::NewError("LocalDelegatePerUserKey: no computed key info");
  localCki = cki;
  return cki->DelegatePerUserKey(puk);
}

// Returns the run of links at the end of the chain that match `fp`, or nothing if the last link is
// unverified or does not match. With 5 links of which the last two match, `start` goes from 5 to
// 3. Matching links before a gap are left out.
std::optional<ChainLinks> SigChain::VerifiedChainLinks(const PGPFingerprint& fp) const {
  if (chainLinks.empty() || !chainLinks.back()->sigVerified) return std::nullopt;
  size_t start = chainLinks.size();
  while (start > 0 && chainLinks[start - 1]->MatchFingerprint(fp)) start--;
  if (start == chainLinks.size()) return std::nullopt;
  return ChainLinks(chainLinks.begin() + static_cast<ptrdiff_t>(start), chainLinks.end());
}

std::shared_ptr<ChainLink> SigChain::GetLinkFromSeqno(oxbeam1::Seqno seqno) const {
  // Searches by value, because a partly loaded chain may start after seqno 1 and the index then
  // says nothing about the seqno.
  for (const auto& link : chainLinks) {
    if (link->GetSeqno() == seqno) return link;
  }
  return nullptr;
}

std::shared_ptr<ChainLink> SigChain::GetLinkFromSigID(const oxbeam1::SigID& id) const {
  for (const auto& link : chainLinks) {
    if (link->GetSigID().Equal(id)) return link;
  }
  return nullptr;
}

// Returns the earliest link that matches. The false passed to Match allows a partial ID, so a
// short query may fit several links.
std::shared_ptr<ChainLink> SigChain::GetLinkFromSigIDQuery(std::string_view query) const {
  for (const auto& link : chainLinks) {
    if (link->GetSigID().Match(query, false)) return link;
  }
  return nullptr;
}

void SigChain::Dump(std::ostream& out) const {
  out << "sigchain dump\n";
  for (size_t i = 0; i < chainLinks.size(); i++) {
    const ChainLink& l = *chainLinks[i];
    out << base::Format("link %d: {id:%s seqno:%d sigID:%s revoked:%t}\n", i, l.id, l.GetSeqno(), l.GetSigID(),
                        l.revoked);
  }
  // May be higher than the last link printed above, because a tail bumped locally counts here for
  // a while.
  out << base::Format("last known seqno: %d\n", GetLastKnownSeqno());
  out << base::Format("last known id: %s\n", GetLastKnownID());
}

}  // namespace libob
