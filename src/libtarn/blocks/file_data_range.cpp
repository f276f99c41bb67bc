#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"
#include "base/fatal.h"
#include "base/function_ref.h"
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

// Most reads touch one or two blocks per level: a level's lists stay on
// the stack for those.
template <typename T>
using levelList = absl::InlinedVector<T, 4>;

// An indirect block of the level being walked.
struct rangeNode {
  // Kept only by a walk for paths.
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

const IndirectFilePtr& childPointer(const levelList<rangeNode>& frontier, const rangeChild& child) {
  return frontier[child.node].block->IPtrs[static_cast<size_t>(child.index)];
}

}  // namespace

// A leaf that holds a range's bytes, and where it starts in the file.
struct rangeLeaf {
  std::shared_ptr<FileBlock> block;
  int64_t start;
};

// What a walk of a range finds: for a read, the leaves, in offset order;
// else the paths to them, fetching only indirect blocks. Either way, what
// follows the last of them.
struct rangeWalk {
  bool forRead = false;
  // A read that may hand back a prefix stops fetching blocks side by side
  // this long before its deadline, to leave time to hand the prefix back.
  base::Duration prefixMargin;
  levelList<rangeLeaf> leaves;
  std::vector<blockPath> paths;
  int64_t nextBlockOffset = -1;
  // A prefix-ok read ran out of time: the results end before the range does.
  bool cut = false;

  int64_t endOfData() const {
    if (leaves.empty()) return 0;
    return leaves.back().start + static_cast<int64_t>(leaves.back().block->Contents.size());
  }
};

namespace {

// The children of one level's blocks that [startOff, endOff) covers, in
// offset order. The first child past the range's end sets where the next
// block starts.
void coveredChildren(const levelList<rangeNode>& frontier, int64_t startOff, int64_t endOff, rangeWalk& out,
                     levelList<rangeChild>& children) {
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
      const bool fetch = out.forRead || ptrs[i].DirectType == BlockDirectType::Indirect;
      const int64_t end = i + 1 < ptrs.size() ? ptrs[i + 1].Off : frontier[n].end;
      children.push_back({n, static_cast<int>(i), fetch, end});
    }
  }
}

// Turns one level's children, with the blocks fetched for them, into the
// next level's indirect blocks; the leaves or the paths to them go into
// `out`. A missing fetch, left by a prefix-ok walk out of time, cuts the
// walk there.
base::Error descend(const levelList<rangeNode>& frontier, const levelList<rangeChild>& children,
                    std::span<const std::shared_ptr<FileBlock>> fetched, bool prefixOk, rangeWalk& out,
                    levelList<rangeNode>& next) {
  for (size_t c = 0; c < children.size(); ++c) {
    const rangeChild& child = children[c];
    const rangeNode& parent = frontier[child.node];
    if (child.fetch && fetched[c] == nullptr) {
      if (!prefixOk) base::Fatal("No response ready when !prefixOk");
      out.cut = true;
      break;
    }
    const IndirectFilePtr& childPtr = childPointer(frontier, child);
    blockPath p;
    if (!out.forRead) {
      p = parent.path;
      p.push_back({parent.block, child.index});
    }
    if (child.fetch && fetched[c]->IsInd) {
      // A child's pointers lie in its pointer's range: stored trees that
      // break that could reach one block through many paths.
      const std::vector<IndirectFilePtr>& below = fetched[c]->IPtrs;
      if (below.front().Off < childPtr.Off || (child.end >= 0 && below.back().Off >= child.end)) {
        return BadIndirectBlockError(childPtr);
      }
      next.push_back({std::move(p), fetched[c], child.end});
      continue;
    }
    if (out.forRead) {
      out.leaves.push_back({fetched[c], childPtr.Off});
    } else {
      out.paths.push_back(std::move(p));
    }
  }
  return {};
}

// Where the views of a range's bytes go, in order.
using spanSink = base::FunctionRef<void(std::span<const uint8_t>)>;

void appendZeros(spanSink out, int64_t count) {
  // Holes are served from one shared run of zeros.
  static const std::vector<uint8_t> kZeros(1 << 16, 0);
  while (count > 0) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(kZeros.size())));
    out(std::span<const uint8_t>(kZeros.data(), chunk));
    count -= static_cast<int64_t>(chunk);
  }
}

// Zeros for the hole from `nextByte`, past a leaf's end, to the block that
// `following` starts: how many, or 0 when nothing follows.
base::Result<int64_t> fillHoleAfterLeaf(const base::Context& ctx, logger::Logger& log, spanSink out,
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
base::Error fillHoleAtEnd(const base::Context& ctx, logger::Logger& log, spanSink out, int64_t nextByte,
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
base::Error sliceLeaves(const base::Context& ctx, logger::Logger& log, const rangeWalk& found, int64_t startOff,
                        int64_t n, spanSink out) {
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
      if (fill == 0) return {};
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
    out(std::span<const uint8_t>(leaf.block->Contents.data() + from, static_cast<size_t>(toRead)));
    bytesRead += toRead;
  }
  if (!found.cut && bytesRead < n && found.nextBlockOffset > 0) {
    TARN_RETURN_IF_ERROR(fillHoleAtEnd(ctx, log, out, startOff + bytesRead, n - bytesRead, found.nextBlockOffset));
  }
  return {};
}

}  // namespace

base::Error fileData::fetchAll(const base::Context& ctx, std::span<const IndirectFilePtr* const> ptrs, bool prefixOk,
                               base::Duration prefixMargin, std::span<std::shared_ptr<FileBlock>> into) {
  const size_t wanted = static_cast<size_t>(std::count_if(ptrs.begin(), ptrs.end(), [](auto* p) { return p != nullptr; }));
  if (wanted == 0) return {};
  if (wanted == 1) {
    // One block: a thread of its own would only add its start-up.
    const size_t k = static_cast<size_t>(std::find_if(ptrs.begin(), ptrs.end(), [](auto* p) { return p != nullptr; }) - ptrs.begin());
    auto got = fetch(ctx, *ptrs[k], blockReadParallel);
    if (got.ok()) {
      into[k] = std::move(got->block);
    } else if (!(prefixOk && got.error() == base::DeadlineExceeded())) {
      return got.error();
    }
    return {};
  }
  // Only fetches side by side can leave a prefix: a lone block that comes
  // too late leaves nothing to show, and may as well have its whole time.
  base::Context fetchCtx = ctx;
  base::CancelFunc cancel;
  if (std::optional<base::Time> deadline = ctx.Deadline();
      prefixOk && prefixMargin > base::Duration(0) && deadline && *deadline - base::SystemClock().Now() > prefixMargin) {
    std::tie(fetchCtx, cancel) = ctx.WithDeadline(*deadline - prefixMargin);
  }
  base::TaskGroup group(fetchCtx);
  std::atomic<size_t> next{0};
  const size_t workers = std::min(wanted, kMaxParallelFetches);
  for (size_t w = 0; w < workers; ++w) {
    group.Go([&](const base::Context& gctx) -> base::Error {
      for (size_t k = next++; k < ptrs.size(); k = next++) {
        if (ptrs[k] == nullptr) continue;
        TARN_ASSIGN_OR_RETURN(FetchedFileBlock got, fetch(gctx, *ptrs[k], blockReadParallel));
        into[k] = std::move(got.block);
      }
      return {};
    });
  }
  base::Error err = group.Wait();
  if (cancel) cancel();
  if (err && !(prefixOk && err == base::DeadlineExceeded())) return err;
  return {};
}

// Walks the tree level by level: every covered child of one level is fetched
// in parallel, then the next level is looked at. With a uniform depth, leaves
// come out in offset order.
base::Error fileData::walkRange(const base::Context& ctx, const BlockPointer& ptr, std::shared_ptr<FileBlock> block,
                                int64_t startOff, int64_t endOff, bool prefixOk, rangeWalk& out) {
  if (!block->IsInd) {
    if (out.forRead) {
      out.leaves.push_back({std::move(block), 0});
    } else {
      out.paths.emplace_back();
    }
    return {};
  }
  TARN_RETURN_IF_ERROR(CheckFetchedFileBlock(ptr, *block));
  levelList<rangeNode> frontier;
  frontier.push_back({{}, std::move(block), -1});
  for (int depth = 0; !frontier.empty(); ++depth) {
    if (depth >= kMaxFileTreeDepth) return BadIndirectBlockError(ptr);
    levelList<rangeChild> children;
    coveredChildren(frontier, startOff, endOff, out, children);
    levelList<const IndirectFilePtr*> toFetch(children.size(), nullptr);
    for (size_t c = 0; c < children.size(); ++c) {
      if (children[c].fetch) toFetch[c] = &childPointer(frontier, children[c]);
    }
    levelList<std::shared_ptr<FileBlock>> fetched(children.size());
    TARN_RETURN_IF_ERROR(fetchAll(ctx, toFetch, prefixOk, out.prefixMargin, fetched));
    levelList<rangeNode> next;
    TARN_RETURN_IF_ERROR(descend(frontier, children, fetched, prefixOk, out, next));
    frontier = std::move(next);
  }
  return {};
}

base::Result<std::vector<blockPath>> fileData::getIndirectBlocksForOffsetRange(const base::Context& ctx,
                                                                               std::shared_ptr<FileBlock> topBlock,
                                                                               int64_t startOff, int64_t endOff) {
  rangeWalk r;
  TARN_RETURN_IF_ERROR(walkRange(ctx, rootBlockPointer(), std::move(topBlock), startOff, endOff, false, r));
  return std::move(r.paths);
}

base::Error fileData::leavesInRange(const base::Context& ctx, int64_t startOff, int64_t endOff, bool prefixOk,
                                    rangeWalk& out) {
  const BlockPointer& root = rootBlockPointer();
  TARN_ASSIGN_OR_RETURN(FetchedFileBlock top, fetch(ctx, root, blockRead));
  out.forRead = true;
  TARN_RETURN_IF_ERROR(walkRange(ctx, root, std::move(top.block), startOff, endOff, prefixOk, out));
  // A read that ran out of time before its first byte has nothing to show.
  if (out.leaves.empty() && out.cut) return ctx.Err() ? ctx.Err() : base::DeadlineExceeded();
  return {};
}

base::Result<fileData::byteSlices> fileData::getByteSlicesInOffsetRange(const base::Context& ctx, int64_t startOff,
                                                                        int64_t endOff, bool prefixOk) {
  using Slices = byteSlices;
  if (startOff < 0 || endOff < -1) return BadOffsetRangeError(startOff, endOff);
  if (endOff != -1 && endOff <= startOff) return Slices{};
  rangeWalk found;
  TARN_RETURN_IF_ERROR(leavesInRange(ctx, startOff, endOff, prefixOk, found));
  Slices out;
  if (found.leaves.empty()) return out;
  for (const rangeLeaf& leaf : found.leaves) out.blocks.push_back(leaf.block);
  const int64_t n = endOff == -1 ? found.endOfData() - startOff : endOff - startOff;
  TARN_RETURN_IF_ERROR(
      sliceLeaves(ctx, *log_, found, startOff, n, [&out](std::span<const uint8_t> s) { out.spans.push_back(s); }));
  return out;
}

base::Result<int64_t> fileData::read(const base::Context& ctx, std::span<uint8_t> dest, int64_t startOff) {
  if (dest.empty()) return int64_t{0};
  if (static_cast<uint64_t>(startOff) > static_cast<uint64_t>(INT64_MAX) - dest.size()) {
    return BadOffsetRangeError(startOff, -1);
  }
  const int64_t endOff = startOff + static_cast<int64_t>(dest.size());
  if (startOff < 0) return BadOffsetRangeError(startOff, endOff);
  rangeWalk found;
  found.prefixMargin = 2 * base::kSecond;
  TARN_RETURN_IF_ERROR(leavesInRange(ctx, startOff, endOff, true, found));
  if (found.leaves.empty()) return int64_t{0};
  // The walk holds the leaves the copy reads from.
  int64_t copied = 0;
  TARN_RETURN_IF_ERROR(sliceLeaves(ctx, *log_, found, startOff, endOff - startOff, [&](std::span<const uint8_t> s) {
    if (!s.empty()) std::memcpy(dest.data() + copied, s.data(), s.size());
    copied += static_cast<int64_t>(s.size());
  }));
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
