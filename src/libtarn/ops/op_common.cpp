/*
 * Holds what the op kinds share for keeping, checking and printing their pointer lists.
 * placeUpdate tells a kind whether one of its own fields took a pointer change, which leaves the
 * kind to append the others to Updates. checkUpdatesValid and commonStringWithRefs both count
 * Updates from 0, so the index in an error is also the index in the printed text.
 */
#include "libtarn/ops/op_common.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/format.h"

namespace libtarn {
namespace {

// Lists may hold duplicates: only the first equal entry goes, the rest keep their order, and a
// pointer that is not in the list changes nothing.
void DeleteFirst(std::vector<BlockPointer>& list, const BlockPointer& ptr) {
  auto it = std::find(list.begin(), list.end(), ptr);
  if (it != list.end()) list.erase(it);
}

}  // namespace

std::string indentation(int indent) { return std::string(indent > 0 ? static_cast<size_t>(indent) : 0, '\t'); }

void OpCommon::DelRefBlock(const BlockPointer& ptr) { DeleteFirst(RefBlocks, ptr); }
void OpCommon::DelUnrefBlock(const BlockPointer& ptr) { DeleteFirst(UnrefBlocks, ptr); }

void OpCommon::mustSetRef(blockUpdate& field, const BlockPointer& newPtr) {
  if (base::Error err = field.setRef(newPtr)) base::Fatal(err.Message());
}

// The old pointer is compared before the new one is looked at, so a zero `newPtr` stops the
// program only when this field is the one addressed.
bool OpCommon::placeUpdate(blockUpdate& field, const BlockPointer& oldPtr, const BlockPointer& newPtr) {
  if (oldPtr != field.Unref) return false;
  mustSetRef(field, newPtr);
  return true;
}

base::Error OpCommon::checkFieldValid(std::string_view field, const blockUpdate& update) {
  if (base::Error err = update.checkValid()) return base::Errorf("%s=%v got error: %v", field, update, err);
  return {};
}

std::string OpCommon::updateLine(int indent, std::string_view label, const blockUpdate& update) {
  return base::Format("%s%s: %v -> %v\n", indentation(indent), label, update.Unref, update.Ref);
}

std::vector<blockUpdate> OpCommon::updatesThen(std::initializer_list<blockUpdate> fields) const {
  std::vector<blockUpdate> all;
  all.reserve(Updates.size() + fields.size());
  all.insert(all.end(), Updates.begin(), Updates.end());
  all.insert(all.end(), fields.begin(), fields.end());
  return all;
}

base::Error OpCommon::checkUpdatesValid() const {
  for (size_t i = 0; i < Updates.size(); ++i) {
    if (base::Error err = Updates[i].checkValid()) {
      return base::Errorf("update[%d]=%v got error: %v", i, Updates[i], err);
    }
  }
  return {};
}

std::shared_ptr<op> OpCommon::self() const {
  // lock() gives null while no shared pointer owns the op, as for one on the stack. The cast below
  // is needed because a const method gets only a const handle from weak_from_this().
  std::shared_ptr<const op> held = weak_from_this().lock();
  if (!held) base::Fatal("an op not held by a shared pointer: " + String());
  return std::const_pointer_cast<op>(held);
}

std::string OpCommon::commonStringWithRefs(int indent) const {
  const std::string in = indentation(indent);
  std::string out;
  for (size_t i = 0; i < Updates.size(); ++i) {
    out += base::Format("%sUpdate[%d]: %v -> %v\n", in, i, Updates[i].Unref, Updates[i].Ref);
  }
  for (size_t i = 0; i < RefBlocks.size(); ++i) out += base::Format("%sRef[%d]: %v\n", in, i, RefBlocks[i]);
  for (size_t i = 0; i < UnrefBlocks.size(); ++i) out += base::Format("%sUnref[%d]: %v\n", in, i, UnrefBlocks[i]);
  return out;
}

}  // namespace libtarn
