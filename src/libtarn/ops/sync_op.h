// syncOp: a file's contents written or truncated. Written as "f" (the file's
// update), "w" (the write ranges) and the shared keys. "w" is always written:
// nil while the op holds no list (a new op), an array once it holds one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "libtarn/data/write_range.h"
#include "libtarn/ops/op_common.h"

namespace libtarn {

class syncOp final : public OpCommon {
 public:
  blockUpdate File;
  base::List<WriteRange> Writes;

  // Local, set by conflict resolution: a conflicting write keeps its name.
  bool keepUnmergedTailName = false;

  TARN_CODEC_RECORD(syncOp, TARN_CODEC_FIELD(File, "f"), TARN_CODEC_FIELD(Writes, "w"), TARN_OP_COMMON_FIELDS);

  // Appends a write of [off, off+length) and returns it.
  WriteRange addWrite(uint64_t off, uint64_t length);
  // Appends a truncate to `off` and returns it.
  WriteRange addTruncate(uint64_t off);
  // `collapsed` with each of Writes added in order.
  std::vector<WriteRange> collapseWriteRange(std::vector<WriteRange> collapsed) const;

  OpKind kind() const override { return OpKind::Sync; }
  void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) override;
  // 16 per write range.
  uint64_t SizeExceptUpdates() const override { return 16 * Writes.size(); }
  // "sync [%s]", each range as "{off=%d, len=%d}", joined by ", ".
  std::string String() const override;
  std::string StringWithRefs(int indent) const override;
  std::vector<blockUpdate> allUpdates() const override { return updatesThen({File}); }
  base::Result<std::shared_ptr<crAction>> checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                        const op& mergedOp, bool isFile) const override;
  base::Error checkValid() const override;
  // The copy holds a list of writes, possibly empty.
  std::shared_ptr<op> deepCopy() const override;
  std::shared_ptr<op> wireCopy() const override;
  std::shared_ptr<crAction> getDefaultAction(const path& mergedPath) const override;
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
};

// No writes. "setUnref called with nil ptr" for a zero file pointer.
base::Result<std::shared_ptr<syncOp>> newSyncOp(const BlockPointer& oldFile);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::syncOp);
