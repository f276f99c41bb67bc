#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/cr/chains/cr_chains.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/sync_op.h"

namespace libtarn {
namespace {

bool allCreatedInList(const rmOp& rm, const BlockPointerSet& createdOriginals,
                      const std::unordered_map<BlockPointer, BlockPointer>& originals) {
  for (const BlockPointer& unref : rm.Unrefs()) {
    auto it = originals.find(unref);
    const BlockPointer& original = it == originals.end() ? unref : it->second;
    if (!createdOriginals.contains(original)) return false;
  }
  return true;
}

}  // namespace

std::vector<BlockPointer> crChain::collapse(const BlockPointerSet& createdOriginals,
                                            const std::unordered_map<BlockPointer, BlockPointer>& originals) {
  std::map<std::string, size_t> lastCreate;
  std::set<size_t> toRemove;
  std::vector<WriteRange> writeRange;
  std::vector<BlockPointer> syncRefs, syncUnrefs, toUnref;
  std::optional<size_t> lastSync;

  for (size_t i = 0; i < ops.size(); ++i) {
    const OpPtr& o = ops[i];
    switch (o->kind()) {
      case OpKind::Create: {
        const auto& co = static_cast<const createOp&>(*o);
        auto earlier = lastCreate.find(co.NewName);
        if (co.renamed && earlier != lastCreate.end()) toRemove.insert(earlier->second);
        lastCreate[co.NewName] = i;
        break;
      }
      case OpKind::Rm: {
        const auto& rm = static_cast<const rmOp&>(*o);
        auto create = lastCreate.find(rm.OldName);
        if (create == lastCreate.end()) break;
        toRemove.insert(create->second);
        lastCreate.erase(create);
        // Created and removed inside the list: both ops vanish, the blocks go.
        if (allCreatedInList(rm, createdOriginals, originals)) {
          toRemove.insert(i);
          toUnref.insert(toUnref.end(), rm.Unrefs().begin(), rm.Unrefs().end());
        }
        break;
      }
      case OpKind::Sync: {
        const auto& so = static_cast<const syncOp&>(*o);
        writeRange = so.collapseWriteRange(std::move(writeRange));
        toRemove.insert(i);
        syncRefs.insert(syncRefs.end(), so.Refs().begin(), so.Refs().end());
        syncUnrefs.insert(syncUnrefs.end(), so.Unrefs().begin(), so.Unrefs().end());
        lastSync = i;
        break;
      }
      default:
        break;
    }
  }
  if (toRemove.empty()) return toUnref;

  std::vector<OpPtr> kept;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (lastSync && i == *lastSync) {
      if (ops[i]->kind() != OpKind::Sync) {
        base::Fatal(base::Format("Op %s at index %d should have been a syncOp", ops[i]->String(), i));
      }
      auto& so = static_cast<syncOp&>(*ops[i]);
      so.Writes = base::List<WriteRange>(writeRange);
      for (const BlockPointer& ref : syncRefs) so.AddRefBlock(ref);
      for (const BlockPointer& unref : syncUnrefs) so.AddUnrefBlock(unref);
      kept.push_back(ops[i]);
    } else if (!toRemove.contains(i)) {
      kept.push_back(ops[i]);
    }
  }
  ops = std::move(kept);
  return toUnref;
}

}  // namespace libtarn
