// Repairing the metadata journal at a restart after a power loss: the
// revisions past the covered ones are read back through every check a read
// makes, and the journal is cut from the first that fails, with the records
// and key bundles that nothing kept names any more.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/md/key_bundle_v3.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// Characters of an ID's text that name its files.
constexpr size_t kRepairIDPathChars = 34;

std::string pathText(const std::string& idText) { return idText.substr(0, std::min(idText.size(), kRepairIDPathChars)); }

// The files of a folder; none when it is missing.
base::Result<std::vector<ioutil::FileInfo>> filesIn(const std::string& dir) {
  base::Result<std::vector<ioutil::FileInfo>> entries = ioutil::ReadDir(dir);
  if (!entries.ok() && ioutil::IsNotExist(entries.error())) return std::vector<ioutil::FileInfo>();
  return entries;
}

}  // namespace

base::Result<mdTailScan> mdJournal::scanTail(const base::Context& ctx, int64_t covered, uint64_t tailStart) const {
  mdTailScan scan;
  // Revisions of a cleared branch go with "LATEST" lowered first, so one
  // that names less than the barrier saw is no damage.
  TARN_ASSIGN_OR_RETURN(scan.layout, layoutForRepair(j_.ordinals(), static_cast<uint64_t>(std::max<int64_t>(covered, 0)),
                                                     false, tailStart));
  const uint64_t from = std::max<uint64_t>(scan.layout.first, static_cast<uint64_t>(std::max<int64_t>(covered, 0)) + 1);
  for (uint64_t o = from; o < scan.layout.end; ++o) {
    const tarnmd::Revision rev{static_cast<int64_t>(o)};
    const bool whole = [&] {
      if (!scan.layout.present(journalOrdinal{o})) return false;
      base::Result<mdIDJournalEntry> entry = j_.readJournalEntry(rev);
      if (!entry.ok()) return false;
      base::Result<mdAndExtra> md = getMDAndExtra(ctx, *entry, false);
      if (!md.ok() || md->md->RevisionNumber() != rev) return false;
      scan.tail.emplace(rev, std::move(entry).value());
      return true;
    }();
    if (!whole) {
      scan.tornAt = rev;
      break;
    }
  }
  if (!scan.tornAt && scan.layout.leftoversPastEnd()) {
    scan.tornAt = tarnmd::Revision{static_cast<int64_t>(scan.layout.end)};
  }
  return scan;
}

base::Result<std::vector<mdCutRevision>> mdJournal::cutTail(const base::Context& ctx, const mdTailScan& scan,
                                                            std::optional<tarnmd::Revision> cutFrom, bool unclean) {
  head_.reset();
  std::vector<mdCutRevision> cut;
  const journalLayout& layout = scan.layout;
  const uint64_t first = layout.first;
  const uint64_t end =
      cutFrom ? std::max(first, std::min(static_cast<uint64_t>(tarnmd::Number(*cutFrom)), layout.end)) : layout.end;
  const bool stale = !layout.listed.empty() && Number(layout.listed.front()) < first;
  const bool torn = j_.ordinals().earliestTorn() || j_.ordinals().latestTorn();
  if (!unclean && end == layout.end && !layout.leftoversPastEnd() && !stale && !torn) return cut;

  for (journalOrdinal o : layout.listed) {
    if (Number(o) < end) continue;
    const tarnmd::Revision rev{static_cast<int64_t>(Number(o))};
    mdCutRevision r{.revision = rev};
    if (base::Result<mdIDJournalEntry> entry = j_.readJournalEntry(rev); entry.ok()) {
      if (base::Result<mdAndExtra> md = getMDAndExtra(ctx, *entry, false); md.ok()) {
        r.md = MakeImmutableBareRootMetadata(std::move(md->md), std::move(md->extra), entry->ID, md->timestamp);
      }
    }
    cut.push_back(std::move(r));
  }
  // The records the kept revisions name; one that does not read leaves
  // every record in place.
  std::vector<tarnmd::ID> kept;
  bool keptKnown = true;
  for (uint64_t o = first; o < end; ++o) {
    base::Result<mdIDJournalEntry> entry = j_.readJournalEntry(tarnmd::Revision{static_cast<int64_t>(o)});
    if (!entry.ok()) {
      keptKnown = false;
      break;
    }
    kept.push_back(entry->ID);
  }

  internal::diskJournalBase& ordinals = j_.ordinals();
  if (end <= first) {
    // Nothing is left, as after the flush of the last revision: the
    // journal's folders go with everything in them.
    for (const std::string& dir : mdJournalDirs()) TARN_RETURN_IF_ERROR(ioutil::RemoveAll(dir));
    TARN_ASSIGN_OR_RETURN(j_, makeMdIDJournal(deps_.codec, mdJournalPath(dir_), true));
    log_->CDebugf(ctx, "Repaired the metadata journal: cut all %d revisions", cut.size());
    return cut;
  }
  TARN_RETURN_IF_ERROR(ordinals.setRange(journalOrdinal{first}, journalOrdinal{end - 1}));
  for (journalOrdinal o : layout.listed) {
    if (Number(o) < first || Number(o) >= end) TARN_RETURN_IF_ERROR(ordinals.removeEntryFile(o));
  }
  if (keptKnown) TARN_RETURN_IF_ERROR(removeUnnamedContent(ctx, kept));
  log_->CDebugf(ctx, "Repaired the metadata journal: kept revisions [%d, %d), cut %d", first, end, cut.size());
  return cut;
}

base::Error mdJournal::removeUnnamedContent(const base::Context& ctx, const std::vector<tarnmd::ID>& kept) {
  std::set<std::string> named;
  for (const tarnmd::ID& id : kept) named.insert(pathText(id.String()));
  TARN_ASSIGN_OR_RETURN(std::vector<ioutil::FileInfo> firsts, filesIn(mdsPath()));
  for (const ioutil::FileInfo& first : firsts) {
    if (!first.IsDir()) continue;
    const std::string level = mdsPath() + "/" + first.name;
    TARN_ASSIGN_OR_RETURN(std::vector<ioutil::FileInfo> records, filesIn(level));
    size_t left = records.size();
    for (const ioutil::FileInfo& record : records) {
      if (named.contains(first.name + record.name)) continue;
      log_->CDebugf(ctx, "Removing the record %s%s that no kept revision names", first.name, record.name);
      TARN_RETURN_IF_ERROR(ioutil::RemoveAll(level + "/" + record.name));
      --left;
    }
    if (left == 0) TARN_RETURN_IF_ERROR(ioutil::RemoveAll(level));
  }
  // A bundle file is written only when absent, so a torn one would stay:
  // each must hash to its name.
  const auto check = [&](const std::string& dir, auto idOf) -> base::Error {
    TARN_ASSIGN_OR_RETURN(std::vector<ioutil::FileInfo> files, filesIn(dir));
    for (const ioutil::FileInfo& file : files) {
      base::Result<std::string> id = idOf(dir + "/" + file.name);
      if (id.ok() && pathText(*id) == file.name) continue;
      log_->CDebugf(ctx, "Removing the key bundle %s, which does not read whole", file.name);
      TARN_RETURN_IF_ERROR(ioutil::RemoveAll(dir + "/" + file.name));
    }
    return {};
  };
  TARN_RETURN_IF_ERROR(check(writerKeyBundlesV3Path(), [&](const std::string& path) -> base::Result<std::string> {
    TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleV3 wkb, DeserializeTLFWriterKeyBundleV3(*deps_.codec, path));
    TARN_ASSIGN_OR_RETURN(TLFWriterKeyBundleID id, MakeTLFWriterKeyBundleID(*deps_.crypto, wkb));
    return id.String();
  }));
  return check(readerKeyBundlesV3Path(), [&](const std::string& path) -> base::Result<std::string> {
    TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleV3 rkb, DeserializeTLFReaderKeyBundleV3(*deps_.codec, path));
    TARN_ASSIGN_OR_RETURN(TLFReaderKeyBundleID id, MakeTLFReaderKeyBundleID(*deps_.crypto, rkb));
    return id.String();
  });
}

}  // namespace libtarn
