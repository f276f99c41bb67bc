// The plaintext form of every block a folder stores: file blocks (direct,
// holding bytes, or indirect, holding pointers to child file blocks) and
// directory blocks (a map of entries). This is the stored format: a block is
// encoded with the registry's codec, then padded and encrypted by
// CryptoCommon::SealBlock; decoding goes into NewEmpty() of the expected
// kind. Keys of a block's map, or of a pointer entry's, that this version
// does not know are kept and written back unchanged.
//
// A block is shared and immutable unless it is dirty and held under its
// folder's block lock; only the cached encoded size and content hash have a
// lock of their own, since caches and fetch workers touch them from any task.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/rw_mutex.h"
#include "codec/compiled_once.h"
#include "codec/record.h"
#include "codec/type_ops.h"
#include "codec/unknown_fields.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/dir_entry.h"
#include "tarnhash/hash.h"

namespace libtarn {

class CommonBlock;

class Block {
 public:
  virtual ~Block() = default;
  // The data version any pointer to this block needs. A block that breaks the
  // tree's invariants (possible only in data another writer stored) gives an
  // error instead.
  virtual base::Result<DataVer> DataVersion() const = 0;
  // The cached size of the block's encrypted encoding; 0 when not known.
  virtual uint32_t GetEncodedSize() const = 0;
  // A new empty block of the same kind.
  virtual std::shared_ptr<Block> NewEmpty() const = 0;
  // Makes this block a deep copy of `other`, which must be of the same kind.
  virtual void Set(const Block& other) = 0;
  // As Set, from a block that is shared and so unchanged since it was made
  // (one fetched or cached clean): a hash cached on it is of its contents,
  // so the receiver takes that hash instead of computing it again.
  virtual void SetFromClean(const Block& other) { Set(other); }
  // Makes this block what `other`, of the same kind, was, moving rather than
  // copying its parts; `other` is left empty.
  virtual void Take(Block& other) = 0;
  virtual void SetEncodedSize(uint32_t size) = 0;
  virtual CommonBlock& ToCommonBlock() = 0;
  virtual const CommonBlock& ToCommonBlock() const = 0;
  // The concrete block as the codec sees it.
  virtual codec::ValueRef CodecValue() const = 0;
  virtual codec::TargetRef CodecTarget() = 0;
};

// The part every block shares; a block of its own kind too (a target that
// reads only the shared part).
class CommonBlock : public Block {
 public:
  CommonBlock() = default;
  // Copies take the shared part; each block keeps a lock of its own.
  CommonBlock(const CommonBlock& other);
  CommonBlock& operator=(const CommonBlock& other);

  // The block is indirect: its data is a list of child pointers.
  bool IsInd = false;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(CommonBlock, TARN_CODEC_FIELD(IsInd, "s"), TARN_CODEC_EMBED(unknown));

  base::Result<DataVer> DataVersion() const override { return DataVerBasic; }
  uint32_t GetEncodedSize() const override;
  std::shared_ptr<Block> NewEmpty() const override;
  // Takes the other block's shared part: IsInd, unknown keys, encoded size.
  void Set(const Block& other) override;
  void Take(Block& other) override { Set(other); }
  void SetEncodedSize(uint32_t size) override;
  CommonBlock& ToCommonBlock() override { return *this; }
  const CommonBlock& ToCommonBlock() const override { return *this; }
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
  codec::TargetRef CodecTarget() override { return codec::TargetRef::Of(*this); }

  std::shared_ptr<CommonBlock> DeepCopy() const;

 protected:
  // Copies the shared part of `from` into this block.
  void SetCommon(const CommonBlock& from);

  // Guards cachedEncodedSize_ and, in a file block, its hash.
  mutable base::RWMutex cacheMtx_;

 private:
  uint32_t cachedEncodedSize_ = 0;
};

// One child of an indirect file block: the child's pointer and encoded size
// (0 while the child is dirty), and the file offset its data starts at.
struct IndirectFilePtr : BlockInfo {
  int64_t Off = 0;
  // The file has holes (an extending truncate sets it on every pointer of
  // the top block).
  bool Holes = false;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(IndirectFilePtr, TARN_BLOCK_POINTER_FIELDS, TARN_CODEC_FIELD(EncodedSize, "e"),
                    TARN_CODEC_FIELD(Off, "o"), TARN_CODEC_FIELD(Holes, "h", codec::kOmitEmpty),
                    TARN_CODEC_EMBED(unknown));

  friend bool operator==(const IndirectFilePtr&, const IndirectFilePtr&) = default;
};

// A child of an indirect directory block; this system writes none.
struct IndirectDirPtr : BlockInfo {
  std::string Off;
  codec::UnknownFieldSetHandler unknown;

  TARN_CODEC_RECORD(IndirectDirPtr, TARN_BLOCK_POINTER_FIELDS, TARN_CODEC_FIELD(EncodedSize, "e"),
                    TARN_CODEC_FIELD(Off, "o"), TARN_CODEC_EMBED(unknown));

  friend bool operator==(const IndirectDirPtr&, const IndirectDirPtr&) = default;
};

class FileBlock : public CommonBlock {
 public:
  FileBlock() = default;
  // A copy has no cached hash, as a DeepCopy.
  FileBlock(const FileBlock& other);
  FileBlock& operator=(const FileBlock& other);

  // The file bytes of a direct block.
  std::vector<uint8_t> Contents;
  // The children of an indirect block, in increasing Off order.
  std::vector<IndirectFilePtr> IPtrs;

  TARN_CODEC_RECORD(FileBlock, TARN_CODEC_FIELD(IsInd, "s"), TARN_CODEC_EMBED(unknown),
                    TARN_CODEC_FIELD(Contents, "c", codec::kOmitEmpty),
                    TARN_CODEC_FIELD(IPtrs, "i", codec::kOmitEmpty));

  // 1 for a direct block or one without pointers; 3 when no child is direct;
  // 2 when a child is direct and another has holes; 1 otherwise. Pointers of
  // two known, different direct types give MixedDataVersionsError, pointers
  // none of whose types is known NoKnownPointerTypeError.
  base::Result<DataVer> DataVersion() const override;
  std::shared_ptr<Block> NewEmpty() const override;
  // `other` must be a FileBlock. A hash cached on this block is dropped; if
  // `other` has one cached, this block caches the hash of its new contents.
  void Set(const Block& other) override;
  void SetFromClean(const Block& other) override;
  void Take(Block& other) override;
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
  codec::TargetRef CodecTarget() override { return codec::TargetRef::Of(*this); }

  // Fresh copies of the contents and pointers, and no cached hash.
  std::shared_ptr<FileBlock> DeepCopy() const;

  // The SHA-256 of Contents as they were at the first call (or the last
  // Rehash), which caches it.
  tarnhash::RawDefaultHash GetHash() const;
  bool HasCachedHash() const;
  // Hashes Contents as they are now and caches that: a dirty block changes
  // in place after an earlier hash, e.g. one taken by a sync that failed.
  tarnhash::RawDefaultHash Rehash() const;
  // Drops the cached hash, so that the next GetHash hashes Contents as they
  // are then, and nothing is hashed if no one asks.
  void ForgetHash() const;

  // Whether this block's pointers passed the checks of a fetched block.
  // Recorded only on a block shared with the caches, which never changes,
  // so that each read of a large file does not scan its pointers again.
  bool PointersChecked() const { return pointersChecked_.load(std::memory_order_acquire); }
  void SetPointersChecked() const { pointersChecked_.store(true, std::memory_order_release); }

 private:
  mutable std::optional<tarnhash::RawDefaultHash> hash_;
  mutable std::atomic<bool> pointersChecked_{false};
};

class DirBlock : public CommonBlock {
 public:
  DirBlock() = default;

  std::map<std::string, DirEntry> Children;
  // Never filled by this system: a directory block marked indirect is refused
  // when it would be readied.
  std::vector<IndirectDirPtr> IPtrs;

  TARN_CODEC_RECORD(DirBlock, TARN_CODEC_FIELD(IsInd, "s"), TARN_CODEC_EMBED(unknown),
                    TARN_CODEC_FIELD(Children, "c", codec::kOmitEmpty),
                    TARN_CODEC_FIELD(IPtrs, "i", codec::kOmitEmpty));

  std::shared_ptr<Block> NewEmpty() const override;
  // `other` must be a DirBlock.
  void Set(const Block& other) override;
  void Take(Block& other) override;
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(*this); }
  codec::TargetRef CodecTarget() override { return codec::TargetRef::Of(*this); }

  std::shared_ptr<DirBlock> DeepCopy() const;
};

std::shared_ptr<CommonBlock> NewCommonBlock();
// A direct file block with no contents.
std::shared_ptr<FileBlock> NewFileBlock();
std::shared_ptr<DirBlock> NewDirBlock();

// An indirect block's pointers carry two different known direct types.
class MixedDataVersionsError : public base::ErrorBase {
 public:
  std::string Message() const override { return "Mixed data versions among indirect pointers"; }
};

// No pointer of an indirect block carries a known direct type.
class NoKnownPointerTypeError : public base::ErrorBase {
 public:
  std::string Message() const override { return "No known type for any indirect pointer"; }
};

}  // namespace libtarn

TARN_CODEC_EXTERN(libtarn::CommonBlock);
TARN_CODEC_EXTERN(libtarn::IndirectFilePtr);
TARN_CODEC_EXTERN(libtarn::IndirectDirPtr);
TARN_CODEC_EXTERN(libtarn::FileBlock);
TARN_CODEC_EXTERN(libtarn::DirBlock);
