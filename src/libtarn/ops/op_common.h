// OpCommon: the part every op kind shares, the block pointers it referenced,
// unreferenced and replaced, and the local facts conflict resolution attaches
// to it. A kind derives from OpCommon and lists TARN_OP_COMMON_FIELDS among
// its own wire fields, so that the shared keys sit at the op's own level:
//
//   "r" (referenced pointers), "u" (unreferenced), "o" (updates), each left
//   out when empty, and the keys this version does not know.
//
// A kind whose own field takes one of these keys lists the others itself (see
// TARN_OP_COMMON_FIELDS_EXCEPT_REFS): its own field wins the key.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "codec/unknown_fields.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/path.h"
#include "libtarn/ops/block_update.h"
#include "libtarn/ops/op.h"

#define TARN_OP_COMMON_FIELDS_EXCEPT_REFS                             \
  TARN_CODEC_FIELD(UnrefBlocks, "u", codec::kOmitEmpty),              \
      TARN_CODEC_FIELD(Updates, "o", codec::kOmitEmpty), TARN_CODEC_EMBED(unknown)

#define TARN_OP_COMMON_FIELDS \
  TARN_CODEC_FIELD(RefBlocks, "r", codec::kOmitEmpty), TARN_OP_COMMON_FIELDS_EXCEPT_REFS

namespace libtarn {

class OpCommon : public op {
 public:
  // Blocks newly referenced by the op.
  std::vector<BlockPointer> RefBlocks;
  // Blocks no longer referenced.
  std::vector<BlockPointer> UnrefBlocks;
  // Pointer replacements that the kind's own fields do not hold.
  std::vector<blockUpdate> Updates;
  codec::UnknownFieldSetHandler unknown;

  void AddRefBlock(const BlockPointer& ptr) override { RefBlocks.push_back(ptr); }
  void AddSelfUpdate(const BlockPointer& ptr) override { AddUpdate(ptr, ptr); }
  void AddUnrefBlock(const BlockPointer& ptr) override { UnrefBlocks.push_back(ptr); }
  void DelRefBlock(const BlockPointer& ptr) override;
  void DelUnrefBlock(const BlockPointer& ptr) override;
  const std::vector<BlockPointer>& Refs() const override { return RefBlocks; }
  const std::vector<BlockPointer>& Unrefs() const override { return UnrefBlocks; }

  const path& getFinalPath() const override { return finalPath_; }
  base::Time getLocalTimestamp() const override { return localTimestamp_; }
  const writerInfo& getWriterInfo() const override { return writerInfo_; }
  void setFinalPath(path p) override { finalPath_ = std::move(p); }
  void setLocalTimestamp(base::Time t) override { localTimestamp_ = t; }
  void setWriterInfo(writerInfo info) override { writerInfo_ = std::move(info); }

 protected:
  // For the kinds' AddUpdate: the update from `oldPtr` to `newPtr` in
  // Updates, unchecked.
  void appendUpdate(const BlockPointer& oldPtr, const BlockPointer& newPtr) {
    Updates.push_back(blockUpdate{oldPtr, newPtr});
  }
  // For the kinds' own fields: sets the new pointer, stopping the program
  // with "setRef called with nil ptr" for the zero pointer.
  static void mustSetRef(blockUpdate& field, const BlockPointer& newPtr);
  // mustSetRef when `oldPtr` is the field's old pointer; whether it was.
  static bool placeUpdate(blockUpdate& field, const BlockPointer& oldPtr, const BlockPointer& newPtr);
  // "<field>=%v got error: %v" when the field's update is not valid.
  static base::Error checkFieldValid(std::string_view field, const blockUpdate& update);
  // "<label>: %v -> %v\n" with the update's old and new pointer, indented.
  static std::string updateLine(int indent, std::string_view label, const blockUpdate& update);
  // Updates, then the given fields: what allUpdates gives for most kinds.
  std::vector<blockUpdate> updatesThen(std::initializer_list<blockUpdate> fields) const;
  // The first bad update as "update[%d]=%v got error: %v", or nothing.
  base::Error checkUpdatesValid() const;
  // This op as the shared pointer that holds it; ops are always held so.
  std::shared_ptr<op> self() const;
  // The lines every kind ends its StringWithRefs with: one per update,
  // referenced and unreferenced pointer, each indented by `indent` tabs.
  std::string commonStringWithRefs(int indent) const;

 private:
  writerInfo writerInfo_;
  path finalPath_;
  base::Time localTimestamp_;
};

// `indent` tab characters.
std::string indentation(int indent);

// What a kind's deepCopy gives: a new op of the kind with the same values,
// lists and local facts of its own, and no unknown fields.
template <typename Kind>
std::shared_ptr<op> deepCopyOf(const Kind& o) {
  auto copy = std::make_shared<Kind>(o);
  copy->unknown = codec::UnknownFieldSetHandler{};
  return copy;
}

// What a kind's wireCopy gives: each member its record declares copied, the
// rest as a new op has them. Instantiated in the kind's own source only, as
// the record's declaration is.
template <typename Kind>
std::shared_ptr<op> wireCopyOf(const Kind& o) {
  auto copy = std::make_shared<Kind>();
  auto copyDeclared = [&](const auto& decl) {
    if constexpr (requires { decl.member; }) (*copy).*(decl.member) = o.*(decl.member);
  };
  std::apply([&](const auto&... decls) { (copyDeclared(decls), ...); }, Kind::template kCodec<>.items);
  return copy;
}

}  // namespace libtarn
