/*
 * Derives edits from op chains: calculateEditCounts builds the chains of the given revisions,
 * resolves their paths, and then has addChainEdits add what each surviving chain contributes to
 * its writer's list. A file's chain gives one edit through its syncs, while a directory's chain
 * may give several through the creates it holds. The paths must be resolved before the edits are
 * made, since an edit's path is read from its op.
 */
#include "libtarn/edithistory/edit_counts.h"

#include <utility>

#include "libtarn/edithistory/writer_edits.h"
#include "libtarn/ops/create_op.h"

namespace libtarn {
namespace {

const op* lastSyncOp(const crChain& chain) {
  for (auto it = chain.ops.rbegin(); it != chain.ops.rend(); ++it) {
    if ((*it)->kind() == OpKind::Sync) return it->get();
  }
  return nullptr;
}

// A create that makes no edit of its own: a rename's, a directory's or a
// link's, or one whose file was also written, whose sync makes the edit.
bool createMakesNoEdit(const createOp& co, const crChains& chains, const crChain& current) {
  if (co.renamed || co.Type == EntryType::Dir || co.Type == EntryType::Sym) return true;
  const crChain* created = &current;
  // The first ref is the new file's pointer, so its chain is where a write of that file would
  // show. With no such chain the create itself makes the edit.
  if (!co.Refs().empty()) {
    std::shared_ptr<crChain> chain = chains.chainByOriginal(co.Refs().front());
    created = chain.get();
  }
  return created != nullptr && created->hasSyncOp();
}

void addChainEdits(const crChains& chains, const crChain& chain, TlfWriterEdits& edits) {
  for (const OpPtr& o : chain.ops) {
    if (o->kind() == OpKind::Sync) {
      const op& last = *lastSyncOp(chain);
      // A file created within these revisions stays a created one however often it is written:
      // created in revision 1 and synced in 2 and 3, it gives one created edit dated 3.
      const TlfEditNotificationType type = chains.createdOriginals.contains(chain.original)
                                               ? TlfEditNotificationType::FileCreated
                                               : TlfEditNotificationType::FileModified;
      edits[last.getWriterInfo().uid].push_back(
          TlfEdit{last.getFinalPath().String(), type, last.getLocalTimestamp(), o});
      // One edit stands for all the chain's syncs.
      return;
    }
    if (o->kind() != OpKind::Create) continue;
    const auto& co = static_cast<const createOp&>(*o);
    if (createMakesNoEdit(co, chains, chain)) continue;
    edits[co.getWriterInfo().uid].push_back(TlfEdit{co.getFinalPath().ChildPathNoPtr(co.NewName).String(),
                                                    TlfEditNotificationType::FileCreated, co.getLocalTimestamp(),
                                                    o});
  }
}

}  // namespace

base::Result<editCounts> calculateEditCounts(const base::Context& ctx, const tarncodec::Codec& codec,
                                             chainsBlockState& blocks, std::shared_ptr<NodeCache> nodeCache,
                                             logger::Logger& log,
                                             const std::vector<ImmutableRootMetadataPtr>& rmds) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<crChains> chains,
                        newCRChainsForIRMDs(ctx, codec, rmds, blocks, /*identifyTypes=*/false));
  TARN_RETURN_IF_ERROR(chains->getPaths(ctx, blocks, log, std::move(nodeCache), /*includeCreated=*/true).error());

  editCounts counts;
  // Indexing alone creates the empty list.
  for (const oxbeam1::UID& writer : resolvedWriterUIDs(*rmds.back())) counts.edits[writer];
  for (const auto& [original, chain] : chains->byOriginal) {
    if (chains->deletedOriginals.contains(original)) continue;
    addChainEdits(*chains, *chain, counts.edits);
  }
  // Moved only now, because the loop above still reads the chains.
  counts.chains = std::move(chains);
  return counts;
}

}  // namespace libtarn
