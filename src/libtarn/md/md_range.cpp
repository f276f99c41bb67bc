/*
 * Reads spans of metadata revisions, first from the metadata cache and then, for the runs it
 * lacks, from the metadata operations. getMDRange gathers both into rangeSlots, which keeps them
 * in revision order, cuts off missing ends and refuses a hole in the middle. The other readers
 * build on it: one takes a single revision, one walks forward in batches to the merged head, and
 * one walks backward down an unmerged branch. The forward walk then decrypts again the revisions
 * that fail the readability check, using the newest one gathered, and puts the results into the
 * cache.
 */
#include "libtarn/md/md_range.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/config/config.h"
#include "libtarn/crypto/crypto_common.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/private_data.h"
#include "libtarn/md/rekey_read_error.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "logger/single_context.h"

namespace libtarn {

namespace {

using Revisions = std::vector<ImmutableRootMetadataPtr>;

// A run of neighbouring revisions that the cache lacks, both ends included.
struct revisionGap {
  tarnmd::Revision start;
  tarnmd::Revision end;
};

tarnmd::Revision rev(int64_t n) { return tarnmd::Revision{n}; }

// Revisions are read and kept through the cache, never around it.
base::Error noMDCache() { return base::NewError("No metadata cache to read revisions through"); }

// The branch ID matters for unmerged revisions only. A status that matches neither case ends the
// program, as there is no list to return for it.
base::Result<Revisions> fetchGap(const base::Context& ctx, MDOps& mdops, const tlf::ID& id, const BranchID& bid,
                                 const revisionGap& gap, MergeStatus mStatus) {
  switch (mStatus) {
    case MergeStatus::Merged:
      return mdops.GetRange(ctx, id, gap.start, gap.end);
    case MergeStatus::Unmerged:
      return mdops.GetUnmergedRange(ctx, id, bid, gap.start, gap.end);
  }
  base::Fatal(base::Format("Unknown merged type: %s", mStatus));
}

// The slots of a range, filled from the cache and the fetched gaps.
class rangeSlots {
 public:
  // Needs an end that isn't below the start, which getMDRange checks first. A range from 5 to 8
  // gets 8 - 5 + 1 = 4 slots, all null until filled.
  rangeSlots(tarnmd::Revision start, tarnmd::Revision end)
      : start_(tarnmd::Number(start)), slots_(static_cast<size_t>(tarnmd::Number(end) - start_ + 1)) {}

  // Revisions outside the range are refused, so that no answer of the
  // metadata operations can place a revision out of bounds.
  base::Error fill(const ImmutableRootMetadataPtr& md) {
    const int64_t r = tarnmd::Number(md->md().Revision());
    if (r < start_ || r >= start_ + static_cast<int64_t>(slots_.size())) {
      return base::Errorf("Unexpected revision %d; expected something between %d and %d inclusive", r, start_,
                          start_ + static_cast<int64_t>(slots_.size()) - 1);
    }
    const size_t slot = static_cast<size_t>(r - start_);
    slots_[slot] = md;
    // The lowest slot starts at the largest value, so the first fill always replaces it. The
    // highest starts empty instead, which lets trimmed tell an untouched range from one where only
    // slot 0 is filled.
    lowest_ = std::min(lowest_, slot);
    highest_ = highest_ ? std::max(*highest_, slot) : slot;
    return {};
  }

  // Missing revisions at either end are dropped, as the range may reach past what exists; one
  // missing between two found ones is an error. For a range from 5 to 8, finding 6 and 7 returns
  // those two, while finding 5 and 7 fails with revision 6. Finding nothing gives an empty list.
  base::Result<Revisions> trimmed(MergeStatus mStatus) const {
    if (!highest_) return Revisions();
    Revisions out(slots_.begin() + static_cast<std::ptrdiff_t>(lowest_),
                  slots_.begin() + static_cast<std::ptrdiff_t>(*highest_) + 1);
    for (size_t i = 0; i < out.size(); i++) {
      if (out[i] == nullptr) {
        return base::Errorf("No %s MD found for revision %d", mStatus,
                            start_ + static_cast<int64_t>(lowest_ + i));
      }
    }
    return out;
  }

 private:
  int64_t start_;
  Revisions slots_;
  size_t lowest_ = SIZE_MAX;
  std::optional<size_t> highest_;
};

}  // namespace

base::Result<Revisions> getMDRange(const base::Context& ctx, MDCache* mdcache, MDOps* mdops, const tlf::ID& id,
                                   const BranchID& bid, tarnmd::Revision start, tarnmd::Revision end,
                                   MergeStatus mStatus) {
  // A range that names no revisions gives an empty list, even when there is no cache.
  if (tarnmd::Number(start) < 1 || tarnmd::Number(end) < 1 || tarnmd::Number(end) < tarnmd::Number(start)) {
    return Revisions();
  }
  if (mdcache == nullptr) return noMDCache();
  rangeSlots slots(start, end);
  std::vector<revisionGap> gaps;
  for (int64_t r = tarnmd::Number(start); r <= tarnmd::Number(end); r++) {
    // A failed lookup counts as a miss, so the revision is fetched and the cache's error isn't
    // passed on.
    base::Result<ImmutableRootMetadataPtr> cached = mdcache->Get(id, rev(r), bid);
    if (cached.ok() && *cached != nullptr) {
      TARN_RETURN_IF_ERROR(slots.fill(*cached));
      continue;
    }
    // Misses next to each other share one fetch. For 1 to 6 with only 3 cached, the gaps are 1 to
    // 2 and 4 to 6, so two calls are made and not five.
    if (!gaps.empty() && tarnmd::Number(gaps.back().end) == r - 1) {
      gaps.back().end = rev(r);
    } else {
      gaps.push_back({rev(r), rev(r)});
    }
  }
  if (!gaps.empty() && mdops == nullptr) return base::NewError("No metadata operations to fetch revisions through");
  for (const revisionGap& gap : gaps) {
    TARN_ASSIGN_OR_RETURN(Revisions fetched, fetchGap(ctx, *mdops, id, bid, gap, mStatus));
    for (const ImmutableRootMetadataPtr& md : fetched) {
      if (md == nullptr) {
        return base::Errorf("No %s MD given for a revision between %d and %d", mStatus, tarnmd::Number(gap.start),
                            tarnmd::Number(gap.end));
      }
      const int64_t r = tarnmd::Number(md->md().Revision());
      // Narrower than the check in fill: a revision inside the whole range but outside this gap
      // could otherwise replace one taken from the cache.
      if (r < tarnmd::Number(gap.start) || r > tarnmd::Number(gap.end)) {
        return base::Errorf("Unexpected revision %d; expected something between %d and %d inclusive", r,
                            tarnmd::Number(gap.start), tarnmd::Number(gap.end));
      }
      TARN_RETURN_IF_ERROR(slots.fill(md));
    }
  }
  return slots.trimmed(mStatus);
}

base::Result<ImmutableRootMetadataPtr> getSingleMD(const base::Context& ctx, Config& config, const tlf::ID& id,
                                                   const BranchID& bid, tarnmd::Revision r, MergeStatus mStatus) {
  TARN_ASSIGN_OR_RETURN(Revisions mds,
                        getMDRange(ctx, config.MDCache().get(), config.MDOps().get(), id, bid, r, r, mStatus));
  // A revision that isn't there comes back from getMDRange as an empty list without an error, and
  // so does a number below 1; both become an error here.
  if (mds.size() != 1) return base::Errorf("Single expected revision %d not found", r);
  return mds.front();
}

namespace {

// `md` decrypted again with the keys of `newest`, offered to the cache.
base::Result<ImmutableRootMetadataPtr> redecrypt(const base::Context& ctx, Config& config,
                                                 const oxbeam1::UID& uid, const ImmutableRootMetadataPtr& md,
                                                 const ImmutableRootMetadataPtr& newest) {
  // These locals keep the components alive while the readers below, built from the dereferenced
  // pointers, are in use.
  std::shared_ptr<tarncodec::Codec> codec = config.Codec();
  std::shared_ptr<const CryptoCommon> crypto = config.cryptoPure();
  std::shared_ptr<BlockCache> bcache = config.BlockCache();
  std::shared_ptr<BlockOps> bops = config.BlockOps();
  std::shared_ptr<KeyManager> keyman = config.KeyManager();
  std::shared_ptr<blockChangesReader> changesReader = config.BlockChangesReader();
  std::shared_ptr<logger::Logger> log = config.MakeLogger("");
  if (log == nullptr) log = logger::NewNull();
  const privateDataReaders readers{*codec, *crypto, *bcache, *bops, *keyman, config.Mode(), changesReader.get(), *log};
  TARN_ASSIGN_OR_RETURN(PrivateMetadata pmd, decryptMDPrivateData(ctx, readers, uid,
                                                                  md->md().GetSerializedPrivateMetadata(), *md,
                                                                  newest));
  // The revision is shared and const, so the new private data goes into a copy. The ID, writer
  // key, timestamp and server flag carry over unchanged.
  TARN_ASSIGN_OR_RETURN(RootMetadata copy, md->md().deepCopy(*codec));
  copy.Data() = std::move(pmd);
  ImmutableRootMetadataPtr out =
      MakeImmutableRootMetadata(std::make_shared<const RootMetadata>(std::move(copy)),
                                md->LastModifyingWriterVerifyingKey(), md->MdID(), md->LocalTimestamp(),
                                md->putToServer());
  std::shared_ptr<MDCache> mdcache = config.MDCache();
  if (mdcache == nullptr) return noMDCache();
  TARN_RETURN_IF_ERROR(mdcache->Put(out));
  return out;
}

}  // namespace

base::Result<Revisions> getMergedMDUpdates(const base::Context& ctx, Config& config, const tlf::ID& id,
                                           tarnmd::Revision start) {
  if (tarnmd::Number(start) < 1) return Revisions();
  Revisions all;
  for (int64_t from = tarnmd::Number(start);; from += kMDBatchSize) {
    TARN_ASSIGN_OR_RETURN(Revisions batch,
                          getMDRange(ctx, config.MDCache().get(), config.MDOps().get(), id, NullBranchID, rev(from),
                                     rev(from + kMDBatchSize - 1), MergeStatus::Merged));
    // A short batch means the head was reached. If the last revision just fills a batch, one more
    // round runs and comes back empty.
    const bool full = static_cast<int64_t>(batch.size()) == kMDBatchSize;
    all.insert(all.end(), batch.begin(), batch.end());
    if (!full) break;
  }
  std::shared_ptr<VEVUV> vevuv = config.VEVUV();
  std::optional<oxbeam1::UID> uid;
  for (ImmutableRootMetadataPtr& md : all) {
    if (!isReadableOrError(ctx, *vevuv, *md)) continue;
    // The session is asked for once, and only if some revision has to be decrypted again.
    if (!uid) {
      TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv->GetCurrentSession(ctx));
      uid = session.UID;
    }
    // The last element is itself replaced only in the final pass, so all the earlier ones are
    // decrypted against the same newest revision.
    TARN_ASSIGN_OR_RETURN(md, redecrypt(ctx, config, *uid, md, all.back()));
  }
  return all;
}

// Gathers the branch from start downward and returns it in ascending order, along with the
// revision just below its oldest one. With a batch size of 10, a start of 25 and a branch
// beginning at 18, the range 16 to 25 yields 8 revisions, so the result names 17.
base::Result<UnmergedUpdates> getUnmergedMDUpdates(const base::Context& ctx, Config& config, const tlf::ID& id,
                                                   const BranchID& bid, tarnmd::Revision start) {
  if (bid == NullBranchID) return UnmergedUpdates{start, {}};
  if (tarnmd::Number(start) < 1) return UnmergedUpdates{rev(0), {}};
  Revisions gathered;
  int64_t head = tarnmd::Number(start);
  while (true) {
    TARN_ASSIGN_OR_RETURN(Revisions batch, getMDRange(ctx, config.MDCache().get(), config.MDOps().get(), id, bid,
                                                      rev(std::max<int64_t>(head - kMDBatchSize + 1, 1)), rev(head),
                                                      MergeStatus::Unmerged));
    gathered.insert(gathered.begin(), batch.begin(), batch.end());
    // An empty batch leaves head where the batch before it put it. A branch that reaches down to
    // revision 1 makes head 0, which is an error because no revision is left below the branch;
    // this is tested before the batch size for that reason.
    if (!batch.empty()) head = tarnmd::Number(batch.front()->md().Revision()) - 1;
    if (head < 1) return base::NewError("ran out of MD updates to unstage");
    if (static_cast<int64_t>(batch.size()) < kMDBatchSize) return UnmergedUpdates{rev(head), std::move(gathered)};
  }
}

}  // namespace libtarn
