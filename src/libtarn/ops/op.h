// The operation records ("ops") of a revision: what happened in it, with the
// blocks each op referenced, unreferenced and replaced. Other devices decode
// them to apply the revision, conflict resolution compares them, and garbage
// collection reads their unreferenced pointers.
//
// `op` is the interface every kind offers; ops are always handled by
// reference (OpPtr). OpCommon (op_common.h) holds the part all kinds share.
// An op belongs to one task at a time and has no lock of its own.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "codec/compiled_once.h"
#include "codec/type_ops.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/path.h"
#include "libtarn/ops/block_update.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarncrypto/keys.h"
#include "tarnmd/revision.h"

namespace codec {
class Encoder;
class Decoder;
}  // namespace codec

namespace libtarn {

class ConflictRenamer;
class crAction;

// Who wrote an op, and in which revision. Local only.
struct writerInfo {
  oxbeam1::UID uid;
  // The writing device's key.
  tarncrypto::VerifyingKey key;
  tarnmd::Revision revision{};

  friend bool operator==(const writerInfo&, const writerInfo&) = default;
};

// The kinds of op, numbered by their extension codes on the wire.
enum class OpKind : uint8_t {
  Create = 1,
  Rm = 2,
  Rename = 3,
  Sync = 4,
  SetAttr = 5,
  Resolution = 6,
  Rekey = 7,
  GC = 8,
};

// Ops live in shared pointers: a conflict action may keep the op it drops.
class op : public std::enable_shared_from_this<op> {
 public:
  virtual ~op() = default;

  virtual OpKind kind() const = 0;

  virtual void AddRefBlock(const BlockPointer& ptr) = 0;
  // AddUpdate from the pointer to itself.
  virtual void AddSelfUpdate(const BlockPointer& ptr) = 0;
  virtual void AddUnrefBlock(const BlockPointer& ptr) = 0;
  // Placed in one of the kind's own fields when one matches the old pointer,
  // else appended to the op's list of updates.
  virtual void AddUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) = 0;
  // Removes the first equal pointer; the rest keep their order.
  virtual void DelRefBlock(const BlockPointer& ptr) = 0;
  virtual void DelUnrefBlock(const BlockPointer& ptr) = 0;
  // The op's own list, not a copy.
  virtual const std::vector<BlockPointer>& Refs() const = 0;
  virtual uint64_t SizeExceptUpdates() const = 0;
  virtual std::string String() const = 0;
  // The multi-line form, every line indented by `indent` tabs.
  virtual std::string StringWithRefs(int indent) const = 0;
  virtual const std::vector<BlockPointer>& Unrefs() const = 0;
  // Every pointer replacement of the op: its list of updates and its own fields'.
  virtual std::vector<blockUpdate> allUpdates() const = 0;
  // The action that resolves this (unmerged) op against `mergedOp`; null for none.
  virtual base::Result<std::shared_ptr<crAction>> checkConflict(const base::Context& ctx, ConflictRenamer& renamer,
                                                                const op& mergedOp, bool isFile) const = 0;
  virtual base::Error checkValid() const = 0;
  // A new op of the same kind with the same values and lists of its own;
  // unknown fields are not copied.
  virtual std::shared_ptr<op> deepCopy() const = 0;
  // The op as reading back its encoding makes it: the recorded fields and
  // kept unknown fields, none of the local facts.
  virtual std::shared_ptr<op> wireCopy() const = 0;
  // The action for this op when nothing conflicts with it; null for none.
  virtual std::shared_ptr<crAction> getDefaultAction(const path& mergedPath) const = 0;
  virtual const path& getFinalPath() const = 0;
  virtual base::Time getLocalTimestamp() const = 0;
  virtual const writerInfo& getWriterInfo() const = 0;
  virtual void setFinalPath(path p) = 0;
  virtual void setLocalTimestamp(base::Time t) = 0;
  virtual void setWriterInfo(writerInfo info) = 0;

  // The op as the record of its kind, which the codec writes by that kind's
  // declaration and registration.
  virtual codec::ValueRef CodecValue() const = 0;
};

// One op of a list. The codec writes the op as the record of its kind; ops
// are read back only as the elements of a registered op list, never alone.
class OpPtr : public std::shared_ptr<op> {
 public:
  OpPtr() = default;
  template <typename Kind>
    requires std::derived_from<Kind, op>
  OpPtr(std::shared_ptr<Kind> o) : std::shared_ptr<op>(std::move(o)) {}  // NOLINT: implicit, like the pointer.

  void CodecEncodeSelf(codec::Encoder& e) const;
  void CodecDecodeSelf(codec::Decoder& d);
};

// The ops of one revision, in the order in which they happened.
struct opsList : std::vector<OpPtr> {
  using vector::vector;
};

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::OpPtr);
TARN_CODEC_EXTERN(libtarn::opsList);
