#include "libtarn/blocks/read_ahead.h"

#include <algorithm>

namespace libtarn {

std::optional<readAheadWindows::range> readAheadWindows::next(const BlockRef& file, int64_t off, int64_t n) {
  if (n <= 0) return std::nullopt;
  const int64_t end = off + n;
  shard& sh = shards_[std::hash<BlockRef>()(file) % kShards];
  std::lock_guard lock(sh.mu);
  const bool known = sh.streams.contains(file);
  if (!known && sh.streams.size() >= kMaxStreamsPerShard) sh.streams.clear();
  stream& s = sh.streams[file];
  // Reads served at once by several threads may arrive a little out of
  // order: near the last one still goes on from it, once the file is read
  // in sequence, from its start or from where the furthest read ended.
  // Random reads that fall near each other are no sequence: they ask
  // nothing. A read from the start starts again.
  const bool goesOn = known && off >= s.end - kWindowBytes && off <= s.end + kWindowBytes;
  if (off == 0) {
    s = stream{0, 0, true};
  } else if (!goesOn) {
    s = stream{end, end, false};
    return std::nullopt;
  } else if (off == s.end) {
    s.sequential = true;
  }
  s.end = std::max(s.end, end);
  if (!s.sequential) return std::nullopt;
  const range out{std::max(s.end, s.ahead), s.end + kWindowBytes};
  s.ahead = out.end;
  if (out.start >= out.end) return std::nullopt;
  return out;
}

}  // namespace libtarn
