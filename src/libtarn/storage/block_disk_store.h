// blockDiskStore: blocks in a directory tree, one directory per block with its
// encrypted bytes ("data"), its ID ("id"), the server half of its key ("ksh")
// and its record ("refs": references and the flushed mark). The block whose ID
// text is T lives in dir/T[0:4]/T[4:34]/. The on-disk block server keeps one
// store per folder; the write journal one per folder journal, tagging its
// references with the ordinal text of the entry that made them.
//
// A plain value: it holds no lock and no open file between calls; its user
// serialises the calls on a block, and the removal of a first-level folder
// with every call that may make a block's folder in it. The refs file is written last in every reference
// change and replaced whole through a temporary file; so is every file of a
// block whose directory held something, while a block's first files go in
// place, as nothing reads them before its refs file names them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "codec/record.h"
#include "ioutil/file_batch.h"
#include "libtarn/storage/block_ref_map.h"
#include "libtarn/storage/written_ahead_blocks.h"
#include "tarnblock/context.h"
#include "tarnblock/id.h"
#include "tarncodec/codec.h"
#include "tarncrypto/keys.h"

namespace libtarn {

// The content of a block's "refs" file.
struct blockJournalInfo {
  blockRefMap Refs;  // always written, also when empty
  bool Flushed = false;
  codec::UnknownFieldSetHandler unknownFields;

  TARN_CODEC_RECORD(blockJournalInfo,
      TARN_CODEC_FIELD(Refs, "Refs"),
      TARN_CODEC_FIELD(Flushed, "f", codec::kOmitEmpty),
      TARN_CODEC_EMBED(unknownFields));
};

// What a drop of references left.
struct droppedRefs {
  int live = 0;
  // The data's size when the drop marked the block flushed; 0 otherwise.
  int64_t newlyFlushedBytes = 0;
};

struct blockData {
  base::Bytes buf;
  tarncrypto::BlockCryptKeyServerHalf serverHalf;
};

// The put checks shared by the local block stores, in this order: a creator,
// the creator as writer, a zero nonce for a regular put, and an ID that
// verifies against the bytes.
base::Error validateBlockPut(bool isRegularPut, const tarnblock::ID& id, const tarnblock::Context& context,
                             std::span<const uint8_t> buf);
// validateBlockPut without the ID's check, for bytes whose ID this process
// hashed them to itself.
base::Error validateBlockPutContext(bool isRegularPut, const tarnblock::ID& id, const tarnblock::Context& context);

class blockDiskStore {
 public:
  // Writes nothing.
  blockDiskStore(std::shared_ptr<const tarncodec::Codec> codec, std::string dir)
      : codec_(std::move(codec)), dir_(std::move(dir)) {}

  const std::string& dir() const { return dir_; }

  // Paths; an ID whose text is too short to name a block directory fails.
  base::Result<std::string> blockPath(const tarnblock::ID& id) const;
  base::Result<std::string> dataPath(const tarnblock::ID& id) const;
  base::Result<std::string> idPath(const tarnblock::ID& id) const;
  base::Result<std::string> keyServerHalfPath(const tarnblock::ID& id) const;
  base::Result<std::string> infoPath(const tarnblock::ID& id) const;

  // Records. A missing refs file is an empty record.
  base::Error makeDir(const tarnblock::ID& id);
  base::Result<blockJournalInfo> getInfo(const tarnblock::ID& id) const;
  // getInfo, telling in `stored` whether the refs file was there.
  base::Result<blockJournalInfo> readInfo(const tarnblock::ID& id, bool& stored) const;
  base::Error putInfo(const tarnblock::ID& id, const blockJournalInfo& info);
  // The record with every context stored with the status; a mismatch fails.
  static base::Result<blockJournalInfo> withRefs(blockJournalInfo info,
                                                 const std::vector<tarnblock::Context>& contexts,
                                                 blockRefStatus status, const std::string& tag);
  // Stores every context with the status, or none of them on a mismatch.
  base::Error addRefs(const tarnblock::ID& id, const std::vector<tarnblock::Context>& contexts,
                      blockRefStatus status, const std::string& tag);
  // Drops the contexts' references tagged `tag`, marking the block flushed
  // first when asked; the number of references left and, when this call
  // marked the block, the size of its data (0 without "data"), which
  // `dataSize` gives when the caller knows it.
  base::Result<droppedRefs> dropRefs(const tarnblock::ID& id, const std::vector<tarnblock::Context>& contexts,
                                     const std::string& tag, bool flushed, ioutil::FileBatch* batch,
                                     std::optional<int64_t> dataSize = std::nullopt);
  // putInfo, or into `batch` when one is given; `stored`: the refs file is
  // there, and so is its directory.
  base::Error putInfoInto(const tarnblock::ID& id, const blockJournalInfo& info, ioutil::FileBatch* batch,
                          bool stored);
  // Adds the record to `batch`, in the block's directory `dir`, which exists;
  // `stored`: a refs file is there to replace.
  base::Error addInfo(const std::string& dir, const blockJournalInfo& info, ioutil::FileBatch& batch, bool stored);

  // The bytes and server half, whatever the references; blockNonExistentError
  // when "data" or "ksh" is missing.
  base::Result<blockData> getData(const tarnblock::ID& id) const;
  // getData without the check of the bytes against the ID, for a caller
  // that checks them itself once it holds no lock.
  base::Result<blockData> readData(const tarnblock::ID& id) const;
  // getData through a reference that the block holds; blockNonExistentError
  // when it does not.
  base::Result<blockData> getDataWithContext(const tarnblock::ID& id, const tarnblock::Context& context) const;
  // getData of a block that holds any reference; blockNonExistentError when
  // it holds none (its files may wait for `remove`).
  base::Result<blockData> getReferencedData(const tarnblock::ID& id) const;
  base::Result<bool> hasAnyRef(const tarnblock::ID& id) const;
  base::Result<bool> hasNonArchivedRef(const tarnblock::ID& id) const;
  base::Result<bool> hasContext(const tarnblock::ID& id, const tarnblock::Context& context) const;
  base::Result<bool> hasData(const tarnblock::ID& id) const;
  // 0 without "data".
  base::Result<int64_t> getDataSize(const tarnblock::ID& id) const;
  // Stored here and not yet marked flushed.
  base::Result<bool> isUnflushed(const tarnblock::ID& id) const;
  // Every block with at least one reference.
  base::Result<std::map<tarnblock::ID, blockRefMap>> getAllRefsForTest() const;

  // Stores the block under the context as a live reference; true when the
  // bytes and server half were written by this call. A block held under any
  // reference keeps its bytes and server half, which every reference reads
  // with; a regular put of it must bring the same server half.
  // With `batch`, the files go into it and are written when the caller
  // commits it; `buf` must stay unchanged until then, as the data file is
  // written from it.
  base::Result<bool> put(bool isRegularPut, const tarnblock::ID& id, const tarnblock::Context& context,
                         std::span<const uint8_t> buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf,
                         const std::string& tag, ioutil::FileBatch* batch = nullptr);
  // put, for a caller that has run validateBlockPut on the same arguments
  // itself, before taking the lock that serialises its calls here: the ID's
  // hash of the bytes is most of a put's work, and puts hash at once.
  // With `dataWritten`, writeNewData wrote the block's data from `buf`
  // already: a put that finds the block new writes its other files only.
  base::Result<bool> putValidated(bool isRegularPut, const tarnblock::ID& id, const tarnblock::Context& context,
                                  std::span<const uint8_t> buf, const tarncrypto::BlockCryptKeyServerHalf& serverHalf,
                                  const std::string& tag, ioutil::FileBatch* batch = nullptr,
                                  bool dataWritten = false);
  // Writes a block's data file ahead of its put, so that the bytes of many
  // blocks can go to the disk at once, outside the lock that serialises the
  // puts: true when this call made the block's directory and the data in it
  // is on the disk. A block whose directory is there already is left as it
  // is (readers may trust its data), and its put writes the data as usual.
  // Until a put's record names it, the data is not read. Several calls may
  // run at once, with no other call on the store meanwhile.
  base::Result<bool> writeNewData(const tarnblock::ID& id, std::span<const uint8_t> buf) const;
  base::Error addReference(const tarnblock::ID& id, const tarnblock::Context& context, const std::string& tag);
  base::Error archiveReferences(const tarnblock::ContextMap& contexts, const std::string& tag);
  base::Error markFlushed(const tarnblock::ID& id);
  // The number of references left; the files stay.
  base::Result<int> removeReferences(const tarnblock::ID& id, const std::vector<tarnblock::Context>& contexts,
                                     const std::string& tag);
  // markFlushed, then removeReferences, in one write of the record, which
  // goes into `batch` when one is given. Its one read of the record also
  // tells what the mark took from the unflushed data: the flush needs both.
  // A flush that sent the block's bytes gives their size as `dataSize`,
  // which spares a look at the data file.
  base::Result<droppedRefs> markFlushedAndRemoveReferences(const tarnblock::ID& id,
                                                           const std::vector<tarnblock::Context>& contexts,
                                                           const std::string& tag,
                                                           ioutil::FileBatch* batch = nullptr,
                                                           std::optional<int64_t> dataSize = std::nullopt);
  // Deletes the files of a block that has no references left.
  base::Error remove(const tarnblock::ID& id);
  // Deletes the files of a block that holds no reference, with the size of
  // its data (0 without "data"); nothing, and no change, for a block that
  // holds one. The record is read once, for the check and the deletion.
  base::Result<std::optional<int64_t>> removeIfUnreferenced(const tarnblock::ID& id);
  // Removes the block's record, for a new block whose put did not go in;
  // a missing one is no error.
  base::Error removeRecord(const tarnblock::ID& id);
  // removeIfUnreferenced that leaves the block's first-level folder, in
  // which puts of other blocks may be making theirs meanwhile: a caller
  // that deletes with no lock held takes it with removeEmptyFirstLevel
  // once it holds one.
  base::Result<std::optional<int64_t>> removeIfUnreferencedLeavingFirstLevel(const tarnblock::ID& id);
  // The block's first-level folder, when nothing is left in it.
  base::Error removeEmptyFirstLevel(const tarnblock::ID& id);
  // Removes what writeNewData left for a put that did not go in, unless a
  // record names the block: nothing counts or names that data, and it would
  // hold its room until a restart's walk of the store.
  base::Error removeUnrecordedData(const tarnblock::ID& id);
  base::Error clear();
  // clear, keeping the store's folder for the next put.
  base::Error clearContents();
  // For a caller that removes block directories itself: no put trusts what
  // was written ahead before.
  void forgetWrittenAhead() { writtenAhead_->forgetAll(); }

 private:
  // Deletes the block's directory, and its first level once empty.
  base::Error removeDir(const tarnblock::ID& id);
  // Deletes the block's directory alone.
  base::Error removeBlockDir(const tarnblock::ID& id);

  std::shared_ptr<const tarncodec::Codec> codec_;
  std::string dir_;
  std::unique_ptr<writtenAheadBlocks> writtenAhead_ = std::make_unique<writtenAheadBlocks>();
};

}  // namespace libtarn
