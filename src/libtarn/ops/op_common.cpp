#include "libtarn/ops/op_common.h"

#include <algorithm>

#include "base/fatal.h"
#include "base/format.h"

namespace libtarn {
namespace {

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

base::Error OpCommon::checkUpdatesValid() const {
  for (size_t i = 0; i < Updates.size(); ++i) {
    if (base::Error err = Updates[i].checkValid()) {
      return base::Errorf("update[%d]=%v got error: %v", i, Updates[i], err);
    }
  }
  return {};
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
