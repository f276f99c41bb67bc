// What the manager's tests share: revisions of one public folder with the
// ops a test gives, a registry on fake block and metadata operations and a
// fake clock, and the engine side as a stub.
#pragma once

#include <memory>
#include <vector>

#include "base/clock.h"
#include "libtarn/blocks/folder_block_manager.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/md/bare_root_metadata.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/op.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "logger/single_context.h"

namespace libtarn::testing {

inline const tlf::ID& FbmTlf() {
  static const tlf::ID id = TestTlfID(tlf::Type::Public);
  return id;
}

// A merged revision `rev` of alice's public folder holding `ops`; serialized
// when asked.
inline std::shared_ptr<RootMetadata> RevisionWith(int64_t rev, std::vector<OpPtr> ops, bool serialized = false) {
  TlfHandle h(tlf::Type::Public, {{AliceLaptop().uid.AsUserOrTeam(), libob::NewNormalizedUsername("alice")}},
              {{oxbeam1::PublicUID().AsUserOrTeam(), libob::NewNormalizedUsername("public")}}, {}, {}, std::nullopt,
              std::nullopt, "alice");
  auto md = std::make_shared<RootMetadata>(
      makeInitialRootMetadata(MetadataVer::SegregatedKeyBundles, FbmTlf(), h).value());
  md->SetRevision(tarnmd::Revision(rev));
  for (OpPtr& o : ops) md->Data().Changes.Ops.push_back(std::move(o));
  if (serialized) md->bareShared()->SetSerializedPrivateMetadata(base::Bytes{1, 2, 3});
  return md;
}

inline ImmutableRootMetadataPtr Immutable(std::shared_ptr<const RootMetadata> md, tarnmd::ID id,
                                          base::Time local = base::Time::FromUnix(1),
                                          tarncrypto::VerifyingKey writer = {}) {
  return std::make_shared<ImmutableRootMetadata>(std::move(md), std::move(writer), std::move(id), local, true);
}

class StubFbmHelper : public fbmHelper {
 public:
  base::Error finalizeGCOp(const base::Context&, std::shared_ptr<GCOp> op) override {
    std::lock_guard lock(mu);
    gcOps.push_back(std::move(op));
    return finalizeErr;
  }
  base::Result<std::shared_ptr<const ImmutableRootMetadata>> getMostRecentFullyMergedMD(
      const base::Context&) override {
    std::lock_guard lock(mu);
    return head;
  }

  std::mutex mu;
  std::vector<std::shared_ptr<GCOp>> gcOps;
  base::Error finalizeErr;
  std::shared_ptr<const ImmutableRootMetadata> head;
};

// A registry on the fakes; each test makes its manager from it.
struct FbmWorld {
  explicit FbmWorld(InitMode mode = InitMode::Default) : config(NewConfigLocal(mode, [](const std::string&) { return std::make_shared<logger::Null>(); }, "")) {
    config->SetMDCache(std::make_shared<MDCacheStandard>());
    config->SetMDOps(mdops);
    config->SetBlockOps(bops);
    config->SetClock(clock);
  }

  std::shared_ptr<ConfigLocal> config;
  std::shared_ptr<FakeMDOps> mdops = std::make_shared<FakeMDOps>();
  std::shared_ptr<FakeBlockOps> bops = std::make_shared<FakeBlockOps>();
  std::shared_ptr<base::FakeClock> clock = std::make_shared<base::FakeClock>();
  StubFbmHelper helper;
};

}  // namespace libtarn::testing
