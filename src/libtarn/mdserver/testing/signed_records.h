// Signed revisions for the metadata-server tests: a device that signs as
// the service would, a folder's first version-3 revision, and successors on
// the merged branch or an unmerged one.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/fatal.h"
#include "libtarn/data/session_info.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/md/testing/fixed_signer.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "tlf/handle.h"

namespace libtarn::testing {

// A user's device: its crypt key and its signing key.
struct SigningDevice {
  TestDevice device;
  std::shared_ptr<FixedKeySigner> signer;

  const oxbeam1::UID& uid() const { return device.uid; }
  SessionInfo Session() const {
    SessionInfo s;
    s.UID = device.uid;
    s.CryptPublicKey = device.pub();
    s.VerifyingKey = signer->GetVerifyingKey();
    return s;
  }
};

inline SigningDevice MakeSigningDevice(uint32_t user, const std::string& seed) {
  return SigningDevice{Device(user, seed), std::make_shared<FixedKeySigner>(seed + "-signing")};
}

struct SignedRevision {
  std::shared_ptr<MutableBareRootMetadata> md;
  std::shared_ptr<ExtraMetadata> extra;
  RootMetadataSigned rmds;
};

// Signs `md` as `by`: the last user always, the last writer unless the
// writer part is copied.
inline SignedRevision SignAs(std::shared_ptr<MutableBareRootMetadata> md, std::shared_ptr<ExtraMetadata> extra,
                             const SigningDevice& by) {
  const base::Context ctx = base::Context::Background();
  if (!md->IsWriterMetadataCopiedSet()) md->SetLastModifyingWriter(by.uid());
  md->SetLastModifyingUser(by.uid());
  if (base::Error err = md->SignWriterMetadataInternally(ctx, *TestCodec(), *by.signer)) base::Fatal(err.Message());
  auto rmds = SignBareRootMetadata(ctx, *TestCodec(), *by.signer, *by.signer, md, base::Time());
  if (!rmds.ok()) base::Fatal("SignAs: " + rmds.error().Message());
  return SignedRevision{md, std::move(extra), std::move(rmds).value()};
}

// Revision 1 of folder `id` (of the handle's type): for a private folder a
// key generation for the given devices, with both bundles new.
inline SignedRevision FirstRevision(const tlf::ID& id, const tlf::Handle& h, const SigningDevice& by,
                                    const UserDevicePublicKeys& writers = {},
                                    const UserDevicePublicKeys& readers = {}) {
  std::shared_ptr<MutableBareRootMetadata> md =
      MakeInitialBareRootMetadata(MetadataVer::SegregatedKeyBundles, id, h).value();
  md->SetSerializedPrivateMetadata(base::Bytes{1, 2, 3});
  std::shared_ptr<ExtraMetadata> extra;
  if (id.Type() == tlf::Type::Private) {
    auto eph = TestCrypto().MakeRandomTLFEphemeralKeys().value();
    auto keys = TestCrypto().MakeRandomTLFKeys().value();
    auto added = md->AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, writers, readers, eph.Public, eph.Private,
                                      keys.Public, tarncrypto::TLFCryptKey(), keys.CryptKey);
    if (!added.ok()) base::Fatal("FirstRevision: " + added.error().Message());
    extra = added->extra;
    if (base::Error err = md->FinalizeRekey(TestCrypto(), extra.get())) base::Fatal(err.Message());
  }
  return SignAs(md, extra, by);
}

// The next revision after `prev`, changed by `tweak` and signed by `by`;
// its bundles are not new.
inline SignedRevision NextRevision(const SignedRevision& prev, const SigningDevice& by,
                                   const std::function<void(MutableBareRootMetadata&)>& tweak = {}) {
  std::shared_ptr<MutableBareRootMetadata> md = prev.md->DeepCopy(*TestCodec()).value();
  md->ClearRekeyBit();
  md->ClearWriterMetadataCopiedBit();
  md->SetRevision(tarnmd::Revision{tarnmd::Number(prev.md->RevisionNumber()) + 1});
  md->SetPrevRoot(MakeMdID(*TestCodec(), *prev.md).value());
  if (tweak) tweak(*md);
  std::shared_ptr<ExtraMetadata> extra;
  if (prev.extra != nullptr) extra = prev.extra->MakeSuccessorCopy(*TestCodec()).value();
  return SignAs(md, extra, by);
}

// The next revision on the unmerged branch `bid`.
inline SignedRevision NextUnmerged(const SignedRevision& prev, const SigningDevice& by, const BranchID& bid) {
  return NextRevision(prev, by, [&](MutableBareRootMetadata& md) {
    md.SetUnmerged();
    md.SetBranchID(bid);
  });
}

}  // namespace libtarn::testing
