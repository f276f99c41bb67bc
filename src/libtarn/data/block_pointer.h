// The pointers through which the file system reaches its blocks, stored in
// directory entries and revisions that other devices read back.
//
//   BlockRef      one reference to a block: its ID and the reference's nonce
//   BlockPointer  everything needed to fetch and decrypt one block
//   BlockInfo     a pointer with the size of the encoded, encrypted block
//
// A pointer is written as one flat map: "b" (when not 0), "c", "d", "i", "k",
// "r", "t" (when not 0), "w" (when not empty); a BlockInfo adds "e". The keys
// of the reference context ("b", "c", "r", "w") are those of tarnblock::Context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>  // IWYU pragma: keep
#include <string>

#include "base/format.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "protocol/oxbeam1/enums.h"
#include "protocol/oxbeam1/user_or_team_id.h"
#include "tarnblock/context.h"
#include "tarnblock/hashed_bytes.h"
#include "tarnblock/id.h"
#include "tarnblock/ref_nonce.h"
#include "tarncrypto/keys.h"

namespace libtarn {

// The block format version written into each pointer.
using DataVer = int32_t;
// The versions a pointer can name.
inline constexpr DataVer FirstValidDataVer = 1;
inline constexpr DataVer DataVerBasic = 1;
// A file with holes.
inline constexpr DataVer DataVerHoles = 2;
// An indirect block whose children are indirect too.
inline constexpr DataVer DataVerMultiLevel = 3;

// The folder key generation a block is encrypted with.
using KeyGen = int32_t;

// Whether the pointed-to block is a direct or an indirect block.
enum class BlockDirectType : int32_t {
  Unknown = 0,
  Direct = 1,
  Indirect = 2,
};

// "unknown", "direct", "indirect", else "<unknown blockDirectType %d>".
std::string String(BlockDirectType t);
// %v and %s print String; numeric verbs print the number.
void FormatValue(std::string& out, BlockDirectType t, const base::FormatSpec& spec);

struct BlockRef {
  tarnblock::ID ID;
  tarnblock::RefNonce RefNonce;

  // The block ID is 33 to 129 bytes long and its hash type is not 0.
  bool IsValid() const { return ID.IsValid(); }
  // "BlockRef{id: %s" then ", refNonce: %s" only for a non-zero nonce, then "}".
  std::string String() const;

  friend bool operator==(const BlockRef&, const BlockRef&) = default;
};

// The wire fields of a pointer, declared once for every record that embeds one.
#define TARN_BLOCK_POINTER_FIELDS                                     \
  TARN_CODEC_FIELD(ID, "i"), TARN_CODEC_FIELD(KeyGen, "k"),           \
      TARN_CODEC_FIELD(DataVer, "d"),                                 \
      TARN_CODEC_FIELD(DirectType, "t", codec::kOmitEmpty),           \
      TARN_CODEC_EMBED(Context)

struct BlockPointer {
  tarnblock::ID ID;
  libtarn::KeyGen KeyGen = 0;
  libtarn::DataVer DataVer = 0;
  BlockDirectType DirectType = BlockDirectType::Unknown;
  tarnblock::Context Context;

  TARN_CODEC_RECORD(BlockPointer, TARN_BLOCK_POINTER_FIELDS);

  // Only the block ID is checked, as for BlockRef.
  bool IsValid() const { return ID.IsValid(); }
  // The block ID is not the empty ID (valid or not).
  bool IsInitialized() const { return !ID.empty(); }
  // Every field is zero.
  bool IsZero() const { return *this == BlockPointer{}; }
  BlockRef Ref() const { return {ID, Context.RefNonce}; }

  const oxbeam1::UserOrTeamID& GetCreator() const { return Context.GetCreator(); }
  // The creator when no other writer is set.
  const oxbeam1::UserOrTeamID& GetWriter() const { return Context.GetWriter(); }
  const tarnblock::RefNonce& GetRefNonce() const { return Context.GetRefNonce(); }
  oxbeam1::BlockType GetBlockType() const { return Context.GetBlockType(); }
  bool IsFirstRef() const { return Context.IsFirstRef(); }
  // A writer equal to the creator is stored empty.
  void SetWriter(const oxbeam1::UserOrTeamID& writer) { Context.SetWriter(writer); }

  // "BlockPointer{}" for the zero pointer, otherwise
  // "BlockPointer{ID: %s, KeyGen: %d, DataVer: %d, Context: %s, DirectType: %s}".
  std::string String() const;

  friend bool operator==(const BlockPointer&, const BlockPointer&) = default;
};

struct BlockInfo : BlockPointer {
  uint32_t EncodedSize = 0;

  TARN_CODEC_RECORD(BlockInfo, TARN_BLOCK_POINTER_FIELDS, TARN_CODEC_FIELD(EncodedSize, "e"));

  // "BlockInfo{}" when the pointer is zero and the size 0, otherwise
  // "BlockInfo{BlockPointer: %s, EncodedSize: %d}".
  std::string String() const;

  friend bool operator==(const BlockInfo&, const BlockInfo&) = default;
};

// What every size estimate that counts block pointers (pointers per indirect
// block, block changes) counts for one: a fixed weight, not the encoded size.
inline constexpr uint64_t kBlockPointerSizeEstimate = 48;

// A block ready to be put to the block server. Never written.
struct ReadyBlockData {
  // The encoded, encrypted block with the ID it hashes to; every copy of a
  // put state shares the bytes.
  tarnblock::HashedBytes buf;
  tarncrypto::BlockCryptKeyServerHalf serverHalf;

  int32_t GetEncodedSize() const { return static_cast<int32_t>(buf.size()); }
};

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::BlockPointer);
TARN_CODEC_EXTERN(libtarn::BlockInfo);

template <>
struct std::hash<libtarn::BlockRef> {
  size_t operator()(const libtarn::BlockRef& ref) const;
};

template <>
struct std::hash<libtarn::BlockPointer> {
  size_t operator()(const libtarn::BlockPointer& ptr) const;
};
