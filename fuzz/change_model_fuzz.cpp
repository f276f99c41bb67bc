// The change model's records as other devices write them, over arbitrary
// bytes: the first byte picks the record, the rest is its encoding. What
// decodes must encode again and survive its own round trip; a list of write
// ranges is collapsed as a sync would collapse it. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/write_range.h"
#include "libtarn/ops/block_changes.h"
#include "tarncodec/codec.h"

namespace {

using fuzz::Check;
using fuzz::Codec;

template <typename T>
bool RoundTrip(std::span<const uint8_t> in, T& value) {
  if (!Codec()->Decode(in, &value).ok()) return false;
  base::Result<base::Bytes> bytes = Codec()->Encode(value);
  Check(bytes.ok());
  T again{};
  Check(Codec()->Decode(*bytes, &again).ok());
  base::Result<base::Bytes> twice = Codec()->Encode(again);
  Check(twice.ok() && twice->view() == bytes->view());
  return true;
}

void CollapseWrites(std::span<const uint8_t> in) {
  std::vector<libtarn::WriteRange> writes;
  if (!RoundTrip(in, writes)) return;
  std::vector<libtarn::WriteRange> collapsed;
  for (const libtarn::WriteRange& w : writes) collapsed = libtarn::addToCollapsedWriteRange(std::move(collapsed), w);
  for (size_t i = 0; i + 1 < collapsed.size(); ++i) Check(!collapsed[i].isTruncate());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      libtarn::DirEntry entry;
      if (RoundTrip(in, entry)) (void)entry.String();
      break;
    }
    case 1: {
      libtarn::BlockPointer ptr;
      if (RoundTrip(in, ptr)) (void)ptr.String();
      break;
    }
    case 2: {
      libtarn::BlockChanges changes;
      if (RoundTrip(in, changes)) (void)changes.SizeEstimate();
      break;
    }
    default:
      CollapseWrites(in);
      break;
  }
  return 0;
}
