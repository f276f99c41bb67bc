#include "libtarn/data/write_range.h"

#include <cstddef>

#include "base/fatal.h"
#include "codec/codec.h"  // IWYU pragma: keep

namespace libtarn {
namespace {

WriteRange Write(uint64_t off, uint64_t len) { return WriteRange{off, len, {}}; }
WriteRange Truncate(uint64_t off) { return WriteRange{off, 0, {}}; }

std::vector<WriteRange> Prefix(std::vector<WriteRange> ranges, size_t n) {
  ranges.resize(n);
  return ranges;
}

// `ranges` cut at the truncate `t`, which element i (the first at or past its
// offset, or affected by it) decides how.
std::vector<WriteRange> AddTruncate(std::vector<WriteRange> ranges, size_t i, const WriteRange& t) {
  const uint64_t o = t.Off;
  if (i == ranges.size()) {
    ranges.push_back(t);
    return ranges;
  }
  const WriteRange at = ranges[i];
  std::vector<WriteRange> out = Prefix(std::move(ranges), i);
  if (at.isTruncate()) {
    if (at.Off < o) {
      // Cut shorter earlier, now extended: the gap up to o is written.
      if (i > 0 && !out[i - 1].isTruncate() && out[i - 1].End() == at.Off) {
        out[i - 1].Len += o - at.Off;
      } else {
        out.push_back(Write(at.Off, o - at.Off));
      }
    }
  } else if (at.Off < o) {
    out.push_back(Write(at.Off, o - at.Off));
  }
  out.push_back(t);
  return out;
}

// The first position whose range starts at or after r or is affected by it.
// In a collapsed list the writes' ends grow, and whether r reaches a write
// turns from false to true once along them, so the writes are searched by
// halves; a trailing truncate is tested on its own.
size_t FirstReached(const std::vector<WriteRange>& ranges, const WriteRange& r) {
  auto reached = [&r](const WriteRange& w) { return w.Off >= r.Off || r.Affects(w); };
  const bool trailing_truncate = !ranges.empty() && ranges.back().isTruncate();
  const size_t writes = ranges.size() - (trailing_truncate ? 1 : 0);
  size_t lo = 0, hi = writes;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (reached(ranges[mid])) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  if (lo == writes && trailing_truncate && !reached(ranges.back())) ++lo;
  return lo;
}

}  // namespace

uint64_t WriteRange::End() const {
  if (isTruncate()) base::Fatal("Truncates don't have an end");
  return Off + Len;
}

bool WriteRange::Affects(const WriteRange& other) const {
  if (isTruncate()) return other.isTruncate() || other.End() > Off;
  if (other.isTruncate()) return End() > other.Off;
  const uint64_t end = End(), other_end = other.End();
  return (other_end >= Off && other_end <= end) || (end >= other.Off && end <= other_end);
}

std::vector<WriteRange> coalesceWrites(std::span<const WriteRange> run, const WriteRange& w) {
  if (w.isTruncate()) base::Fatal("coalesceWrites cannot be called with a new truncate.");
  if (run.empty()) return {w};
  uint64_t start = w.Off, end = w.End();
  const WriteRange& head = run.front();
  const WriteRange& tail = run.back();
  if (!tail.isTruncate() && tail.End() > end) end = tail.End();
  if (!head.isTruncate() && head.Off < start) start = head.Off;
  std::vector<WriteRange> out{Write(start, end - start)};
  if (tail.isTruncate()) out.push_back(Truncate(end));
  return out;
}

std::vector<WriteRange> addToCollapsedWriteRange(std::vector<WriteRange> ranges, const WriteRange& r) {
  const size_t n = ranges.size();
  const size_t i = FirstReached(ranges, r);
  if (r.isTruncate()) return AddTruncate(std::move(ranges), i, r);

  size_t j = i;
  while (j < n && r.Affects(ranges[j])) ++j;
  std::vector<WriteRange> merged =
      coalesceWrites(std::span<const WriteRange>(ranges).subspan(i, j - i), r);
  auto at = ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(i),
                         ranges.begin() + static_cast<std::ptrdiff_t>(j));
  ranges.insert(at, merged.begin(), merged.end());
  return ranges;
}

}  // namespace libtarn

TARN_CODEC_INSTANTIATE(libtarn::WriteRange);
