#include "libtarn/edithistory/writer_edits.h"

#include <algorithm>

#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/tlfhandle/tlf_handle.h"

namespace libtarn {

bool TlfEditLess(const TlfEdit& a, const TlfEdit& b) { return a.LocalTime < b.LocalTime; }

bool isComplete(const TlfWriterEdits& edits) {
  return std::all_of(edits.begin(), edits.end(),
                     [](const auto& entry) { return entry.second.size() >= kEditsPerWriter; });
}

void updateOldEdits(TlfWriterEdits& edits, const std::set<std::string>& removed,
                    const std::map<std::string, std::string>& renamed) {
  for (auto& [writer, list] : edits) {
    TlfEditList kept;
    for (TlfEdit& edit : list) {
      if (removed.contains(edit.Filepath)) continue;
      if (auto it = renamed.find(edit.Filepath); it != renamed.end()) edit.Filepath = it->second;
      kept.push_back(std::move(edit));
    }
    list = std::move(kept);
  }
}

void addNewEdits(TlfWriterEdits& edits, const TlfWriterEdits& newEdits) {
  for (const auto& [writer, list] : newEdits) {
    TlfEditList& into = edits[writer];
    into.insert(into.end(), list.begin(), list.end());
  }
}

void trimForStorage(TlfWriterEdits& edits) {
  for (auto& [writer, list] : edits) {
    std::stable_sort(list.begin(), list.end(), TlfEditLess);
    if (list.size() > kEditsPerWriter) list.erase(list.begin(), list.end() - kEditsPerWriter);
    for (TlfEdit& edit : list) edit.cachedOp.reset();
  }
}

writerEditEstimates::writerEditEstimates(const std::vector<oxbeam1::UID>& writers) {
  for (const oxbeam1::UID& writer : writers) counts_[writer] = 0;
}

namespace {

// A sync, or a create of something one can write into.
bool mayMakeEdit(const op& o) {
  if (o.kind() == OpKind::Sync) return true;
  if (o.kind() != OpKind::Create) return false;
  const EntryType type = static_cast<const createOp&>(o).Type;
  return type != EntryType::Dir && type != EntryType::Sym;
}

}  // namespace

void writerEditEstimates::update(const std::vector<ImmutableRootMetadataPtr>& rmds) {
  for (const ImmutableRootMetadataPtr& rmd : rmds) {
    if (rmd->md().IsWriterMetadataCopiedSet()) continue;
    int64_t& count = counts_[rmd->md().LastModifyingWriter()];
    for (const OpPtr& o : rmd->md().Data().Changes.Ops) {
      if (mayMakeEdit(*o)) ++count;
    }
  }
}

bool writerEditEstimates::isComplete() const {
  return std::all_of(counts_.begin(), counts_.end(), [](const auto& entry) {
    return entry.second >= static_cast<int64_t>(kEditsPerWriter);
  });
}

void writerEditEstimates::reset(const TlfWriterEdits& edits) {
  for (auto& [writer, count] : counts_) {
    auto it = edits.find(writer);
    count = it == edits.end() ? 0 : static_cast<int64_t>(it->second.size());
  }
}

std::vector<oxbeam1::UID> resolvedWriterUIDs(const ImmutableRootMetadata& rmd) {
  std::vector<oxbeam1::UID> uids;
  for (const oxbeam1::UserOrTeamID& writer : rmd.md().GetTlfHandle().ResolvedWriters()) {
    // A team writes through its members, each of whom is keyed by user.
    if (!writer.IsUser()) continue;
    base::Result<oxbeam1::UID> uid = writer.AsUser();
    if (uid.ok()) uids.push_back(*uid);
  }
  return uids;
}

}  // namespace libtarn
