// setAttrOp: one attribute of an entry changed. Written as "a" (the
// attribute), "d" (the parent directory's update), "f" (the entry's
// pointer), "n" (its name) and the shared keys.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "libtarn/ops/attr_change.h"
#include "libtarn/ops/op_common.h"

namespace libtarn {

class setAttrOp final : public OpCommon {
 public:
  std::string Name;
  // The parent directory.
  blockUpdate Dir;
  attrChange Attr = attrChange::Ex;
  // The changed entry; never updated through AddUpdate.
  BlockPointer File;

  // Local, set by conflict resolution: a conflicting change keeps its name.
  bool keepUnmergedTailName = false;

  TARN_CODEC_RECORD(setAttrOp, TARN_CODEC_FIELD(Name, "n"), TARN_CODEC_FIELD(Dir, "d"),
                    TARN_CODEC_FIELD(Attr, "a"), TARN_CODEC_FIELD(File, "f"), TARN_OP_COMMON_FIELDS);

  OpKind kind() const override { return OpKind::SetAttr; }
  // Only into Dir.
  void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) override;
  uint64_t SizeExceptUpdates() const override { return Name.size(); }
  // "setAttr %s (%s)" with the name and the attribute.
  std::string String() const override;
  std::string StringWithRefs(int indent) const override;
  std::vector<blockUpdate> allUpdates() const override { return updatesThen({Dir}); }
  // Only a merged change of the same attribute conflicts; `isFile` decides
  // whether the renamed copy records which.
  base::Result<std::shared_ptr<crAction>> checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                        const op& mergedOp, bool isFile) const override;
  base::Error checkValid() const override;
  std::shared_ptr<op> deepCopy() const override { return deepCopyOf(*this); }
  std::shared_ptr<op> wireCopy() const override;
  std::shared_ptr<crAction> getDefaultAction(const path& mergedPath) const override;
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
};

// "setUnref called with nil ptr" for a zero parent pointer.
base::Result<std::shared_ptr<setAttrOp>> newSetAttrOp(std::string name, const BlockPointer& oldDir, attrChange attr,
                                                      const BlockPointer& file);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::setAttrOp);
