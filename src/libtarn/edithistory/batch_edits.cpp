/*
 * Turns the op chains and edits of one batch into two results: changes to the stored edits and a
 * list of notifications. foldBatch gathers everything in one pathChanges value, first the
 * removals, then the renames, which take back some of what the removals recorded, and then the
 * paths of the new edits. The stored edits are pruned and renamed before the new ones are added,
 * because the new edits' own paths are among those pruned. Paths in their text form, such as f/a,
 * are the keys that tie ops, edits and notifications together.
 */
#include "libtarn/edithistory/batch_edits.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/format.h"
#include "libtarn/edithistory/writer_edits.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/reporter/notifications.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// `removed` decides which stored edits are dropped, `deletes` which deletions are announced, and
// the two differ: when f/b is written anew, f/b is in `removed` so that its older edit goes, yet
// nothing is announced as deleted.
struct pathChanges {
  std::set<std::string> removed;
  std::map<std::string, oxbeam1::FSNotification> deletes;
  std::map<std::string, std::string> renamed;
  std::vector<oxbeam1::FSNotification> notifications;
};

void collectRemovals(const crChains& chains, pathChanges& changes) {
  for (const auto& [original, chain] : chains.byOriginal) {
    for (const OpPtr& o : chain->ops) {
      if (o->kind() != OpKind::Rm) continue;
      const auto& ro = static_cast<const rmOp&>(*o);
      // The op's path is that of the directory, so the entry's name is appended: f and b give f/b.
      const path p = ro.getFinalPath().ChildPathNoPtr(ro.OldName);
      changes.removed.insert(p.String());
      // A path removed more than once in the batch keeps one notification, from the op visited
      // last.
      changes.deletes.insert_or_assign(p.String(),
                                       fileDeleteNotification(p, ro.getWriterInfo().uid, ro.getLocalTimestamp()));
    }
  }
}

// The chain of a rename's parent, or null (logged) when it has no op to give
// the parent's path.
const crChain* parentChain(const base::Context& ctx, logger::Logger& log, const crChains& chains,
                           const BlockPointer& parent, const BlockPointer& renamed, const char* which) {
  // The pointer returned owns nothing, so it is good only while `chains` holds the chain.
  std::shared_ptr<crChain> chain = chains.chainByOriginal(parent);
  if (chain && !chain->ops.empty()) return chain.get();
  log.CDebugf(ctx, "Couldn't find %s parent to a rename op for original ptr %v", which, renamed);
  return nullptr;
}

const createOp* renameCreate(const crChain& chain, const std::string& newName) {
  for (const OpPtr& o : chain.ops) {
    if (o->kind() != OpKind::Create) continue;
    const auto& co = static_cast<const createOp&>(*o);
    // The flag matters as well as the name: a plain create of the same name in this directory is
    // not the rename's.
    if (co.renamed && co.NewName == newName) return &co;
  }
  return nullptr;
}

base::Error collectRenames(const base::Context& ctx, logger::Logger& log, const crChains& chains,
                           pathChanges& changes) {
  for (const auto& [original, info] : chains.renamedOriginals) {
    // Without either parent's path the rename cannot be placed; it is left
    // out rather than guessed.
    const crChain* oldParent = parentChain(ctx, log, chains, info.originalOldParent, original, "old");
    const crChain* newParent = parentChain(ctx, log, chains, info.originalNewParent, original, "new");
    if (oldParent == nullptr || newParent == nullptr) continue;
    // parentChain has ruled out an empty chain, so front() is valid here.
    const path oldPath = oldParent->ops.front()->getFinalPath().ChildPathNoPtr(info.oldName);
    const createOp* co = renameCreate(*newParent, info.newName);
    if (co == nullptr) {
      // Unlike a missing parent, a missing create fails the whole batch.
      return base::Errorf("Couldn't find the create op for the %s->%s rename", info.oldName, info.newName);
    }
    const path newPath = co->getFinalPath().ChildPathNoPtr(info.newName);
    // A removal recorded at the old path would drop the very edits that are to move and announce a
    // deletion next to the rename.
    changes.removed.erase(oldPath.String());
    changes.deletes.erase(oldPath.String());
    // Older edits of a file the rename replaced go away.
    changes.removed.insert(newPath.String());
    changes.renamed[oldPath.String()] = newPath.String();
    changes.notifications.push_back(
        fileRenameNotification(oldPath, newPath, co->getWriterInfo().uid, co->getLocalTimestamp()));
  }
  return {};
}

// Needs the op that each new edit carries, so it is given the batch's own edits and not the stored
// ones.
void addEditNotifications(const base::Context& ctx, logger::Logger& log, const TlfWriterEdits& newEdits,
                          std::vector<oxbeam1::FSNotification>& out) {
  for (const auto& [writer, list] : newEdits) {
    for (const TlfEdit& edit : list) {
      switch (edit.Type) {
        case TlfEditNotificationType::FileCreated: {
          // A file created and written in the batch is told by its sync,
          // whose final path is the file's own.
          if (edit.cachedOp->kind() != OpKind::Create) {
            out.push_back(fileCreateNotification(edit.cachedOp->getFinalPath(), writer, edit.LocalTime));
            break;
          }
          const auto& co = static_cast<const createOp&>(*edit.cachedOp);
          out.push_back(fileCreateNotification(co.getFinalPath().ChildPathNoPtr(co.NewName), writer, edit.LocalTime));
          break;
        }
        case TlfEditNotificationType::FileModified:
          out.push_back(fileModifyNotification(edit.cachedOp->getFinalPath(), writer, edit.LocalTime));
          break;
        default:
          log.CWarningf(ctx, "Unrecognized edit type: %v", static_cast<int32_t>(edit.Type));
      }
    }
  }
}

std::string SetText(const std::set<std::string>& paths) {
  std::string text = "[";
  // The opening bracket is one character, so a longer text already holds a path and needs a space:
  // f/a and f/b give [f/a f/b].
  for (const std::string& p : paths) text += (text.size() > 1 ? " " : "") + p;
  return text + "]";
}

std::string MapText(const std::map<std::string, std::string>& renamed) {
  std::string text = "map[";
  for (const auto& [from, to] : renamed) text += (text.size() > 4 ? " " : "") + from + ":" + to;
  return text + "]";
}

}  // namespace

base::Result<std::vector<oxbeam1::FSNotification>> foldBatch(const base::Context& ctx, logger::Logger& log,
                                                             const editCounts& counts, TlfWriterEdits& edits) {
  pathChanges changes;
  collectRemovals(*counts.chains, changes);
  // The last step that can fail, and it runs before `edits` is touched.
  TARN_RETURN_IF_ERROR(collectRenames(ctx, log, *counts.chains, changes));
  // A new edit of a file stands in for its older ones.
  for (const auto& [writer, list] : counts.edits) {
    for (const TlfEdit& edit : list) {
      changes.removed.insert(edit.Filepath);
      changes.renamed.erase(edit.Filepath);
    }
  }
  if (!changes.removed.empty() || !changes.renamed.empty()) {
    log.CDebugf(ctx, "Removed paths: %s, renamed paths: %s", SetText(changes.removed), MapText(changes.renamed));
    // For f/a renamed over f/c, `removed` holds f/c and `renamed` maps f/a to f/c: the old edit of
    // f/c goes and that of f/a takes its path.
    updateOldEdits(edits, changes.removed, changes.renamed);
  }
  addNewEdits(edits, counts.edits);
  addEditNotifications(ctx, log, counts.edits, changes.notifications);

  std::vector<oxbeam1::FSNotification> out;
  out.reserve(changes.deletes.size() + changes.notifications.size());
  // The map gives the deletions in path order, not in the order of the ops.
  for (auto& [p, n] : changes.deletes) out.push_back(std::move(n));
  for (oxbeam1::FSNotification& n : changes.notifications) out.push_back(std::move(n));
  return out;
}

}  // namespace libtarn
