// The head the journal's own put wrote, held in memory: the next put checks
// its successor against it and the head reads hand it out, without reading
// its files back.
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/md/bare_root_metadata_v3.h"

namespace libtarn {

namespace {

// Null means the extra metadata is not of the V3 kind; heldLatest then gives up on the held head
// and lets its caller read the files.
std::shared_ptr<ExtraMetadata> copyExtra(const ExtraMetadata& extra) {
  const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(&extra);
  if (v3 == nullptr) return nullptr;
  return std::make_shared<ExtraMetadataV3>(*v3);
}

}  // namespace

// Replaces the held head after a successful put. Without metadata, or with extra metadata of
// another kind, none is held and later reads go to disk.
void mdJournal::holdHead(const mdIDJournalEntry& entry, tarnmd::Revision rev,
                         std::shared_ptr<const MutableBareRootMetadata> md, const ExtraMetadata* extra,
                         base::Time timestamp) {
  head_.reset();
  if (md == nullptr) return;
  std::shared_ptr<const ExtraMetadata> held;
  if (extra != nullptr) {
    const auto* v3 = dynamic_cast<const ExtraMetadataV3*>(extra);
    if (v3 == nullptr) return;
    // The flags for new bundles come from the journal entry, not from the caller's extra metadata,
    // so the held head agrees with the entry.
    held = std::make_shared<const ExtraMetadataV3>(v3->GetWriterKeyBundle(), v3->GetReaderKeyBundle(), entry.WKBNew,
                                                   entry.RKBNew);
  }
  head_ = mdHeldHead{.rev = rev, .entry = entry, .md = std::move(md), .extra = std::move(held), .timestamp = timestamp};
}

// An empty optional means "read it from disk", not that the journal is empty. With `shared` the
// result points at the held objects themselves, so the caller must not change them; otherwise it
// gets copies.
base::Result<std::optional<ImmutableBareRootMetadata>> mdJournal::heldLatest(const base::Context& ctx,
                                                                             bool verifyBranchID, bool shared) const {
  using Held = std::optional<ImmutableBareRootMetadata>;
  if (!head_) return Held();
  // A limit of 0 means none. Otherwise revisions at or above it are hidden: with a limit of 5, a
  // held head at 5 is not handed out.
  if (tarnmd::Number(readLimit_) != 0 && head_->rev >= readLimit_) return Held();
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision latest, j_.readLatestRevision());
  // The journal's latest revision has moved away from the held one, for instance because the
  // journal was flushed empty.
  if (latest != head_->rev) return Held();
  if (verifyBranchID && !journalBranchMatches(branchID_, head_->md->BID())) {
    return base::NewError(base::Format("Branch ID mismatch: expected %s, got %s", branchID_, head_->md->BID()));
  }
  std::shared_ptr<MutableBareRootMetadata> md;
  std::shared_ptr<ExtraMetadata> extra;
  if (shared) {
    // The put reads the head and never changes it.
    md = std::const_pointer_cast<MutableBareRootMetadata>(head_->md);
    extra = std::const_pointer_cast<ExtraMetadata>(head_->extra);
  } else {
    md = CopyBareRootMetadata(*head_->md);
    if (head_->extra != nullptr) extra = copyExtra(*head_->extra);
    if (md == nullptr || (head_->extra != nullptr && extra == nullptr)) return Held();
  }
  // A team's members may change since the put: that check is made again.
  if (md->TlfID().Type() == tlf::Type::SingleTeam) {
    TARN_RETURN_IF_ERROR(
        md->IsValidAndSigned(ctx, *deps_.codec, *deps_.crypto, *deps_.teamMemChecker, extra.get(), deps_.key));
  }
  return Held(MakeImmutableBareRootMetadata(std::move(md), std::move(extra), head_->entry.ID, head_->timestamp));
}

// Serves only a journal whose sole revision is the held head: the earliest must equal it here, and
// heldLatest asks the same of the latest.
base::Result<std::optional<mdEarliest>> mdJournal::heldEarliest(const base::Context& ctx) const {
  using Held = std::optional<mdEarliest>;
  if (!head_) return Held();
  TARN_ASSIGN_OR_RETURN(tarnmd::Revision earliest, j_.readEarliestRevision());
  if (earliest != head_->rev) return Held();
  TARN_ASSIGN_OR_RETURN(std::optional<ImmutableBareRootMetadata> held, heldLatest(ctx, true, false));
  if (!held) return Held();
  return Held(mdEarliest{held->mdID, std::move(held->md), std::move(held->extra), held->localTimestamp});
}

// Prefers the held head without copying it, and falls back to the files when none can be used.
base::Result<ImmutableBareRootMetadata> mdJournal::latestForPut(const base::Context& ctx) const {
  TARN_ASSIGN_OR_RETURN(std::optional<ImmutableBareRootMetadata> held, heldLatest(ctx, true, true));
  if (held) return std::move(*held);
  return getLatest(ctx, true);
}

}  // namespace libtarn
