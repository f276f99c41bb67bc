// A metadata journal in a temporary folder, written by alice's laptop to her
// private folder (bob reads it), with the keys, splitter and clock a put
// needs; reopened as after a restart.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/clock.h"
#include "ioutil/testing/temp_dir.h"
#include "libtarn/blocks/bsplitter.h"
#include "libtarn/journal/md/md_journal.h"
#include "libtarn/kmd/key_manager.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/mdserver/testing/local_config.h"
#include "libtarn/mdserver/testing/signed_records.h"
#include "logger/single_context.h"

namespace libtarn::testing {

class FixedKeyGetter : public encryptionKeyGetter {
 public:
  base::Result<tarncrypto::TLFCryptKey> GetTLFCryptKeyForEncryption(const base::Context&,
                                                                     const KeyMetadata&) override {
    return key_;
  }

 private:
  tarncrypto::TLFCryptKey key_ = TestCrypto().MakeRandomTLFKeys().value().CryptKey;
};

class EmbedSplitter : public BlockSplitter {
 public:
  int64_t CheckSplit(const FileBlock&) override { return 0; }
  int64_t CopyUntilSplit(FileBlock&, bool, std::span<const uint8_t>, int64_t) override { return 0; }
  int MaxPtrsPerBlock() const override { return 8; }
  bool ShouldEmbedBlockChanges(BlockChanges&) const override { return embed; }
  bool embed = true;
};

class MDJournalFixture : public ioutil::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    checker_->writers.insert(laptop_.uid().String());
    checker_->readers.insert(bob_.uid().String());
    Reopen();
  }

  mdJournalDeps Deps(const SigningDevice& by) {
    return mdJournalDeps{.uid = by.uid(),
                         .key = by.signer->GetVerifyingKey(),
                         .codec = TestCodec(),
                         .crypto = &TestCrypto(),
                         .clock = clock_,
                         .teamMemChecker = checker_.get()};
  }
  base::Result<std::unique_ptr<mdJournal>> Open(MetadataVer mdVer = MetadataVer::SegregatedKeyBundles) {
    return makeMDJournal(ctx_, Deps(laptop_), folder_, mdVer, dir_, logger::NewNull());
  }
  void Reopen() {
    j_.reset();
    base::Result<std::unique_ptr<mdJournal>> j = Open();
    ASSERT_TRUE(j.ok()) << j.error().Message();
    j_ = std::move(j.value());
  }
  // An emptied journal holds no revision: its log keeps only "EARLIEST" and
  // no record's files are left, while the folders stay for the next one.
  void ExpectNoRevisionLeft() {
    const std::vector<std::string> dirs = j_->mdJournalDirs();
    std::error_code missing;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dirs[0], missing)) {
      EXPECT_EQ(e.path().filename(), "EARLIEST");
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(dirs[1], missing)) {
      EXPECT_TRUE(e.is_directory()) << e.path();
    }
    EXPECT_FALSE(j_->end().ok() && *j_->end() != tarnmd::Revision{0});
  }

  tlf::Handle Handle() const {
    return *tlf::MakeHandle({laptop_.uid().AsUserOrTeam()}, {bob_.uid().AsUserOrTeam()}, {}, {}, {});
  }
  SignedRevision First(int64_t rev = 1) {
    SignedRevision r =
        FirstRevision(folder_, Handle(), laptop_, KeysOf({laptop_.device}), KeysOf({bob_.device}));
    if (rev != 1) {
      // As if the earlier revisions were on the server already.
      r.md->SetRevision(tarnmd::Revision{rev});
      r.md->SetPrevRoot(MDIDOf(3));
    }
    return r;
  }
  // Puts the revision as the laptop; its record is changed in place by the
  // signing, so a successor made from it afterwards follows what was stored.
  base::Result<tarnmd::ID> Put(const SignedRevision& r, bool isLocalSquash = false) {
    RootMetadata rmd(r.md, r.extra);
    return j_->put(ctx_, *laptop_.signer, keys_, splitter_, rmd, isLocalSquash);
  }
  tarnmd::ID MustPut(const SignedRevision& r, bool isLocalSquash = false) {
    base::Result<tarnmd::ID> id = Put(r, isLocalSquash);
    EXPECT_TRUE(id.ok()) << id.error().Message();
    return id.ok() ? *id : tarnmd::ID();
  }
  // Revisions first..first+n-1 on the master branch; the last.
  SignedRevision Chain(int n, int64_t first = 1) {
    SignedRevision r = First(first);
    MustPut(r);
    for (int i = 1; i < n; ++i) {
      r = NextRevision(r, laptop_);
      MustPut(r);
    }
    return r;
  }
  static tarnmd::Revision Rev(int64_t n) { return tarnmd::Revision{n}; }

  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<base::FakeClock> clock_ = std::make_shared<base::FakeClock>();
  std::shared_ptr<FixedTeamChecker> checker_ = std::make_shared<FixedTeamChecker>();
  FixedKeyGetter keys_;
  EmbedSplitter splitter_;
  const SigningDevice laptop_ = MakeSigningDevice(1, "alice-laptop");
  const SigningDevice bob_ = MakeSigningDevice(2, "bob-phone");
  tlf::ID folder_ = TestTlfID(tlf::Type::Private);
  std::unique_ptr<mdJournal> j_;
};

}  // namespace libtarn::testing
