// Track and untrack links, and what a track statement recorded.
#include <set>

#include "base/format.h"
#include "libob/naclwrap/key_ids.h"
#include "libob/notify/notify_router.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/remote_proof_links.h"
#include "libob/sigchain/typed_link_table.h"
#include "libob/users/uid.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/enums.h"

namespace libob {

namespace {

// A link without payload JSON reads as an empty wrapper, so callers can look up paths without a
// null check. The wrapper is static because a reference to it is returned.
const jsonw::Wrapper& TrackPayloadOf(const ChainLink& link) {
  static const jsonw::Wrapper kNone;
  return link.payloadJSON ? *link.payloadJSON : kNone;
}

// The tracked user of a track or untrack statement under body.<section>.
base::Result<std::pair<NormalizedUsername, oxbeam1::UID>> ParseWhom(ChainLink& link, const std::string& section) {
  // Both fields are read before either error is reported. When both are bad, the username's error
  // is the one that reaches the message.
  const jsonw::Wrapper& payload = TrackPayloadOf(link);
  base::Result<std::string> name = payload.AtPath("body." + section + ".basics.username").GetString();
  base::Error err = name.ok() ? base::Error() : name.error();
  base::Result<oxbeam1::UID> uid = GetUID(payload.AtPath("body." + section + ".id"));
  if (!err && !uid.ok()) err = uid.error();
  if (err) {
    // A temporary typed link on the stack, made only for its debug string. It must not be put into
    // a table, because shared_from_this needs an object owned by a shared_ptr.
    GenericChainLink base(&link);
    return base::NewError(base::Format("Bad track statement @%s: %s", base.ToDebugString(), err.Message()));
  }
  return std::make_pair(NewNormalizedUsername(*name), *uid);
}

void NotifyTracking(GlobalContext& g, const oxbeam1::UID& uid, const NormalizedUsername& name, bool tracking) {
  std::shared_ptr<NotifyRouter> router = g.GetNotifyRouter();
  // The cast gives null for a null router as well as for one of another kind, and the change then
  // goes unannounced.
  if (auto* service = dynamic_cast<ServiceNotifyRouter*>(router.get())) {
    service->HandleTrackingChanged(uid, name.String(), tracking);
  }
}

// The KID is required and its error is passed on. A missing or malformed fingerprint is not an
// error and leaves Fingerprint unset.
base::Result<TrackedKey> trackedKeyFromJSON(const jsonw::Wrapper& w) {
  TARN_ASSIGN_OR_RETURN(oxbeam1::KID kid, GetKID(w.AtKey("kid")));
  TrackedKey out{.KID = kid, .Fingerprint = std::nullopt};
  if (base::Result<PGPFingerprint> fp = GetPGPFingerprint(w.AtKey("key_fingerprint")); fp.ok()) out.Fingerprint = *fp;
  return out;
}

}  // namespace

base::Result<std::shared_ptr<TrackChainLink>> ParseTrackChainLink(ChainLink& link) {
  TARN_ASSIGN_OR_RETURN(auto whom, ParseWhom(link, "track"));
  return std::make_shared<TrackChainLink>(&link, whom.first, whom.second);
}

base::Result<std::shared_ptr<UntrackChainLink>> ParseUntrackChainLink(ChainLink& link) {
  TARN_ASSIGN_OR_RETURN(auto whom, ParseWhom(link, "untrack"));
  return std::make_shared<UntrackChainLink>(&link, whom.first, whom.second);
}

void TrackChainLink::DoOwnNewLinkFromServerNotifications(GlobalContext& g) {
  g.GetLog()->Debug("Post notification for new TrackChainLink");
  NotifyTracking(g, whomUID, whomUsername, true);
}

// A track ends in two ways: a revocation sets the flag on the chain link, or a later untrack of
// the same user sets `untrack`, which leaves that flag alone.
bool TrackChainLink::IsRevoked() const { return GenericChainLink::IsRevoked() || untrack != nullptr; }

// The table must have the track before the matching untrack is inserted, because the untrack looks
// up its tracks at that moment.
void TrackChainLink::insertIntoTable(TypedLinkTable& table) {
  GenericChainLink::insertIntoTable(table);
  table.appendTrack(std::static_pointer_cast<TrackChainLink>(shared_from_this()));
}

// Keys keep the statement's order and the first entry for a KID wins: KIDs A, B, A give A, B, with
// the fingerprint of the first A. One malformed key fails the whole call.
base::Result<std::vector<TrackedKey>> TrackChainLink::GetTrackedKeys() const {
  jsonw::Wrapper keys = Payload().AtPath("body.track.pgp_keys");
  // An absent or null list means no tracked keys; a value that is present but has no length is an
  // error from Len below.
  if (!keys.IsOk() || keys.IsNil()) return std::vector<TrackedKey>();
  TARN_ASSIGN_OR_RETURN(int n, keys.Len());
  std::vector<TrackedKey> out;
  std::set<std::string> seen;
  for (int i = 0; i < n; i++) {
    TARN_ASSIGN_OR_RETURN(TrackedKey key, trackedKeyFromJSON(keys.AtIndex(i)));
    if (seen.insert(key.KID.String()).second) out.push_back(std::move(key));
  }
  return out;
}

base::Result<oxbeam1::KID> TrackChainLink::GetEldestKID() const {
  jsonw::Wrapper key = Payload().AtPath("body.track.key");
  // No key in the statement gives an empty KID and not an error, so callers must test the KID as
  // well as the result.
  if (!key.IsOk() || key.IsNil()) return oxbeam1::KID();
  TARN_ASSIGN_OR_RETURN(TrackedKey tracked, trackedKeyFromJSON(key));
  return tracked.KID;
}

base::Result<oxbeam1::UID> TrackChainLink::GetTrackedUID() const {
  // The qualifier is needed because the member GetUID, which takes no arguments, hides the free
  // function of that name.
  return libob::GetUID(Payload().AtPath("body.track.id"));
}

base::Result<NormalizedUsername> TrackChainLink::GetTrackedUsername() const {
  base::Result<std::string> name = Payload().AtPath("body.track.basics.username").GetString();
  // An unreadable name gives an empty username with no error, unlike the UID above, whose error is
  // returned.
  return name.ok() ? NewNormalizedUsername(*name) : NormalizedUsername();
}

jsonw::Wrapper TrackChainLink::RemoteKeyProofs() const { return Payload().AtPath("body.track.remote_proofs"); }

// Bad entries are logged and skipped, so one of them does not cost the others. Positions in the
// result therefore need not match those in the statement: if entry 0 of three is bad, block 0
// comes from entry 1.
std::vector<ServiceBlock> TrackChainLink::ToServiceBlocks() const {
  std::vector<ServiceBlock> out;
  jsonw::Wrapper proofs = RemoteKeyProofs();
  base::Result<int> n = proofs.Len();
  if (!n.ok()) return out;
  const auto log = Link().G().GetLog();
  for (int i = 0; i < *n; i++) {
    jsonw::Wrapper proof = proofs.AtIndex(i).AtKey("remote_key_proof");
    base::Result<int> state = proof.AtKey("state").GetInt();
    if (!state.ok()) {
      log->Warning("Bad 'state' in track statement: %s", state.error().Message());
      continue;
    }
    base::Result<int> type = proof.AtKey("proof_type").GetInt();
    if (!type.ok()) {
      log->Warning("Bad 'proof_type' in track statement: %s", type.error().Message());
      continue;
    }
    auto proof_type = static_cast<oxbeam1::ProofType>(*type);
    // This type is dropped before its check data is parsed, so such an entry leaves a debug line
    // and no warning.
    if (proof_type == oxbeam1::ProofType::COINBASE) {
      log->Debug("Ignoring now defunct proof type %q at index=%d", oxbeam1::String(proof_type), i);
      continue;
    }
    base::Result<ServiceBlock> block = ParseServiceBlock(proof.AtKey("check_data_json"), proof_type);
    if (!block.ok()) {
      log->Warning("Bad remote_key_proof.check_data_json: %s", block.error().Message());
      continue;
    }
    // The recorded state travels with the block. A proof that was broken when the statement was
    // made is still returned, so callers must look at proofState before they treat it as good.
    block->proofState = static_cast<oxbeam1::ProofState>(*state);
    if (block->proofState != oxbeam1::ProofState::OK) {
      log->Debug("Including broken proof at index=%d (proof state=%d)", i, *state);
    }
    out.push_back(std::move(*block));
  }
  return out;
}

void UntrackChainLink::DoOwnNewLinkFromServerNotifications(GlobalContext& g) {
  g.GetLog()->Debug("Post notification for new UntrackChainLink");
  NotifyTracking(g, whomUID, whomUsername, false);
}

// Marks only the tracks already in the table. When links go in as track at seqno 2, untrack at 5
// and track at 7, the first track becomes revoked and the one at 7 stays live.
void UntrackChainLink::insertIntoTable(TypedLinkTable& table) {
  GenericChainLink::insertIntoTable(table);
  const std::vector<std::shared_ptr<TrackChainLink>>* tracks = table.tracksOf(whomUsername);
  if (tracks == nullptr) {
    Link().G().GetLog()->Debug("| Useless untrack of %s; no previous tracking statement found", whomUsername);
    return;
  }
  // Every earlier track of the user is marked, and a second untrack replaces the pointer left by
  // the first. It is a plain pointer that does not keep this link alive, so the untrack must live
  // as long as the tracks are read.
  for (const std::shared_ptr<TrackChainLink>& track : *tracks) track->untrack = this;
}

}  // namespace libob
