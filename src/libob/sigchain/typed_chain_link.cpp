// The generic link's answers, read through from its chain link.
#include "libob/sigchain/typed_chain_link.h"

#include "base/format.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/sig_chain.h"
#include "libob/sigchain/typed_link_table.h"

namespace libob {

// `unpacked` can be null, and the signature then reads as empty. GetUsername below follows the
// same rule.
std::string GenericChainLink::GetArmoredSig() const { return link_->unpacked ? link_->unpacked->sig : ""; }
base::Time GenericChainLink::GetCTime() const { return link_->GetCTime(); }
base::Time GenericChainLink::GetETime() const { return link_->GetETime(); }
oxbeam1::Seqno GenericChainLink::GetFirstAppearedMerkleSeqnoUnverified() const {
  return link_->GetFirstAppearedMerkleSeqnoUnverified();
}
oxbeam1::KID GenericChainLink::GetKID() const { return link_->GetKID(); }

base::Result<oxbeam1::HashMeta> GenericChainLink::GetMerkleHashMeta() const {
  TARN_ASSIGN_OR_RETURN(std::optional<oxbeam1::HashMeta> meta, link_->GetMerkleHashMeta());
  // Folds "no merkle root" into an empty record, so a caller sees an error only when the chain
  // link itself reports one.
  return meta.value_or(oxbeam1::HashMeta());
}

oxbeam1::Seqno GenericChainLink::GetMerkleSeqno() const { return link_->GetMerkleSeqno(); }
std::optional<PGPFingerprint> GenericChainLink::GetPGPFingerprint() const { return link_->GetPGPFingerprint(); }
std::vector<oxbeam1::SigID> GenericChainLink::GetRevocations() const { return link_->GetRevocations(); }
std::vector<oxbeam1::KID> GenericChainLink::GetRevokeKids() const { return link_->GetRevokeKids(); }
oxbeam1::Seqno GenericChainLink::GetSeqno() const { return link_->GetSeqno(); }
oxbeam1::SigID GenericChainLink::GetSigID() const { return link_->GetSigID(); }
oxbeam1::UID GenericChainLink::GetUID() const { return link_->GetUID(); }
std::string GenericChainLink::GetUsername() const { return link_->unpacked ? link_->unpacked->username : ""; }

bool GenericChainLink::IsInCurrentFamily(const oxbeam1::KID& eldest) const {
  // The Exists test comes first so that an empty eldest KID matches no link, not even one whose
  // own eldest KID is empty.
  return eldest.Exists() && eldest.Equal(link_->ToEldestKID());
}

bool GenericChainLink::IsRevoked() const { return link_->revoked; }

std::string GenericChainLink::ToDebugString() const {
  // The UID comes from the parent chain and not from the payload, so it does not depend on what
  // the link claims. A link without a parent prints an empty UID.
  oxbeam1::UID uid = link_->Parent() != nullptr ? link_->Parent()->GetUID() : oxbeam1::UID();
  return base::Format("uid=%s, seq=%d, link=%s", uid, link_->GetSeqno(), link_->GetLinkID());
}

oxbeam1::SigChainLocation GenericChainLink::ToSigChainLocation() const { return link_->ToSigChainLocation(); }

// shared_from_this throws unless a shared_ptr owns this object, so a typed link on the stack must
// not be inserted.
void GenericChainLink::insertIntoTable(TypedLinkTable& table) { table.insertLink(shared_from_this()); }

// The flag is kept on the chain link, so code that holds either form sees the change at once.
void GenericChainLink::markRevoked(const TypedChainLink&) { link_->revoked = true; }

const jsonw::Wrapper& GenericChainLink::Payload() const {
  static const jsonw::Wrapper kNone;
  return link_->payloadJSON ? *link_->payloadJSON : kNone;
}

std::string GenericChainLink::FullHashOf(const std::string& section) const {
  return Payload().AtPath("body." + section + ".full_hash").GetString().value_or("");
}

base::Result<Device> GenericChainLink::DeviceOf() const {
  // A stubbed link has no payload to take a creation time from, so the time stays zero.
  base::Time t = link_->IsStubbed() ? base::Time() : GetCTime();
  jsonw::Wrapper value = Payload().AtPath("body.device");
  return Device::ParseDevice(value.IsOk() ? value : jsonw::Wrapper::NewNil(), t);
}

base::Result<std::optional<Device>> GenericChainLink::OptionalDeviceOf() const {
  jsonw::Wrapper value = Payload().AtPath("body.device");
  // Here an absent device gives none, while DeviceOf would give the record of JSON null. A device
  // that is present but malformed is an error in both.
  if (!value.IsOk() || value.IsNil()) return std::optional<Device>();
  TARN_ASSIGN_OR_RETURN(Device d, DeviceOf());
  return std::optional<Device>(std::move(d));
}

}  // namespace libob
