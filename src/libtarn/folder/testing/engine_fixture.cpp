/*
 * Wires a block cache, block operations and an in-memory block server into a registry whose other
 * services are mostly fakes, then builds engines on it. The constructor fills the registry, and
 * MakeEngine takes a new set of components from Components and starts the engine with them. The
 * Store methods ready blocks through the registry's own block operations and put them on the
 * server the registry holds. Engines keep references into the fixture, so they must be destroyed
 * before it.
 */
#include "libtarn/folder/testing/engine_fixture.h"

#include "base/fatal.h"
#include "libtarn/blocks/block_cache_standard.h"
#include "libtarn/blocks/block_ops_standard.h"
#include "libtarn/blocks/dirty_block_cache_standard.h"
#include "libtarn/blocks/testing/block_fixtures.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/registry_views.h"
#include "libtarn/md/md_cache_standard.h"
#include "protocol/oxbeam1/public_uid.h"

namespace libtarn::testing {

base::Result<ResolvedAssertion> IdentifyingVEVUV::Identify(const base::Context& ctx, const std::string& assertion,
                                                           const std::string& reason) {
  TARN_RETURN_IF_ERROR(calls.Record("Identify", assertion));
  (void)reason;
  // When the context collects breaks, one result is sent even if breakProofs is false, with Breaks
  // left unset. It goes out before the name lookup, so an unknown user sends one too.
  if (std::shared_ptr<userBreaksQueue> q = getExtendedIdentify(ctx)->userBreaks()) {
    oxbeam1::TLFIdentifyFailure f;
    if (breakProofs) f.Breaks = oxbeam1::IdentifyTrackBreaks{};
    TARN_RETURN_IF_ERROR(q->Send(ctx, f));
  }
  // The prefix counts only at the start: "team:alice" looks up "alice", so a team and a user of
  // one name share an entry.
  std::string name = assertion.rfind("team:", 0) == 0 ? assertion.substr(5) : assertion;
  auto it = users.find(name);
  if (it == users.end()) return base::NewError("unknown user " + assertion);
  return ResolvedAssertion{libob::NewNormalizedUsername(name), it->second};
}

EngineEnv::EngineEnv(InitMode mode) {
  config = NewConfigLocal(mode, logs.Maker(), "");
  config->SetMDOps(mdops);
  config->SetMDServer(mdserver);
  config->SetMDCache(std::make_shared<MDCacheStandard>());
  // Engine parts are tested without a flusher taking their sync signals.
  config->SetDoBackgroundFlushes(false);
  config->SetVEVUV(vevuv);
  config->SetReporter(reporter);
  config->SetRekeyQueue(rekeyQueue);
  config->SetClock(clock);
  config->SetKeyManager(keyManager);
  config->SetCrypto(std::make_shared<FakeCrypto>(config->Codec()));
  config->SetMetadataVersion(MetadataVer::SegregatedKeyBundles);
  vevuv->users = {{"alice", Alice().uid.AsUserOrTeam()}, {"bob", Bob().uid.AsUserOrTeam()},
                  {"public", oxbeam1::PublicUID().AsUserOrTeam()}};
  // The session's user matches the "alice" entry above and the creator StoreBlock gives its
  // blocks.
  vevuv->calls.Reply("GetCurrentSession", SessionInfo{libob::NewNormalizedUsername("alice"), Alice().uid, {}, {}});
  config->SetBlockServer(blockServer);
  config->SetBlockCache(std::make_shared<BlockCacheStandard>(1000, 1 << 24));
  if (mode != InitMode::Minimal) {
    config->SetDirtyBlockCache(NewDirtyBlockCacheStandard(*clock, logger::NewNull(), 1 << 20, 1 << 24, 1 << 20));
  }
  // Comes last because it is handed the registry itself, whose crypto, block server and caches are
  // set by now.
  config->SetBlockOps(
      newRegistryBlockOps(*config, BlockOpsStandard::kMinimalWorkers, BlockOpsStandard::kMinimalPrefetchWorkers));
}
EngineEnv::~EngineEnv() {
  if (std::shared_ptr<BlockOps> ops = config->BlockOps()) ops->Shutdown();
  // Null after InitMode::Minimal unless something else set a cache, as the constructor sets none
  // then.
  if (std::shared_ptr<DirtyBlockCache> dirty = config->DirtyBlockCache()) (void)dirty->Shutdown();
}

fboComponents EngineEnv::Components() {
  fboComponents parts;
  parts.newConflictResolver = [this](Config&, folderBranchOps&) { return cr; };
  parts.newBlockManager = [this](Config&, const FolderBranch&, folderBranchOps&) { return fbm; };
  parts.newEditHistory = [this](Config&, folderBranchOps&, std::shared_ptr<logger::Logger>) { return editHistory; };
  parts.newRekeyFSM = [this](folderBranchOps&) { return rekeyFSM; };
  // Read once per Components call, so a later change leaves engines already made as they are.
  if (recordBlocks) {
    parts.newBlockState = [this](Config&, folderBranchOps& fbo) {
      // Each engine made replaces the fixture's pointer, which then names the newest engine's
      // block state.
      blocks = std::make_shared<FakeBlockState>(fbo.nodeCache());
      return blocks;
    };
  }
  parts.background = background;
  // Looks at the member on every call, so JournalStartsAt also takes effect for an engine that
  // already exists.
  parts.journal = [this]() -> base::Result<std::shared_ptr<JournalServer>> {
    if (!journal) return base::NewError("Write journal not enabled");
    return std::static_pointer_cast<JournalServer>(journal);
  };
  return parts;
}

std::unique_ptr<folderBranchOps> EngineEnv::MakeEngine(tlf::Type type, BranchName branch) {
  auto fbo = std::make_unique<folderBranchOps>(base::Context::Background(), *config,
                                               FolderBranch{TestTlfID(type), std::move(branch)}, Components());
  fbo->Start();
  return fbo;
}

void EngineEnv::JournalStartsAt(int64_t start, std::string bid) {
  // A second call installs a fresh fake, and the calls recorded by the earlier one go with it.
  journal = std::make_shared<FakeJournalServer>();
  TLFJournalStatus s;
  s.RevisionStart = start;
  s.BranchID = std::move(bid);
  journal->calls.Reply("JournalStatus", s);
  journal->calls.Reply("JournalStatusWithPaths", s);
}

BlockPointer EngineEnv::StoreBlock(const KeyMetadata& kmd, const Block& block) {
  // The fixture library links no test framework: a failure stops here.
  base::Result<ReadiedBlock> r = config->BlockOps()->Ready(base::Context::Background(), kmd, block);
  if (!r.ok()) base::Fatal("StoreBlock: " + r.error().Message());
  BlockPointer p = TestPtr();
  // The ID is known only once the block is readied. It and the creator must be set before
  // PutBlock, which sends both to the server.
  p.ID = r->id;
  p.Context.Creator = Alice().uid.AsUserOrTeam();
  if (base::Error err = PutBlock(kmd.TlfID(), p, r->readyBlockData)) base::Fatal("StoreBlock: " + err.Message());
  // Counts encoded bytes, not plain contents, and counts a block again each time it is stored.
  storedBytes += static_cast<uint64_t>(r->readyBlockData.GetEncodedSize());
  return p;
}

DirEntry EngineEnv::StoreEntry(const KeyMetadata& kmd, const Block& block, EntryType type, uint64_t size) {
  DirEntry de;
  // Assigns only the pointer part of the entry. The size is the caller's word and is not checked
  // against the block.
  static_cast<BlockPointer&>(de) = StoreBlock(kmd, block);
  de.Type = type;
  de.Size = size;
  return de;
}

DirEntry EngineEnv::StoreFile(const KeyMetadata& kmd, const std::string& contents) {
  FileBlock b;
  b.Contents.assign(contents.begin(), contents.end());
  return StoreEntry(kmd, b, EntryType::File, contents.size());
}

// Hands a failure back instead of stopping the program, and leaves storedBytes alone, so bytes put
// directly are not in that total.
base::Error EngineEnv::PutBlock(const tlf::ID& tlf, const BlockPointer& ptr, const ReadyBlockData& data) {
  return blockServer->Put(base::Context::Background(), tlf, ptr.ID, ptr.Context, data.buf.bytes(), data.serverHalf);
}

}  // namespace libtarn::testing
