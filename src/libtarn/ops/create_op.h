// createOp: a new entry in a directory. Written as "d" (the parent
// directory's update), "n" (the name), "t" (the entry type) and the shared
// keys.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/ops/op_common.h"

namespace libtarn {

class createOp final : public OpCommon {
 public:
  std::string NewName;
  // The parent directory.
  blockUpdate Dir;
  EntryType Type = EntryType::File;

  // Local, set by conflict resolution: the create stands for a rename.
  bool renamed = false;
  // Its default action renames rather than copies.
  bool forceCopy = false;
  // A symbolic link's target, carried into the actions.
  std::string crSymPath;

  TARN_CODEC_RECORD(createOp, TARN_CODEC_FIELD(NewName, "n"), TARN_CODEC_FIELD(Dir, "d"),
                    TARN_CODEC_FIELD(Type, "t"), TARN_OP_COMMON_FIELDS);

  OpKind kind() const override { return OpKind::Create; }
  // Only into Dir; an all-zero Dir (the create of a root directory) takes no
  // update and stops the program.
  void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) override;
  uint64_t SizeExceptUpdates() const override { return NewName.size(); }
  // "create %s (%s)", then " (renamed)" when renamed.
  std::string String() const override;
  std::string StringWithRefs(int indent) const override;
  std::vector<blockUpdate> allUpdates() const override { return updatesThen({Dir}); }
  base::Result<std::shared_ptr<crAction>> checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                        const op& mergedOp, bool isFile) const override;
  // A create without a name is valid whatever it holds.
  base::Error checkValid() const override;
  std::shared_ptr<op> deepCopy() const override { return deepCopyOf(*this); }
  std::shared_ptr<op> wireCopy() const override;
  std::shared_ptr<crAction> getDefaultAction(const path& mergedPath) const override;
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
};

// "setUnref called with nil ptr" for a zero parent pointer.
base::Result<std::shared_ptr<createOp>> newCreateOp(std::string name, const BlockPointer& parentPtr, EntryType type);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::createOp);
