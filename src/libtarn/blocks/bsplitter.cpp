/*
 * Measures the codec instead of assuming its overhead: trial blocks are encoded until one comes
 * out at the target size, and that block's contents length becomes the limit for all later copies.
 * The pointer limit is derived from the same length, and both are fixed at construction. Copies
 * then work on the block's contents alone, without encoding again.
 */
#include "libtarn/blocks/bsplitter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/format.h"

namespace libtarn {

base::Result<std::shared_ptr<BlockSplitterSimple>> BlockSplitterSimple::New(int64_t desiredBlockSize,
                                                                            uint64_t blockChangeEmbedMaxSize,
                                                                            const tarncodec::Codec& codec) {
  if (desiredBlockSize < 1) {
    return base::Errorf("Desired block size %d is below the smallest supported size 1", desiredBlockSize);
  }
  // A power of two less one, so that an encoded block never quite reaches it.
  const int64_t target = (desiredBlockSize & (desiredBlockSize - 1)) == 0 ? desiredBlockSize - 1 : desiredBlockSize;
  std::vector<uint8_t> trial(static_cast<size_t>(target));
  for (size_t i = 0; i < trial.size(); ++i) trial[i] = static_cast<uint8_t>(i);

  FileBlock block;
  int64_t size = target;
  int64_t encoded_len = -1;
  for (int tries = 0; tries < 10 && encoded_len != target; ++tries) {
    // A size past the trial string repeats its pattern; only lengths matter.
    block.Contents.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    std::copy_n(trial.begin(), std::min(block.Contents.size(), trial.size()), block.Contents.begin());
    TARN_ASSIGN_OR_RETURN(base::Bytes encoded, codec.Encode(block));
    encoded_len = static_cast<int64_t>(encoded.size());
    if (encoded_len >= 2 * target) {
      return base::Errorf("Encoded block of %d bytes is more than twice as big as the desired block size %d",
                          encoded_len, target);
    }
    // Corrects the contents by the error of the last encoding. For a desired size of 100, 100
    // bytes encode to 108, so the size drops to 92; that encodes to 100, the correction is zero
    // and 92 stands.
    size += target - encoded_len;
  }
  if (encoded_len != target) {
    return base::Errorf("Couldn't converge on a max block size for a desired size of %d", target);
  }
  const int64_t maxSize = size;
  // Integer division comes first: 524276 / 48 is 10922, and three quarters of that is 8191. Small
  // blocks would come to 0, as 92 / 48 * 3 / 4 does, so the clamp gives them 2.
  int64_t ptrs = maxSize / static_cast<int64_t>(kBlockPointerSizeEstimate) * 3 / 4;
  ptrs = std::clamp<int64_t>(ptrs, 2, std::numeric_limits<int>::max());
  return std::shared_ptr<BlockSplitterSimple>(
      new BlockSplitterSimple(maxSize, static_cast<int>(ptrs), blockChangeEmbedMaxSize));
}

int64_t BlockSplitterSimple::CopyUntilSplit(FileBlock& block, bool, std::span<const uint8_t> data, int64_t off) {
  if (off < 0) return 0;
  int64_t n = static_cast<int64_t>(data.size());
  const int64_t cur = static_cast<int64_t>(block.Contents.size());
  const int64_t end = off + n;
  if (cur < end) {
    int64_t more = end - cur;
    // The write is cut at the limit. With maxSize_ 92, 52 bytes present and 100 written at 52,
    // both more and n become 40.
    if (end > maxSize_) {
      more = maxSize_ - cur;
      n = maxSize_ - off;
      if (more < 0) return 0;
    }
    if (more > 0 && off == cur) {
      // An append, as sequential writes make: the new bytes go in without
      // being zeroed first.
      block.Contents.insert(block.Contents.end(), data.begin(), data.begin() + more);
      return more;
    }
    // The new tail is zeroed here, which fills a gap before off; the copy below then overwrites
    // its own range.
    if (more > 0) block.Contents.resize(static_cast<size_t>(cur + more));
  }
  if (off > static_cast<int64_t>(block.Contents.size()) || n <= 0) return 0;
  std::memcpy(block.Contents.data() + off, data.data(), static_cast<size_t>(n));
  return n;
}

bool BlockSplitterSimple::ShouldEmbedBlockChanges(BlockChanges& bc) const {
  return bc.SizeEstimate() <= blockChangeEmbedMaxSize_;
}

}  // namespace libtarn
