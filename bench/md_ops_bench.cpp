// The range fetch of the metadata operations: 100 revisions verified (two
// signatures, both key checks, handle, decryption) by its ten workers,
// against the same 100 fetched one revision at a time.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/init/registry_views.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/mdserver/testing/signed_records.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"

namespace {

using namespace libtarn;
namespace lt = libtarn::testing;

// Both benchmarks drive one shared folder whose metadata operations run against fakes with canned
// replies. The constructor seals and signs a chain of records, caches the key bundles they need
// and sets the whole chain as the server's reply. One benchmark then asks for the full range in a
// single call, while the other swaps in a one-record reply before each request. The fakes are
// cleared between iterations with the timer paused.
constexpr int kRevisions = 100;

class AliceVEVUV : public lt::FakeVEVUV {
 public:
  // Gives the same name whatever ID is asked about, which is enough because alice is the folder's
  // sole writer.
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context&,
                                                                const oxbeam1::UserOrTeamID&) override {
    return libob::NewNormalizedUsername("alice");
  }
};

struct Folder {
  Folder() {
    config->SetCrypto(std::make_shared<lt::FakeCrypto>(lt::TestCodec()));
    config->SetVEVUV(vevuv);
    config->SetMDCache(std::make_shared<MDCacheStandard>());
    config->SetKeyBundleCache(std::shared_ptr<KeyBundleCache>(NewKeyBundleCacheLRU(1 << 20)));
    config->SetKeyManager(keyman);
    config->SetBlockCache(std::make_shared<lt::FakeBlockCache>());
    config->SetBlockOps(std::make_shared<lt::FakeBlockOps>());
    config->SetMDServer(server);
    config->SetMDOps(mdops);
    // This is the key that seals the private metadata below; replying with another would make
    // decryption of the records fail.
    keyman->calls.Reply("GetTLFCryptKeyForMDDecryption", key);
    vevuv->calls.Reply("GetCurrentSession", alice.Session());

    const tlf::ID id = lt::TestTlfID(tlf::Type::Private);
    const tlf::Handle h = *tlf::MakeHandle({alice.uid().AsUserOrTeam()}, {}, {}, {}, {});
    const base::Bytes sealed = *lt::TestCodec()->Encode(*lt::TestCrypto().EncryptPrivateMetadata(PrivateMetadata(), key));
    lt::SignedRevision rev = lt::FirstRevision(id, h, alice, lt::KeysOf({alice.device}));
    rev.md->SetSerializedPrivateMetadata(sealed);
    // The private metadata was replaced after the first signing, so the revision is signed again
    // before its signatures are used.
    rev = lt::SignAs(rev.md, rev.extra, alice);
    auto* v3 = dynamic_cast<ExtraMetadataV3*>(rev.extra.get());
    // The server's reply carries records only, so the two bundles are cached under the IDs the
    // record names. One pair, stored before the loop, serves the whole chain.
    config->KeyBundleCache()->PutTLFWriterKeyBundle(rev.md->GetTLFWriterKeyBundleID(),
                                                    std::make_shared<TLFWriterKeyBundleV3>(v3->GetWriterKeyBundle()));
    config->KeyBundleCache()->PutTLFReaderKeyBundle(rev.md->GetTLFReaderKeyBundleID(),
                                                    std::make_shared<TLFReaderKeyBundleV3>(v3->GetReaderKeyBundle()));
    // Revision r lands at index r - 1. The step to the next revision follows the push, so the last
    // pass builds one revision more than is stored.
    for (int r = 1; r <= kRevisions; r++) {
      records.push_back(std::make_shared<const RootMetadataSigned>(
          makeRootMetadataSigned(rev.rmds.SigInfo, rev.rmds.WriterSigInfo, rev.rmds.MD.get(), base::Time::FromUnix(9))
              .value()));
      // The callback gives each successor the same sealed bytes, so one key opens them all.
      rev = lt::NextRevision(rev, alice, [&](MutableBareRootMetadata& md) { md.SetSerializedPrivateMetadata(sealed); });
    }
    server->calls.Reply("GetRange", records);
  }
  // The canned replies have to outlast this call, as no benchmark sets them again between it and
  // the next fetch.
  void Reset() {
    vevuv->calls.Clear();
    server->calls.Clear();
    keyman->calls.Clear();
  }

  lt::SigningDevice alice = lt::MakeSigningDevice(1, "alice-laptop");
  tarncrypto::TLFCryptKey key = lt::TestCrypto().MakeRandomTLFKeys()->CryptKey;
  std::shared_ptr<ConfigLocal> config = NewConfigLocal(InitMode::Default, nullptr, "");
  std::shared_ptr<AliceVEVUV> vevuv = std::make_shared<AliceVEVUV>();
  std::shared_ptr<lt::FakeKeyManager> keyman = std::make_shared<lt::FakeKeyManager>();
  std::shared_ptr<lt::FakeMDServer> server = std::make_shared<lt::FakeMDServer>();
  // Made from *config, so config must be declared above it. The constructor body fills in the
  // services afterwards and registers mdops in the same registry.
  std::shared_ptr<MDOps> mdops = newRegistryMDOps(*config);
  std::vector<RootMetadataSignedPtr> records;
};

Folder& TheFolder() {
  // Built once and never destroyed, so the signing is paid for once and a changed reply carries
  // over to whichever benchmark runs next.
  static auto* f = new Folder();
  return *f;
}

void BM_GetRange100(benchmark::State& state) {
  Folder& f = TheFolder();
  for (auto _ : state) {
    auto got = f.mdops->GetRange(base::Context::Background(), lt::TestTlfID(tlf::Type::Private), tarnmd::Revision(1),
                                 tarnmd::Revision(kRevisions));
    // A short answer counts as a failure, since fewer records would make the time look better.
    // SkipWithError does not leave the loop by itself, hence the break.
    if (!got.ok() || got->size() != kRevisions) {
      state.SkipWithError(got.ok() ? "short range" : got.error().Message().c_str());
      break;
    }
    state.PauseTiming();
    f.Reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GetRange100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sequential100(benchmark::State& state) {
  Folder& f = TheFolder();
  for (auto _ : state) {
    for (int r = 1; r <= kRevisions; r++) {
      // Asking for revision r alone must yield just that record: r = 1 gets records[0], r = 100
      // gets records[99]. Setting the reply falls inside the timed part.
      f.server->calls.Reply("GetRange", std::vector<RootMetadataSignedPtr>{f.records[static_cast<size_t>(r - 1)]});
      auto got = f.mdops->GetRange(base::Context::Background(), lt::TestTlfID(tlf::Type::Private),
                                   tarnmd::Revision(r), tarnmd::Revision(r));
      if (!got.ok()) {
        state.SkipWithError(got.error().Message().c_str());
        return;
      }
    }
    state.PauseTiming();
    // Restores the full list; otherwise a later range benchmark would receive only revision 100.
    f.server->calls.Reply("GetRange", f.records);
    f.Reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Sequential100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
