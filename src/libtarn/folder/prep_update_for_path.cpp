// The single-path step of the update preparer: one changed block and each of
// its ancestors up to the root (or a stop pointer), one level per pass.
#include <optional>

#include "libtarn/blocks/block_types.h"
#include "libtarn/config/config.h"
#include "libtarn/data/session_info.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/fbo_block_state.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/vevuv/vevuv.h"

namespace libtarn {
namespace {

// The entry takes the readied block: an update of the block it named, or a
// new reference for a new entry.
void pointEntryAtReadied(RootMetadata& md, bool hadEntry, const readiedBlock& readied, DirEntry& de,
                         blockPutState& bps) {
  if (de.Type == EntryType::Dir) de.Size = static_cast<uint64_t>(readied.plainSize);
  if (hadEntry) {
    // de still holds the old pointer at this point. Both the update and oldPtr must take it before
    // the assignment at the end overwrites it with the new one.
    md.AddUpdate(de, readied.info);
    bps.blockStates.back().oldPtr = de;
  } else {
    md.AddRefBlock(readied.info);
  }
  static_cast<BlockInfo&>(de) = readied.info;
}

}  // namespace

// A block in lbc comes before a fetched one, because that is where an earlier step leaves a
// directory it changed but did not ready.
base::Result<std::shared_ptr<DirBlock>> folderUpdatePrepper::parentBlockFor(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<const KeyMetadata>& kmd, const path& parent,
    localBcacheMap& lbc) {
  if (auto it = lbc.find(parent.tailPointer()); it != lbc.end()) return it->second;
  return blocks_->GetDir(ctx, lState, kmd, parent, blockWrite);
}

base::Result<folderUpdatePrepper::passEntry> folderUpdatePrepper::entryForPass(
    const base::Context& ctx, lockState* lState, const std::shared_ptr<RootMetadata>& md, const path& dir, int i,
    const std::string& name, bool first, EntryType entryType, localBcacheMap& lbc) {
  passEntry out;
  // Above the root there is no parent block: the root's own entry lives in the revision, and
  // pblock stays null.
  if (i < 0) {
    out.de = md->Data().Dir;
    return out;
  }
  path parent = dir;
  // Keeps the nodes down to the parent itself: for root/a/b and i = 1 the path becomes root/a.
  parent.nodes.resize(static_cast<size_t>(i) + 1);
  TARN_ASSIGN_OR_RETURN(out.pblock, parentBlockFor(ctx, lState, md, parent, lbc));
  if (auto it = out.pblock->Children.find(name); it != out.pblock->Children.end()) {
    out.de = it->second;
  } else if (first) {
    // A missing name means a new entry only on the first pass. Higher up, the name comes from dir,
    // so its absence means that path and tree disagree, and the pass fails.
    out.de.Type = entryType;
    out.hadEntry = false;
  } else {
    return NoSuchNameError(name);
  }
  return out;
}

base::Error folderUpdatePrepper::setTeamWriter(const base::Context& ctx, std::optional<oxbeam1::UID>& teamWriter,
                                               DirEntry& de) {
  // One session lookup serves the whole call, since the caller keeps the optional across its
  // passes.
  if (!teamWriter) {
    TARN_ASSIGN_OR_RETURN(SessionInfo session, config_.VEVUV()->GetCurrentSession(ctx));
    teamWriter = session.UID;
  }
  de.TeamWriter = *teamWriter;
  return {};
}

// Readies a block, writes its new pointer into its parent's entry, then takes that parent as the
// next block, until the root entry in md or the stop pointer is reached. Entries are edited in
// place, so after an error the caller must drop md and the touched directory blocks.
base::Result<preparedPath> folderUpdatePrepper::prepUpdateForPath(
    const base::Context& ctx, lockState* lState, const oxbeam1::UserOrTeamID& chargedTo,
    const std::shared_ptr<RootMetadata>& md, std::shared_ptr<Block> block, const path& dir,
    const std::string& name, EntryType entryType, bool setMtime, bool setCtime, const BlockPointer& stopAt,
    localBcacheMap& lbc) {
  const int n = static_cast<int>(dir.nodes.size());
  preparedPath out;
  static_cast<FolderBranch&>(out.newPath) = dir;
  out.newPath.nodes.reserve(static_cast<size_t>(n) + 1);
  out.bps.blockStates.reserve(static_cast<size_t>(n) + 1);

  std::shared_ptr<Block> curr = std::move(block);
  std::string currName = name;
  const int64_t now = nowUnixNano();
  bool setTimes = true;
  bool first = true;
  std::optional<oxbeam1::UID> teamWriter;
  const bool singleTeam = folderBranch_.Tlf.Type() == tlf::Type::SingleTeam;

  while (static_cast<int>(out.newPath.nodes.size()) < n + 1) {
    TARN_ASSIGN_OR_RETURN(readiedBlock readied,
                          readyBlockMultiple(ctx, *md, curr, chargedTo, out.bps, oxbeam1::BlockType::DATA));
    pathNode node;
    static_cast<BlockPointer&>(node) = readied.info;
    node.Name = currName;
    out.newPath.nodes.insert(out.newPath.nodes.begin(), std::move(node));
    // The index in dir of the parent of the block just readied. With three nodes in dir the passes
    // give 2, 1, 0 and then -1 for the root entry.
    const int i = n - static_cast<int>(out.newPath.nodes.size());

    TARN_ASSIGN_OR_RETURN(passEntry entry, entryForPass(ctx, lState, md, dir, i, currName, first, entryType, lbc));
    DirEntry& de = entry.de;
    std::shared_ptr<DirBlock>& pblock = entry.pblock;
    pointEntryAtReadied(*md, entry.hadEntry, readied, de, out.bps);
    if (setTimes) {
      if (setMtime) de.Mtime = now;
      if (setCtime) de.Ctime = now;
    }
    // A new entry also changes its directory, so the times are set for one more pass; from then on
    // the entries exist and this turns false.
    setTimes = !entry.hadEntry;
    if (singleTeam) TARN_RETURN_IF_ERROR(setTeamWriter(ctx, teamWriter, de));
    if (first) out.newDe = de;
    first = false;

    if (i < 0) {
      md->Data().Dir = de;
      break;
    }
    // Must happen before the parent becomes curr, or the parent would be readied with the old
    // pointer in it.
    pblock->Children[currName] = de;
    if (!stopAt.IsZero() && static_cast<const BlockPointer&>(dir.nodes[static_cast<size_t>(i)]) == stopAt) {
      // Readied later, by the step that passes through it last.
      lbc[stopAt] = pblock;
      return out;
    }
    curr = pblock;
    currName = dir.nodes[static_cast<size_t>(i)].Name;
  }
  return out;
}

}  // namespace libtarn
