/*
 * Holds the rules a local metadata server applies to its folders: who may read or write, which
 * revision may follow which, who hears of a new head and who holds a truncate lock. Permissions
 * are judged by the merged head's handle or, before there is a head, by the handle the folder was
 * created for. The update manager guards its maps with its own lock. The truncate lock manager
 * takes none, so its callers must keep its calls apart.
 */
#include "libtarn/mdserver/mdserver_local_shared.h"

#include <limits>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/root_metadata_signed.h"
#include "tarnmd/server_errors.h"

namespace libtarn {

namespace {

// The team is the handle's first writer. The empty check is needed because front() on an empty
// list is undefined.
base::Result<oxbeam1::TeamID> teamOf(const tlf::Handle& h) {
  if (h.Writers.empty()) return base::NewError("a team folder's handle has no writer");
  return h.Writers.front().AsTeam();
}

// Turns a failed team lookup into a server error and leaves a plain yes or no untouched.
base::Result<bool> checked(base::Result<bool> answer) {
  if (!answer.ok()) return tarnmd::ServerError(answer.error());
  return answer;
}

}  // namespace

// A handle lists its users itself, except for a single team, where it names just the team and the
// checker must say who belongs to it.
base::Result<bool> isReaderOfHandle(const base::Context& ctx, TeamMembershipChecker& checker,
                                    const oxbeam1::UID& uid, const tlf::Handle& h) {
  if (h.Type() != tlf::Type::SingleTeam) return h.IsReader(uid.AsUserOrTeam());
  TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, teamOf(h));
  return checked(checker.IsTeamReader(ctx, tid, uid));
}

// The verifying key matters only for team folders; for other folders the user alone decides.
base::Result<bool> isWriterOfHandle(const base::Context& ctx, TeamMembershipChecker& checker,
                                    const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& verifyingKey,
                                    const tlf::Handle& h) {
  if (h.Type() != tlf::Type::SingleTeam) return h.IsWriter(uid.AsUserOrTeam());
  TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, teamOf(h));
  return checked(checker.IsTeamWriter(ctx, tid, uid, verifyingKey));
}

base::Result<bool> isReader(const base::Context& ctx, TeamMembershipChecker& checker, const oxbeam1::UID& uid,
                            const BareRootMetadata& mergedMasterHead, const ExtraMetadata* extra) {
  TARN_ASSIGN_OR_RETURN(tlf::Handle h, mergedMasterHead.MakeBareTlfHandle(extra));
  return isReaderOfHandle(ctx, checker, uid, h);
}

base::Result<bool> isWriterOrValidRekey(const base::Context& ctx, TeamMembershipChecker& checker,
                                        const tarncodec::Codec& codec, const oxbeam1::UID& uid,
                                        const tarncrypto::VerifyingKey& verifyingKey,
                                        const BareRootMetadata& mergedMasterHead, const BareRootMetadata& newMd,
                                        const ExtraMetadata* prevExtra, const ExtraMetadata* extra) {
  // The handle comes from the current head, not from newMd; otherwise a revision could name its
  // own author as a writer and so permit itself.
  TARN_ASSIGN_OR_RETURN(tlf::Handle h, mergedMasterHead.MakeBareTlfHandle(prevExtra));
  TARN_ASSIGN_OR_RETURN(bool writer, isWriterOfHandle(ctx, checker, uid, verifyingKey, h));
  // Team folders stop here: a team reader gets no chance to rekey.
  if (writer || h.Type() == tlf::Type::SingleTeam) return writer;
  // A reader who is no writer may still put a revision, but only one flagged as a rekey that also
  // passes the check against the head.
  if (!h.IsReader(uid.AsUserOrTeam()) || !newMd.IsRekeySet()) return false;
  return newMd.IsValidRekeyRequest(codec, mergedMasterHead, uid, prevExtra, extra);
}

base::Result<std::shared_ptr<ExtraMetadata>> getExtraMetadata(const keyBundleGetter& getter,
                                                              const BareRootMetadata& md) {
  const TLFWriterKeyBundleID wkbID = md.GetTLFWriterKeyBundleID();
  const TLFReaderKeyBundleID rkbID = md.GetTLFReaderKeyBundleID();
  // Either both IDs are set or neither is. Once this holds, testing one of them below is enough.
  if (wkbID.IsNil() != rkbID.IsNil()) {
    return base::Errorf("wkbID is empty (%t) != rkbID is empty (%t)", wkbID.IsNil(), rkbID.IsNil());
  }
  // No bundles is a valid answer: a null pointer without an error.
  if (wkbID.IsNil()) return std::shared_ptr<ExtraMetadata>();
  TARN_ASSIGN_OR_RETURN(KeyBundles bundles, getter(md.TlfID(), wkbID, rkbID));
  if (bundles.wkb == nullptr || bundles.rkb == nullptr) return base::NewError("key bundles missing");
  // The bundles were just read from the store, so both are marked as not new and keyBundlesToStore
  // would not pick them again.
  return std::shared_ptr<ExtraMetadata>(std::make_shared<ExtraMetadataV3>(*bundles.wkb, *bundles.rkb, false, false));
}

namespace {

// Folds three outcomes into one error: a failed check becomes a server error, without wrapping one
// twice, "no" becomes unauthorized, and "yes" becomes the empty error that means success.
base::Error verdict(const base::Result<bool>& allowed) {
  if (!allowed.ok()) return base::isType<tarnmd::ServerError>(allowed.error()) ? allowed.error()
                                                                              : tarnmd::ServerError(allowed.error());
  return *allowed ? base::Error() : tarnmd::ServerErrorUnauthorized();
}

}  // namespace

base::Error checkLocalReader(const base::Context& ctx, TeamMembershipChecker& checker, const oxbeam1::UID& uid,
                             const folderGate& gate) {
  if (gate.mergedHead != nullptr) return verdict(isReader(ctx, checker, uid, *gate.mergedHead, gate.headExtra));
  // With neither a head nor a creating handle a read is let through, whereas checkLocalWriter
  // refuses a write in the same state.
  if (gate.createdFor == nullptr) return {};
  return verdict(isReaderOfHandle(ctx, checker, uid, *gate.createdFor));
}

base::Error checkLocalWriter(const base::Context& ctx, TeamMembershipChecker& checker, const tarncodec::Codec& codec,
                             const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& verifyingKey,
                             const folderGate& gate, const BareRootMetadata& newMd, const ExtraMetadata* extra) {
  if (gate.mergedHead != nullptr) {
    // Each revision travels with its own extra metadata: headExtra belongs to the merged head,
    // extra to newMd.
    return verdict(isWriterOrValidRekey(ctx, checker, codec, uid, verifyingKey, *gate.mergedHead, newMd,
                                        gate.headExtra, extra));
  }
  if (gate.createdFor == nullptr) return tarnmd::ServerErrorUnauthorized();
  return verdict(isWriterOfHandle(ctx, checker, uid, verifyingKey, *gate.createdFor));
}

// The result points into extra rather than copying, so extra must outlive it. A bundle not marked
// as new is left out, and a null extra yields neither bundle.
base::Result<newKeyBundles> keyBundlesToStore(const BareRootMetadata& md, const ExtraMetadata* extra) {
  newKeyBundles out;
  if (extra == nullptr) return out;
  const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(extra);
  if (v3 == nullptr) return base::NewError("Invalid extra metadata");
  if (v3->wkbNew()) {
    if (md.GetTLFWriterKeyBundleID().IsNil()) return base::NewError("writer key bundle ID is empty");
    out.wkb = &v3->GetWriterKeyBundle();
  }
  if (v3->rkbNew()) {
    if (md.GetTLFReaderKeyBundleID().IsNil()) return base::NewError("reader key bundle ID is empty");
    out.rkb = &v3->GetReaderKeyBundle();
  }
  return out;
}

// Answers true when the put starts a branch that has still to be recorded. For example, unmerged
// revision 4 without a branch head is checked as the successor of merged revision 3; later
// revisions of that branch are checked against the branch head and answer false.
base::Result<bool> checkLocalSuccessor(const tarncodec::Codec& codec, const BareRootMetadata& md,
                                       const RootMetadataSignedPtr& branchHead,
                                       const mergedRevisionGetter& mergedAt) {
  RootMetadataSignedPtr prev = branchHead;
  const bool recordBranch = md.MergedStatus() == MergeStatus::Unmerged && prev == nullptr;
  if (recordBranch) {
    std::vector<RootMetadataSignedPtr> merged;
    // The lowest revision has no predecessor to fork from.
    if (md.RevisionNumber() != tarnmd::Revision{std::numeric_limits<int64_t>::min()}) {
      // Subtracting from the lowest value would overflow. In that case merged stays empty and the
      // count below refuses the put.
      const tarnmd::Revision before{tarnmd::Number(md.RevisionNumber()) - 1};
      base::Result<std::vector<RootMetadataSignedPtr>> got = mergedAt(before);
      if (!got.ok()) return tarnmd::ServerError(got.error());
      merged = std::move(*got);
    }
    if (merged.size() != 1) return tarnmd::ServerError(base::Errorf("Expected 1 MD block got %d", merged.size()));
    prev = merged.front();
  }
  // Still null only for a merged revision on an empty branch, which has nothing to be compared
  // with.
  if (prev != nullptr) {
    base::Result<tarnmd::ID> prevID = MakeMdID(codec, prev->bare());
    if (!prevID.ok()) return tarnmd::ServerError(prevID.error());
    TARN_RETURN_IF_ERROR(prev->bare().CheckValidSuccessorForServer(*prevID, md));
  }
  return recordBranch;
}

// The answer is put in before the hand-off is returned, so whoever receives it need not wait.
base::ErrorHandOff answeredRekeyCheck() {
  base::ErrorHandOff done;
  done.Put(std::monostate());
  return done;
}

base::ErrorHandOff mdServerLocalUpdateManager::registerForUpdate(const tlf::ID& id, tarnmd::Revision currHead,
                                                                 tarnmd::Revision currMergedHeadRev,
                                                                 const mdServerLocal* server) {
  std::lock_guard guard(lock_);
  base::ErrorHandOff c;
  auto head = sessionHeads_.find(id);
  const bool putByCaller = head != sessionHeads_.end() && head->second == server;
  // A caller that is behind is told at once, unless it put the latest head itself. With currHead 3
  // and a merged head of 5 put by another server the answer is immediate; had this server put 5,
  // it would wait for the next foreign put.
  if (currMergedHeadRev > currHead && !putByCaller) {
    c.Put(std::monostate());
    return c;
  }
  auto& pending = observers_[id];
  // A server may have one pending registration per folder, and a second ends the process.
  // Notification and cancellation both remove the entry, after which registering again is fine.
  if (pending.count(server) > 0) {
    base::Fatal(base::Format("Attempted double-registration for MDServerLocal %v", static_cast<const void*>(server)));
  }
  // The stored hand-off and the returned one must be the same channel, since setHead and cancel
  // answer through the stored one.
  pending.emplace(server, c);
  return c;
}

void mdServerLocalUpdateManager::setHead(const tlf::ID& id, const mdServerLocal* server) {
  std::lock_guard guard(lock_);
  // Recorded even when nobody is waiting, because registerForUpdate uses it later to recognise the
  // caller's own put.
  sessionHeads_[id] = server;
  auto it = observers_.find(id);
  if (it == observers_.end()) return;
  for (auto obs = it->second.begin(); obs != it->second.end();) {
    // The server that made the put already knows of it, so its registration stays pending while
    // the others are answered.
    if (obs->first == server) {
      ++obs;
      continue;
    }
    obs->second.Put(std::monostate());
    // A registration is answered once and then removed; erase supplies the next position because
    // the old iterator is no longer valid.
    obs = it->second.erase(obs);
  }
  if (it->second.empty()) observers_.erase(it);
}

void mdServerLocalUpdateManager::cancel(const tlf::ID& id, const mdServerLocal* server) {
  std::lock_guard guard(lock_);
  auto it = observers_.find(id);
  if (it == observers_.end()) return;
  auto obs = it->second.find(server);
  if (obs == it->second.end()) return;
  // Answered with an error before removal, so that a waiter is not left without an answer. An
  // unknown folder or server is simply ignored above.
  obs->second.Put(base::NewError("Registration canceled"));
  it->second.erase(obs);
  if (it->second.empty()) observers_.erase(it);
}

void mdServerLocalUpdateManager::forget(const mdServerLocal* server) {
  std::lock_guard guard(lock_);
  for (auto it = observers_.begin(); it != observers_.end();) {
    if (auto obs = it->second.find(server); obs != it->second.end()) {
      obs->second.Put(base::NewError("Registration canceled"));
      it->second.erase(obs);
    }
    it = it->second.empty() ? observers_.erase(it) : std::next(it);
  }
  // These entries hold bare addresses. If one stayed, a later server at the same address would
  // pass for the author of the last put and miss its immediate notice.
  for (auto it = sessionHeads_.begin(); it != sessionHeads_.end();) {
    it = it->second == server ? sessionHeads_.erase(it) : std::next(it);
  }
}

base::Result<bool> mdServerLocalTruncateLockManager::truncateLock(const tarncrypto::CryptPublicKey& deviceKey,
                                                                  const tlf::ID& id) {
  // emplace leaves an existing holder in place, so one call both takes a free lock and finds the
  // current holder. A device that already holds the lock gets true again.
  auto [it, added] = locksDb_.emplace(id, deviceKey);
  if (added || it->second.KID() == deviceKey.KID()) return true;
  return base::Result<bool>(false, tarnmd::ServerErrorLocked());
}

base::Result<bool> mdServerLocalTruncateLockManager::truncateUnlock(const tarncrypto::CryptPublicKey& deviceKey,
                                                                    const tlf::ID& id) {
  auto it = locksDb_.find(id);
  // Releasing a lock nobody holds counts as success, so an unlock can be repeated. Another
  // device's lock stays and gives the locked error.
  if (it == locksDb_.end()) return true;
  if (it->second.KID() == deviceKey.KID()) {
    locksDb_.erase(it);
    return true;
  }
  return base::Result<bool>(false, tarnmd::ServerErrorLocked());
}

}  // namespace libtarn
