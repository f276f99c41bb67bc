/*
 * Copies, moves, versions and hashes the blocks of a folder. For file and directory blocks, Set
 * and Take first check the source's kind, then bring over its parts, with SetCommon for the shared
 * ones. A file block also has to settle its cached hash there, as that must not outlive the bytes
 * it was made from. The hash and the encoded size sit under cacheMtx_, and no method here holds
 * the locks of two blocks at once. The contents, pointers and children have no lock here, so the
 * caller must keep other tasks off a block being changed.
 */
#include "libtarn/blocks/block_types.h"

#include <utility>

#include "base/fatal.h"
#include "base/format.h"
#include "codec/codec.h"  // IWYU pragma: keep

namespace libtarn {
namespace {

// The pointer form of dynamic_cast gives null for a wrong kind, so a mismatch ends in Fatal before
// any part of the receiver has changed.
template <typename Want>
const Want& SameKind(const Block& other, std::string_view receiver) {
  const Want* same = dynamic_cast<const Want*>(&other);
  if (same == nullptr) {
    base::Fatal(base::Format("Set of a %s given a block of another kind", receiver));
  }
  return *same;
}

}  // namespace

CommonBlock::CommonBlock(const CommonBlock& other) { SetCommon(other); }

CommonBlock& CommonBlock::operator=(const CommonBlock& other) {
  if (this != &other) SetCommon(other);
  return *this;
}

uint32_t CommonBlock::GetEncodedSize() const {
  base::ReadGuard guard(cacheMtx_);
  return cachedEncodedSize_;
}

void CommonBlock::SetEncodedSize(uint32_t size) {
  base::WriteGuard guard(cacheMtx_);
  cachedEncodedSize_ = size;
}

std::shared_ptr<Block> CommonBlock::NewEmpty() const { return NewCommonBlock(); }

// The read lock of GetEncodedSize is released before SetEncodedSize takes the write lock, so a
// block can be set from itself, which CommonBlock::Set does not filter out.
void CommonBlock::SetCommon(const CommonBlock& from) {
  IsInd = from.IsInd;
  unknown = from.unknown;
  SetEncodedSize(from.GetEncodedSize());
}

void CommonBlock::Set(const Block& other) { SetCommon(other.ToCommonBlock()); }

std::shared_ptr<CommonBlock> CommonBlock::DeepCopy() const {
  return std::make_shared<CommonBlock>(*this);
}

// An Unknown pointer neither sets nor contradicts the type found so far: Unknown with holes, then
// Direct, gives DataVerHoles, while Unknown, then Indirect, gives DataVerMultiLevel.
base::Result<DataVer> FileBlock::DataVersion() const {
  if (!IsInd || IPtrs.empty()) return DataVerBasic;
  BlockDirectType largest = BlockDirectType::Unknown;
  bool direct_child = false;
  bool holes = false;
  for (const IndirectFilePtr& ptr : IPtrs) {
    if (largest != BlockDirectType::Unknown && ptr.DirectType != BlockDirectType::Unknown &&
        ptr.DirectType != largest) {
      return MixedDataVersionsError();
    }
    if (ptr.DirectType > largest) largest = ptr.DirectType;
    // The holes flag of a direct child is not counted, so two direct children that both carry it
    // stay at DataVerBasic.
    if (ptr.DirectType == BlockDirectType::Direct) {
      direct_child = true;
    } else if (ptr.Holes) {
      holes = true;
    }
    if (direct_child && holes) break;
  }
  if (largest == BlockDirectType::Unknown) return NoKnownPointerTypeError();
  if (!direct_child) return DataVerMultiLevel;
  return holes ? DataVerHoles : DataVerBasic;
}

FileBlock::FileBlock(const FileBlock& other) : CommonBlock(other), Contents(other.Contents), IPtrs(other.IPtrs) {}

FileBlock& FileBlock::operator=(const FileBlock& other) {
  if (this == &other) return *this;
  CommonBlock::operator=(other);
  Contents = other.Contents;
  IPtrs = other.IPtrs;
  // The check result and the hash belong to the replaced pointers and bytes, so both are dropped.
  pointersChecked_.store(false);
  base::WriteGuard guard(cacheMtx_);
  hash_.reset();
  return *this;
}

std::shared_ptr<Block> FileBlock::NewEmpty() const { return std::make_shared<FileBlock>(); }

std::shared_ptr<FileBlock> FileBlock::DeepCopy() const {
  return std::make_shared<FileBlock>(*this);
}

void FileBlock::Set(const Block& other) {
  const FileBlock& from = SameKind<FileBlock>(other, "FileBlock");
  if (&from == this) return;
  // Asked of the source itself, because the deep copy made next has no hash.
  bool rehash = from.HasCachedHash();
  std::shared_ptr<FileBlock> copy = from.DeepCopy();
  Contents = std::move(copy->Contents);
  IPtrs = std::move(copy->IPtrs);
  SetCommon(*copy);
  pointersChecked_.store(false);
  {
    base::WriteGuard guard(cacheMtx_);
    hash_.reset();
  }
  // Must follow the reset, or GetHash would return the old hash, and stay outside the guard, since
  // GetHash locks cacheMtx_ itself.
  if (rehash) (void)GetHash();
}

void FileBlock::SetFromClean(const Block& other) {
  const FileBlock& from = SameKind<FileBlock>(other, "FileBlock");
  if (&from == this) return;
  std::optional<tarnhash::RawDefaultHash> hash;
  {
    base::ReadGuard guard(from.cacheMtx_);
    hash = from.hash_;
  }
  Contents = from.Contents;
  IPtrs = from.IPtrs;
  SetCommon(from);
  pointersChecked_.store(false);
  base::WriteGuard guard(cacheMtx_);
  hash_ = hash;
}

void FileBlock::Take(Block& other) {
  FileBlock& from = const_cast<FileBlock&>(SameKind<FileBlock>(other, "FileBlock"));
  if (&from == this) return;
  Contents = std::move(from.Contents);
  IPtrs = std::move(from.IPtrs);
  SetCommon(from);
  pointersChecked_.store(false);
  std::optional<tarnhash::RawDefaultHash> hash;
  {
    base::WriteGuard guard(from.cacheMtx_);
    // The hash moves along with the bytes; left on the source, it would describe contents that are
    // gone.
    hash = std::exchange(from.hash_, std::nullopt);
  }
  from.Contents.clear();
  from.IPtrs.clear();
  base::WriteGuard guard(cacheMtx_);
  hash_ = hash;
}

tarnhash::RawDefaultHash FileBlock::GetHash() const {
  {
    base::ReadGuard guard(cacheMtx_);
    if (hash_) return *hash_;
  }
  return Rehash();
}

// Hashes before taking the lock, so readers of the cached values do not wait for it. Two tasks
// that both miss in GetHash each hash the same unchanged bytes and store the same value.
tarnhash::RawDefaultHash FileBlock::Rehash() const {
  tarnhash::RawDefaultHash hash = tarnhash::DoRawDefaultHash(Contents).first;
  base::WriteGuard guard(cacheMtx_);
  hash_ = hash;
  return hash;
}

void FileBlock::ForgetHash() const {
  base::WriteGuard guard(cacheMtx_);
  hash_.reset();
}

bool FileBlock::HasCachedHash() const {
  base::ReadGuard guard(cacheMtx_);
  return hash_.has_value();
}

std::shared_ptr<Block> DirBlock::NewEmpty() const { return NewDirBlock(); }

// The implicit copy constructor copies the map and pointers, and runs CommonBlock's for the shared
// part.
std::shared_ptr<DirBlock> DirBlock::DeepCopy() const {
  return std::make_shared<DirBlock>(*this);
}

void DirBlock::Set(const Block& other) {
  const DirBlock& from = SameKind<DirBlock>(other, "DirBlock");
  if (&from == this) return;
  std::shared_ptr<DirBlock> copy = from.DeepCopy();
  Children = std::move(copy->Children);
  IPtrs = std::move(copy->IPtrs);
  SetCommon(*copy);
}

void DirBlock::Take(Block& other) {
  DirBlock& from = const_cast<DirBlock&>(SameKind<DirBlock>(other, "DirBlock"));
  if (&from == this) return;
  Children = std::move(from.Children);
  IPtrs = std::move(from.IPtrs);
  SetCommon(from);
  from.Children.clear();
  from.IPtrs.clear();
}

std::shared_ptr<CommonBlock> NewCommonBlock() { return std::make_shared<CommonBlock>(); }

std::shared_ptr<FileBlock> NewFileBlock() { return std::make_shared<FileBlock>(); }

std::shared_ptr<DirBlock> NewDirBlock() { return std::make_shared<DirBlock>(); }

}  // namespace libtarn

// These pair with the TARN_CODEC_EXTERN lines that end the header.
TARN_CODEC_INSTANTIATE(libtarn::CommonBlock);
TARN_CODEC_INSTANTIATE(libtarn::IndirectFilePtr);
TARN_CODEC_INSTANTIATE(libtarn::IndirectDirPtr);
TARN_CODEC_INSTANTIATE(libtarn::FileBlock);
TARN_CODEC_INSTANTIATE(libtarn::DirBlock);
