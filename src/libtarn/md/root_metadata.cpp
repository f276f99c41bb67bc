/*
 * Implements a revision in memory as a bare record, its extra key data, a folder handle and the
 * decoded private data. Key work goes to the bare record together with `extra_`, so the two have
 * to stay a matching pair. Block accounting changes the byte counters and the current changes side
 * by side. MakeSuccessor and deepCopy build a new object and return it only when complete. While
 * block changes are stored outside the revision, `Changes` and `cachedChanges` trade places, and
 * loadCachedBlockChanges swaps them back.
 */
#include "libtarn/md/root_metadata.h"

#include <unordered_map>
#include <utility>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/md_checks.h"
#include "tarncodec/helpers.h"

namespace libtarn {

RootMetadata::RootMetadata(std::shared_ptr<MutableBareRootMetadata> bareMd, std::shared_ptr<ExtraMetadata> extra)
    : bareMd_(std::move(bareMd)), extra_(std::move(extra)) {
  // Tests the member, because the parameter is already empty after the move.
  if (bareMd_ == nullptr) base::Fatal("nil MutableBareRootMetadata");
}

RootMetadata makeRootMetadata(std::shared_ptr<MutableBareRootMetadata> bareMd, std::shared_ptr<ExtraMetadata> extra,
                              std::shared_ptr<const TlfHandle> handle) {
  if (handle == nullptr) base::Fatal("nil handle");
  RootMetadata md(std::move(bareMd), std::move(extra));
  md.tlfHandle_ = *handle;
  return md;
}

base::Result<RootMetadata> makeInitialRootMetadata(MetadataVer ver, const tlf::ID& tlfID, const TlfHandle& h) {
  TARN_ASSIGN_OR_RETURN(tlf::Handle bareHandle, h.ToBareHandle());
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<MutableBareRootMetadata> bareMd,
                        MakeInitialBareRootMetadata(ver, tlfID, bareHandle));
  RootMetadata md(std::move(bareMd), nullptr);
  md.tlfHandle_ = h;
  return md;
}

base::Result<tarncrypto::TLFCryptKey> RootMetadata::GetHistoricTLFCryptKey(
    const CryptoCommon& crypto, KeyGen keyGen, const tarncrypto::TLFCryptKey& currentKey) const {
  return bareMd_->GetHistoricTLFCryptKey(crypto, keyGen, currentKey, extra_.get());
}

base::Result<TLFCryptKeyParams> RootMetadata::GetTLFCryptKeyParams(KeyGen keyGen, const oxbeam1::UID& user,
                                                                  const tarncrypto::CryptPublicKey& key) const {
  return bareMd_->GetTLFCryptKeyParams(keyGen, user, key, extra_.get());
}

// Needs a handle to be set, while MakeBareTlfHandle needs it not to be: that one derives the bare
// handle from the record before a full handle is known.
const TlfHandle& RootMetadata::GetTlfHandle() const {
  if (!tlfHandle_) {
    // Only what identifies the revision: a handle names its users.
    base::Fatal(base::Format("RootMetadata {TlfID:%s Revision:%d BID:%s} with no handle", TlfID(), Revision(),
                             BID()));
  }
  return *tlfHandle_;
}

base::Result<tlf::Handle> RootMetadata::MakeBareTlfHandle() const {
  if (tlfHandle_) base::Fatal("MakeBareTlfHandle called when md.tlfHandle exists");
  return bareMd_->MakeBareTlfHandle(extra_.get());
}

base::Result<bool> RootMetadata::HasKeyForUser(const oxbeam1::UID& user) const {
  TARN_ASSIGN_OR_RETURN(UserDevicePublicKeysPair keys, getUserDevicePublicKeys());
  auto has = [&](const UserDevicePublicKeys& m) {
    // A user listed with an empty device map has no key. With alice mapped to one device and carol
    // to none, only alice gives true.
    auto it = m.find(user);
    return it != m.end() && !it->second.empty();
  };
  return has(keys.writers) || has(keys.readers);
}

namespace {

// Meant for a team folder, whose first resolved writer is the team itself; another kind of writer
// gives the wrapped conversion error.
base::Result<oxbeam1::TeamID> TeamOf(const TlfHandle& h) {
  base::Result<oxbeam1::TeamID> tid = h.FirstResolvedWriter().AsTeam();
  if (!tid.ok()) return base::Wrap(tid.error());
  return tid;
}

}  // namespace

base::Result<bool> RootMetadata::IsWriter(const base::Context& ctx, TeamMembershipChecker& checker,
                                          const oxbeam1::UID& uid, const tarncrypto::VerifyingKey& key) const {
  const TlfHandle& h = GetTlfHandle();
  // The handle answers for private and public folders, and `key` is not looked at. For a team
  // folder the checker decides and gets the key too.
  if (h.Type() != tlf::Type::SingleTeam) return h.IsWriter(uid.AsUserOrTeam());
  TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, TeamOf(h));
  return checker.IsTeamWriter(ctx, tid, uid, key);
}

base::Result<bool> RootMetadata::IsReader(const base::Context& ctx, TeamMembershipChecker& checker,
                                          const oxbeam1::UID& uid) const {
  const TlfHandle& h = GetTlfHandle();
  if (h.Type() != tlf::Type::SingleTeam) return h.IsReader(uid.AsUserOrTeam());
  TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, TeamOf(h));
  return checker.IsTeamReader(ctx, tid, uid);
}

bool RootMetadata::IsReadable() const {
  // A private folder whose key was missing has an empty Dir, as decryptMDPrivateData returns it,
  // and so is unreadable.
  return TlfID().Type() == tlf::Type::Public || data_.Dir.IsInitialized();
}

bool RootMetadata::IsInitialized() const {
  const KeyGen latest = LatestKeyGeneration();
  // A public folder has no keys and is marked by generation -1. For the others generations count
  // from 1, so 0 means that no key was added yet.
  return TlfID().Type() == tlf::Type::Public ? latest == -1 : latest >= 1;
}

base::Result<RootMetadata> RootMetadata::deepCopy(const tarncodec::Codec& codec) const {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<MutableBareRootMetadata> bareMd, bareMd_->DeepCopy(codec));
  std::shared_ptr<ExtraMetadata> extra;
  if (extra_ != nullptr) {
    TARN_ASSIGN_OR_RETURN(extra, extra_->DeepCopy(codec));
  }
  RootMetadata copy(std::move(bareMd), std::move(extra));
  copy.tlfHandle_ = tlfHandle_;
  TARN_RETURN_IF_ERROR(tarncodec::Update(codec, &copy.data_, data_));
  // `cachedChanges` is not a codec field, so the update of `data_` leaves it behind and it has to
  // be copied on its own.
  TARN_RETURN_IF_ERROR(tarncodec::Update(codec, &copy.data_.cachedChanges, data_.cachedChanges));
  return copy;
}

base::Error RootMetadata::copyPrivateData(const tarncodec::Codec& codec, bool withoutChanges,
                                          PrivateMetadata* dst) const {
  if (!withoutChanges) return tarncodec::Update(codec, dst, data_);
  // A writer's successor starts with no changes: putting the last
  // revision's ops through the codec only to drop them was a tenth of a
  // sync of a hundred removals.
  PrivateMetadata kept = data_;
  // `kept` is a copy, so clearing it leaves this revision's changes alone.
  kept.Changes = BlockChanges{};
  kept.cachedChanges = BlockChanges{};
  return tarncodec::Update(codec, dst, kept);
}

base::Result<RootMetadata> RootMetadata::MakeSuccessor(const base::Context& ctx, MetadataVer latestMDVer,
                                                       const tarncodec::Codec& codec, const CryptoCommon& crypto,
                                                       KeyManager& keyManager, merkleRootGetter& merkleGetter,
                                                       teamKeysGetter& teamKeyer, const tarnmd::ID& mdID,
                                                       bool isWriter) const {
  if (mdID.empty()) return base::NewError("Empty MdID in MakeSuccessor");
  if (IsFinal()) return MetadataIsFinalError();
  // A reader, or a writer whose device cannot read the data, gets a rekey successor in which the
  // writer part is kept as copied.
  const bool readableWriter = IsReadable() && isWriter;
  // Passed as a callback, so keys are fetched only if the bare record asks for them. It refers to
  // this revision and must not outlive the call.
  keyGetterFunc getKeys = [&]() { return keyManager.GetTLFCryptKeyOfAllGenerations(ctx, *this); };
  TARN_ASSIGN_OR_RETURN(BareSuccessor succ, bareMd_->MakeSuccessorCopy(codec, crypto, extra_.get(), latestMDVer,
                                                                       getKeys, readableWriter));
  RootMetadata next(std::move(succ.md), std::move(succ.extra));
  next.tlfHandle_ = tlfHandle_;
  TARN_RETURN_IF_ERROR(copyPrivateData(codec, readableWriter, &next.data_));
  if (readableWriter) {
    next.clearLastRevision();
    // The old bytes belong to the previous private data; encryptMDPrivateData fills in new ones.
    next.SetSerializedPrivateMetadata(base::Bytes());
    if (GetTlfHandle().Type() == tlf::Type::SingleTeam) {
      TARN_ASSIGN_OR_RETURN(oxbeam1::TeamID tid, TeamOf(GetTlfHandle()));
      TARN_ASSIGN_OR_RETURN(TeamTLFCryptKeys keys, teamKeyer.GetTeamTLFCryptKeys(ctx, tid, 0));
      // A team folder takes its key generation from the team, so the successor moves to the latest
      // one.
      next.bareMd_->SetLatestKeyGenerationForTeamTLF(keys.latest);
    }
  } else {
    next.SetRekeyBit();
    // encryptMDPrivateData sees this bit and leaves a private folder's writer data and signature
    // alone.
    next.SetWriterMetadataCopiedBit();
  }
  next.SetPrevRoot(mdID);
  // Revisions start at 1; a revision of 0 has no valid successor.
  if (tarnmd::Number(Revision()) < 1) return base::NewError("MD with invalid revision");
  next.SetRevision(md_internal::nextRevision(Revision()));
  TARN_ASSIGN_OR_RETURN(oxbeam1::MerkleRootV2 root, merkleGetter.GetCurrentMerkleRoot(ctx));
  next.SetMerkleRoot(root);
  return next;
}

void RootMetadata::AddRefBlock(const BlockInfo& info) {
  AddRefBytes(info.EncodedSize);
  AddDiskUsage(info.EncodedSize);
  data_.Changes.AddRefBlock(info);
}

void RootMetadata::AddUnrefBlock(const BlockInfo& info) {
  if (info.EncodedSize == 0) return;
  AddUnrefBytes(info.EncodedSize);
  SetDiskUsage(DiskUsage() - info.EncodedSize);
  data_.Changes.AddUnrefBlock(info);
}

// With a disk usage of 100, replacing a block of 30 by one of 50 goes to 150 and then 120, and
// adds 30 unreferenced and 50 referenced bytes.
void RootMetadata::AddUpdate(const BlockInfo& oldInfo, const BlockInfo& newInfo) {
  AddUnrefBytes(oldInfo.EncodedSize);
  AddRefBytes(newInfo.EncodedSize);
  AddDiskUsage(newInfo.EncodedSize);
  SetDiskUsage(DiskUsage() - oldInfo.EncodedSize);
  data_.Changes.AddUpdate(oldInfo, newInfo);
}

// Disk usage is a running total and stays as it is; `cachedChanges` is not cleared either.
void RootMetadata::ClearBlockChanges() {
  SetRefBytes(0);
  SetUnrefBytes(0);
  SetMDRefBytes(0);
  data_.Changes = BlockChanges{};
}

void RootMetadata::clearLastRevision() {
  ClearBlockChanges();
  clearWriterMetadataCopiedBit();
}

base::Result<UserDeviceKeyServerHalves> RootMetadata::AddKeyGeneration(
    const tarncodec::Codec& codec, const CryptoCommon& crypto, const UserDevicePublicKeys& wKeys,
    const UserDevicePublicKeys& rKeys, const tarncrypto::TLFEphemeralPublicKey& ePubKey,
    const tarncrypto::TLFEphemeralPrivateKey& ePrivKey, const tarncrypto::TLFPublicKey& pubKey,
    const tarncrypto::TLFPrivateKey& privKey, const tarncrypto::TLFCryptKey& currCryptKey,
    const tarncrypto::TLFCryptKey& nextCryptKey) {
  TARN_ASSIGN_OR_RETURN(KeyGenerationAdded added,
                        bareMd_->AddKeyGeneration(codec, crypto, extra_.get(), wKeys, rKeys, ePubKey, ePrivKey,
                                                  pubKey, currCryptKey, nextCryptKey));
  // Replaced only after the bare record succeeded, so an error leaves `extra_` and the stored
  // private key as they were. The private key goes into the private data, the public key to the
  // bare record.
  extra_ = std::move(added.extra);
  data_.TLFPrivateKey = privKey;
  return std::move(added.serverHalves);
}

base::Result<std::vector<UserDeviceKeyServerHalves>> RootMetadata::updateKeyBundles(
    const CryptoCommon& crypto, const UserDevicePublicKeys& wKeys, const UserDevicePublicKeys& rKeys,
    const tarncrypto::TLFEphemeralPublicKey& ePubKey, const tarncrypto::TLFEphemeralPrivateKey& ePrivKey,
    const std::vector<tarncrypto::TLFCryptKey>& tlfCryptKeys) {
  return bareMd_->UpdateKeyBundles(crypto, extra_.get(), wKeys, rKeys, ePubKey, ePrivKey, tlfCryptKeys);
}

base::Error RootMetadata::updateFromTlfHandle(const tarncodec::Codec& codec, const TlfHandle& newHandle) {
  if (TlfID().Type() != newHandle.Type()) {
    return base::Errorf("Trying to update type=%s rmd with type=%s handle", TlfID().Type(), newHandle.Type());
  }
  // The changes go into a copy that replaces the record only when the bare handles agree, so an
  // error leaves this revision as it was.
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<MutableBareRootMetadata> updated, bareMd_->DeepCopy(codec));
  // A private folder's resolved users are not copied from the new handle, so a difference there is
  // left to the comparison below.
  if (TlfID().Type() == tlf::Type::Private) {
    updated->SetUnresolvedReaders(newHandle.UnresolvedReaders());
  } else {
    updated->SetWriters(newHandle.ResolvedWriters());
  }
  updated->SetUnresolvedWriters(newHandle.UnresolvedWriters());
  updated->SetConflictInfo(newHandle.ConflictInfo());
  updated->SetFinalizedInfo(newHandle.FinalizedInfo());
  TARN_ASSIGN_OR_RETURN(tlf::Handle bareHandle, updated->MakeBareTlfHandle(extra_.get()));
  TARN_ASSIGN_OR_RETURN(tlf::Handle newBareHandle, newHandle.ToBareHandle());
  if (!(bareHandle == newBareHandle)) {
    return base::Errorf("bareHandle=%+v != newBareHandle=%+v", bareHandle, newBareHandle);
  }
  bareMd_ = std::move(updated);
  tlfHandle_ = newHandle;
  return {};
}

void RootMetadata::loadCachedBlockChanges(const base::Context& ctx, const blockPutStateFileBlocks* bps,
                                          fileBlockInfoReader& reader) {
  // Embedded changes keep their op list; unembedding leaves only the pointer.
  if (!hasUnswappedChanges()) return;
  // Checked before the swap, because the first operation is about to take the block references.
  if (data_.cachedChanges.Ops.empty()) base::Fatal("MD with no ops passed to loadCachedBlockChanges");
  // Afterwards `Changes` has the operations and `cachedChanges` the pointer, the same layout that
  // reembedBlockChanges builds after a fetch.
  std::swap(data_.Changes, data_.cachedChanges);
  const BlockPointer changesPtr = data_.cachedChanges.Info;
  op& first = *data_.Changes.Ops.front();
  first.AddRefBlock(changesPtr);
  if (bps == nullptr) base::Fatal("Must provide blocks when changes are unembedded");

  auto blocks = std::make_shared<std::unordered_map<BlockPointer, std::shared_ptr<const Block>>>();
  // Emplace keeps the first block when a pointer is listed twice. The map is shared, so copies of
  // the getter use the same one.
  for (auto& [ptr, block] : bps->fileBlocks()) blocks->emplace(ptr, std::move(block));
  fileBlockGetter getter = [blocks](const base::Context&, const KeyMetadata&, const BlockPointer& ptr, const path&,
                                    blockReqType rtype) -> base::Result<FetchedFileBlock> {
    auto it = blocks->find(ptr);
    if (it == blocks->end()) return base::Errorf("No unembedded block change pointer %v in bps", ptr);
    auto file = std::dynamic_pointer_cast<const FileBlock>(it->second);
    if (file == nullptr) return base::Errorf("Unembedded block change pointer %v is not a file block", ptr);
    return fetchedFromShared(file, rtype);
  };
  path p;
  p.Tlf = TlfID();
  pathNode node;
  static_cast<BlockPointer&>(node) = changesPtr;
  node.Name = base::Format("<MD with revision %d>", Revision());
  p.nodes.push_back(std::move(node));
  base::Result<std::vector<BlockInfo>> infos = reader.getIndirectFileBlockInfos(ctx, p, *this, getter);
  if (!infos.ok()) {
    // The getter's error for a block that is not in `bps` ends up here, as the getter fetches
    // nothing itself.
    base::Fatal(base::Format("Couldn't find all unembedded change blocks for %v: %v", changesPtr, infos.error()));
  }
  for (const BlockInfo& info : *infos) first.AddRefBlock(info);
}

}  // namespace libtarn
