// Records of each folder type with their key material, for the tests of the
// record formats, their checks and the working and signed forms.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/vevuv/vevuv.h"
#include "protocol/oxbeam1/public_uid.h"
#include "tlf/handle.h"

namespace libtarn::testing {

// Answers team questions from sets of members; every answer fails while
// `fail` is set.
class FakeTeamChecker : public TeamMembershipChecker {
 public:
  base::Result<bool> IsTeamReader(const base::Context&, const oxbeam1::TeamID& tid, const oxbeam1::UID& uid) override {
    asked.push_back("reader " + tid.String() + " " + uid.String());
    if (fail) return fail;
    return readers.count(uid.String()) > 0 || writers.count(uid.String()) > 0;
  }
  base::Result<bool> IsTeamWriter(const base::Context&, const oxbeam1::TeamID& tid, const oxbeam1::UID& uid,
                                  const tarncrypto::VerifyingKey&) override {
    asked.push_back("writer " + tid.String() + " " + uid.String());
    if (fail) return fail;
    return writers.count(uid.String()) > 0;
  }

  std::set<std::string> readers;
  std::set<std::string> writers;
  base::Error fail;
  std::vector<std::string> asked;
};

// A record and the keys that made its generations.
struct KeyedRecord {
  std::shared_ptr<MutableBareRootMetadata> md;
  std::shared_ptr<ExtraMetadata> extra;
  std::vector<tarncrypto::TLFCryptKey> cryptKeys;
  TLFEphemeralKeys ephemeral;
  TLFKeys folder;
};

inline std::vector<oxbeam1::UserOrTeamID> IDs(std::initializer_list<oxbeam1::UID> uids) {
  std::vector<oxbeam1::UserOrTeamID> ids;
  for (const auto& uid : uids) ids.push_back(uid.AsUserOrTeam());
  return ids;
}

// Revision 1 of a private folder with one generation for the devices.
inline KeyedRecord PrivateRecord(MetadataVer ver, const UserDevicePublicKeys& writers,
                                 const UserDevicePublicKeys& readers) {
  std::vector<oxbeam1::UserOrTeamID> w, r;
  for (const auto& [uid, keys] : writers) w.push_back(uid.AsUserOrTeam());
  for (const auto& [uid, keys] : readers) r.push_back(uid.AsUserOrTeam());
  tlf::Handle h = *tlf::MakeHandle(w, r, {}, {}, {});
  KeyedRecord rec;
  rec.md = MakeInitialBareRootMetadata(ver, TestTlfID(tlf::Type::Private), h).value();
  rec.ephemeral = *TestCrypto().MakeRandomTLFEphemeralKeys();
  rec.folder = *TestCrypto().MakeRandomTLFKeys();
  rec.cryptKeys.push_back(rec.folder.CryptKey);
  auto added = rec.md->AddKeyGeneration(*TestCodec(), TestCrypto(), nullptr, writers, readers, rec.ephemeral.Public,
                                        rec.ephemeral.Private, rec.folder.Public, tarncrypto::TLFCryptKey(),
                                        rec.folder.CryptKey);
  if (!added.ok()) base::Fatal("PrivateRecord: " + added.error().Message());
  rec.extra = added->extra;
  if (base::Error err = rec.md->FinalizeRekey(TestCrypto(), rec.extra.get())) base::Fatal(err.Message());
  return rec;
}

// Revision 1 of a public folder written by `writers`.
inline std::shared_ptr<MutableBareRootMetadata> PublicRecord(MetadataVer ver,
                                                             std::initializer_list<oxbeam1::UID> writers) {
  tlf::Handle h = *tlf::MakeHandle(IDs(writers), {oxbeam1::PublicUID().AsUserOrTeam()}, {}, {}, {});
  return MakeInitialBareRootMetadata(ver, TestTlfID(tlf::Type::Public), h).value();
}

inline std::shared_ptr<MutableBareRootMetadata> TeamRecord(const oxbeam1::TeamID& team) {
  tlf::Handle h = *tlf::MakeHandle({team.AsUserOrTeam()}, {}, {}, {}, {});
  return MakeInitialBareRootMetadata(MetadataVer::SegregatedKeyBundles, TestTlfID(tlf::Type::SingleTeam), h).value();
}

}  // namespace libtarn::testing
