// Which bytes of a file to fetch before they are asked for: a reader that
// goes on from where it left off gets the blocks of the next window fetched
// at once, each on a worker of its own, so that decryption runs on several
// cores while the reader takes what it asked for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "libtarn/data/block_pointer.h"

namespace libtarn {

class readAheadWindows {
 public:
  // How far past a read its file's blocks are fetched.
  static constexpr int64_t kWindowBytes = int64_t{8} << 20;

  struct range {
    int64_t start;
    int64_t end;
    bool operator==(const range&) const = default;
  };

  // Records a read of n bytes at off in file and gives the bytes past it not
  // yet asked for, for a read at the start of the file or near the one
  // before in a file read in sequence; none for a read elsewhere, nor for
  // random reads near each other.
  std::optional<range> next(const BlockRef& file, int64_t off, int64_t n);

 private:
  struct stream {
    int64_t end;      // the furthest end of a read
    int64_t ahead;    // the end of what was asked for past it
    bool sequential;  // a read began where the furthest one ended
  };
  // The files read most lately, in shards by file so that readers of
  // different files seldom meet at one lock: a shard starts again at this
  // size.
  static constexpr size_t kShards = 16;
  static constexpr size_t kMaxStreamsPerShard = 16;
  struct alignas(64) shard {
    std::mutex mu;
    std::unordered_map<BlockRef, stream> streams;
  };

  std::array<shard, kShards> shards_;
};

}  // namespace libtarn
