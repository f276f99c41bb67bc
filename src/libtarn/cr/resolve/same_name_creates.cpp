/*
 * Finds entries that both sides created under the same name in the same directory and joins them
 * by moving the unmerged entry's chain onto the merged entry's original pointer. Each unmerged
 * path leads to a directory chain, whose creates are matched by name and type against the merged
 * chain with the same original. A joined directory is searched in turn, so checkPathForMerge and
 * mergeCreatedEntry call each other down the tree. Both sets of chains are changed on the way:
 * syncs may be removed, originals change, and the unmerged creates that were joined are dropped at
 * the end.
 */
#include "libtarn/cr/resolve/same_name_creates.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "libtarn/ops/create_op.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// The created entry's pointer; zero for creates that take no part.
BlockPointer createdPointer(const createOp& co) {
  // A renamed entry existed before under another name, so it must not be joined as if it were new.
  // Without a referenced block there is no pointer to join by.
  if (co.renamed || co.RefBlocks.empty()) return {};
  return co.RefBlocks.front();
}

// True only if the collapsed writes are a single truncate. With `off` unset any length matches;
// with 0 only a truncate to empty does. An empty list gives false.
bool isTruncateTo(const std::vector<WriteRange>& writes, std::optional<uint64_t> off) {
  return writes.size() == 1 && writes[0].isTruncate() && (!off || writes[0].Off == *off);
}

// The chain's creates that take part, by name.
std::map<std::string, std::shared_ptr<createOp>> createsByName(const crChain& chain) {
  std::map<std::string, std::shared_ptr<createOp>> creates;
  for (const OpPtr& o : chain.ops) {
    if (o->kind() != OpKind::Create) continue;
    auto co = std::static_pointer_cast<createOp>(o);
    // If a chain creates the same name more than once, the last create wins.
    if (createdPointer(*co).IsValid()) creates[co->NewName] = co;
  }
  return creates;
}

}  // namespace

// A false result can come with a side effect: the syncs of one side may have been removed so that
// the other side's content stands. A true result leaves both chains as they were.
bool createdFileWithConflictingWrite(crChains& unmergedChains, crChains& mergedChains,
                                     const BlockPointer& unmergedOriginal, const BlockPointer& mergedOriginal) {
  std::shared_ptr<crChain> merged = mergedChains.chainByOriginal(mergedOriginal);
  std::shared_ptr<crChain> unmerged = unmergedChains.chainByOriginal(unmergedOriginal);
  // Without a chain for one of the files, no writes are there to compare, and no syncs are
  // removed.
  if (!merged || !unmerged) return false;
  const std::vector<WriteRange> unmergedWrites = unmerged->getCollapsedWriteRange();
  const std::vector<WriteRange> mergedWrites = merged->getCollapsedWriteRange();
  // The && order matters: element 0 is read only after both lists are known to hold exactly one
  // write.
  const bool sameTruncate = isTruncateTo(unmergedWrites, std::nullopt) && isTruncateTo(mergedWrites, std::nullopt) &&
                            unmergedWrites[0].Off == mergedWrites[0].Off;
  // The unmerged side yields when neither file has writes, when both were truncated to the same
  // length (10 and 10, say), or when it only emptied its file.
  if ((unmergedWrites.empty() && mergedWrites.empty()) || sameTruncate || isTruncateTo(unmergedWrites, 0)) {
    unmerged->removeSyncOps();
    return false;
  }
  // Here the unmerged side has something to keep and the merged side only emptied its file.
  // Unmerged data of 7 bytes against a merged truncate to 0 thus keeps the 7 bytes, while 7 bytes
  // against 9 falls through to a conflict.
  if (isTruncateTo(mergedWrites, 0)) {
    merged->removeSyncOps();
    return false;
  }
  return true;
}

namespace {

// The merged side's create that the unmerged create `co` of
// `unmergedCreated` merges with: same name and type, and for a file no
// conflicting writes. Null when there is none.
std::shared_ptr<createOp> mergingCreate(const createOp& co, const BlockPointer& unmergedCreated,
                                        const std::map<std::string, std::shared_ptr<createOp>>& mergedCreates,
                                        crChains& unmergedChains, crChains& mergedChains) {
  auto match = mergedCreates.find(co.NewName);
  // A file and a directory of one name are never joined; both creates stay in their chains.
  if (match == mergedCreates.end() || match->second->Type != co.Type) return nullptr;
  const BlockPointer mergedCreated = createdPointer(*match->second);
  // This check can remove syncs, so it runs only once name and type are known to match.
  // Directories skip it because their contents are joined entry by entry.
  if (co.Type != EntryType::Dir &&
      createdFileWithConflictingWrite(unmergedChains, mergedChains, unmergedCreated, mergedCreated)) {
    return nullptr;
  }
  return match->second;
}

// The unmerged entry takes the merged one's original; its path, and for a
// directory the paths merged below it, go to `paths`.
base::Error mergeCreatedEntry(const base::Context& ctx, crRunEnv& env, const crChain& unmergedChain, const createOp& co,
                              const BlockPointer& unmergedCreated, const BlockPointer& mergedCreated,
                              const path& unmergedPath, crChains& unmergedChains, crChains& mergedChains,
                              std::vector<path>& paths) {
  env.log->CDebugf(ctx, "Merging name %s (%s) in %v (unmerged original %v changed to %v)", co.NewName, co.Type,
                   unmergedChain.mostRecent, unmergedCreated, mergedCreated);
  // From here on the unmerged chain is found under the merged entry's pointer and no longer under
  // its own.
  if (base::Error err = unmergedChains.changeOriginal(unmergedCreated, mergedCreated)) {
    if (!base::isType<NoChainFoundError>(err)) return err;
    // No chain means nothing changed inside the unmerged entry after its creation. There is
    // nothing to carry over, so its block is only marked for unreferencing. The result still
    // counts as a success, and the caller drops the create without getting a path.
    unmergedChains.toUnrefPointers.insert(unmergedCreated);
    return {};
  }
  std::shared_ptr<crChain> entryChain = unmergedChains.chainByOriginal(mergedCreated);
  if (!entryChain) {
    return base::Errorf("Change original (%v -> %v) didn't work", unmergedCreated, mergedCreated);
  }
  // The tail is the most recent pointer, the one by which chains are looked up from paths: a chain
  // from 30 to 31 gives a path ending in 31.
  path entryPath = unmergedPath.ChildPath(co.NewName, entryChain->mostRecent);
  if (co.Type == EntryType::Dir) {
    // Both sides now share an original for this directory, which is what lets the nested call find
    // the merged chain and join entries created further down.
    TARN_ASSIGN_OR_RETURN(std::vector<path> inner,
                          checkPathForMerge(ctx, env, *entryChain, entryPath, unmergedChains, mergedChains));
    for (path& p : inner) paths.push_back(std::move(p));
  } else {
    // A file's chain is not searched further, so its remaining ops get their final path here.
    for (const OpPtr& o : entryChain->ops) o->setFinalPath(entryPath);
  }
  // Added after the inner paths, which keeps the result deepest first.
  paths.push_back(std::move(entryPath));
  return {};
}

void dropMergedCreates(const base::Context& ctx, crRunEnv& env, crChain& unmergedChain,
                       const std::unordered_set<size_t>& toDrop) {
  if (toDrop.empty()) return;
  std::vector<OpPtr> kept;
  // The positions in `toDrop` were taken from this very list, so it must not have been reordered
  // or shortened in between. The surviving ops keep their order.
  for (size_t i = 0; i < unmergedChain.ops.size(); ++i) {
    if (toDrop.contains(i)) {
      env.log->CDebugf(ctx, "Dropping double create unmerged operation: %s", unmergedChain.ops[i]->String());
    } else {
      kept.push_back(unmergedChain.ops[i]);
    }
  }
  unmergedChain.ops = std::move(kept);
}

}  // namespace

base::Result<std::vector<path>> checkPathForMerge(const base::Context& ctx, crRunEnv& env, crChain& unmergedChain,
                                                  const path& unmergedPath, crChains& unmergedChains,
                                                  crChains& mergedChains) {
  std::vector<path> paths;
  std::shared_ptr<crChain> mergedChain = mergedChains.chainByOriginal(unmergedChain.original);
  // The merged side never touched this directory, so it cannot have created anything in it.
  if (!mergedChain) return paths;
  const std::map<std::string, std::shared_ptr<createOp>> mergedCreates = createsByName(*mergedChain);
  if (mergedCreates.empty()) return paths;

  std::unordered_set<size_t> toDrop;
  for (size_t i = 0; i < unmergedChain.ops.size(); ++i) {
    if (unmergedChain.ops[i]->kind() != OpKind::Create) continue;
    auto co = std::static_pointer_cast<createOp>(unmergedChain.ops[i]);
    const BlockPointer unmergedCreated = createdPointer(*co);
    if (!unmergedCreated.IsValid()) continue;
    std::shared_ptr<createOp> match = mergingCreate(*co, unmergedCreated, mergedCreates, unmergedChains, mergedChains);
    if (!match) continue;
    // Only the position is noted; erasing the op now would shift the ones the loop has yet to
    // visit.
    toDrop.insert(i);
    // An error leaves before the drop below, with the chains possibly changed in part.
    TARN_RETURN_IF_ERROR(mergeCreatedEntry(ctx, env, unmergedChain, *co, unmergedCreated, createdPointer(*match),
                                           unmergedPath, unmergedChains, mergedChains, paths));
  }
  dropMergedCreates(ctx, env, unmergedChain, toDrop);
  return paths;
}

base::Result<std::vector<path>> findCreatedDirsToMerge(const base::Context& ctx, crRunEnv& env,
                                                       const std::vector<path>& unmergedPaths,
                                                       crChains& unmergedChains, crChains& mergedChains) {
  std::vector<path> paths;
  for (const path& p : unmergedPaths) {
    // The tails of `unmergedPaths` must be most recent pointers; one that matches no chain fails
    // the whole call.
    std::shared_ptr<crChain> chain = unmergedChains.chainByMostRecent(p.tailPointer());
    if (!chain) return base::Errorf("findCreatedDirsToMerge: No unmerged chain for most recent %v", p.tailPointer());
    TARN_ASSIGN_OR_RETURN(std::vector<path> found,
                          checkPathForMerge(ctx, env, *chain, p, unmergedChains, mergedChains));
    // Only newly found paths are returned; the input paths are not repeated.
    for (path& f : found) paths.push_back(std::move(f));
  }
  return paths;
}

}  // namespace libtarn
