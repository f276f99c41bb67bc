// Context: one reference to a block: who made the block, who made this
// reference, its nonce, and what kind of block it is.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "codec/record.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/id.h"
#include "tarnblock/ref_nonce.h"

namespace tarnblock {

struct Context {
  oxbeam1::UserOrTeamID Creator;
  // Empty when the creator made this reference too.
  oxbeam1::UserOrTeamID Writer;
  // Always written, also when zero.
  tarnblock::RefNonce RefNonce;
  oxbeam1::BlockType BlockType{};

  TARN_CODEC_RECORD(Context,
      TARN_CODEC_FIELD(Creator, "c"),
      TARN_CODEC_FIELD(Writer, "w", codec::kOmitEmpty | codec::kOmitEmptyCheckStruct),
      TARN_CODEC_FIELD(RefNonce, "r"),
      TARN_CODEC_FIELD(BlockType, "b", codec::kOmitEmpty));

  const oxbeam1::UserOrTeamID& GetCreator() const { return Creator; }
  // The writer, or the creator when none is set.
  const oxbeam1::UserOrTeamID& GetWriter() const { return Writer.IsNil() ? Creator : Writer; }
  // Stores the writer, or nothing when it is the creator, so that a reference
  // made by its creator encodes without "w".
  void SetWriter(const oxbeam1::UserOrTeamID& writer);
  const tarnblock::RefNonce& GetRefNonce() const { return RefNonce; }
  oxbeam1::BlockType GetBlockType() const { return BlockType; }
  bool IsFirstRef() const { return RefNonce == ZeroRefNonce; }

  // "Context{}" when all is zero; else "Context{Creator: %s" followed by
  // ", Writer: %s", ", RefNonce: %s" and ", BlockType: MD" for what is set.
  std::string String() const;

  friend bool operator==(const Context&, const Context&) = default;
};

// The reference contexts of each block.
using ContextMap = std::map<ID, std::vector<Context>>;

}  // namespace tarnblock
