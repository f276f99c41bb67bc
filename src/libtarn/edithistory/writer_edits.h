// The value operations of an edit history: ordering edits, telling whether a
// history is complete, folding a batch's removals, renames and new edits
// into it, and the cheap per-revision estimates that decide when the costly
// count over a whole list of revisions is worth running. Plain values; no
// lock.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libtarn/edithistory/tlf_edit_history.h"

namespace libtarn {

// A writer's history is full at this many edits, and keeps no more.
inline constexpr size_t kEditsPerWriter = 20;

// Earlier LocalTime first.
bool TlfEditLess(const TlfEdit& a, const TlfEdit& b);

// Every writer has at least kEditsPerWriter edits; an empty map is complete.
bool isComplete(const TlfWriterEdits& edits);

// Keeps, in order, each writer's edits whose Filepath is not in `removed`,
// a Filepath in `renamed` replaced by its new path (one step).
void updateOldEdits(TlfWriterEdits& edits, const std::set<std::string>& removed,
                    const std::map<std::string, std::string>& renamed);

// Appends each writer's new edits to that writer's list.
void addNewEdits(TlfWriterEdits& edits, const TlfWriterEdits& newEdits);

// Each writer's list sorted, earliest first, cut to its kEditsPerWriter most
// recent edits, with no op kept.
void trimForStorage(TlfWriterEdits& edits);

// How many edits each writer may have made, counted from the revisions'
// change lists alone.
class writerEditEstimates {
 public:
  // Starts every writer in `writers` at 0.
  explicit writerEditEstimates(const std::vector<oxbeam1::UID>& writers);

  // Counts, for each revision whose writer metadata is its own, its syncs and
  // its creates of anything but a directory or a symbolic link, for its last
  // modifying writer.
  void update(const std::vector<ImmutableRootMetadataPtr>& rmds);
  // Every writer is estimated at kEditsPerWriter or more; none is complete.
  bool isComplete() const;
  // Every writer already estimated gets the number of edits `edits` holds
  // for it.
  void reset(const TlfWriterEdits& edits);

  const std::map<oxbeam1::UID, int64_t>& counts() const { return counts_; }

 private:
  std::map<oxbeam1::UID, int64_t> counts_;
};

// The resolved writers of `rmd`'s folder handle that are users.
std::vector<oxbeam1::UID> resolvedWriterUIDs(const ImmutableRootMetadata& rmd);

}  // namespace libtarn
