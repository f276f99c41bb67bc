// A private folder with real key bundles of either format, for the tests and
// benchmarks of the key lookup.
#pragma once

#include <memory>
#include <vector>

#include "base/fatal.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "tlf/handle.h"

namespace libtarn::testing {

// A private folder written from alice's laptop and phone and read by bob,
// keyed `generations` times, with the server halves of each generation.
struct KeyedFolder {
  std::shared_ptr<RootMetadata> md;
  std::vector<tarncrypto::TLFCryptKey> cryptKeys;
  std::vector<UserDeviceKeyServerHalves> serverHalves;
};

inline KeyedFolder MakeKeyedFolder(MetadataVer ver, int generations, const TestDevice& laptop,
                                   const TestDevice& phone, const TestDevice& bob) {
  const CryptoCommon& crypto = TestCrypto();
  tlf::Handle bare = *tlf::MakeHandle({laptop.uid.AsUserOrTeam()}, {bob.uid.AsUserOrTeam()}, {}, {}, {});
  std::shared_ptr<MutableBareRootMetadata> brmd =
      MakeInitialBareRootMetadata(ver, TestTlfID(tlf::Type::Private), bare).value();
  KeyedFolder f;
  std::shared_ptr<ExtraMetadata> extra;
  tarncrypto::TLFCryptKey current;
  // Only the newer format keeps older keys, encrypted with the newest.
  const bool keepsHistory = ver >= MetadataVer::SegregatedKeyBundles;
  for (int g = 0; g < generations; ++g) {
    TLFEphemeralKeys eph = *crypto.MakeRandomTLFEphemeralKeys();
    TLFKeys next = *crypto.MakeRandomTLFKeys();
    base::Result<KeyGenerationAdded> added = brmd->AddKeyGeneration(
        *TestCodec(), crypto, extra.get(), KeysOf({laptop, phone}), KeysOf({bob}), eph.Public, eph.Private,
        next.Public, keepsHistory ? current : tarncrypto::TLFCryptKey(), next.CryptKey);
    if (!added.ok()) base::Fatal("adding a generation: " + added.error().Message());
    extra = added->extra;
    if (base::Error err = brmd->FinalizeRekey(crypto, extra.get())) base::Fatal(err.Message());
    f.cryptKeys.push_back(next.CryptKey);
    f.serverHalves.push_back(added->serverHalves);
    current = next.CryptKey;
  }
  TlfHandle h(tlf::Type::Private, {{laptop.uid.AsUserOrTeam(), libob::NewNormalizedUsername("alice")}},
              {{bob.uid.AsUserOrTeam(), libob::NewNormalizedUsername("bob")}}, {}, {}, std::nullopt, std::nullopt,
              "alice#bob");
  f.md = std::make_shared<RootMetadata>(makeRootMetadata(brmd, extra, std::make_shared<TlfHandle>(h)));
  return f;
}

}  // namespace libtarn::testing
