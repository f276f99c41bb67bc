// Where a folder journal stood at the last barrier, the sync of the journal's
// files that a program's fsync reaches: everything it held then outlives a
// power loss, and only what came later may be missing, empty, cut short or
// garbled. The journal notes its ends just before each such sync and
// records them once the sync succeeded, in the older of two slot files
// ("barrier.0", "barrier.1") written in place with a checksum, so a torn
// record leaves the one before it to read; a record lasts with the next
// sync, so the one read after a power loss may be a barrier old, which only
// counts fewer entries as covered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "tarncodec/codec.h"

namespace libtarn {

struct journalBarrier {
  // Which record is newer.
  uint64_t Seq = 0;
  // The latest entry of the block journal's log, of its deferred-deletion
  // log and of the metadata journal then; 0 for an empty one.
  uint64_t BlockLatest = 0;
  uint64_t GCLatest = 0;
  int64_t MDLatest = 0;
  // The ordinal the block log's next entry was to get.
  uint64_t BlockNext = 0;
  // The first entry each log still held (the next ordinal for an empty block
  // log; 0 for an empty metadata journal): a flush moves them.
  uint64_t BlockFirst = 0;
  int64_t MDFirst = 0;
  // Written at a clean stop, after the journal's last change and before the
  // sync that made all of it last: nothing comes after it.
  bool Clean = false;
  codec::UnknownFieldSetHandler unknownFields;

  TARN_CODEC_RECORD(journalBarrier,
      TARN_CODEC_FIELD(Seq, "Seq"),
      TARN_CODEC_FIELD(BlockLatest, "BlockLatest", codec::kOmitEmpty),
      TARN_CODEC_FIELD(GCLatest, "GCLatest", codec::kOmitEmpty),
      TARN_CODEC_FIELD(MDLatest, "MDLatest", codec::kOmitEmpty),
      TARN_CODEC_FIELD(BlockNext, "BlockNext", codec::kOmitEmpty),
      TARN_CODEC_FIELD(BlockFirst, "BlockFirst", codec::kOmitEmpty),
      TARN_CODEC_FIELD(MDFirst, "MDFirst", codec::kOmitEmpty),
      TARN_CODEC_FIELD(Clean, "Clean", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknownFields));

  // The same ends, whatever the sequence number and whether clean.
  bool sameEnds(const journalBarrier& other) const {
    return BlockLatest == other.BlockLatest && GCLatest == other.GCLatest && MDLatest == other.MDLatest &&
           BlockNext == other.BlockNext && BlockFirst == other.BlockFirst && MDFirst == other.MDFirst;
  }
};

// The two slots inside a folder journal's directory.
std::string journalBarrierPath(const std::string& dir, int slot);

// The newest record that reads whole; nothing when neither slot does (a
// journal older than the records, or one no barrier reached yet). Only an
// error to read a slot that exists fails.
base::Result<std::optional<journalBarrier>> readJournalBarrier(const tarncodec::Codec& codec,
                                                               const std::string& dir);

// Writes `b` with the sequence number after `last`'s (if any) over the slot
// `last` does not hold, and gives what it wrote. Nothing is flushed: the
// record lasts with the next sync.
base::Result<journalBarrier> writeJournalBarrier(const tarncodec::Codec& codec, const std::string& dir,
                                                 journalBarrier b, const std::optional<journalBarrier>& last);

// Removes both slots: the journal reads as one no barrier reached yet.
base::Error removeJournalBarriers(const std::string& dir);

}  // namespace libtarn
