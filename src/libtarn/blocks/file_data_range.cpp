#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "base/clock.h"
#include "base/fatal.h"
#include "base/task_group.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/errors/errors.h"
#include "logger/logger.h"

namespace libtarn {

namespace {

// Fetches of one level run on at most this many tasks at once.
constexpr size_t kMaxParallelFetches = 32;

int64_t MinOffset(int64_t a, int64_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

// An indirect block of the level being walked.
struct rangeNode {
  blockPath path;
  std::shared_ptr<FileBlock> block;
  // Where the next block of this level starts; -1 for none.
  int64_t end = -1;
};

// A child pointer of a `rangeNode` that the range covers.
struct rangeChild {
  size_t node;
  int index;
  bool fetch;
  int64_t end;
};

// The children of one level's blocks that [startOff, endOff) covers, in
// offset order. The first child past the range's end sets where the next
// block starts.
std::vector<rangeChild> coveredChildren(const std::vector<rangeNode>& frontier, int64_t startOff, int64_t endOff,
                                        bool getDirect, BlocksForRange& out) {
  std::vector<rangeChild> children;
  for (size_t n = 0; n < frontier.size(); ++n) {
    const std::vector<IndirectFilePtr>& ptrs = frontier[n].block->IPtrs;
    // Checked blocks keep their pointers in offset order: the first one
    // covering startOff is the last that starts at or before it.
    const auto after = std::upper_bound(ptrs.begin(), ptrs.end(), startOff,
                                        [](int64_t off, const IndirectFilePtr& p) { return off < p.Off; });
    for (size_t i = after == ptrs.begin() ? 0 : static_cast<size_t>(after - ptrs.begin()) - 1; i < ptrs.size(); ++i) {
      if (endOff != -1 && ptrs[i].Off >= endOff) {
        out.nextBlockOffset = MinOffset(out.nextBlockOffset, ptrs[i].Off);
        break;
      }
      const bool fetch = getDirect || ptrs[i].DirectType == BlockDirectType::Indirect;
      const int64_t end = i + 1 < ptrs.size() ? ptrs[i + 1].Off : frontier[n].end;
      children.push_back({n, static_cast<int>(i), fetch, end});
    }
  }
  return children;
}

// Turns one level's children, with the blocks fetched for them, into the
// next level's indirect blocks; the paths to leaves go into `out`. A missing
// fetch, left by a prefix-ok walk out of time, cuts the walk there.
base::Result<std::vector<rangeNode>> descend(const std::vector<rangeNode>& frontier,
                                             const std::vector<rangeChild>& children,
                                             const std::vector<std::optional<std::shared_ptr<FileBlock>>>& fetched,
                                             bool prefixOk, bool getDirect, BlocksForRange& out) {
  std::vector<rangeNode> next;
  for (size_t c = 0; c < children.size(); ++c) {
    const rangeChild& child = children[c];
    const rangeNode& parent = frontier[child.node];
    if (child.fetch && !fetched[c]) {
      if (!prefixOk) base::Fatal("No response ready when !prefixOk");
      out.cut = true;
      break;
    }
    blockPath p = parent.path;
    p.push_back({parent.block, child.index});
    if (child.fetch && (*fetched[c])->IsInd) {
      // A child's pointers lie in its pointer's range: stored trees that
      // break that could reach one block through many paths.
      const std::vector<IndirectFilePtr>& below = (*fetched[c])->IPtrs;
      const IndirectFilePtr& childPtr = p.back().childIPtr();
      if (below.front().Off < childPtr.Off || (child.end >= 0 && below.back().Off >= child.end)) {
        return BadIndirectBlockError(childPtr);
      }
      next.push_back({std::move(p), *fetched[c], child.end});
      continue;
    }
    if (child.fetch && getDirect) out.blocks[p.back().childBlockPtr()] = *fetched[c];
    out.paths.push_back(std::move(p));
  }
  return next;
}

// The leaves that hold a range's bytes, in offset order, and what follows
// the last of them.
struct rangeLeaf {
  std::shared_ptr<FileBlock> block;
  int64_t start;
};
struct leavesInRange {
  std::vector<rangeLeaf> leaves;
  int64_t endOfData = 0;
  int64_t nextBlockOffset = -1;
  bool cut = false;
};

base::Result<leavesInRange> leavesOf(const BlocksForRange& r, const BlockPointer& root) {
  leavesInRange out;
  for (const blockPath& p : r.paths) {
    if (p.empty()) return base::NewError(base::Format("Unexpected empty path to child for file %v", root.String()));
    const IndirectFilePtr& leafPtr = p.back().childIPtr();
    out.leaves.push_back({r.blocks.at(leafPtr), leafPtr.Off});
  }
  if (!out.leaves.empty()) {
    out.endOfData = out.leaves.back().start + static_cast<int64_t>(out.leaves.back().block->Contents.size());
  }
  out.nextBlockOffset = r.nextBlockOffset;
  out.cut = r.cut;
  return out;
}

void appendZeros(fileData::byteSlices& out, int64_t count) {
  // Holes are served from one shared run of zeros.
  static const std::vector<uint8_t> kZeros(1 << 16, 0);
  while (count > 0) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(kZeros.size())));
    out.spans.emplace_back(kZeros.data(), chunk);
    count -= static_cast<int64_t>(chunk);
  }
}

// Zeros for the hole from `nextByte`, past a leaf's end, to the block that
// `following` starts: how many, or 0 when nothing follows.
base::Result<int64_t> fillHoleAfterLeaf(const base::Context& ctx, logger::Logger& log, fileData::byteSlices& out,
                                        int64_t nextByte, int64_t leafEnd, int64_t following, int64_t toRead) {
  if (following <= 0) return int64_t{0};
  const int64_t fill = std::min(following - nextByte, toRead);
  log.CDebugf(ctx, "Read from hole: nextByte=%d lastByteInBlock=%d fill=%d", nextByte, leafEnd, fill);
  if (fill <= 0) {
    log.CErrorf(ctx, "Read invalid file fill <= 0 while reading hole");
    return BadSplitError();
  }
  appendZeros(out, fill);
  return fill;
}

// Zeros for the hole past the last leaf, up to the block that starts at
// `nextBlockOffset`, for at most `left` bytes.
base::Error fillHoleAtEnd(const base::Context& ctx, logger::Logger& log, fileData::byteSlices& out, int64_t nextByte,
                          int64_t left, int64_t nextBlockOffset) {
  const int64_t fill = std::min(nextBlockOffset - nextByte, left);
  log.CDebugf(ctx, "Read from hole at end of file: nextByte=%d fill=%d", nextByte, fill);
  if (fill <= 0) {
    log.CErrorf(ctx, "Read invalid file fill <= 0 while reading hole");
    return BadSplitError();
  }
  appendZeros(out, fill);
  return {};
}

// The views of the `n` bytes from `startOff` that the leaves hold, with
// zeros for the holes between and after them.
base::Result<fileData::byteSlices> sliceLeaves(const base::Context& ctx, logger::Logger& log,
                                               const leavesInRange& found, int64_t startOff, int64_t n) {
  fileData::byteSlices out;
  for (const rangeLeaf& leaf : found.leaves) out.blocks.push_back(leaf.block);
  int64_t bytesRead = 0;
  for (size_t i = 0; i < found.leaves.size() && bytesRead < n; ++i) {
    const rangeLeaf& leaf = found.leaves[i];
    int64_t nextByte = startOff + bytesRead;
    int64_t toRead = n - bytesRead;
    const int64_t leafEnd = leaf.start + static_cast<int64_t>(leaf.block->Contents.size());
    const bool lastLeaf = i + 1 == found.leaves.size();
    const int64_t following = lastLeaf ? (found.cut ? 0 : found.nextBlockOffset) : found.leaves[i + 1].start;
    if (nextByte >= leafEnd) {
      TARN_ASSIGN_OR_RETURN(int64_t fill, fillHoleAfterLeaf(ctx, log, out, nextByte, leafEnd, following, toRead));
      if (fill == 0) return out;
      bytesRead += fill;
      continue;
    }
    toRead = std::min(toRead, leafEnd - nextByte);
    if (nextByte < leaf.start) {
      appendZeros(out, leaf.start - nextByte);
      toRead -= leaf.start - nextByte;
      bytesRead = leaf.start - startOff;
      nextByte = leaf.start;
    }
    const size_t from = static_cast<size_t>(nextByte - leaf.start);
    out.spans.emplace_back(leaf.block->Contents.data() + from, static_cast<size_t>(toRead));
    bytesRead += toRead;
  }
  if (!found.cut && bytesRead < n && found.nextBlockOffset > 0) {
    TARN_RETURN_IF_ERROR(fillHoleAtEnd(ctx, log, out, startOff + bytesRead, n - bytesRead, found.nextBlockOffset));
  }
  return out;
}

}  // namespace

base::Result<std::vector<std::optional<std::shared_ptr<FileBlock>>>> fileData::fetchAll(
    const base::Context& ctx, const std::vector<const IndirectFilePtr*>& ptrs, bool prefixOk) {
  std::vector<std::optional<std::shared_ptr<FileBlock>>> fetched(ptrs.size());
  if (ptrs.size() == 1) {
    // One block: a thread of its own would only add its start-up.
    auto got = fetch(ctx, *ptrs[0], blockReadParallel);
    if (got.ok()) {
      fetched[0] = got->block;
    } else if (!(prefixOk && got.error() == base::DeadlineExceeded())) {
      return got.error();
    }
    return fetched;
  }
  if (ptrs.empty()) return fetched;
  base::TaskGroup group(ctx);
  std::atomic<size_t> next{0};
  const size_t workers = std::min(ptrs.size(), kMaxParallelFetches);
  for (size_t w = 0; w < workers; ++w) {
    group.Go([&](const base::Context& gctx) -> base::Error {
      for (size_t k = next++; k < ptrs.size(); k = next++) {
        TARN_ASSIGN_OR_RETURN(FetchedFileBlock got, fetch(gctx, *ptrs[k], blockReadParallel));
        fetched[k] = got.block;
      }
      return {};
    });
  }
  base::Error err = group.Wait();
  if (err && !(prefixOk && err == base::DeadlineExceeded())) return err;
  return fetched;
}

// Walks the tree level by level: every covered child of one level is fetched
// in parallel, then the next level is looked at. With a uniform depth, leaves
// come out in offset order.
base::Result<BlocksForRange> fileData::getBlocksForOffsetRange(const base::Context& ctx, const BlockPointer& ptr,
                                                               std::shared_ptr<FileBlock> block, int64_t startOff,
                                                               int64_t endOff, bool prefixOk, bool getDirect) {
  BlocksForRange out;
  if (!block->IsInd) {
    out.paths.emplace_back();
    if (getDirect) out.blocks[ptr] = block;
    return out;
  }
  TARN_RETURN_IF_ERROR(CheckFetchedFileBlock(ptr, *block));
  std::vector<rangeNode> frontier{{{}, block, -1}};
  for (int depth = 0; !frontier.empty(); ++depth) {
    if (depth >= kMaxFileTreeDepth) return BadIndirectBlockError(ptr);
    const std::vector<rangeChild> children = coveredChildren(frontier, startOff, endOff, getDirect, out);
    std::vector<const IndirectFilePtr*> toFetch;
    std::vector<size_t> fetchedChild;
    for (size_t c = 0; c < children.size(); ++c) {
      if (!children[c].fetch) continue;
      toFetch.push_back(&frontier[children[c].node].block->IPtrs[static_cast<size_t>(children[c].index)]);
      fetchedChild.push_back(c);
    }
    TARN_ASSIGN_OR_RETURN(auto got, fetchAll(ctx, toFetch, prefixOk));
    std::vector<std::optional<std::shared_ptr<FileBlock>>> fetched(children.size());
    for (size_t k = 0; k < got.size(); ++k) fetched[fetchedChild[k]] = std::move(got[k]);
    TARN_ASSIGN_OR_RETURN(frontier, descend(frontier, children, fetched, prefixOk, getDirect, out));
  }
  return out;
}

base::Result<std::vector<blockPath>> fileData::getIndirectBlocksForOffsetRange(const base::Context& ctx,
                                                                               std::shared_ptr<FileBlock> topBlock,
                                                                               int64_t startOff, int64_t endOff) {
  TARN_ASSIGN_OR_RETURN(BlocksForRange r,
                        getBlocksForOffsetRange(ctx, rootBlockPointer(), topBlock, startOff, endOff, false, false));
  return std::move(r.paths);
}

base::Result<fileData::byteSlices> fileData::getByteSlicesInOffsetRange(const base::Context& ctx, int64_t startOff,
                                                                        int64_t endOff, bool prefixOk) {
  using Slices = byteSlices;
  if (startOff < 0 || endOff < -1) return BadOffsetRangeError(startOff, endOff);
  if (endOff != -1 && endOff <= startOff) return Slices{};
  const BlockPointer& root = rootBlockPointer();
  TARN_ASSIGN_OR_RETURN(FetchedFileBlock top, fetch(ctx, root, blockRead));
  leavesInRange found;
  if (top.block->IsInd) {
    TARN_ASSIGN_OR_RETURN(BlocksForRange r,
                          getLeafBlocksForOffsetRange(ctx, root, top.block, startOff, endOff, prefixOk));
    TARN_ASSIGN_OR_RETURN(found, leavesOf(r, root));
  } else {
    found.leaves.push_back({top.block, 0});
    found.endOfData = static_cast<int64_t>(top.block->Contents.size());
  }
  // A read that ran out of time before its first byte has nothing to show.
  if (found.leaves.empty() && found.cut) return ctx.Err() ? ctx.Err() : base::DeadlineExceeded();
  if (found.leaves.empty()) return Slices{};

  const int64_t n = endOff == -1 ? found.endOfData - startOff : endOff - startOff;
  return sliceLeaves(ctx, *log_, found, startOff, n);
}

base::Result<int64_t> fileData::read(const base::Context& ctx, std::span<uint8_t> dest, int64_t startOff) {
  if (dest.empty()) return int64_t{0};
  if (static_cast<uint64_t>(startOff) > static_cast<uint64_t>(INT64_MAX) - dest.size()) {
    return BadOffsetRangeError(startOff, -1);
  }
  base::Context readCtx = ctx;
  base::CancelFunc cancel;
  // Leave time to hand back whatever prefix arrived.
  if (std::optional<base::Time> deadline = ctx.Deadline();
      deadline && *deadline - base::SystemClock().Now() > 2 * base::kSecond) {
    std::tie(readCtx, cancel) = ctx.WithDeadline(*deadline - 2 * base::kSecond);
  }
  auto slices = getByteSlicesInOffsetRange(readCtx, startOff, startOff + static_cast<int64_t>(dest.size()), true);
  if (cancel) cancel();
  if (!slices.ok()) return slices.error();
  int64_t copied = 0;
  for (std::span<const uint8_t> s : slices->spans) {
    if (!s.empty()) std::memcpy(dest.data() + copied, s.data(), s.size());
    copied += static_cast<int64_t>(s.size());
  }
  return copied;
}

base::Result<std::vector<BlockPointer>> fileData::getLeafPointersInOffsetRange(const base::Context& ctx,
                                                                               int64_t startOff, int64_t endOff) {
  TARN_ASSIGN_OR_RETURN(FetchedFileBlock top, fetch(ctx, rootBlockPointer(), blockRead));
  std::vector<BlockPointer> out;
  if (!top.block->IsInd) return out;
  TARN_ASSIGN_OR_RETURN(std::vector<blockPath> paths,
                        getIndirectBlocksForOffsetRange(ctx, top.block, startOff, endOff));
  for (const blockPath& p : paths) {
    if (!p.empty()) out.push_back(p.back().childBlockPtr());
  }
  return out;
}

base::Result<std::vector<uint8_t>> fileData::getBytes(const base::Context& ctx, int64_t startOff, int64_t endOff) {
  TARN_ASSIGN_OR_RETURN(auto slices, getByteSlicesInOffsetRange(ctx, startOff, endOff, false));
  std::vector<uint8_t> out;
  for (std::span<const uint8_t> s : slices.spans) out.insert(out.end(), s.begin(), s.end());
  return out;
}

}  // namespace libtarn
