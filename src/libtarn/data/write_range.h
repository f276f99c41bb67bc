// Write ranges: which bytes of a file a sync op changed. A range with a
// length is a write of [Off, Off+Len); a range of length 0 is a truncate to
// Off. A write is written as the map "l", "o"; a truncate as "o" alone.
//
// A collapsed list, built from an empty one by addToCollapsedWriteRange, is
// sorted by offset, no two of its writes overlap or touch, and a truncate, if
// there is one, comes last. Other devices see these lists, so the merge and
// cut rules below are fixed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/compiled_once.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"

namespace libtarn {

struct WriteRange {
  uint64_t Off = 0;
  uint64_t Len = 0;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(WriteRange, TARN_CODEC_FIELD(Off, "o"), TARN_CODEC_FIELD(Len, "l", codec::kOmitEmpty),
                    TARN_CODEC_EMBED(unknown));

  bool isTruncate() const { return Len == 0; }
  // Off + Len, wrapping at 2^64. Stops the program for a truncate.
  uint64_t End() const;
  // Whether adding `other` to a list holding this range changes this range:
  // two truncates always; a truncate and a write that reaches past it; two
  // writes that overlap or touch.
  bool Affects(const WriteRange& other) const;

  friend bool operator==(const WriteRange&, const WriteRange&) = default;
};

// The run of ranges merged with the write `w` into one write, followed by a
// truncate at its end when the run ends with one. A truncate as `w` stops the
// program.
std::vector<WriteRange> coalesceWrites(std::span<const WriteRange> run, const WriteRange& w);

// The collapsed list `ranges` with `r` added: a write merges with what it
// overlaps or touches and moves a trailing truncate it reaches past to its own
// end; a truncate cuts everything from its offset on, filling the gap to a
// shorter earlier truncate with a write.
std::vector<WriteRange> addToCollapsedWriteRange(std::vector<WriteRange> ranges, const WriteRange& r);

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::WriteRange);
