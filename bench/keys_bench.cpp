// What the key cache saves: a block-decryption key lookup answered by the
// key cache against the same lookup that misses it and so opens the device's
// client half and fetches and checks the server half from the local key
// server (version-3 bundles, in-process crypto). Compare the two times.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/fatal.h"
#include "libtarn/errors/errors.h"
#include "libtarn/keys/key_cache_standard.h"
#include "libtarn/keys/key_manager_standard.h"
#include "libtarn/keys/key_ops_standard.h"
#include "libtarn/keys/key_server_local.h"
#include "libtarn/keys/testing/key_fixtures.h"
#include "libtarn/keys/testing/keyed_folder.h"
#include "libtarn/localservice/crypto_local.h"

namespace {

using namespace libtarn;
namespace lt = libtarn::testing;

// Holds nothing, so every lookup takes the long way.
class AlwaysMissingKeyCache : public KeyCache {
 public:
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKey(const tlf::ID& tlf, KeyGen keyGen) override {
    return base::Error(KeyCacheMissError(tlf, keyGen));
  }
  base::Error PutTLFCryptKey(const tlf::ID&, KeyGen, const tarncrypto::TLFCryptKey&) override { return {}; }
};

struct Lookup {
  Lookup() {
    lt::TestDevice laptop = lt::Device(1, "alice-laptop");
    folder = lt::MakeKeyedFolder(MetadataVer::SegregatedKeyBundles, 1, laptop, lt::Device(1, "alice-phone"),
                                 lt::Device(2, "bob-phone"));
    reg.LogIn(lt::KeyDevice{laptop.uid, laptop.pub()});
    reg.config->SetCrypto(std::make_shared<CryptoLocal>(reg.config->Codec(),
                                                        tarncrypto::MakeFakeSigningKeyOrBust("signer"), laptop.key));
    server = NewKeyServerMemory(*reg.config).value();
    reg.config->SetKeyServer(server);
    reg.config->SetKeyOps(std::make_shared<KeyOpsStandard>(*reg.config));
    for (const UserDeviceKeyServerHalves& h : folder.serverHalves) {
      if (base::Error err = reg.config->KeyOps()->PutTLFCryptKeyServerHalves(base::Context::Background(), h)) {
        base::Fatal(err.Message());
      }
    }
    ptr.KeyGen = 1;
  }
  ~Lookup() { server->Shutdown(); }

  void Run(benchmark::State& state, std::shared_ptr<KeyCache> cache) {
    reg.config->SetKeyCache(std::move(cache));
    base::Context ctx = base::Context::Background();
    for (auto _ : state) {
      base::Result<tarncrypto::TLFCryptKey> key = km.GetTLFCryptKeyForBlockDecryption(ctx, *folder.md, ptr);
      if (!key.ok()) state.SkipWithError(key.error().Message().c_str());
      benchmark::DoNotOptimize(key);
    }
    state.SetItemsProcessed(state.iterations());
  }

  lt::KeyRegistry reg;
  lt::KeyedFolder folder;
  std::shared_ptr<KeyServerLocal> server;
  KeyManagerStandard km{*reg.config};
  BlockPointer ptr;
};

void BM_KeyLookupCacheHit(benchmark::State& state) {
  Lookup l;
  l.Run(state, std::make_shared<KeyCacheStandard>(5000));
}
BENCHMARK(BM_KeyLookupCacheHit);

void BM_KeyLookupCacheMiss(benchmark::State& state) {
  Lookup l;
  l.Run(state, std::make_shared<AlwaysMissingKeyCache>());
}
BENCHMARK(BM_KeyLookupCacheMiss);

}  // namespace
