// The operations that both record formats implement field for field: each
// format names its fields alike (the writer part's counters, folder, branch
// and flags in WriterMetadata; the record's flags, revision, previous root,
// last user, unresolved readers and extensions beside it), so one template
// reads and writes them for both.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/md_checks.h"
#include "tarncodec/helpers.h"

namespace libtarn {

// Reads and writes the fields of a concrete record through a compile-time downcast: the class
// holds no data, and every method reaches it through self(). Self has to derive from
// bareRootMetadataFields<Self> and supply the named fields. The setters change the record in
// memory and check nothing, so validity is left to the successor and signature checks. What they
// put into WriterMetadata becomes part of the bytes GetSerializedWriterMetadata returns, so those
// changes must come before the writer part is signed.
template <typename Self>
class bareRootMetadataFields : public MutableBareRootMetadata {
 public:
  BranchID BID() const override { return self().WriterMetadata.BID; }
  base::Error CheckValidSuccessorForServer(const tarnmd::ID& currID, const BareRootMetadata& next) const override;
  // Encoded and decoded into a new record, unknown keys included.
  base::Result<std::unique_ptr<MutableBareRootMetadata>> DeepCopy(const tarncodec::Codec& codec) const override {
    // Built as Self, not as the interface type, so the copy keeps its concrete format;
    // BareRootMetadataV2::MakeSuccessorCopy relies on this when it casts the copy back.
    auto copy = std::make_unique<Self>();
    TARN_RETURN_IF_ERROR(tarncodec::Update(codec, copy.get(), self()));
    return std::unique_ptr<MutableBareRootMetadata>(std::move(copy));
  }
  uint64_t DiskUsage() const override { return self().WriterMetadata.DiskUsage; }
  oxbeam1::UID GetLastModifyingUser() const override { return self().LastModifyingUser; }
  tarnmd::ID GetPrevRoot() const override { return self().PrevRoot; }
  // The span owns nothing. It is a view into this record and must not be used after
  // SetSerializedPrivateMetadata or after the record is gone.
  std::span<const uint8_t> GetSerializedPrivateMetadata() const override {
    return self().WriterMetadata.SerializedPrivateMetadata.span();
  }
  // What the writer signature covers.
  base::Result<base::Bytes> GetSerializedWriterMetadata(const tarncodec::Codec& codec) const override {
    // Encoded afresh on each call, with no cached bytes, so the result reflects the fields as they
    // are now. A signature made earlier matches only while the writer part stays unchanged.
    return codec.Encode(self().WriterMetadata);
  }
  // The final, rekey and copied bits sit in the record's Flags, outside the signed writer part;
  // the unmerged bit sits in WFlags, inside it. Setting or clearing one of the first three
  // therefore leaves the writer signature valid.
  bool IsFinal() const override { return (self().Flags & MetadataFlagFinal) != 0; }
  bool IsRekeySet() const override { return (self().Flags & MetadataFlagRekey) != 0; }
  bool IsUnmergedSet() const override { return (self().WriterMetadata.WFlags & MetadataFlagUnmerged) != 0; }
  bool IsWriterMetadataCopiedSet() const override {
    return (self().Flags & MetadataFlagWriterMetadataCopied) != 0;
  }
  oxbeam1::UID LastModifyingWriter() const override { return self().WriterMetadata.LastModifyingWriter; }
  uint64_t MDDiskUsage() const override { return self().WriterMetadata.MDDiskUsage; }
  uint64_t MDRefBytes() const override { return self().WriterMetadata.MDRefBytes; }
  // Decided by the unmerged bit alone; the branch ID is not consulted.
  MergeStatus MergedStatus() const override {
    return IsUnmergedSet() ? MergeStatus::Unmerged : MergeStatus::Merged;
  }
  uint64_t RefBytes() const override { return self().WriterMetadata.RefBytes; }
  tarnmd::Revision RevisionNumber() const override { return self().Revision; }
  // The conflict extension, then the finalized one, where present.
  tlf::HandleExtensionList TlfHandleExtensions() const override {
    tlf::HandleExtensionList list;
    if (self().ConflictInfo) list.push_back(*self().ConflictInfo);
    if (self().FinalizedInfo) list.push_back(*self().FinalizedInfo);
    return list;
  }
  tlf::ID TlfID() const override { return self().WriterMetadata.ID; }
  uint64_t UnrefBytes() const override { return self().WriterMetadata.UnrefBytes; }
  codec::ValueRef CodecValue() const override { return codec::ValueRef::Of(self()); }

  // The Add methods build on the value already there, which suits a record copied from its
  // predecessor, while the Set methods replace it.
  void AddDiskUsage(uint64_t n) override { self().WriterMetadata.DiskUsage += n; }
  void AddMDDiskUsage(uint64_t n) override { self().WriterMetadata.MDDiskUsage += n; }
  void AddMDRefBytes(uint64_t n) override { self().WriterMetadata.MDRefBytes += n; }
  void AddRefBytes(uint64_t n) override { self().WriterMetadata.RefBytes += n; }
  void AddUnrefBytes(uint64_t n) override { self().WriterMetadata.UnrefBytes += n; }
  void ClearFinalBit() override { clearFlag(MetadataFlagFinal); }
  void ClearRekeyBit() override { clearFlag(MetadataFlagRekey); }
  void ClearWriterMetadataCopiedBit() override { clearFlag(MetadataFlagWriterMetadataCopied); }
  void SetBranchID(const BranchID& bid) override { self().WriterMetadata.BID = bid; }
  // An empty optional removes the extension. The value also feeds TlfHandleExtensions and, in the
  // V2 format, the result of Version().
  void SetConflictInfo(const std::optional<tlf::HandleExtension>& ci) override { self().ConflictInfo = ci; }
  void SetDiskUsage(uint64_t n) override { self().WriterMetadata.DiskUsage = n; }
  void SetFinalBit() override { self().Flags |= MetadataFlagFinal; }
  void SetFinalizedInfo(const std::optional<tlf::HandleExtension>& fi) override { self().FinalizedInfo = fi; }
  void SetLastModifyingUser(const oxbeam1::UID& user) override { self().LastModifyingUser = user; }
  void SetLastModifyingWriter(const oxbeam1::UID& user) override { self().WriterMetadata.LastModifyingWriter = user; }
  void SetMDDiskUsage(uint64_t n) override { self().WriterMetadata.MDDiskUsage = n; }
  void SetMDRefBytes(uint64_t n) override { self().WriterMetadata.MDRefBytes = n; }
  void SetPrevRoot(const tarnmd::ID& id) override { self().PrevRoot = id; }
  void SetRefBytes(uint64_t n) override { self().WriterMetadata.RefBytes = n; }
  void SetRekeyBit() override { self().Flags |= MetadataFlagRekey; }
  void SetRevision(tarnmd::Revision rev) override { self().Revision = rev; }
  void SetSerializedPrivateMetadata(base::Bytes data) override {
    self().WriterMetadata.SerializedPrivateMetadata = std::move(data);
  }
  void SetTlfID(const tlf::ID& id) override { self().WriterMetadata.ID = id; }
  // The setter has no clearing counterpart in this class, unlike the three bits kept in Flags.
  void SetUnmerged() override { self().WriterMetadata.WFlags |= MetadataFlagUnmerged; }
  void SetUnrefBytes(uint64_t n) override { self().WriterMetadata.UnrefBytes = n; }
  void SetUnresolvedReaders(std::vector<oxbeam1::SocialAssertion> readers) override {
    self().UnresolvedReaders = base::List<oxbeam1::SocialAssertion>(std::move(readers));
  }
  void SetWriterMetadataCopiedBit() override { self().Flags |= MetadataFlagWriterMetadataCopied; }
  void SetWriters(std::vector<oxbeam1::UserOrTeamID> writers) override {
    self().WriterMetadata.Writers = base::List<oxbeam1::UserOrTeamID>(std::move(writers));
  }
  codec::TargetRef CodecTarget() override { return codec::TargetRef::Of(self()); }

 private:
  // The cast is unchecked at run time. It is valid only because the object is in fact a Self.
  const Self& self() const { return static_cast<const Self&>(*this); }
  Self& self() { return static_cast<Self&>(*this); }
  // Keeps every bit but the given one: flags 0b101 with flag 0b001 become 0b100. The complement of
  // a narrow integer type is an int, hence the cast back.
  void clearFlag(MetadataFlags flag) { self().Flags &= static_cast<MetadataFlags>(~flag); }
};

// Calls the virtual CheckValidSuccessor, so each format's own rules decide, and then hands the
// outcome together with both records to toServerError. Rules for successors therefore belong in
// CheckValidSuccessor, not here.
template <typename Self>
base::Error bareRootMetadataFields<Self>::CheckValidSuccessorForServer(const tarnmd::ID& currID,
                                                                      const BareRootMetadata& next) const {
  return md_internal::toServerError(*this, next, this->CheckValidSuccessor(currID, next));
}

}  // namespace libtarn
