// File trees as other devices stored them: fuzzed blocks served by a fake
// getter, walked by offset lookups, range reads and the listing of a tree's
// blocks. Each gives a result or an error: no crash, hang or deep recursion,
// also for trees whose blocks point back at their ancestors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/testing/file_tree.h"

namespace {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int64_t Offset() {
    // Mostly small offsets, now and then one near the top of the range.
    const uint8_t kind = Byte();
    const int64_t lo = Byte();
    int64_t v = lo | (static_cast<int64_t>(Byte()) << 8);
    if (kind % 16 == 0) v = INT64_MAX - v;
    if (kind % 16 == 1) v = -v;
    return v;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace libtarn;
  Input in(data, size);
  testing::FileTree t(64, 8);
  const size_t n = 1 + in.Byte() % 12;
  std::vector<BlockPointer> ptrs(n);
  std::vector<std::shared_ptr<FileBlock>> blocks(n);
  ptrs[0] = t.root();
  for (size_t i = 1; i < n; ++i) ptrs[i].ID = *t.NextID();
  for (size_t i = 0; i < n; ++i) {
    blocks[i] = NewFileBlock();
    const uint8_t flags = in.Byte();
    blocks[i]->IsInd = flags & 1;
    if (!blocks[i]->IsInd) {
      blocks[i]->Contents.assign(in.Byte() % 80, static_cast<uint8_t>(i + 1));
      continue;
    }
    const size_t k = in.Byte() % 9;
    int64_t off = 0;
    for (size_t j = 0; j < k; ++j) {
      IndirectFilePtr p;
      static_cast<BlockPointer&>(p) = ptrs[in.Byte() % n];
      p.DirectType = static_cast<BlockDirectType>(in.Byte() % 3);
      const uint8_t step = in.Byte();
      off = step == 255 || off > INT64_MAX - 100 ? in.Offset() : off + step % 100;
      p.Off = off;
      p.EncodedSize = 1;
      blocks[i]->IPtrs.push_back(p);
    }
  }
  t.clean[t.root()] = blocks[0];
  for (size_t i = 0; i < n; ++i) {
    for (const IndirectFilePtr& p : blocks[i]->IPtrs) {
      for (size_t c = 0; c < n; ++c) {
        if (p.ID == ptrs[c].ID) t.clean[p] = blocks[c];
      }
    }
  }

  auto ctx = base::Context::Background();
  auto d = t.Data();
  for (int round = 0; round < 4; ++round) {
    const int64_t off = in.Offset();
    std::vector<uint8_t> buf(512);
    (void)d->read(ctx, buf, off);
    (void)d->getFileBlockAtOffset(ctx, blocks[0], off, blockRead);
    if (off >= 0 && off < INT64_MAX - 300) (void)d->getBytes(ctx, off, off + 300);
  }
  (void)d->getIndirectFileBlockInfosWithTopBlock(ctx, blocks[0]);
  return 0;
}
