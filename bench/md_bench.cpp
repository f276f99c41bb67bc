// The metadata layer's costs against what it is built from: checking a
// signed version-3 record (both signatures over our own encodings, bundle
// IDs, handle) against the two bare Ed25519 verifications it needs; and
// building an 8-name folder handle with each lookup taking 10 ms against
// doing the same lookups one after another.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/md/testing/fixed_signer.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/testing/fake_name_service.h"

namespace {

using namespace libtarn;
namespace lt = libtarn::testing;

// One signed record is built on first use and read by both record benchmarks, so the full check
// and the bare verifications work on the same signatures. The other two benchmarks each fill a
// name service from one recipe, with the same names and the same delay, and differ only in how the
// lookups are issued. Set-up stays outside the timed loops. The name benchmarks report wall-clock
// time, because they mostly wait and use little processor time.
struct SignedV3 {
  lt::KeyedRecord rec;
  RootMetadataSigned rmds;
};

const SignedV3& Record() {
  // Allocated once and never freed, so references to the record stay good until the process ends.
  static const SignedV3* s = [] {
    auto* out = new SignedV3{lt::PrivateRecord(MetadataVer::SegregatedKeyBundles,
                                                    lt::KeysOf({lt::Device(1, "a")}), lt::KeysOf({lt::Device(2, "b")})),
                             {}};
    // These fields go in before signing, since the signatures cover the encoded record; a later
    // change would make verification fail.
    out->rec.md->SetSerializedPrivateMetadata(base::Bytes(512, 7));
    out->rec.md->SetLastModifyingWriter(oxbeam1::MakeTestUID(1));
    out->rec.md->SetLastModifyingUser(oxbeam1::MakeTestUID(1));
    lt::FixedKeySigner signer("a");
    // The same signer fills both signing places, which lets BM_TwoRawVerifications check both
    // signatures with one public key.
    out->rmds = SignBareRootMetadata(base::Context::Background(), *lt::TestCodec(), signer, signer,
                                     out->rec.md, {})
                    .value();
    return out;
  }();
  return *s;
}

void BM_IsValidAndSigned(benchmark::State& state) {
  const SignedV3& s = Record();
  lt::FakeTeamChecker checker;
  for (auto _ : state) {
    base::Error err = s.rmds.IsValidAndSigned(base::Context::Background(), *lt::TestCodec(),
                                              lt::TestCrypto(), checker, s.rec.extra.get());
    if (err) state.SkipWithError(err.Message().c_str());
  }
}
BENCHMARK(BM_IsValidAndSigned);

// The two verifications alone, over bytes of the same lengths.
void BM_TwoRawVerifications(benchmark::State& state) {
  const SignedV3& s = Record();
  const base::Bytes record = *lt::TestCodec()->Encode(s.rmds.bare());
  const base::Bytes writer = *s.rmds.bare().GetSerializedWriterMetadata(*lt::TestCodec());
  // The signed message is the prefix, one zero byte, then the encoding; without this framing the
  // bare verifications would fail.
  auto prefixed = [](const base::Bytes& b) {
    std::vector<uint8_t> out(tarncrypto::kSignaturePrefixTARN.begin(), tarncrypto::kSignaturePrefixTARN.end());
    out.push_back(0);
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  const std::vector<uint8_t> r = prefixed(record), w = prefixed(writer);
  const base::Bytes kid = s.rmds.SigInfo.VerifyingKey.KID().ToBytes();
  // Skips the first two bytes of the key ID. libsodium reads 32 bytes from here, so kid needs at
  // least 34 and must outlive the loop.
  const uint8_t* pub = kid.data() + 2;
  for (auto _ : state) {
    int a = crypto_sign_verify_detached(s.rmds.SigInfo.Signature.data(), r.data(), r.size(), pub);
    int b = crypto_sign_verify_detached(s.rmds.WriterSigInfo.Signature.data(), w.data(), w.size(), pub);
    if (a != 0 || b != 0) state.SkipWithError("a signature did not verify");
  }
}
BENCHMARK(BM_TwoRawVerifications);

constexpr int kNames = 8;

struct Names {
  lt::FakeNameService service;
  std::string folder;
  Names() {
    // Gives "user0,user1,...,user7" with test UIDs made from 1 to 8; the first name gets no comma
    // before it.
    for (int i = 0; i < kNames; ++i) {
      std::string name = "user" + std::to_string(i);
      service.AddUser(name, oxbeam1::MakeTestUID(static_cast<uint32_t>(i + 1)).AsUserOrTeam());
      folder += (i == 0 ? "" : ",") + name;
    }
    // Eight lookups in turn wait about 80 ms, eight that overlap about 10.
    service.latency = base::kMillisecond * 10;
  }
};

void BM_HandleOfEightNames(benchmark::State& state) {
  Names names;
  for (auto _ : state) {
    auto h = ParseTlfHandle(base::Context::Background(), lt::LookupsOf(names.service), names.folder,
                            tlf::Type::Public);
    if (!h.ok()) state.SkipWithError(h.error().Message().c_str());
  }
}
BENCHMARK(BM_HandleOfEightNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EightSerialLookups(benchmark::State& state) {
  Names names;
  for (auto _ : state) {
    for (int i = 0; i < kNames; ++i) {
      // The name must be spelled as the Names constructor added it.
      auto r = names.service.Resolve(base::Context::Background(), "user" + std::to_string(i));
      if (!r.ok()) state.SkipWithError(r.error().Message().c_str());
    }
  }
}
BENCHMARK(BM_EightSerialLookups)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
