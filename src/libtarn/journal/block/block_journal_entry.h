// blockJournalEntry: one record of a block journal's operation log, and the
// operation codes it carries. The record is what the journal keeps on disk,
// so decoding takes outside bytes: unknown keys are kept and written back,
// and an unknown code is kept as it came.
#pragma once

#include <string>
#include <utility>

#include "base/format.h"
#include "base/result.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "tarnblock/context.h"
#include "tarnblock/id.h"
#include "tarnmd/revision.h"

namespace libtarn {

enum class blockOpType : int {
  blockPutOp = 1,
  addRefOp = 2,
  removeRefsOp = 3,
  archiveRefsOp = 4,
  mdRevMarkerOp = 5,
};

// "blockPut", "addReference", "removeReferences", "archiveReferences",
// "mdRevisionMarker", or "blockOpType(%d)".
std::string String(blockOpType t);
void FormatValue(std::string& out, blockOpType t, const base::FormatSpec& spec);

struct blockJournalEntry {
  blockOpType Op{};
  // Block puts and reference additions name exactly one block and context.
  tarnblock::ContextMap Contexts;
  // Markers only.
  tarnmd::Revision Revision{};
  // Cancelled: flushed as nothing.
  bool Ignore = false;
  bool IsLocalSquash = false;
  // Counts like IsLocalSquash; never set here, honoured when read.
  bool Unignorable = false;
  codec::UnknownFieldSetHandler unknownFields;

  TARN_CODEC_RECORD(blockJournalEntry,
      TARN_CODEC_FIELD(Op, "Op"),
      TARN_CODEC_FIELD(Contexts, "Contexts", codec::kOmitEmpty),
      TARN_CODEC_FIELD(Revision, "Revision", codec::kOmitEmpty),
      TARN_CODEC_FIELD(Ignore, "Ignore", codec::kOmitEmpty),
      TARN_CODEC_FIELD(IsLocalSquash, "IsLocalSquash", codec::kOmitEmpty),
      TARN_CODEC_FIELD(Unignorable, "Unignorable", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknownFields));

  // The one block and context of a put or a reference addition.
  base::Result<std::pair<tarnblock::ID, tarnblock::Context>> getSingleContext() const;
};

// "{Op:%s Contexts:%v Revision:%d Ignore:%t IsLocalSquash:%t Unignorable:%t}".
void FormatValue(std::string& out, const blockJournalEntry& e, const base::FormatSpec& spec);

}  // namespace libtarn
