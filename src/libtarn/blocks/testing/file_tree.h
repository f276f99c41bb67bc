// An in-memory file tree for tests of fileData: clean and dirty blocks in
// maps, a getter that hands out copies for writes as a folder's block state
// does, a cacher that marks blocks dirty in a dirtyFile, a tiny splitter, and
// a "sync" that makes every dirty block clean under its pointer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/dirty_file.h"
#include "libtarn/blocks/file_data.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/data/testing/values.h"
#include "logger/single_context.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn::testing {

// Blocks of at most `maxSize` bytes and `maxPtrs` pointers.
class SmallSplitter : public BlockSplitter {
 public:
  SmallSplitter(int64_t maxSize, int maxPtrs) : maxSize_(maxSize), maxPtrs_(maxPtrs) {}
  int64_t CheckSplit(const FileBlock& block) override { return checkSplit ? checkSplit(block) : 0; }
  // As the simple splitter: grow up to maxSize (padding a gap with zeros),
  // never beyond it.
  int64_t CopyUntilSplit(FileBlock& block, bool, std::span<const uint8_t> data, int64_t off) override {
    if (off < 0) return 0;
    const int64_t cur = static_cast<int64_t>(block.Contents.size());
    const int64_t end = std::min<int64_t>(off + static_cast<int64_t>(data.size()), maxSize_);
    if (cur < end) block.Contents.resize(static_cast<size_t>(end));
    const int64_t n = end - off;
    if (n <= 0) return 0;
    std::memcpy(block.Contents.data() + off, data.data(), static_cast<size_t>(n));
    return n;
  }
  int MaxPtrsPerBlock() const override { return maxPtrs_; }
  bool ShouldEmbedBlockChanges(BlockChanges&) const override { return true; }

  // Where a leaf should end; 0 (stay) when unset.
  std::function<int64_t(const FileBlock&)> checkSplit;

 private:
  const int64_t maxSize_;
  const int maxPtrs_;
};

// Answers IsDirty from a map of dirty blocks; records every other call.
class MapDirtyBlockCache : public FakeDirtyBlockCache {
 public:
  explicit MapDirtyBlockCache(const std::unordered_map<BlockPointer, std::shared_ptr<FileBlock>>& dirty)
      : dirty_(dirty) {}
  bool IsDirty(const tlf::ID&, const BlockPointer& ptr, const BranchName&) override { return dirty_.contains(ptr); }

 private:
  const std::unordered_map<BlockPointer, std::shared_ptr<FileBlock>>& dirty_;
};

// Readies each block under a new ID of its own.
class NumberingBlockOps : public FakeBlockOps {
 public:
  base::Result<ReadiedBlock> Ready(const base::Context&, const KeyMetadata&, const Block&) override {
    const int n = ++readied;
    ReadiedBlock r;
    base::Bytes raw(33, 0xee);
    raw[0] = 1;
    raw[1] = static_cast<uint8_t>(n);
    raw[2] = static_cast<uint8_t>(n >> 8);
    r.id = *tarnblock::IDFromBytes(raw);
    r.plainSize = 1;
    r.readyBlockData.buf = tarnblock::HashedBytes::Hash(base::Bytes(10 + static_cast<size_t>(n % 100), 0)).value();
    return r;
  }

  std::atomic<int> readied = 0;
};

class FileTree {
 public:
  FileTree(int64_t maxSize, int maxPtrs) : splitter(maxSize, maxPtrs) {
    file.Tlf = *tlf::ParseID("00112233445566778899aabbccddee16");
    file.Branch = "master";
    BlockPointer root = PointerTo(1);
    root.DirectType = BlockDirectType::Direct;
    file.nodes.push_back({root, "f"});
    clean[root] = NewFileBlock();
    df = std::make_unique<dirtyFile>(file, dirtyCache);
  }

  std::unique_ptr<fileData> Data() {
    return std::make_unique<fileData>(
        file, chargedTo, [this] { return NextID(); }, kmd, splitter,
        [this](const base::Context& ctx, const KeyMetadata&, const BlockPointer& ptr, const path&,
               blockReqType rtype) { return Get(ctx, ptr, rtype); },
        [this](const base::Context&, const BlockPointer& ptr, std::shared_ptr<Block> block) -> base::Error {
          auto fblock = std::dynamic_pointer_cast<FileBlock>(block);
          if (fblock == nullptr) return base::NewError("not a file block");
          std::lock_guard l(mu);
          dirty[ptr] = std::move(fblock);
          (void)df->setBlockDirty(ptr);
          return {};
        },
        logger::NewNull());
  }

  base::Result<FetchedFileBlock> Get(const base::Context& ctx, const BlockPointer& ptr, blockReqType rtype) {
    if (onGet) TARN_RETURN_IF_ERROR(onGet(ctx, ptr));
    std::lock_guard l(mu);
    ++fetches;
    if (auto it = dirty.find(ptr); it != dirty.end()) {
      if (rtype == blockWrite && df->blockNeedsCopy(ptr)) return FetchedFileBlock{it->second->DeepCopy(), true};
      return FetchedFileBlock{it->second, true};
    }
    auto it = clean.find(ptr);
    if (it == clean.end()) {
      // A later reference to a stored block reads that block.
      BlockPointer first = ptr;
      first.Context.RefNonce = tarnblock::ZeroRefNonce;
      first.Context.Writer = {};
      it = clean.find(first);
    }
    if (it == clean.end()) return base::NewError("no such block " + ptr.String());
    if (rtype == blockWrite || freshCopies) return FetchedFileBlock{it->second->DeepCopy(), false};
    return FetchedFileBlock{it->second, false};
  }

  std::shared_ptr<FileBlock> Top() {
    std::lock_guard l(mu);
    auto it = dirty.find(root());
    return it != dirty.end() ? it->second : clean.at(root());
  }
  const BlockPointer& root() const { return file.tailPointer(); }

  // Every dirty block becomes clean under its pointer; every pointer gets
  // an encoded size, as after a put.
  void Sync() {
    std::lock_guard l(mu);
    for (auto& [ptr, block] : dirty) clean[ptr] = block->DeepCopy();
    dirty.clear();
    df = std::make_unique<dirtyFile>(file, dirtyCache);
    for (auto& [ptr, block] : clean) {
      for (IndirectFilePtr& p : block->IPtrs) {
        if (p.EncodedSize == 0) p.EncodedSize = 100;
      }
    }
  }

  // Distinct valid IDs: a counter in the bytes after the hash type.
  base::Result<tarnblock::ID> NextID() {
    std::lock_guard l(mu);
    ++nextID;
    base::Bytes raw(33, 0);
    raw[0] = 1;
    for (int i = 0; i < 8; ++i) raw[1 + i] = static_cast<uint8_t>(nextID >> (8 * i));
    return tarnblock::IDFromBytes(raw);
  }

  path file;
  // Whom the new blocks of every fileData made here are charged to.
  oxbeam1::UserOrTeamID chargedTo;
  FakeKeyMetadata kmd;
  SmallSplitter splitter;
  FakeDirtyBlockCache dirtyCache;
  std::unique_ptr<dirtyFile> df;
  std::mutex mu;
  std::unordered_map<BlockPointer, std::shared_ptr<FileBlock>> clean, dirty;
  std::function<base::Error(const base::Context&, const BlockPointer&)> onGet;
  // Clean blocks come back as copies nobody else holds, as from a getter
  // whose cache keeps no block.
  bool freshCopies = false;
  // Which blocks are dirty, as the sync's walks ask.
  MapDirtyBlockCache dirtyView{dirty};
  int fetches = 0;

 private:
  uint64_t nextID = 100;
};

}  // namespace libtarn::testing
