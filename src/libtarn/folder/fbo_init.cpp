// A folder's first head: revision 1 written for a new folder, or a revision
// fetched by the facade; the root node built on it; and the check that a
// node belongs to this engine.
#include "base/format.h"
#include "libtarn/blocks/block_cache.h"
#include "libtarn/blocks/block_ops.h"
#include "libtarn/blocks/block_put_state.h"
#include "libtarn/blocks/block_puts.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/blocks/ready_block.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/folder/fbo_detached_work.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/folder_update_prepper.h"
#include "libtarn/keys/key_cache.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/private_data.h"  // IWYU pragma: keep
#include "libtarn/md/rekey_read_error.h"
#include "libtarn/node/node_cache.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/charged_to.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"

namespace libtarn {
namespace {

// The priority of a block someone waits for.
constexpr int kOnDemandPrefetchPriority = 1 << 30;
// What initMDKeysLocked expects of a public folder, for which it obtains no key.
constexpr KeyGen kPublicKeyGen = -1;
// The generation a private folder must have after its first rekey, and the lowest one accepted
// from a team.
constexpr KeyGen kFirstValidKeyGen = 1;

// Runs `fn` holding `mu`, released on every way out.
template <typename Mutex, typename Fn>
auto WithLock(Mutex& mu, lockState* lState, Fn fn) {
  // A return inside `fn` leaves only `fn`, so the unlock still runs. The result is stored before
  // unlocking, which means `fn` must return a value.
  mu.Lock(lState);
  auto result = fn();
  mu.Unlock(lState);
  return result;
}

// The blocks of a put state, as swapping moved-out changes back reads them.
class putStateFileBlocks : public blockPutStateFileBlocks {
 public:
  explicit putStateFileBlocks(const blockPutState& bps) : bps_(bps) {}
  std::vector<std::pair<BlockPointer, std::shared_ptr<const Block>>> fileBlocks() const override {
    std::vector<std::pair<BlockPointer, std::shared_ptr<const Block>>> out;
    for (const blockState& s : bps_.blockStates) {
      // Blocks of other kinds are skipped, and the file blocks keep the order of the put state.
      if (std::dynamic_pointer_cast<const FileBlock>(s.block)) out.emplace_back(s.blockPtr, s.block);
    }
    return out;
  }

 private:
  // Held by reference, so the put state must outlive this object, as it does in initMDLocked.
  const blockPutState& bps_;
};

}  // namespace

std::string folderBranchOps::getNodeIDStr(const Node* node) { return nodeIDOf(node).String(); }

// A null node gives a null ID, which String turns into "NodeID(nil)". That lets getRootNode log a
// failure, or a root without a node, through the same path.
folderBranchOps::nodeIDText folderBranchOps::nodeIDOf(const Node* node) {
  return {node ? node->GetID() : nullptr};
}

std::string folderBranchOps::nodeIDText::String() const {
  return id ? base::Format("NodeID(%v)", id->String()) : "NodeID(nil)";
}

// Compares the folder and the branch together: a node of the same folder on another branch is
// refused as well.
base::Error folderBranchOps::checkNode(const Node& node) const {
  const FolderBranch fb = node.GetFolderBranch();
  if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
  return {};
}

// Builds the first metadata in memory, then identifies the folder and initializes it in a detached
// task. The task captures ctx and the metadata by value, so it uses nothing from this call's
// stack.
base::Error folderBranchOps::SetInitialHeadToNew(const base::Context& ctx, const tlf::ID& id,
                                                 std::shared_ptr<const TlfHandle> handle) {
  log_->CDebugf(ctx, "SetInitialHeadToNew %s", id);
  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(RootMetadata initial, makeInitialRootMetadata(config_.MetadataVersion(), id, *handle));
    auto md = std::make_shared<RootMetadata>(std::move(initial));
    return runDetachedUnlessCanceled(ctx, [this, ctx, md]() -> base::Error {
      const FolderBranch fb{md->TlfID(), ""};
      if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
      // Done before mdWriterLock_ is taken, so writers are not held up while the folder is
      // identified.
      TARN_RETURN_IF_ERROR(identifyOnce(ctx, ReadOnlyRootMetadata(md)));
      lockState lState = makeFboLockState();
      return WithLock(mdWriterLock_, &lState, [&] { return initMDLocked(ctx, &lState, md); });
    });
  }();
  deferLog_->CDebugf(ctx, "SetInitialHeadToNew %s done: %+v", id, err);
  return err;
}

// Gives new metadata its key generation according to the folder type, then checks the outcome once
// for all types. `keyToCache` is only handed back: the caller stores it after the head is set.
// Folder types without a case of their own are held to the public generation.
base::Error folderBranchOps::initMDKeysLocked(const base::Context& ctx, RootMetadata& md,
                                              std::optional<tarncrypto::TLFCryptKey>& keyToCache) {
  KeyGen expected = kPublicKeyGen;
  switch (md.TlfID().Type()) {
    case tlf::Type::Public:
      break;
    case tlf::Type::Private: {
      TARN_ASSIGN_OR_RETURN(RekeyOutcome outcome, config_.KeyManager()->Rekey(ctx, md, false));
      // A new private folder has no keys yet, so a rekey that changed nothing has left it without
      // any.
      if (!outcome.mdChanged) {
        return base::NewError(base::Format("Initial rekey unexpectedly not done for private TLF %v", md.TlfID()));
      }
      expected = kFirstValidKeyGen;
      keyToCache = outcome.cryptKey;
      break;
    }
    case tlf::Type::SingleTeam: {
      TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, md.GetTlfHandle().FirstResolvedWriter().AsTeam());
      TARN_ASSIGN_OR_RETURN(TeamTLFCryptKeys keys, config_.VEVUV()->GetTeamTLFCryptKeys(ctx, tid, 0));
      // A latest generation of 0 is below 1 and is refused here, before it is written into the
      // metadata.
      if (keys.latest < kFirstValidKeyGen) return base::Wrap(InvalidKeyGenerationError(md.TlfID(), keys.latest));
      md.bareShared()->SetLatestKeyGenerationForTeamTLF(keys.latest);
      auto key = keys.keys.find(keys.latest);
      // The latest generation must come with its key: if latest is 3 and the map holds only 1 and
      // 2, the folder is not initialized.
      if (key == keys.keys.end()) return base::Wrap(InvalidKeyGenerationError(md.TlfID(), keys.latest));
      expected = keys.latest;
      keyToCache = key->second;
      break;
    }
    default:
      break;
  }
  // The error carries the generation found, not the one expected.
  if (md.LatestKeyGeneration() != expected) return InvalidKeyGenerationError(md.TlfID(), md.LatestKeyGeneration());
  return {};
}

// Takes new metadata to the folder's first head. The steps depend on each other: keys before the
// root block is readied, blocks before the metadata that points to them, and the head only after
// the metadata put succeeded. The caller holds mdWriterLock_ throughout.
base::Error folderBranchOps::initMDLocked(const base::Context& ctx, lockState* lState,
                                          std::shared_ptr<RootMetadata> md) {
  mdWriterLock_.AssertLocked(lState);
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(SessionInfo session, vevuv->GetCurrentSession(ctx));
  // Before any rekey or put: a non-writer leaves no trace on the servers.
  TARN_ASSIGN_OR_RETURN(bool isWriter, md->IsWriter(ctx, *vevuv, session.UID, session.VerifyingKey));
  if (!isWriter) {
    return NewWriteAccessError(&md->GetTlfHandle(), session.Name, md->GetTlfHandle().GetCanonicalPath());
  }
  std::optional<tarncrypto::TLFCryptKey> keyToCache;
  TARN_RETURN_IF_ERROR(initMDKeysLocked(ctx, *md, keyToCache));
  // ReadyBlock is handed the metadata, so the keys must already be settled in it. The block is
  // only prepared here and put further down.
  TARN_ASSIGN_OR_RETURN(resetRootBlock root, ResetRootBlock(ctx, config_, *md));

  // Another task may have set a head before this one got the writer lock. That counts as success,
  // and the prepared root block is dropped without being put.
  if (getHead(lState).first != nullptr) {
    log_->CDebugf(ctx, "Head was already set, aborting");
    return {};
  }
  const auto tlfName = md->GetTlfHandle().GetCanonicalName();
  std::shared_ptr<blockPutState> bps;
  base::Result<ImmutableRootMetadataPtr> put = [&]() -> base::Result<ImmutableRootMetadataPtr> {
    // Blocks go first and the metadata last, so a stored revision does not point to a root that
    // was never put.
    TARN_RETURN_IF_ERROR(PutBlockCheckLimitErrs(ctx, *config_.BlockServer(), *config_.Reporter(), md->TlfID(),
                                                root.info, root.readyBlockData, tlfName));
    TARN_RETURN_IF_ERROR(
        config_.BlockCache()->Put(root.info, folderBranch_.Tlf, root.block, BlockCacheLifetime::Transient));
    // Assigned to the outer `bps` so that the failure path below can see it. It stays null when
    // the changes remain embedded, and also when this call fails, in which case the call has
    // already given its own blocks back.
    TARN_ASSIGN_OR_RETURN(bps, maybeUnembedAndPutBlocks(ctx, md));
    TARN_RETURN_IF_ERROR(finalizeBlocks(*config_.BlockCache(), md->TlfID(), bps.get()));
    return config_.MDOps()->Put(ctx, md, session.VerifyingKey);
  }();
  if (!put.ok()) {
    // The root block and the moved-out changes' blocks go back, as after
    // any failed metadata write.
    blockPutState putBlocks(1);
    putBlocks.blockStates.push_back(blockState{.blockPtr = root.info});
    if (bps != nullptr) {
      // Only the pointers are copied. With two moved-out blocks the list has three entries, the
      // root first.
      for (const blockState& bs : bps->blockStates) putBlocks.blockStates.push_back(blockState{.blockPtr = bs.blockPtr});
    }
    giveBackBlocks(ctx, md, putBlocks);
    return put.error();
  }
  const ImmutableRootMetadataPtr irmd = *put;
  if (bps != nullptr) {
    putStateFileBlocks blocks(*bps);
    // The put revision shares its record with `md`, so the swap shows in both.
    md->loadCachedBlockChanges(ctx, &blocks, *changesReader_);
  }

  TARN_RETURN_IF_ERROR(WithLock(headLock_, lState, [&]() -> base::Error {
    // The writer lock has been held since the earlier check found no head, so a head here is an
    // error and not the harmless case seen there.
    if (head_ != nullptr) {
      return base::Errorf("%v: Unexpected MD ID during new MD initialization: %v", md->TlfID(), head_->MdID());
    }
    return setNewInitialHeadLocked(ctx, lState, irmd);
  }));
  // Left until the head is set, so a failed initialization leaves no key behind from here. A
  // public folder has nothing to cache.
  if (keyToCache) {
    TARN_RETURN_IF_ERROR(config_.KeyCache()->PutTLFCryptKey(md->TlfID(), md->LatestKeyGeneration(), *keyToCache));
  }
  return {};
}

// Points the metadata's root entry at a new empty directory block and starts its list of changes
// afresh. Nothing is put: the caller gets the block, its info and its readied data to do that.
base::Result<folderBranchOps::resetRootBlock> folderBranchOps::ResetRootBlock(const base::Context& ctx,
                                                                              Config& config, RootMetadata& md) {
  auto block = std::make_shared<DirBlock>();
  std::shared_ptr<VEVUV> vevuv = config.VEVUV();
  TARN_ASSIGN_OR_RETURN(oxbeam1::UserOrTeamID chargedTo, chargedToForTLF(ctx, *vevuv, *vevuv, md.GetTlfHandle()));
  TARN_ASSIGN_OR_RETURN(ReadyBlockResult readied, ReadyBlock(ctx, *config.BlockCache(), *config.BlockOps(),
                                                             *config.cryptoPure(), md, *block, chargedTo,
                                                             oxbeam1::BlockType(0)));
  DirEntry& root = md.Data().Dir;
  // Cleared first, so no field of an earlier root entry survives the assignments below.
  root = DirEntry();
  // Assigns only the BlockInfo part of the entry, leaving its other fields to the lines that
  // follow.
  static_cast<BlockInfo&>(root) = readied.info;
  root.Type = EntryType::Dir;
  root.Size = static_cast<uint64_t>(readied.plainSize);
  root.Mtime = config.Clock()->Now().UnixNano();
  root.Ctime = root.Mtime;

  // Read before the reset to 0, because it is recorded at the end as unreferenced bytes: a usage
  // of 500 becomes 0 with 500 bytes unreferenced.
  const uint64_t prevDiskUsage = md.DiskUsage();
  md.SetDiskUsage(0);
  // Has to come before the create operation and the new reference are added, or it would wipe
  // them.
  md.ClearBlockChanges();
  // The root has no parent, so its create carries no directory update.
  auto co = std::make_shared<createOp>();
  co->Type = EntryType::Dir;
  md.AddOp(co);
  // The entry already holds the new block's info here, so the reference recorded is to the new
  // root.
  md.AddRefBlock(root);
  md.AddUnrefBytes(prevDiskUsage);
  return resetRootBlock{std::move(block), readied.info, std::move(readied.readyBlockData)};
}

// Returns null when the splitter lets the changes stay inside the metadata. Otherwise it moves
// them into blocks, puts those and returns their put state, which the caller needs both to swap
// the changes back in and to give the blocks back if the metadata put fails.
base::Result<std::shared_ptr<blockPutState>> folderBranchOps::maybeUnembedAndPutBlocks(
    const base::Context& ctx, std::shared_ptr<RootMetadata> md) {
  if (config_.BlockSplitter()->ShouldEmbedBlockChanges(md->Data().Changes)) return std::shared_ptr<blockPutState>();
  std::shared_ptr<VEVUV> vevuv = config_.VEVUV();
  TARN_ASSIGN_OR_RETURN(oxbeam1::UserOrTeamID chargedTo, chargedToForTLF(ctx, *vevuv, *vevuv, md->GetTlfHandle()));
  auto bps = std::make_shared<blockPutState>(1);
  TARN_RETURN_IF_ERROR(prepper_->unembedBlockChanges(ctx, *bps, md, md->Data().Changes, chargedTo));

  base::Error err = [&]() -> base::Error {
    TARN_ASSIGN_OR_RETURN(std::vector<BlockPointer> toDelete,
                          doBlockPuts(ctx, *config_.BlockServer(), *config_.BlockCache(), *config_.Reporter(),
                                      traceLogger(log_), traceLogger(deferLog_), md->TlfID(),
                                      md->GetTlfHandle().GetCanonicalName(), *bps));
    // Returned as an error from the inner function, so these blocks are given back like those of a
    // failed put.
    if (!toDelete.empty()) {
      return base::Errorf("Unexpected pointers to delete after unembedding block changes in gc op: %v", toDelete);
    }
    return {};
  }();
  if (err) {
    // Given back here because the caller's own pointer is still null when this function fails.
    giveBackBlocks(ctx, md, *bps);
    return err;
  }
  return bps;
}

// Offers a fetched revision as the first head. A readable root is prefetched without waiting for
// the lock or the head check, and the rest is left to a detached task unless the same revision is
// already the trusted head.
base::Error folderBranchOps::SetInitialHeadFromServer(const base::Context& ctx, ImmutableRootMetadataPtr md) {
  const tarnmd::Revision rev = md->md().Revision();
  const MergeStatus ms = md->md().MergedStatus();
  log_->CDebugf(ctx, "SetInitialHeadFromServer, revision=%d (%s)", rev, ms);
  base::Error err = [&]() -> base::Error {
    if (md->md().IsReadable() && !isMinimal()) {
      // Wanted right away by whoever opened the folder; the result does not matter.
      (void)config_.BlockOps()->Prefetcher().PrefetchBlock(std::make_shared<DirBlock>(), md->md().Data().Dir, md,
                                                           kOnDemandPrefetchPriority);
    } else {
      log_->CDebugf(ctx, "Setting an unreadable head with revision=%d", rev);
    }
    lockState lState = makeFboLockState();
    // A snapshot: the head can change before the task gets its locks, so the task looks at head_
    // again.
    auto [head, status] = getHead(&lState);
    const bool headTrusted = head != nullptr && status == headTrustStatus::headTrusted;
    // Compares IDs because revisions on different branches can share a number. An untrusted head
    // with the same ID does not stop here and still goes through validation.
    if (headTrusted && head->MdID() == md->MdID()) {
      log_->CDebugf(ctx, "Head MD already set to revision %d (%s), no need to set initial head again", rev, ms);
      return {};
    }
    return runDetachedUnlessCanceled(
        ctx, [this, ctx, md, headTrusted] { return setInitialHeadFromServerTask(ctx, md, headTrusted); });
  }();
  deferLog_->CDebugf(ctx, "SetInitialHeadFromServer, revision=%d (%s) done: %+v", rev, ms, err);
  return err;
}

base::Error folderBranchOps::setInitialHeadFromServerTask(const base::Context& ctx, ImmutableRootMetadataPtr md,
                                                          bool headTrusted) {
  const FolderBranch fb{md->TlfID(), ""};
  if (fb != folderBranch_) return WrongOpsError(fb, folderBranch_);
  // Runs before the writer lock is taken, as for a new folder.
  TARN_RETURN_IF_ERROR(identifyOnce(ctx, *md));
  lockState lState = makeFboLockState();
  return WithLock(mdWriterLock_, &lState, [&]() -> base::Error {
    // An unmerged revision does not tell how far the merged branch has come, so that is asked of
    // the server. With an unmerged head at 12 and a merged one at 10, the latest merged revision
    // is set to 10. The head lock is taken only to store it, not during the fetch.
    if (md->md().MergedStatus() != MergeStatus::Merged) {
      TARN_ASSIGN_OR_RETURN(ImmutableRootMetadataPtr merged, config_.MDOps()->GetForTLF(ctx, folderBranch_.Tlf));
      // Left open: a branch whose merged head the server does not know keeps
      // the latest merged revision as it is.
      if (merged != nullptr) {
        WithLock(headLock_, &lState, [&] {
          setLatestMergedRevisionLocked(ctx, &lState, merged->md().Revision(), false);
          // A placeholder, since WithLock needs a result to store.
          return 0;
        });
      }
    }
    return WithLock(headLock_, &lState, [&]() -> base::Error {
      // The null check comes first because the head may have been cleared since `headTrusted` was
      // read, and relying on that flag alone would then leave the folder without a head.
      if (head_ == nullptr) return setInitialHeadTrustedLocked(ctx, &lState, md);
      // A head that was already trusted stays, even if the fetched revision differs from it.
      if (headTrusted) return {};
      // An existing head that was not trusted is checked against the fetched revision instead of
      // being replaced by it.
      return validateHeadLocked(ctx, &lState, *md);
    });
  });
}

base::Result<folderBranchOps::rootNode> folderBranchOps::getRootNode(const base::Context& ctx) {
  log_->CDebugf(ctx, "getRootNode");
  base::Result<rootNode> result = getRootNodeHelper(ctx);
  deferLog_->CDebugf(ctx, "getRootNode done: %s %+v", nodeIDOf(result.ok() ? result->node.get() : nullptr),
                     result.ok() ? base::Error() : result.error());
  return result;
}

// Reads the metadata, checks that the user may read it, and then builds the node from the head as
// it stands at that later moment, so the two steps can see different revisions.
base::Result<folderBranchOps::rootNode> folderBranchOps::getRootNodeHelper(const base::Context& ctx) {
  lockState lState = makeFboLockState();
  base::Result<ImmutableRootMetadataPtr> md = getMDForReadLocked(ctx, &lState, mdReadType::mdReadNoIdentify);
  // This error means the read cannot be served without the writer lock, so it is tried again with
  // the lock held. Other errors, and a failure of the second try, are returned below.
  if (!md.ok() && base::isType<MDWriteNeededInRequest>(md.error())) {
    md = WithLock(mdWriterLock_, &lState,
                  [&] { return getMDForWriteOrRekeyLocked(ctx, &lState, mdUpdateType::mdWrite); });
  }
  if (!md.ok()) return md.error();
  TARN_RETURN_IF_ERROR(isReadableOrError(ctx, *config_.VEVUV(), **md));
  // Lets a test put a write between reading the metadata and taking the head lock, the gap dealt
  // with below.
  if (afterRootHeadReadForTest) afterRootHeadReadForTest();
  // Minimal mode keeps no nodes: the root entry and handle come alone.
  if (nodeCache_ == nullptr) {
    return rootNode{nullptr, (*md)->md().Data().Dir, std::make_shared<const TlfHandle>((*md)->GetTlfHandle())};
  }
  // The node is made from the head as it is under the head lock: a revision
  // written meanwhile moves the root's node to its new pointer under that
  // lock, and a node made after that at the pointer read before would be a
  // second root, under which lookups find the replaced revision's entries.
  headLock_.RLock(&lState);
  // If revision 5 was read above and 6 has landed since, the node is made from 6. Without a
  // trusted head, the revision read above is used.
  const ImmutableRootMetadataPtr head = head_ != nullptr && headStatus_ == headTrustStatus::headTrusted ? head_ : *md;
  base::Result<std::shared_ptr<Node>> node =
      nodeCache_->GetOrCreate(head->md().Data().Dir, head->GetTlfHandle().GetCanonicalName(), nullptr);
  headLock_.RUnlock(&lState);
  if (!node.ok()) return node.error();
  // Entry and handle come from the same revision as the node, not from the one read first. The
  // local pointer keeps that revision alive after the unlock, even if head_ has moved on.
  return rootNode{std::move(node).value(), head->md().Data().Dir,
                  std::make_shared<const TlfHandle>(head->GetTlfHandle())};
}

}  // namespace libtarn
