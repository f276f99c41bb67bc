// An update preparer over the engine's registry of fakes: blocks are readied
// with distinct IDs and counted, directories come from the recording block
// state, and the block server answers IsUnflushed per block.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/ops/resolution_op.h"
#include "tarnblock/hashed_bytes.h"

namespace libtarn::testing {

// Readies each block under the next of a run of IDs, with its codec
// encoding as plain size and that plus 16 bytes as ready data.
class CountingBlockOps : public FakeBlockOps {
 public:
  explicit CountingBlockOps(std::shared_ptr<const tarncodec::Codec> codec) : codec_(std::move(codec)) {}

  base::Result<ReadiedBlock> Ready(const base::Context&, const KeyMetadata&, const Block& block) override {
    std::lock_guard lock(mu_);
    if (failAt >= 0 && static_cast<int>(readied.size()) == failAt) return base::NewError("ready failed");
    TARN_ASSIGN_OR_RETURN(base::Bytes buf, codec_->Encode(block.CodecValue()));
    readied.push_back(&block);
    ReadiedBlock out;
    out.id = NodePtr(kFirstReadiedID + static_cast<uint32_t>(readied.size())).ID;
    out.plainSize = static_cast<int>(buf.size());
    out.readyBlockData.buf = tarnblock::HashedBytes::Hash(base::Bytes(buf.size() + 16, 7)).value();
    const_cast<Block&>(block).SetEncodedSize(static_cast<uint32_t>(buf.size() + 16));
    return out;
  }
  // How many times `block` was readied.
  int Count(const Block* block) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const Block* b : readied) n += b == block;
    return n;
  }
  size_t Total() {
    std::lock_guard lock(mu_);
    return readied.size();
  }

  // Fails the call with this index (counting from 0); -1 for never.
  int failAt = -1;
  // Readied IDs are those of NodePtr from here on, apart from the tests' own.
  static constexpr uint32_t kFirstReadiedID = 1u << 20;

 private:
  std::shared_ptr<const tarncodec::Codec> codec_;
  std::mutex mu_;
  std::vector<const Block*> readied;
};

// A block server whose blocks are flushed unless listed as unflushed.
class UnflushedBlockServer : public FakeBlockServer {
 public:
  base::Result<bool> IsUnflushed(const base::Context& ctx, const tlf::ID& tlf, const tarnblock::ID& id) override {
    TARN_RETURN_IF_ERROR(FakeBlockServer::IsUnflushed(ctx, tlf, id).error());
    return unflushed.contains(id);
  }
  std::set<tarnblock::ID> unflushed;
};

inline std::shared_ptr<DirBlock> DirWith(std::map<std::string, DirEntry> children) {
  auto b = std::make_shared<DirBlock>();
  b->Children = std::move(children);
  return b;
}

inline DirEntry EntryOf(const BlockPointer& ptr, EntryType type, uint64_t size = 5, int64_t mtime = 1) {
  DirEntry de;
  static_cast<BlockPointer&>(de) = ptr;
  de.EncodedSize = 40;
  de.Type = type;
  de.Size = size;
  de.Mtime = mtime;
  de.Ctime = mtime;
  return de;
}

struct PrepperFixture {
  explicit PrepperFixture(tlf::Type folderType = tlf::Type::Private) {
    env.config->SetBlockOps(bops);
    env.config->SetBlockCache(std::make_shared<BlockCacheStandard>(100, 1 << 20));
    env.config->SetBlockServer(bserver);
    SetSplitter(64 * 1024, 8 * 1024);
    head = MakeRev(RevSpec{});
    md = std::make_shared<RootMetadata>(*head->md().deepCopy(*env.config->Codec()));
    md->SetRevision(tarnmd::Revision(2));
    md->AddOp(std::make_shared<resolutionOp>());
    fb = FolderBranch{folderType == tlf::Type::Private ? md->TlfID() : TestTlfID(folderType), "master"};
    blocks = std::make_shared<FakeBlockState>(nullptr);
    prepper = std::make_unique<folderUpdatePrepper>(*env.config, fb, blocks, log);
  }

  void SetSplitter(int64_t blockSize, uint64_t embedMax) {
    env.config->SetBlockSplitter(*BlockSplitterSimple::New(blockSize, embedMax, *env.config->Codec()));
  }

  // A path through the folder from the root, one node per pointer and name.
  path PathOf(std::vector<std::pair<BlockPointer, std::string>> nodes) const {
    path p;
    static_cast<FolderBranch&>(p) = fb;
    for (auto& [ptr, name] : nodes) {
      pathNode n;
      static_cast<BlockPointer&>(n) = ptr;
      n.Name = name;
      p.nodes.push_back(std::move(n));
    }
    return p;
  }
  const BlockPointer& rootPtr() const { return md->Data().Dir; }
  op& lastOp() { return *md->Data().Changes.Ops.back(); }
  size_t Count(const std::string& text) const { return env.logs.Count(text); }

  EngineEnv env;
  std::shared_ptr<CountingBlockOps> bops = std::make_shared<CountingBlockOps>(env.config->Codec());
  std::shared_ptr<UnflushedBlockServer> bserver = std::make_shared<UnflushedBlockServer>();
  std::shared_ptr<logger::Logger> log = env.logs.Maker()("prepper");
  ImmutableRootMetadataPtr head;
  std::shared_ptr<RootMetadata> md;
  FolderBranch fb;
  std::shared_ptr<FakeBlockState> blocks;
  std::unique_ptr<folderUpdatePrepper> prepper;
  const oxbeam1::UserOrTeamID me{Alice().uid.AsUserOrTeam()};
};

}  // namespace libtarn::testing
