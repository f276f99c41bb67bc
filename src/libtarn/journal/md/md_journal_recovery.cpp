// What a rewrite of the ordering layer (a conversion to a branch, or a
// resolution) leaves when it is cut short: its new layer in a temporary
// directory "md_journal<suffix>", the old one moved aside to
// "md_journal<suffix>.old", or, cut between its two moves, no layer in place
// at all. The journal opens over whichever layer the rewrite had put in
// place, and the others go with the records only they named.
#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ioutil/errors.h"
#include "ioutil/fs.h"
#include "libtarn/journal/md/md_journal.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

constexpr std::string_view kLayerName = "md_journal";
constexpr std::string_view kOldSuffix = ".old";

struct leftoverLayers {
  // New layers, and old ones moved aside, by name inside the directory.
  std::vector<std::string> fresh;
  std::vector<std::string> old;
};

base::Result<leftoverLayers> findLeftoverLayers(const std::string& dir) {
  base::Result<std::vector<ioutil::FileInfo>> infos = ioutil::ReadDir(dir);
  if (!infos.ok()) {
    if (ioutil::IsNotExist(infos.error())) return leftoverLayers{};
    return infos.error();
  }
  leftoverLayers found;
  for (const ioutil::FileInfo& info : *infos) {
    const std::string& name = info.name;
    if (!info.IsDir() || name == kLayerName || !name.starts_with(kLayerName)) continue;
    (name.ends_with(kOldSuffix) ? found.old : found.fresh).push_back(name);
  }
  return found;
}

base::Result<mdIDJournalRange> allEntries(const mdIDJournal& layer) {
  return layer.getEntryRange(tarnmd::Revision{1}, tarnmd::Revision{std::numeric_limits<int64_t>::max()});
}

}  // namespace

base::Error finishCutLayerSwap(const base::Context& ctx, const std::string& dir, logger::Logger& log) {
  const std::string inPlace = mdJournalPath(dir);
  base::Result<ioutil::FileInfo> st = ioutil::Stat(inPlace);
  if (st.ok()) return {};
  if (!ioutil::IsNotExist(st.error())) return st.error();
  TARN_ASSIGN_OR_RETURN(leftoverLayers found, findLeftoverLayers(dir));
  for (const std::string& old : found.old) {
    const std::string fresh = old.substr(0, old.size() - kOldSuffix.size());
    if (std::find(found.fresh.begin(), found.fresh.end(), fresh) == found.fresh.end()) continue;
    // The first move happens only once the new layer is complete.
    TARN_RETURN_IF_ERROR(ioutil::Rename(dir + "/" + fresh, inPlace));
    log.CInfof(ctx, "Put the rewritten journal %s in place of %s, which a cut rewrite had moved aside", fresh,
               old);
    return {};
  }
  return {};
}

base::Error mdJournal::removeLeftoverLayers(const base::Context& ctx) {
  head_.reset();
  TARN_ASSIGN_OR_RETURN(leftoverLayers found, findLeftoverLayers(dir_));
  if (found.fresh.empty() && found.old.empty()) return {};
  std::vector<std::string> leftovers = std::move(found.fresh);
  leftovers.insert(leftovers.end(), found.old.begin(), found.old.end());
  for (const std::string& name : leftovers) {
    TARN_RETURN_IF_ERROR(ioutil::RemoveAll(dir_ + "/" + name));
    log_->CInfof(ctx, "Removed journal layer %s, which a cut rewrite left", name);
  }
  // The records a rewrite wrote and its layers named, or were about to:
  // every one that the layer in place does not name.
  std::set<std::string> named;
  TARN_ASSIGN_OR_RETURN(mdIDJournalRange current, allEntries(j_));
  for (const mdIDJournalEntry& entry : current.entries) {
    TARN_ASSIGN_OR_RETURN(std::string path, mdPath(entry.ID));
    named.insert(std::move(path));
  }
  base::Result<std::vector<ioutil::FileInfo>> levels = ioutil::ReadDir(mdsPath());
  if (!levels.ok()) return ioutil::IsNotExist(levels.error()) ? base::Error() : levels.error();
  size_t removed = 0;
  for (const ioutil::FileInfo& level : *levels) {
    const std::string levelPath = mdsPath() + "/" + level.name;
    TARN_ASSIGN_OR_RETURN(std::vector<ioutil::FileInfo> records, ioutil::ReadDir(levelPath));
    size_t kept = records.size();
    for (const ioutil::FileInfo& record : records) {
      const std::string path = levelPath + "/" + record.name;
      if (named.contains(path)) continue;
      TARN_RETURN_IF_ERROR(ioutil::RemoveAll(path));
      --kept;
      ++removed;
    }
    if (kept == 0) TARN_RETURN_IF_ERROR(ioutil::RemoveAll(levelPath));
  }
  if (removed > 0) log_->CInfof(ctx, "Removed %d records that only a cut rewrite named", removed);
  return {};
}

}  // namespace libtarn
