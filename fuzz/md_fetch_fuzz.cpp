// Signed records and key bundles as a metadata server sends them, through
// the whole fetch path of the metadata operations: the first two bytes give
// the record's length, the record is decoded as a version-3 revision of a
// private folder, and what follows is split between the writer and the
// reader bundle. The writers' keys are never known, so no input may yield
// a revision; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "fuzz_support.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/errors/errors.h"
#include "libtarn/init/registry_views.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/key_bundle_cache.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/md/md_ops.h"
#include "libtarn/md/root_metadata_signed.h"
#include "libtarn/mdserver/testing/fake_md_server.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"

namespace {

using namespace libtarn;

// Knows every name, and no device key of anyone.
class NoKeysVEVUV : public testing::FakeVEVUV {
 public:
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context&,
                                                                const oxbeam1::UserOrTeamID&) override {
    return libob::NewNormalizedUsername("someone");
  }
  // Both key lookups give the same error whichever user or key is asked about, so no signer can be
  // confirmed. The checks on the fetch results rest on this: if a key were accepted here, a
  // revision could come back and trip them.
  base::Error HasVerifyingKey(const base::Context&, const oxbeam1::UID&, const tarncrypto::VerifyingKey& key,
                              base::Time) override {
    return base::Error(VerifyingKeyNotFoundError(key));
  }
  base::Error HasUnverifiedVerifyingKey(const base::Context&, const oxbeam1::UID&,
                                        const tarncrypto::VerifyingKey& key) override {
    return base::Error(VerifyingKeyNotFoundError(key));
  }
};

struct Fetcher {
  Fetcher() {
    std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
    config->SetCodec(codec);
    config->SetCrypto(std::make_shared<testing::FakeCrypto>(codec));
    config->SetVEVUV(std::make_shared<NoKeysVEVUV>());
    config->SetKeyManager(std::make_shared<testing::FakeKeyManager>());
    config->SetBlockCache(std::make_shared<testing::FakeBlockCache>());
    config->SetBlockOps(std::make_shared<testing::FakeBlockOps>());
    config->SetMDServer(server);
    // The operations are built from the config itself, so they are created after the fakes are in
    // place and registered last.
    mdops = newRegistryMDOps(*config);
    config->SetMDOps(mdops);
  }

  std::shared_ptr<ConfigLocal> config = NewConfigLocal(InitMode::Default, nullptr, "");
  std::shared_ptr<testing::FakeMDServer> server = std::make_shared<testing::FakeMDServer>();
  std::shared_ptr<MDOps> mdops;
};

Fetcher& TheFetcher() {
  // Built on first use and never deleted. What one input leaves in it is visible to the next
  // unless the entry point replaces it.
  static auto* f = new Fetcher();
  return *f;
}

template <typename T>
std::shared_ptr<const T> DecodeOrNull(std::span<const uint8_t> in) {
  auto v = std::make_shared<T>();
  // Decode returns an error that tests true on failure, so bytes that do not decode become a null
  // bundle and the fetch still runs.
  if (fuzz::Codec()->Decode(in, v.get())) return nullptr;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both length bytes must be there; with fewer, size - 2 would wrap to a huge value.
  if (size < 2) return 0;
  // Big-endian length, capped to what is left. The bytes 01 04 ask for 260; in an input of 100
  // bytes the record gets 98 and both bundles get empty spans.
  const size_t recordLen = std::min<size_t>(size - 2, (size_t{data[0]} << 8) | data[1]);
  const std::span<const uint8_t> record(data + 2, recordLen);
  const std::span<const uint8_t> rest(data + 2 + recordLen, size - 2 - recordLen);
  const tlf::ID id = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  base::Result<RootMetadataSigned> rmds =
      DecodeRootMetadataSigned(*fuzz::Codec(), id, MetadataVer::SegregatedKeyBundles,
                               MetadataVer::SegregatedKeyBundles, record, base::Time::FromUnix(1000));
  if (!rmds.ok()) return 0;

  Fetcher& f = TheFetcher();
  f.server->calls.Clear();
  // The fetcher is shared, so the caches are replaced for each record: a revision or bundle kept
  // from an earlier input could otherwise stand in for the replies set below, and a crash might
  // not repeat from its input alone.
  f.config->SetMDCache(std::make_shared<MDCacheStandard>());
  f.config->SetKeyBundleCache(std::shared_ptr<KeyBundleCache>(NewKeyBundleCacheLRU(1 << 20)));
  // Integer division leaves an odd byte to the reader half: 5 bytes split into 2 and 3.
  const size_t half = rest.size() / 2;
  f.server->calls.Reply("GetKeyBundles", KeyBundles{DecodeOrNull<TLFWriterKeyBundleV3>(rest.subspan(0, half)),
                                                    DecodeOrNull<TLFReaderKeyBundleV3>(rest.subspan(half))});
  f.server->calls.Reply("GetForTLF", RootMetadataSignedPtr(std::make_shared<const RootMetadataSigned>(*rmds)));
  base::Result<ImmutableRootMetadataPtr> got = f.mdops->GetForTLF(base::Context::Background(), id);
  // An error and a null revision both pass; only an actual revision trips the check.
  fuzz::Check(!got.ok() || *got == nullptr);
  f.server->calls.Reply("GetRange", std::vector<RootMetadataSignedPtr>{std::make_shared<const RootMetadataSigned>(*rmds)});
  auto range = f.mdops->GetRange(base::Context::Background(), id, tarnmd::Revision(1), tarnmd::Revision(10));
  fuzz::Check(!range.ok() || range->empty());
  return 0;
}
