// The fixture of the conformance suite every metadata server passes
// (md_server_suite.h), parametrised over a factory. Two devices of alice
// write, bob reads, carol is a stranger; team 1 has alice as writer and bob
// as reader. Each device talks to its own copy of one server.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "libtarn/errors/errors.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/testing/local_config.h"
#include "libtarn/mdserver/testing/signed_records.h"
#include "protocol/oxbeam1/public_uid.h"
#include "tarnmd/server_errors.h"

namespace libtarn::testing {

struct MDServerFactory {
  std::string name;
  std::function<std::shared_ptr<mdServerLocal>(std::shared_ptr<const mdServerLocalConfig>)> make;
  // Merged status with a named branch reads that branch (instead of being
  // refused as a bad request).
  bool readsNamedBranchWhenMerged = false;
  // A missing key bundle is named "Could not find WKB/RKB for ID %s" (and
  // not by the failed read of its file).
  bool namesMissingBundles = true;
  // The latest handle of a folder is the one it was made for (and not the
  // one whose encoding sorts last).
  bool latestHandleIsTheFirst = true;
  // Each copy decodes with its own configuration's newest version (and not
  // with that of the copy that first opened the folder).
  bool readsWithEachCopysVersion = true;
  // Errors arrive as the server made them (and not in their wire form, where
  // a conflict keeps only its description and a client's own decoding
  // failure is not the server's).
  bool errorsAsTheServerMadeThem = true;
  // Runs threads of its own (a remote client's connection), which a child
  // forked from one thread would lack.
  bool runsThreads = false;
};

inline void PrintTo(const MDServerFactory& f, std::ostream* os) { *os << f.name; }

class MDServerSuite : public ::testing::TestWithParam<MDServerFactory> {
 protected:
  void SetUp() override {
    checker_->writers.insert(laptop_.uid().String());
    checker_->readers.insert(bob_.uid().String());
    server_ = Make(ConfigFor(laptop_));
  }
  virtual std::shared_ptr<mdServerLocal> Make(std::shared_ptr<const mdServerLocalConfig> config) {
    return GetParam().make(std::move(config));
  }
  void TearDown() override { server_->Shutdown(); }

  std::shared_ptr<TestLocalConfig> ConfigFor(const SigningDevice& d,
                                             MetadataVer maxVersion = MetadataVer::SegregatedKeyBundles) {
    return std::make_shared<TestLocalConfig>(d.Session(), clock_, checker_, maxVersion, d.signer);
  }
  // The copy of the server that `d` talks to; the laptop's is the original.
  mdServerLocal& As(const SigningDevice& d) {
    if (d.device.pub() == laptop_.device.pub()) return *server_;
    auto& copy = copies_[d.device.pub().KID().String()];
    if (copy == nullptr) copy = server_->copy(ConfigFor(d));
    return *copy;
  }

  tlf::Handle PrivateHandle() const {
    return *tlf::MakeHandle({laptop_.uid().AsUserOrTeam()}, {bob_.uid().AsUserOrTeam()}, {}, {}, {});
  }
  tlf::ID Create(const tlf::Handle& h) {
    auto head = server_->GetForHandle(ctx_, h, MergeStatus::Merged);
    EXPECT_TRUE(head.ok()) << head.error().Message();
    return head.ok() ? head->id : tlf::ID();
  }
  // Revision 1 of a new private folder, keyed for both of alice's devices and bob's.
  SignedRevision First() {
    folder_ = Create(PrivateHandle());
    return FirstRevision(folder_, PrivateHandle(), laptop_, KeysOf({laptop_.device, phone_.device}),
                         KeysOf({bob_.device}));
  }
  base::Error Put(const SigningDevice& d, const SignedRevision& r) { return As(d).Put(ctx_, r.rmds, r.extra); }
  // A merged chain of revisions 1..n by the laptop; the last one.
  SignedRevision Chain(int n) {
    SignedRevision r = First();
    EXPECT_FALSE(Put(laptop_, r));
    for (int i = 1; i < n; ++i) {
      r = NextRevision(r, laptop_);
      EXPECT_FALSE(Put(laptop_, r));
    }
    return r;
  }
  static tarnmd::Revision Rev(int64_t n) { return tarnmd::Revision{n}; }
  static tarnmd::Revision RevOf(const RootMetadataSignedPtr& md) { return md->bare().RevisionNumber(); }

  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<FixedTeamChecker> checker_ = std::make_shared<FixedTeamChecker>();
  const SigningDevice laptop_ = MakeSigningDevice(1, "alice-laptop");
  const SigningDevice phone_ = MakeSigningDevice(1, "alice-phone");
  const SigningDevice bob_ = MakeSigningDevice(2, "bob-phone");
  const SigningDevice carol_ = MakeSigningDevice(3, "carol-tablet");
  const BranchID branch_ = TestCrypto().MakeRandomBranchID().value();
  std::shared_ptr<mdServerLocal> server_;
  std::map<std::string, std::shared_ptr<mdServerLocal>> copies_;
  tlf::ID folder_;
};

}  // namespace libtarn::testing
