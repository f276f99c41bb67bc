// A full check of one format-1 chain link (unpack, hash, payload and the
// signature against its key family) against libsodium's verify alone on the
// same bytes, and link-cache operations from 1 and 8 threads.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "libob/naclwrap/packet.h"
#include "libob/sigchain/chain_link.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "logger/single_context.h"

namespace {


// One signed link with what is needed to check it. The members set up in place, kf and cki among
// them, exist before the constructor's body runs, though they are declared below it.
struct Fixture {
  Fixture() {
    signer = libob::testing::TestSigner(5);
    built = libob::testing::BuildLink(signer, libob::testing::LinkSpec{});
    // The family gets a key pair made from the public half, which is enough to verify. The key's
    // ID is also entered in AllKIDs and as the eldest key.
    kf->SingleKeys[signer.GetKID()] = std::make_shared<libob::NaclSigningKeyPair>(signer.Public);
    kf->AllKIDs.insert(signer.GetKID());
    cki->InsertLocalEldestKey(signer.GetKID());
  }
  libob::GlobalContext g{logger::NewNull()};
  libob::NaclSigningKeyPair signer;
  libob::testing::BuiltLink built;
  std::shared_ptr<libob::KeyFamily> kf = std::make_shared<libob::KeyFamily>();
  std::shared_ptr<libob::ComputedKeyInfos> cki = std::make_shared<libob::ComputedKeyInfos>();
};

// Built on first use and not freed. Both link benchmarks share it, so they verify the same signed
// bytes.
Fixture& F() {
  static auto* f = new Fixture();
  return *f;
}

void BM_LinkCheck(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    // Imports the record anew each round, so the check starts from a fresh link object and not one
    // verified in an earlier round.
    base::Result<std::shared_ptr<libob::ChainLink>> link =
        libob::ImportLinkFromServer(f.g, nullptr, f.built.record, oxbeam1::UID());
    if (!link.ok() || (*link)->VerifySigWithKeyFamily(base::Context::Background(), f.kf, f.cki)) {
      state.SkipWithError("link check failed");
      break;
    }
  }
}
BENCHMARK(BM_LinkCheck);

void BM_SodiumVerifyOnly(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("no libsodium");
  Fixture& f = F();
  base::Result<std::string> sig = f.built.record.AtKey("sig").GetString();
  // Unpacking the armored signature is done before the loop, which leaves only libsodium's verify
  // in the timing.
  libob::NaclSigInfo info = libob::DecodeArmoredPacket(*sig).value().ToNaclSigInfo().value();
  const base::Bytes& msg = f.built.signed_bytes;
  for (auto _ : state) {
    if (crypto_sign_verify_detached(info.Sig.data(), msg.data(), msg.size(), f.signer.Public.data()) != 0) {
      state.SkipWithError("verify failed");
      break;
    }
  }
}
BENCHMARK(BM_SodiumVerifyOnly);

// One cache for all the benchmark's threads, so the run with 8 measures them contending for it.
// The clock is kept alive along with it.
libob::LinkCacheStandard& Cache() {
  static base::FakeClock* clock = new base::FakeClock();
  static auto* cache = new std::shared_ptr<libob::LinkCacheStandard>(libob::NewLinkCache(*clock, 1024, {}));
  return **cache;
}

void BM_LinkCacheOps(benchmark::State& state) {
  libob::LinkCacheStandard& cache = Cache();
  libob::ChainLink link;
  link.unpacked = std::make_shared<libob::ChainLinkUnpacked>();
  uint8_t n = static_cast<uint8_t>(state.thread_index());
  for (auto _ : state) {
    // An ID is 32 copies of one byte, and n wraps from 255 to 0, so there are 256 different IDs.
    // Thread 1 starts at the ID thread 0 uses in its second round, so threads touch the same
    // entries.
    libob::LinkID id(base::Bytes(32, n++));
    cache.Put(id, link);
    cache.Mutate(id, [](libob::ChainLink& l) { l.hashVerified = true; });
    benchmark::DoNotOptimize(cache.Get(id));
  }
  // Each round is three operations: a put, a mutate and a get.
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_LinkCacheOps)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
