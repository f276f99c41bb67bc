/*
 * Reads and writes folder metadata through the metadata server, and turns what it returns into
 * checked, decrypted, immutable revisions. Reads fetch signed records, add their key bundles,
 * build the folder handle from the record and end in processMetadata, which checks signatures and
 * keys, decrypts and caches. Ranges do the same with several workers and then check that the
 * revisions form a chain. Writes encrypt, sign, send and then cache. Components are asked of the
 * config at each use, so they may be replaced between calls.
 */
#include "libtarn/mdops/md_ops_standard.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/format.h"
#include "base/task_group.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/crypto/crypto.h"
#include "libtarn/errors/errors.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/md/md_cache.h"
#include "libtarn/md/md_range.h"
#include "libtarn/md/private_data.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/mdops/md_ops_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "logger/single_context.h"
#include "tarncodec/codec.h"

namespace libtarn {

namespace {

using Revisions = std::vector<ImmutableRootMetadataPtr>;

// Fetched revisions are not judged on team membership: the service knows
// only the current members, and would refuse revisions by those who left.
class everyoneOnEveryTeamChecker : public TeamMembershipChecker {
 public:
  base::Result<bool> IsTeamReader(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::UID&) override {
    return true;
  }
  base::Result<bool> IsTeamWriter(const base::Context&, const oxbeam1::TeamID&, const oxbeam1::UID&,
                                  const tarncrypto::VerifyingKey&) override {
    return true;
  }
};

// Only the presence of the context value counts, not what it holds. Final handles get the lenient
// check without it.
bool unverifiedKeysAllowed(const base::Context& ctx, const TlfHandle& handle) {
  return handle.IsFinal() || ctx.Value(CtxAllowUnverifiedKeys) != nullptr;
}

base::Error mismatch(const RootMetadataSigned& rmds, std::string dir, base::Error err) {
  return base::Error(MDMismatchError(rmds.bare().RevisionNumber(), std::move(dir), rmds.bare().TlfID(),
                                     std::move(err)));
}

}  // namespace

// The config is kept by reference and has to outlive this object. A null logger is replaced here
// because later code uses the logger without a check and even hands out a reference to it.
MDOpsStandard::MDOpsStandard(mdOpsConfig& config, std::shared_ptr<const tarncodec::Codec> codec,
                             std::shared_ptr<base::Clock> clock, std::shared_ptr<logger::Logger> log)
    : config_(config), codec_(std::move(codec)), clock_(std::move(clock)), log_(std::move(log)) {
  if (log_ == nullptr) log_ = logger::NewNull();
}

base::Error MDOpsStandard::convertVerifyingKeyError(const base::Context& ctx, const RootMetadataSigned& rmds,
                                                    const TlfHandle& handle, base::Error err) {
  // Only a missing key becomes an unverifiable update; other errors, such as a failed lookup, pass
  // through unchanged so that callers can tell them apart.
  if (!base::isType<VerifyingKeyNotFoundError>(err)) return err;
  const oxbeam1::UID writer = rmds.bare().LastModifyingWriter();
  libob::NormalizedUsername name;
  if (base::Result<libob::NormalizedUsername> found = config_.VEVUV()->GetNormalizedUsername(ctx, writer.AsUserOrTeam());
      found.ok()) {
    name = *found;
  } else {
    // A name that cannot be found must not hide the real error, so the user ID takes its place in
    // the message.
    name = libob::NewNormalizedUsername("uid: " + writer.String());
  }
  log_->CDebugf(ctx, "Unverifiable update for TLF %s: %+v", rmds.bare().TlfID(), err);
  return base::Error(UnverifiableTlfUpdateError(handle.GetCanonicalPath(), name, err));
}

base::Error MDOpsStandard::verifyKey(const base::Context& ctx, const RootMetadataSigned& rmds,
                                     const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key,
                                     const TlfHandle& handle) {
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  // The strict check also gets the record's server timestamp; the lenient one asks only about user
  // and key.
  base::Error err = unverifiedKeysAllowed(ctx, handle)
                        ? vevuv->HasUnverifiedVerifyingKey(ctx, uid, key)
                        : vevuv->HasVerifyingKey(ctx, uid, key, rmds.untrustedServerTimestamp());
  if (!err) return {};
  return convertVerifyingKeyError(ctx, rmds, handle, std::move(err));
}

// A record with a writer part of its own names the user whose key is checked. A copied part was
// signed for an earlier revision, so that revision has to be found first. `rangeLock` is null
// unless the record is part of a range.
base::Error MDOpsStandard::verifyWriterKey(const base::Context& ctx, const RootMetadataSigned& rmds,
                                           const TlfHandle& handle, std::mutex* rangeLock) {
  if (!rmds.bare().IsWriterMetadataCopiedSet()) {
    return verifyKey(ctx, rmds, rmds.bare().LastModifyingWriter(), rmds.WriterSigInfo.VerifyingKey, handle);
  }
  return verifyCopiedWriterKey(ctx, rmds, handle, rangeLock);
}

// A copied writer part was signed for the newest earlier revision whose
// writer part is its own; that revision's key was checked when it was
// fetched, so the signature only has to match its writer part.
base::Error MDOpsStandard::verifyCopiedWriterKey(const base::Context& ctx, const RootMetadataSigned& rmds,
                                                 const TlfHandle& handle, std::mutex* rangeLock) {
  const BareRootMetadata& bare = rmds.bare();
  const int64_t rev = tarnmd::Number(bare.RevisionNumber());
  if (bare.MergedStatus() != MergeStatus::Merged) {
    return base::Errorf("Revision %d for %s has a copied writer metadata, but is unexpectedly not merged", rev,
                        bare.TlfID().String());
  }
  std::unique_lock<std::mutex> hold;
  // Held until the search ends, so the workers of one range search one at a time and a later one
  // may find in the cache what an earlier one fetched. The search can lead back into processRange,
  // which locks a mutex of its own, not this one.
  if (rangeLock != nullptr) hold = std::unique_lock<std::mutex>(*rangeLock);
  // Earlier revisions are checked under handles built from their own records, so the leniency due
  // to a final handle is passed to them through the context, where unverifiedKeysAllowed looks for
  // it.
  base::Context searchCtx = handle.IsFinal() ? ctx.WithValue(CtxAllowUnverifiedKeys, std::string("true")) : ctx;

  int64_t prevHead = rev - 1;
  while (true) {
    // Walks back one batch at a time, never below revision 1. If the batch size were 10, a head of
    // 25 would read 16 to 25, then 6 to 15, then 1 to 5.
    const int64_t start = std::max<int64_t>(prevHead - kMDBatchSize + 1, 1);
    TARN_ASSIGN_OR_RETURN(
        Revisions mds, getMDRange(searchCtx, config_.MDCache().get(), config_.MDOps().get(), bare.TlfID(), bare.BID(),
                                  tarnmd::Revision(start), tarnmd::Revision(prevHead), bare.MergedStatus()));
    // The range is in ascending order, so going backwards meets the newest revision first. The
    // first one with its own writer part decides: if the signature does not match it, the search
    // fails rather than trying older ones.
    for (auto it = mds.rbegin(); it != mds.rend(); ++it) {
      const RootMetadata& earlier = (*it)->md();
      if (earlier.IsWriterMetadataCopiedSet()) continue;
      TARN_ASSIGN_OR_RETURN(base::Bytes writerBytes, earlier.GetSerializedWriterMetadata(*codec_));
      if (base::Error err = tarncrypto::Verify(writerBytes, rmds.WriterSigInfo)) {
        return base::Errorf(
            "Could not verify uncopied writer metadata from revision %d of folder %s with signature from "
            "revision %d: %v",
            earlier.Revision(), bare.TlfID().String(), rev, err);
      }
      return {};
    }
    // A short batch means there is nothing earlier to read, so the search ends here. Past this
    // point the batch is full, which also means that front() below has an element.
    if (static_cast<int64_t>(mds.size()) < kMDBatchSize) {
      return base::Errorf(
          "Couldn't find uncopied MD previous to revision %d of folder %s for checking the writer timestamp", rev,
          bare.TlfID().String());
    }
    prevHead = tarnmd::Number(mds.front()->md().Revision()) - 1;
  }
}

// Takes one signed record through all checks to its cached, immutable form. `rmds` is passed by
// reference and is null after success; on an error before that point the caller still has it.
// `extra` may be null for records that name no key bundles. Nothing is cached unless every check
// and the decryption succeeded.
base::Result<ImmutableRootMetadataPtr> MDOpsStandard::processMetadata(const base::Context& ctx, const TlfHandle& handle,
                                                                      RootMetadataSignedPtr& rmds,
                                                                      std::shared_ptr<ExtraMetadata> extra,
                                                                      std::mutex* rangeLock) {
  std::shared_ptr<Crypto> crypto = config_.Crypto();
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  everyoneOnEveryTeamChecker everyone;
  // Comes first because the later steps rely on the record's fields. It settles that the record is
  // well formed and signed; whether the signing keys belong to the named users is asked of the
  // service below.
  if (base::Error err = rmds->IsValidAndSigned(ctx, *codec_, crypto->cryptoPure(), everyone, extra.get())) {
    return mismatch(*rmds, handle.GetCanonicalPath(), std::move(err));
  }
  // The immutable form needs the server's time; a record without one is
  // not a record the server stored.
  if (rmds->untrustedServerTimestamp().IsZero()) {
    return mismatch(*rmds, handle.GetCanonicalPath(), base::NewError("MD has no server timestamp"));
  }
  TARN_RETURN_IF_ERROR(verifyWriterKey(ctx, *rmds, handle, rangeLock));
  // The writer of the data and the last user to change the record can differ, for example after a
  // rekey, so each key is checked against its own user.
  TARN_RETURN_IF_ERROR(verifyKey(ctx, *rmds, rmds->bare().GetLastModifyingUser(), rmds->SigInfo.VerifyingKey, handle));

  oxbeam1::UID reader;
  // A public folder needs no reader to decrypt for, so it can be processed without a current
  // session; `reader` then stays empty.
  if (handle.Type() != tlf::Type::Public) {
    TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv->GetCurrentSession(ctx));
    reader = session.UID;
  }
  std::shared_ptr<MutableBareRootMetadata> bare = rmds->MD.get();
  if (bare == nullptr) return base::Error(MutableBareRootMetadataNoImplError());

  auto rmd = std::make_shared<RootMetadata>(makeRootMetadata(bare, extra, std::make_shared<TlfHandle>(handle)));
  // These local pointers keep the components alive while `readers` refers to them, even if the
  // registry replaces one during the decryption.
  std::shared_ptr<BlockCache> bcache = config_.BlockCache();
  std::shared_ptr<BlockOps> bops = config_.BlockOps();
  std::shared_ptr<KeyManager> keyman = config_.KeyManager();
  std::shared_ptr<blockChangesReader> changesReader = config_.BlockChangesReader();
  const privateDataReaders readers{*codec_,        crypto->cryptoPure(), *bcache, *bops, *keyman,
                                   config_.Mode(), changesReader.get(),  *log_};
  TARN_ASSIGN_OR_RETURN(PrivateMetadata pmd,
                        decryptMDPrivateData(ctx, readers, reader, rmd->GetSerializedPrivateMetadata(), *rmd, rmd));
  rmd->Data() = std::move(pmd);

  TARN_ASSIGN_OR_RETURN(tarnmd::ID mdID, MakeMdID(*codec_, *bare));
  // Gives the server's time on the local clock: a timestamp of 12:00:00 with a known offset of +2
  // s becomes 12:00:02. With no known offset the server's time is used as it is.
  base::Time localTimestamp = rmds->untrustedServerTimestamp();
  if (ServerTimeOffset offset = config_.MDServer()->OffsetFromServerTime(); offset.known) {
    localTimestamp = localTimestamp + offset.offset;
  }
  // Copied out because the next line drops the signed record that holds it. The bare record lives
  // on through `bare` and `rmd`.
  const tarncrypto::VerifyingKey writerKey = rmds->WriterSigInfo.VerifyingKey;
  rmds.reset();
  ImmutableRootMetadataPtr irmd = MakeImmutableRootMetadata(rmd, writerKey, mdID, localTimestamp, true);
  // Replaces under the record's own branch ID. An error from the cache fails the whole call,
  // although the record passed its checks.
  TARN_RETURN_IF_ERROR(config_.MDCache()->Replace(irmd, irmd->md().BID()));
  return irmd;
}

// Collects the key bundles a record refers to, from the cache where possible and otherwise from
// the server. A null result is a success and means that the record names no separate bundles.
base::Result<std::shared_ptr<ExtraMetadata>> MDOpsStandard::getExtraMD(const base::Context& ctx,
                                                                       const BareRootMetadata& md) {
  const TLFWriterKeyBundleID wkbID = md.GetTLFWriterKeyBundleID();
  const TLFReaderKeyBundleID rkbID = md.GetTLFReaderKeyBundleID();
  if (wkbID.IsNil() || rkbID.IsNil()) return std::shared_ptr<ExtraMetadata>();
  std::shared_ptr<KeyBundleCache> kbcache = config_.KeyBundleCache();
  std::shared_ptr<const TLFWriterKeyBundleV3> wkb;
  std::shared_ptr<const TLFReaderKeyBundleV3> rkb;
  // A failed cache lookup is only logged; the bundle stays null and is fetched below.
  if (auto cached = kbcache->GetTLFWriterKeyBundle(wkbID); cached.ok()) {
    wkb = *cached;
  } else {
    log_->CDebugf(ctx, "Error fetching writer key bundle %s from cache for TLF %s: %s", wkbID, md.TlfID(),
                  cached.error());
  }
  if (auto cached = kbcache->GetTLFReaderKeyBundle(rkbID); cached.ok()) {
    rkb = *cached;
  } else {
    log_->CDebugf(ctx, "Error fetching reader key bundle %s from cache for TLF %s: %s", rkbID, md.TlfID(),
                  cached.error());
  }
  if (wkb == nullptr || rkb == nullptr) {
    // Asks only for what is missing: a bundle already at hand is requested with an empty ID. With
    // the writer bundle cached and the reader bundle not, the server gets an empty writer ID and
    // the real `rkbID`.
    TARN_ASSIGN_OR_RETURN(KeyBundles fetched,
                          config_.MDServer()->GetKeyBundles(ctx, md.TlfID(),
                                                            wkb ? TLFWriterKeyBundleID() : wkbID,
                                                            rkb ? TLFReaderKeyBundleID() : rkbID));
    if (wkb == nullptr) wkb = fetched.wkb;
    if (rkb == nullptr) rkb = fetched.rkb;
    // Reached with a null only if the server left out a bundle that was asked for. Without this
    // check the dereference at the end would fail.
    if (wkb == nullptr || rkb == nullptr) {
      return base::Errorf("Missing key bundles %s and %s for TLF %s", wkbID, rkbID, md.TlfID());
    }
    // Both are stored, including one that came from the cache.
    kbcache->PutTLFWriterKeyBundle(wkbID, wkb);
    kbcache->PutTLFReaderKeyBundle(rkbID, rkb);
  }
  return std::shared_ptr<ExtraMetadata>(std::make_shared<ExtraMetadataV3>(*wkb, *rkb, false, false));
}

// The handle comes from the record, not from the caller's request, so it can be compared with what
// was asked for. Building it may ask the service to resolve users.
base::Result<TlfHandle> MDOpsStandard::handleOf(const base::Context& ctx, const RootMetadataSigned& rmds,
                                                const ExtraMetadata* extra) {
  TARN_ASSIGN_OR_RETURN(tlf::Handle bareHandle, rmds.bare().MakeBareTlfHandle(extra));
  return MakeTlfHandle(ctx, bareHandle, *config_.VEVUV());
}

base::Result<MDForHandle> MDOpsStandard::GetForHandle(const base::Context& ctx, const TlfHandle& handle,
                                                      MergeStatus mStatus) {
  log_->CDebugf(ctx, "GetForHandle: %s %s", handle.GetCanonicalPath(), mStatus);
  // The work runs in a lambda so that each early return, also those inside the macros, comes out
  // at the one place that logs the outcome.
  base::Result<MDForHandle> result = [&]() -> base::Result<MDForHandle> {
    TARN_ASSIGN_OR_RETURN(tlf::Handle bareHandle, handle.ToBareHandle());
    TARN_ASSIGN_OR_RETURN(MDServerHead head, config_.MDServer()->GetForHandle(ctx, bareHandle, mStatus));
    if (head.md == nullptr) {
      // No unmerged head gives an entirely empty answer. With no merged head the folder ID is
      // still returned, so the caller learns the ID of a folder that has no revisions yet.
      if (mStatus == MergeStatus::Unmerged) return MDForHandle{};
      return MDForHandle{head.id, nullptr};
    }
    TARN_ASSIGN_OR_RETURN(std::shared_ptr<ExtraMetadata> extra, getExtraMD(ctx, head.md->bare()));
    TARN_ASSIGN_OR_RETURN(TlfHandle mdHandle, handleOf(ctx, *head.md, extra.get()));
    // The server chose this record by name, so its handle and the requested one must resolve to
    // each other. This comes before processMetadata, so a record of another folder is refused
    // before it can be cached.
    TARN_RETURN_IF_ERROR(MutuallyResolvesTo(ctx, *codec_, *config_.VEVUV(), mdHandle, handle,
                                            head.md->bare().RevisionNumber(), head.md->bare().TlfID(), log_.get()));
    TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, processMetadata(ctx, mdHandle, head.md, extra, nullptr));
    return MDForHandle{head.id, std::move(md)};
  }();
  if (!result.ok()) {
    log_->CDebugf(ctx, "GetForHandle done with err=%+v", result.error());
    return result.error();
  }
  if (result->md == nullptr) {
    log_->CDebugf(ctx, "GetForHandle done, id=%s, no %s MD revisions yet", result->id, mStatus);
  } else {
    log_->CDebugf(ctx, "GetForHandle done, id=%s, revision=%d, mStatus=%s", result->id, result->md->md().Revision(),
                  result->md->md().MergedStatus());
  }
  return result;
}

// For requests by folder ID: compares the record with the folder, branch and merge status asked
// for before processMetadata can cache it.
base::Result<ImmutableRootMetadataPtr> MDOpsStandard::processMetadataWithID(
    const base::Context& ctx, const tlf::ID& id, const BranchID& bid, MergeStatus mStatus, const TlfHandle& handle,
    RootMetadataSignedPtr& rmds, std::shared_ptr<ExtraMetadata> extra, std::mutex* rangeLock) {
  const BareRootMetadata& bare = rmds->bare();
  if (bare.TlfID() != id) {
    return mismatch(*rmds, id.String(),
                    base::Errorf("MD contained unexpected folder id %s, expected %s", bare.TlfID(), id));
  }
  // NullBranchID means that the caller named no branch, so any branch ID passes here and the merge
  // status below does the telling apart.
  if (bid != NullBranchID && bare.BID() != bid) {
    return mismatch(*rmds, id.String(),
                    base::Errorf("MD contained unexpected branch id %s, expected %s, folder id %s", bare.BID(), bid,
                                 id));
  }
  // A revision of the other branch kind would be cached as if it were of
  // the one asked for.
  if (bare.MergedStatus() != mStatus) {
    return mismatch(*rmds, id.String(),
                    base::Errorf("MD has merge status %s, expected %s", bare.MergedStatus(), mStatus));
  }
  return processMetadata(ctx, handle, rmds, std::move(extra), rangeLock);
}

base::Result<ImmutableRootMetadataPtr> MDOpsStandard::getForTLF(const base::Context& ctx, const tlf::ID& id,
                                                                const BranchID& bid, MergeStatus mStatus) {
  TARN_ASSIGN_OR_RETURN(RootMetadataSignedPtr rmds, config_.MDServer()->GetForTLF(ctx, id, bid, mStatus));
  // No such revision is a success with a null pointer, not an error; callers have to check for it.
  if (rmds == nullptr) return ImmutableRootMetadataPtr();
  TARN_ASSIGN_OR_RETURN(std::shared_ptr<ExtraMetadata> extra, getExtraMD(ctx, rmds->bare()));
  TARN_ASSIGN_OR_RETURN(TlfHandle handle, handleOf(ctx, *rmds, extra.get()));
  return processMetadataWithID(ctx, id, bid, mStatus, handle, rmds, std::move(extra), nullptr);
}

base::Result<ImmutableRootMetadataPtr> MDOpsStandard::GetForTLF(const base::Context& ctx, const tlf::ID& id) {
  return getForTLF(ctx, id, NullBranchID, MergeStatus::Merged);
}

base::Result<ImmutableRootMetadataPtr> MDOpsStandard::GetUnmergedForTLF(const base::Context& ctx, const tlf::ID& id,
                                                                        const BranchID& bid) {
  return getForTLF(ctx, id, bid, MergeStatus::Unmerged);
}

base::Result<tlf::Handle> MDOpsStandard::GetLatestHandleForTLF(const base::Context& ctx, const tlf::ID& id) {
  return config_.MDServer()->GetLatestHandleForTLF(ctx, id);
}

// Processes records in parallel, then puts them back in revision order and checks the links
// between neighbours. The first record received must have the lowest revision, as the expected
// range is counted from it.
base::Result<Revisions> MDOpsStandard::processRange(const base::Context& ctx, const tlf::ID& id,
                                                    const BranchID& bid, MergeStatus mStatus,
                                                    std::vector<RootMetadataSignedPtr> rmdses) {
  if (rmdses.empty()) return Revisions();
  // Read before the workers start, since they move the records out of the vector.
  const int64_t first = tarnmd::Number(rmdses.front()->bare().RevisionNumber());
  const size_t n = rmdses.size();

  std::mutex mu;  // guards next and verified
  size_t next = 0;
  std::vector<ImmutableRootMetadataPtr> verified;
  // Kept apart from `mu`, which is held only for moments; this one is held during a whole search
  // and would otherwise stop the other workers from taking records. Both outlive the group, whose
  // tasks use them by reference.
  std::mutex rangeLock;
  {
    base::TaskGroup group(ctx);
    // No more workers than records: three records get three workers, and a long range gets
    // kMDBatchSize.
    const size_t workers = std::min<size_t>(n, static_cast<size_t>(kMDBatchSize));
    for (size_t w = 0; w < workers; w++) {
      group.Go([&](const base::Context& gctx) -> base::Error {
        while (true) {
          RootMetadataSignedPtr rmds;
          {
            // Taking the record and advancing `next` under one lock gives each record to exactly
            // one worker.
            std::lock_guard lock(mu);
            if (next == n) return {};
            rmds = std::move(rmdses[next++]);
          }
          // Ends the worker before it starts on costly fetches for a group that has been
          // cancelled.
          if (base::Error err = gctx.Err()) return err;
          TARN_ASSIGN_OR_RETURN(std::shared_ptr<ExtraMetadata> extra, getExtraMD(gctx, rmds->bare()));
          TARN_ASSIGN_OR_RETURN(TlfHandle handle, handleOf(gctx, *rmds, extra.get()));
          TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr md, processMetadataWithID(gctx, id, bid, mStatus, handle,
                                                                                   rmds, std::move(extra),
                                                                                   &rangeLock));
          std::lock_guard lock(mu);
          // Appended as workers finish, so `verified` is in no particular order.
          verified.push_back(std::move(md));
        }
      });
    }
    TARN_RETURN_IF_ERROR(group.Wait());
  }

  // Each revision goes to the slot rev - first. With first 5 and three records, 5 to 7 are
  // accepted and revision 6 lands in slot 1. As n records fill n slots with none out of range and
  // none twice, no gap is left, and the loop below can dereference every slot.
  Revisions out(n);
  for (ImmutableRootMetadataPtr& md : verified) {
    const int64_t rev = tarnmd::Number(md->md().Revision());
    if (rev < first || rev >= first + static_cast<int64_t>(n)) {
      return base::Errorf("Unexpected revision %d; expected something between %d and %d inclusive", rev, first,
                          first + static_cast<int64_t>(n) - 1);
    }
    ImmutableRootMetadataPtr& slot = out[static_cast<size_t>(rev - first)];
    if (slot != nullptr) return base::Errorf("Got revision %d twice", rev);
    slot = std::move(md);
  }
  // Each revision must be a valid successor of the one before it, whose ID was computed from the
  // record itself in processMetadata. A single record has no neighbour here and passes.
  for (size_t i = 1; i < out.size(); i++) {
    const ImmutableRootMetadata& prev = *out[i - 1];
    if (base::Error err = prev.CheckValidSuccessor(prev.MdID(), *out[i])) {
      return base::Error(MDMismatchError(prev.md().Revision(), out[i]->GetTlfHandle().GetCanonicalPath(),
                                         prev.TlfID(), std::move(err)));
    }
  }
  return out;
}

base::Result<Revisions> MDOpsStandard::getRange(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                                MergeStatus mStatus, tarnmd::Revision start,
                                                tarnmd::Revision stop) {
  TARN_ASSIGN_OR_RETURN(std::vector<RootMetadataSignedPtr> rmdses,
                        config_.MDServer()->GetRange(ctx, id, bid, mStatus, start, stop));
  return processRange(ctx, id, bid, mStatus, std::move(rmdses));
}

base::Result<Revisions> MDOpsStandard::GetRange(const base::Context& ctx, const tlf::ID& id, tarnmd::Revision start,
                                                tarnmd::Revision stop) {
  return getRange(ctx, id, NullBranchID, MergeStatus::Merged, start, stop);
}

base::Result<Revisions> MDOpsStandard::GetUnmergedRange(const base::Context& ctx, const tlf::ID& id,
                                                        const BranchID& bid, tarnmd::Revision start,
                                                        tarnmd::Revision stop) {
  return getRange(ctx, id, bid, MergeStatus::Unmerged, start, stop);
}

// Shared by merged and unmerged writes; the callers have already settled the merge status and the
// branch. `md` is changed in place by the encryption and then becomes the content of the returned
// immutable revision.
base::Result<ImmutableRootMetadataPtr> MDOpsStandard::put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                                          const tarncrypto::VerifyingKey& verifyingKey) {
  TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));
  // A zero Info means that the block changes sit inside the record. If the splitter finds them too
  // large for that, the record is refused before anything is sent. A copied writer part is exempt,
  // as this write did not make it.
  if (!md->IsWriterMetadataCopiedSet() && md->Data().Changes.Info.IsZero() &&
      !config_.BlockSplitter()->ShouldEmbedBlockChanges(md->Data().Changes)) {
    return base::NewError("MD has embedded block changes, but shouldn't");
  }
  std::shared_ptr<Crypto> crypto = config_.Crypto();
  std::shared_ptr<KeyManager> keyman = config_.KeyManager();
  // Has to come before signing, because the signatures cover the encrypted private data.
  TARN_RETURN_IF_ERROR(encryptMDPrivateData(ctx, *codec_, crypto->cryptoPure(), *crypto, *keyman, session.UID, *md));
  TARN_ASSIGN_OR_RETURN(RootMetadataSigned rmds,
                        SignBareRootMetadata(ctx, *codec_, *crypto, *crypto, md->bareShared(), base::Time()));
  // The server comes before the cache, so a refused write leaves no entry behind. An error after
  // this line is returned although the server has already accepted the revision.
  TARN_RETURN_IF_ERROR(config_.MDServer()->Put(ctx, rmds, md->extraShared()));
  // Computed after signing, from the same record that was sent.
  TARN_ASSIGN_OR_RETURN(tarnmd::ID mdID, MakeMdID(*codec_, rmds.bare()));
  // The local clock gives the time, as a write has no server timestamp to convert; a later fetch
  // of the same revision may therefore carry a slightly different one.
  ImmutableRootMetadataPtr irmd = MakeImmutableRootMetadata(md, verifyingKey, mdID, clock_->Now(), true);
  TARN_RETURN_IF_ERROR(config_.MDCache()->Replace(irmd, irmd->md().BID()));
  log_->CDebugf(ctx, "Put MD rev=%d id=%s", irmd->md().Revision(), mdID);
  return irmd;
}

base::Result<ImmutableRootMetadataPtr> MDOpsStandard::Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                                          const tarncrypto::VerifyingKey& verifyingKey) {
  // Checked before `put`, so an unmerged record is neither changed nor sent.
  if (md->MergedStatus() == MergeStatus::Unmerged) return base::Error(UnexpectedUnmergedPutError());
  return put(ctx, std::move(md), verifyingKey);
}

base::Result<ImmutableRootMetadataPtr> MDOpsStandard::PutUnmerged(const base::Context& ctx,
                                                                  std::shared_ptr<RootMetadata> md,
                                                                  const tarncrypto::VerifyingKey& verifyingKey) {
  md->SetUnmerged();
  // Only a record without a branch starts a new one with a random ID. One that already has a
  // branch ID keeps it, so successive writes stay on the same branch. Both changes are made to the
  // caller's record and remain even if the write fails.
  if (md->BID() == NullBranchID) {
    TARN_ASSIGN_OR_RETURN(BranchID bid, config_.Crypto()->cryptoPure().MakeRandomBranchID());
    md->SetBranchID(bid);
  }
  return put(ctx, std::move(md), verifyingKey);
}

base::Error MDOpsStandard::PruneBranch(const base::Context& ctx, const tlf::ID& id, const BranchID& bid) {
  return config_.MDServer()->PruneBranch(ctx, id, bid);
}

base::Result<ImmutableRootMetadataPtr> MDOpsStandard::ResolveBranch(const base::Context& ctx, const tlf::ID& id,
                                                                    const BranchID& bid,
                                                                    const std::vector<tarnblock::ID>&,
                                                                    std::shared_ptr<RootMetadata> md,
                                                                    const tarncrypto::VerifyingKey& verifyingKey) {
  // The merged revision is stored before the branch is pruned, so a failed put leaves the branch
  // as it was. If the pruning fails, the caller gets that error while the merged revision is
  // already on the server.
  TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr irmd, Put(ctx, std::move(md), verifyingKey));
  TARN_RETURN_IF_ERROR(PruneBranch(ctx, id, bid));
  return irmd;
}

}  // namespace libtarn
