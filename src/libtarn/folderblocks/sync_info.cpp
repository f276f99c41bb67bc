#include "libtarn/folderblocks/sync_info.h"

#include <algorithm>
#include <memory>

#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "logger/logger.h"
#include "tarncodec/codec.h"

namespace libtarn {

base::Result<std::unique_ptr<syncInfo>> syncInfo::DeepCopy(const tarncodec::Codec& codec) const {
  auto copy = std::make_unique<syncInfo>();
  copy->oldInfo = oldInfo;
  copy->refBytes = refBytes;
  copy->unrefBytes = unrefBytes;
  copy->unrefs = unrefs;
  if (bps) copy->bps = bps->DeepCopy();
  // The op's wire members, as an encoding and a decoding would copy them.
  if (op) copy->op = std::static_pointer_cast<syncOp>(op->wireCopy());
  copy->toCleanIfUnused.reserve(toCleanIfUnused.size());
  for (const mdToCleanIfUnused& entry : toCleanIfUnused) {
    base::Result<RootMetadata> md = entry.md->md().deepCopy(codec);
    if (!md.ok()) return md.error();
    copy->toCleanIfUnused.push_back(
        {std::make_shared<const ReadOnlyRootMetadata>(std::make_shared<const RootMetadata>(std::move(*md))),
         entry.bps.DeepCopy()});
  }
  return copy;
}

namespace {

// The encoded bytes of the block an attempt put under `ptr`; 0 when none did.
uint64_t bytesPutUnder(const std::optional<blockPutState>& bps, const BlockPointer& ptr) {
  if (!bps) return 0;
  for (const blockState& bs : bps->blockStates) {
    if (bs.blockPtr == ptr) return static_cast<uint64_t>(bs.readyBlockData.GetEncodedSize());
  }
  return 0;
}

}  // namespace

void syncInfo::removeReplacedBlock(const base::Context& ctx, logger::Logger& log, const BlockPointer& ptr,
                                   RootMetadata& md) {
  auto& refs = op->RefBlocks;
  auto it = std::find(refs.begin(), refs.end(), ptr);
  if (it == refs.end()) return;
  log.CDebugf(ctx, "Replacing old ref %v", ptr);
  refs.erase(it);
  std::erase_if(unrefs, [&](const BlockInfo& info) { return static_cast<const BlockPointer&>(info) == ptr; });
  // The earlier attempt charged the reference and the revision carried the
  // charge on; the unreferences above were not charged yet.
  const uint64_t bytes = bytesPutUnder(bps, ptr);
  md.SetRefBytes(md.RefBytes() >= bytes ? md.RefBytes() - bytes : 0);
  md.SetDiskUsage(md.DiskUsage() >= bytes ? md.DiskUsage() - bytes : 0);
}

}  // namespace libtarn
