// A small op kind for tests of what every kind shares: a name "n", a file
// update "f" that absorbs updates of its old pointer, and the shared fields.
// Its size except updates is the name's length; its conflict checks find
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "codec/codec.h"
#include "libtarn/ops/op_common.h"

namespace libtarn::testing {

class testOp : public OpCommon {
 public:
  std::string Name;
  blockUpdate File;

  TARN_CODEC_RECORD(testOp, TARN_CODEC_FIELD(Name, "n"), TARN_CODEC_FIELD(File, "f"), TARN_OP_COMMON_FIELDS);

  // No kind of the system's own.
  OpKind kind() const override { return OpKind{0}; }
  void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) override {
    if (oldPtr == File.Unref) return mustSetRef(File, newPtr);
    appendUpdate(oldPtr, newPtr);
  }
  uint64_t SizeExceptUpdates() const override { return Name.size(); }
  std::string String() const override { return "test " + Name; }
  std::string StringWithRefs(int indent) const override {
    return String() + "\n" + indentation(indent) + base::Format("File: %v -> %v\n", File.Unref, File.Ref) +
           commonStringWithRefs(indent);
  }
  std::vector<blockUpdate> allUpdates() const override {
    std::vector<blockUpdate> all = Updates;
    all.push_back(File);
    return all;
  }
  base::Result<std::shared_ptr<crAction>> checkConflict(const base::Context&, ConflictRenamer&, const op&,
                                                        bool) const override {
    return std::shared_ptr<crAction>();
  }
  base::Error checkValid() const override {
    if (base::Error err = File.checkValid()) return base::Errorf("testOp.File=%v got error: %v", File, err);
    return checkUpdatesValid();
  }
  std::shared_ptr<op> deepCopy() const override { return deepCopyOf(*this); }
  std::shared_ptr<op> wireCopy() const override { return wireCopyOf(*this); }
  std::shared_ptr<crAction> getDefaultAction(const path&) const override { return nullptr; }
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
};

}  // namespace libtarn::testing
