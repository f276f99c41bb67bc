// renameOp: an entry moved to a new name, in the same or another directory.
// Written as "nd", "nn" (the new directory's update and name), "od", "on"
// (the old ones), "re" (the moved entry's pointer), "rt" (its type) and the
// shared keys. A rename within one directory leaves NewDir all zero, and
// still writes it.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/ops/op_common.h"

namespace libtarn {

class renameOp final : public OpCommon {
 public:
  std::string OldName;
  blockUpdate OldDir;
  std::string NewName;
  // All zero when the entry stays in its directory.
  blockUpdate NewDir;
  // The moved entry.
  BlockPointer Renamed;
  EntryType RenamedType = EntryType::File;

  TARN_CODEC_RECORD(renameOp, TARN_CODEC_FIELD(OldName, "on"), TARN_CODEC_FIELD(OldDir, "od"),
                    TARN_CODEC_FIELD(NewName, "nn"), TARN_CODEC_FIELD(NewDir, "nd"),
                    TARN_CODEC_FIELD(Renamed, "re"), TARN_CODEC_FIELD(RenamedType, "rt"), TARN_OP_COMMON_FIELDS);

  OpKind kind() const override { return OpKind::Rename; }
  // OldDir first, then a NewDir that is not all zero.
  void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) override;
  // Twice the new name's length.
  uint64_t SizeExceptUpdates() const override { return 2 * NewName.size(); }
  // "rename %s -> %s (%s)" with the names and the moved entry's type.
  std::string String() const override;
  std::string StringWithRefs(int indent) const override;
  // Updates, then NewDir when set, then OldDir.
  std::vector<blockUpdate> allUpdates() const override;
  // Conflict resolution never asks a rename: an error, no action.
  base::Result<std::shared_ptr<crAction>> checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                        const op& mergedOp, bool isFile) const override;
  base::Error checkValid() const override;
  std::shared_ptr<op> deepCopy() const override { return deepCopyOf(*this); }
  std::shared_ptr<op> wireCopy() const override;
  std::shared_ptr<crAction> getDefaultAction(const path&) const override { return nullptr; }
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
};

// NewDir is set only when the new parent differs from the old one.
// "setUnref called with nil ptr" for a zero parent pointer.
base::Result<std::shared_ptr<renameOp>> newRenameOp(std::string oldName, const BlockPointer& oldOldDir,
                                                     std::string newName, const BlockPointer& oldNewDir,
                                                     const BlockPointer& renamed, EntryType renamedType);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::renameOp);
