// Metadata operations over a history a test writes: merged revisions and
// those of unmerged branches, answered by range as a server would. A merged
// put is added to the history with the ID fill 200 + its revision. Every
// call is still recorded, and errors scripted in `calls` still win.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/md/testing/md_fixtures.h"

namespace libtarn::testing {

// Each override calls the fake's version first, for its recording and its scripted error, and
// drops its answer. Only then does it take `mu_` and answer from the maps, which are ordered by
// revision number, so that ranges come out ascending and the last entry is the newest.
class HistoryMDOps : public FakeMDOps {
 public:
  void AddMerged(ImmutableRootMetadataPtr md) {
    std::lock_guard lock(mu_);
    // std::move is only a cast here, so the number is read before the assignment empties `md`.
    // Adding a revision again replaces the earlier one.
    merged_[tarnmd::Number(md->md().Revision())] = std::move(md);
  }
  void AddUnmerged(ImmutableRootMetadataPtr md) {
    std::lock_guard lock(mu_);
    // The key is the revision alone: two branches can't both hold revision 5, and the later one
    // added stays.
    unmerged_[tarnmd::Number(md->md().Revision())] = std::move(md);
  }
  // The merged revision `rev`, or null.
  ImmutableRootMetadataPtr Merged(int64_t rev) {
    std::lock_guard lock(mu_);
    auto it = merged_.find(rev);
    return it == merged_.end() ? nullptr : it->second;
  }
  std::vector<std::shared_ptr<RootMetadata>> Puts() {
    std::lock_guard lock(mu_);
    return puts_;
  }

  base::Result<ImmutableRootMetadataPtr> GetForTLF(const base::Context& ctx, const tlf::ID& id) override {
    TARN_RETURN_IF_ERROR(FakeMDOps::GetForTLF(ctx, id).error());
    std::lock_guard lock(mu_);
    // The highest revision, whatever the order of adding, or null for an empty history.
    return merged_.empty() ? nullptr : merged_.rbegin()->second;
  }
  base::Result<Revisions> GetRange(const base::Context& ctx, const tlf::ID& id, tarnmd::Revision start,
                                   tarnmd::Revision stop) override {
    TARN_RETURN_IF_ERROR(FakeMDOps::GetRange(ctx, id, start, stop).error());
    std::lock_guard lock(mu_);
    return Within(merged_, start, stop, NullBranchID);
  }
  base::Result<ImmutableRootMetadataPtr> GetUnmergedForTLF(const base::Context& ctx, const tlf::ID& id,
                                                           const BranchID& bid) override {
    TARN_RETURN_IF_ERROR(FakeMDOps::GetUnmergedForTLF(ctx, id, bid).error());
    // Called before `mu_` is taken, so the hook may itself add revisions without deadlock, and
    // this answer then includes them.
    if (beforeUnmergedHead) beforeUnmergedHead();
    std::lock_guard lock(mu_);
    // The upper bound stands for no limit; a revision numbered above 1 << 30 would not be found.
    Revisions all = Within(unmerged_, tarnmd::Revision(1), tarnmd::Revision(1 << 30), bid);
    return all.empty() ? nullptr : all.back();
  }
  base::Result<Revisions> GetUnmergedRange(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                           tarnmd::Revision start, tarnmd::Revision stop) override {
    TARN_RETURN_IF_ERROR(FakeMDOps::GetUnmergedRange(ctx, id, bid, start, stop).error());
    if (beforeUnmergedRange) beforeUnmergedRange();
    std::lock_guard lock(mu_);
    return Within(unmerged_, start, stop, bid);
  }
  base::Result<ImmutableRootMetadataPtr> Put(const base::Context& ctx, std::shared_ptr<RootMetadata> md,
                                             const tarncrypto::VerifyingKey& key) override {
    // A scripted failure returns here, leaving both the history and `puts_` unchanged.
    TARN_RETURN_IF_ERROR(FakeMDOps::Put(ctx, md, key).error());
    const int64_t rev = tarnmd::Number(md->Revision());
    // The cast wraps at 256: revision 2 gets fill 202, 55 gets 255 and 56 gets 0.
    auto written = std::make_shared<const ImmutableRootMetadata>(md, key, MDIDOf(static_cast<uint8_t>(200 + rev)),
                                                                 base::Time::FromUnix(300), true);
    std::lock_guard lock(mu_);
    puts_.push_back(md);
    merged_[rev] = written;
    return written;
  }

  // Run inside each fetch of an unmerged range or head, before the answer.
  std::function<void()> beforeUnmergedRange;
  std::function<void()> beforeUnmergedHead;

 private:
  // Both ends are included and gaps are skipped: with 1, 2 and 4 stored, a range from 2 to 4 gives
  // 2 and 4. A start past the stop gives nothing. The caller must hold `mu_`, as the map is walked
  // in place.
  static Revisions Within(const std::map<int64_t, ImmutableRootMetadataPtr>& revs, tarnmd::Revision start,
                          tarnmd::Revision stop, const BranchID& bid) {
    Revisions out;
    for (auto it = revs.lower_bound(tarnmd::Number(start)); it != revs.end() && it->first <= tarnmd::Number(stop);
         ++it) {
      if (it->second->md().BID() == bid) out.push_back(it->second);
    }
    return out;
  }

  // Guards the maps and `puts_` but not the hooks, which are to be set before calls run.
  std::mutex mu_;
  std::map<int64_t, ImmutableRootMetadataPtr> merged_;
  std::map<int64_t, ImmutableRootMetadataPtr> unmerged_;
  std::vector<std::shared_ptr<RootMetadata>> puts_;
};

}  // namespace libtarn::testing
