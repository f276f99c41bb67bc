// A resolution that the metadata journal took while the block journal's half
// may not be done: written before the metadata journal's branch is replaced
// and removed once the block journal has cancelled the branch's entries and
// marked the resolution's revision. A folder journal that finds it when it
// opens, or at its next flush, finishes that half, since the two journals
// change in separate files that a crash can cut between.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "codec/record.h"
#include "codec/unknown_fields.h"
#include "libtarn/data/branch_id.h"
#include "tarnblock/id.h"
#include "tarncodec/codec.h"
#include "tarnmd/revision.h"

namespace libtarn {

struct pendingResolution {
  // The branch the resolution replaces.
  BranchID Branch;
  tarnmd::Revision Revision{};
  // The blocks of the branch that the resolution no longer uses.
  std::vector<tarnblock::ID> BlocksToDelete;
  bool IsLocalSquash = false;
  codec::UnknownFieldSetHandler unknownFields;

  TARN_CODEC_RECORD(pendingResolution,
      TARN_CODEC_FIELD(Branch, "Branch"),
      TARN_CODEC_FIELD(Revision, "Revision"),
      TARN_CODEC_FIELD(BlocksToDelete, "BlocksToDelete", codec::kOmitEmpty),
      TARN_CODEC_FIELD(IsLocalSquash, "IsLocalSquash", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknownFields));
};

// "resolution_in_progress" inside the folder journal's directory.
std::string pendingResolutionPath(const std::string& dir);

// Nothing when there is no such file.
base::Result<std::optional<pendingResolution>> readPendingResolution(const tarncodec::Codec& codec,
                                                                      const std::string& dir);
base::Error writePendingResolution(const tarncodec::Codec& codec, const std::string& dir,
                                   const pendingResolution& resolution);
// Success when there is none.
base::Error removePendingResolution(const std::string& dir);

}  // namespace libtarn
