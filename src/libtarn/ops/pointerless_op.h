// The part of the kinds that hold no pointers of their own (resolutions,
// rekeys, collections): every update goes to the list of updates, nothing
// conflicts, and there is no default action.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libtarn/ops/op_common.h"

namespace libtarn {

class pointerlessOp : public OpCommon {
 public:
  void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) override { appendUpdate(oldPtr, newPtr); }
  uint64_t SizeExceptUpdates() const override { return 0; }
  std::string StringWithRefs(int indent) const override { return String() + "\n" + commonStringWithRefs(indent); }
  // The list itself.
  std::vector<blockUpdate> allUpdates() const override { return Updates; }
  base::Result<std::shared_ptr<crAction>> checkConflict(const base::Context&, ConflictRenamer&, const op&,
                                                        bool) const override {
    return std::shared_ptr<crAction>();
  }
  base::Error checkValid() const override { return checkUpdatesValid(); }
  std::shared_ptr<crAction> getDefaultAction(const path&) const override { return nullptr; }
};

}  // namespace libtarn
