// The block splitter: how many bytes a direct file block holds, how many
// pointers an indirect one holds, where a write is cut off in a block, and
// whether a revision's block changes travel inside its metadata. The
// registry holds one; it is immutable and used from any task.
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/ops/block_changes.h"
#include "tarncodec/codec.h"

namespace libtarn {

class BlockSplitter {
 public:
  virtual ~BlockSplitter() = default;
  // 0 when the block may stay as it is.
  virtual int64_t CheckSplit(const FileBlock& block) = 0;
  // Copies from `data` into the block's contents at `off` and gives how many
  // bytes it copied. `lastBlock` says the block is the file's right-most leaf.
  virtual int64_t CopyUntilSplit(FileBlock& block, bool lastBlock, std::span<const uint8_t> data, int64_t off) = 0;
  virtual int MaxPtrsPerBlock() const = 0;
  // The changes' size estimate is within the embedding limit. Estimating
  // freezes the changes.
  virtual bool ShouldEmbedBlockChanges(BlockChanges& bc) const = 0;
};

class BlockSplitterSimple : public BlockSplitter {
 public:
  // Finds the largest contents whose encoded block is exactly the target
  // size: the desired size, less one when it is a power of two. Fails for a
  // desired size below 1, for an encoding at least twice the target, when
  // ten tries do not hit the target, and with the codec's error.
  static base::Result<std::shared_ptr<BlockSplitterSimple>> New(int64_t desiredBlockSize,
                                                                uint64_t blockChangeEmbedMaxSize,
                                                                const tarncodec::Codec& codec);

  int64_t CheckSplit(const FileBlock&) override { return 0; }
  // Grows the block up to maxSize, never beyond it (filling any gap before
  // `off` with zeros) and overwrites in place; 0 when `off` is beyond the
  // contents or the block is full.
  int64_t CopyUntilSplit(FileBlock& block, bool lastBlock, std::span<const uint8_t> data, int64_t off) override;
  int MaxPtrsPerBlock() const override { return maxPtrsPerBlock_; }
  bool ShouldEmbedBlockChanges(BlockChanges& bc) const override;

  int64_t maxSize() const { return maxSize_; }
  uint64_t blockChangeEmbedMaxSize() const { return blockChangeEmbedMaxSize_; }

 private:
  BlockSplitterSimple(int64_t maxSize, int maxPtrsPerBlock, uint64_t blockChangeEmbedMaxSize)
      : maxSize_(maxSize), maxPtrsPerBlock_(maxPtrsPerBlock), blockChangeEmbedMaxSize_(blockChangeEmbedMaxSize) {}

  const int64_t maxSize_;
  const int maxPtrsPerBlock_;
  const uint64_t blockChangeEmbedMaxSize_;
};

// NewBlockSplitterSimple as the registry and start-up call it.
inline base::Result<std::shared_ptr<BlockSplitterSimple>> NewBlockSplitterSimple(int64_t desiredBlockSize,
                                                                                 uint64_t blockChangeEmbedMaxSize,
                                                                                 const tarncodec::Codec& codec) {
  return BlockSplitterSimple::New(desiredBlockSize, blockChangeEmbedMaxSize, codec);
}

}  // namespace libtarn
