/*
 * Picks the record format for a new folder by version, and lets code that holds only the abstract
 * record encode, decode and hash it as its concrete type. Both the slot and MakeMdID get that type
 * from the record itself, as a type and pointer pair.
 */
#include "libtarn/md/bare_root_metadata.h"

#include "libtarn/errors/errors.h"
#include "libtarn/md/bare_root_metadata_v2.h"
#include "libtarn/md/bare_root_metadata_v3.h"

namespace libtarn {

base::Result<std::unique_ptr<MutableBareRootMetadata>> MakeInitialBareRootMetadata(MetadataVer ver,
                                                                                   const tlf::ID& tlfID,
                                                                                   const tlf::Handle& h) {
  // With both ends refused first, what falls past the version 3 branch can only be a version that
  // uses the version 2 format.
  if (ver < MetadataVer::FirstValid) return InvalidMetadataVersionError(tlfID, ver);
  if (ver > MetadataVer::SegregatedKeyBundles) return NewMetadataVersionError(tlfID, ver);
  if (ver == MetadataVer::SegregatedKeyBundles) {
    TARN_ASSIGN_OR_RETURN(std::unique_ptr<BareRootMetadataV3> md, MakeInitialBareRootMetadataV3(tlfID, h));
    return std::unique_ptr<MutableBareRootMetadata>(std::move(md));
  }
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<BareRootMetadataV2> md, MakeInitialBareRootMetadataV2(tlfID, h));
  return std::unique_ptr<MutableBareRootMetadata>(std::move(md));
}

void BareRootMetadataSlot::CodecEncodeSelf(codec::Encoder& e) const {
  if (md_ == nullptr) return e.EncodeNil();
  codec::ValueRef record = md_->CodecValue();
  record.type->encode(e, record.value);
}

void BareRootMetadataSlot::CodecDecodeSelf(codec::Decoder& d) {
  // An empty slot is written as nil but can't be read back, because the concrete type to decode
  // into comes from md_.
  if (md_ == nullptr) d.Failf("a bare record is read only into a record of a known format");
  codec::TargetRef record = md_->CodecTarget();
  record.type->decode(d, record.target);
}

base::Result<tarnmd::ID> MakeMdID(const tarncodec::Codec& codec, const BareRootMetadata& md) {
  return tarnmd::internal::MakeIDOf(codec, md.CodecValue(), md.GetSerializedPrivateMetadata(), md.TlfID());
}

}  // namespace libtarn
