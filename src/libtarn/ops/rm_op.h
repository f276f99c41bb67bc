// rmOp: an entry removed from a directory. Written as "d" (the parent
// directory's update), "n" (the name) and the shared keys.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "libtarn/ops/op_common.h"

namespace libtarn {

class rmOp final : public OpCommon {
 public:
  std::string OldName;
  // The parent directory.
  blockUpdate Dir;

  // Local, set by conflict resolution: the default action drops the op.
  bool dropThis = false;

  TARN_CODEC_RECORD(rmOp, TARN_CODEC_FIELD(OldName, "n"), TARN_CODEC_FIELD(Dir, "d"), TARN_OP_COMMON_FIELDS);

  OpKind kind() const override { return OpKind::Rm; }
  void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) override;
  uint64_t SizeExceptUpdates() const override { return OldName.size(); }
  // "rm %s".
  std::string String() const override;
  std::string StringWithRefs(int indent) const override;
  std::vector<blockUpdate> allUpdates() const override { return updatesThen({Dir}); }
  // Dropped against a merged remove of the same name or a merged create of it.
  base::Result<std::shared_ptr<crAction>> checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                        const op& mergedOp, bool isFile) const override;
  base::Error checkValid() const override;
  std::shared_ptr<op> deepCopy() const override { return deepCopyOf(*this); }
  std::shared_ptr<op> wireCopy() const override;
  std::shared_ptr<crAction> getDefaultAction(const path& mergedPath) const override;
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
};

// "setUnref called with nil ptr" for a zero parent pointer.
base::Result<std::shared_ptr<rmOp>> newRmOp(std::string name, const BlockPointer& parentPtr);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::rmOp);
