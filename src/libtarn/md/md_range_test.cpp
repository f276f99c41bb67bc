/*
 * Checks the range, merged-history and unmerged-branch walks against a real MDCacheStandard and an
 * in-memory server, HistoryMDOps. Most tests put revisions into the server's maps with OnServer,
 * run one walk, then compare the revision numbers it returned and, where it matters, the exact
 * requests the server recorded. The walks reach cache and server through config, while the helpers
 * use the mdops member, so a test that replaces mdops must also pass the new object to SetMDOps or
 * the two drift apart.
 */
#include "libtarn/md/md_range.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/crypto/testing/fake_crypto.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/keys/testing/fake_keys.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/md_cache_standard.h"
#include "libtarn/md/testing/fake_md.h"
#include "libtarn/md/testing/fixed_signer.h"
#include "libtarn/md/testing/folder_fixtures.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/vevuv/testing/fake_vevuv.h"

namespace libtarn {
namespace {

using Revisions = std::vector<ImmutableRootMetadataPtr>;

const tlf::ID kRangeTlf = testing::TestTlfID(tlf::Type::Public);
const BranchID kBranch = testing::BranchOf(9);

// The revisions built here share one MD ID, a default verifying key and one timestamp, so only the
// revision number and the branch tell them apart.
ImmutableRootMetadataPtr PublicRevision(int64_t rev, const BranchID& bid) {
  auto md = std::make_shared<RootMetadata>(
      testing::PublicRecord(MetadataVer::SegregatedKeyBundles, {testing::AliceLaptop().uid}), nullptr);
  md->SetRevision(tarnmd::Revision(rev));
  md->SetBranchID(bid);
  return std::make_shared<ImmutableRootMetadata>(md, tarncrypto::VerifyingKey{}, testing::MDIDOf(1),
                                                 base::Time::FromUnix(1), true);
}

// Serves ranges from a fixed history of one branch and records each request.
class HistoryMDOps : public testing::FakeMDOps {
 public:
  // The base call records the request and returns a failure scripted with FailWith; its own
  // successful answer is dropped and the history's is given instead.
  base::Result<Revisions> GetRange(const base::Context& ctx, const tlf::ID& id, tarnmd::Revision start,
                                   tarnmd::Revision stop) override {
    TARN_RETURN_IF_ERROR(testing::FakeMDOps::GetRange(ctx, id, start, stop).error());
    return serve(merged, start, stop);
  }
  base::Result<Revisions> GetUnmergedRange(const base::Context& ctx, const tlf::ID& id, const BranchID& bid,
                                           tarnmd::Revision start, tarnmd::Revision stop) override {
    TARN_RETURN_IF_ERROR(testing::FakeMDOps::GetUnmergedRange(ctx, id, bid, start, stop).error());
    return serve(unmerged, start, stop);
  }

  // Keyed by revision number, so serve can cut out a range in ascending order. An absent key is a
  // revision the server lacks, while a null value is an entry it returns with nothing in it.
  std::map<int64_t, ImmutableRootMetadataPtr> merged, unmerged;
  // Answers with this revision whatever was asked, when set.
  ImmutableRootMetadataPtr stray;

 private:
  // Gives the closed range from start to stop and skips absent revisions without an error, so a
  // history ending at 12, asked for 5 to 20, answers 5 to 12. Spotting holes is left to the
  // caller.
  base::Result<Revisions> serve(const std::map<int64_t, ImmutableRootMetadataPtr>& from, tarnmd::Revision start,
                                tarnmd::Revision stop) {
    if (stray) return Revisions{stray};
    Revisions out;
    for (auto it = from.lower_bound(tarnmd::Number(start)); it != from.end() && it->first <= tarnmd::Number(stop);
         ++it) {
      out.push_back(it->second);
    }
    return out;
  }
};

class MDRangeTest : public ::testing::Test {
 protected:
  MDRangeTest() {
    config->SetMDCache(std::make_shared<MDCacheStandard>());
    config->SetMDOps(mdops);
    config->SetVEVUV(vevuv);
  }

  // Adds to what the server already holds and clears nothing. The null branch goes to the merged
  // map and any other branch to the single unmerged map, whose entries are not told apart by
  // branch when served.
  void OnServer(int64_t first, int64_t last, const BranchID& bid = NullBranchID) {
    for (int64_t r = first; r <= last; r++) {
      (bid == NullBranchID ? mdops->merged : mdops->unmerged)[r] = PublicRevision(r, bid);
    }
  }
  // Put returns an error, so false means the revision was stored. Only merged revisions go in this
  // way.
  void Cached(const std::vector<int64_t>& revs) {
    for (int64_t r : revs) ASSERT_FALSE(config->MDCache()->Put(PublicRevision(r, NullBranchID)));
  }
  // Each entry is dereferenced, so the list must hold no null pointers.
  static std::vector<int64_t> RevisionsOf(const Revisions& mds) {
    std::vector<int64_t> out;
    for (const auto& md : mds) out.push_back(tarnmd::Number(md->md().Revision()));
    return out;
  }
  // Closed at both ends: Span(5, 7) is 5, 6, 7.
  static std::vector<int64_t> Span(int64_t first, int64_t last) {
    std::vector<int64_t> out;
    for (int64_t r = first; r <= last; r++) out.push_back(r);
    return out;
  }
  std::vector<std::string> Requests() const { return mdops->calls.Calls(); }
  // Must match the text FakeMDOps records, since tests compare whole strings. The numbers are the
  // range asked for, not the one answered.
  static std::string Merged(int64_t a, int64_t b) { return base::Format("GetRange(%s %d %d)", kRangeTlf.String(), a, b); }
  static std::string Unmerged(int64_t a, int64_t b) {
    return base::Format("GetUnmergedRange(%s %s %d %d)", kRangeTlf.String(), kBranch.String(), a, b);
  }

  base::Context ctx = base::Context::Background();
  std::shared_ptr<ConfigLocal> config = NewConfigLocal(InitMode::Default, nullptr, "");
  std::shared_ptr<HistoryMDOps> mdops = std::make_shared<HistoryMDOps>();
  std::shared_ptr<testing::FakeVEVUV> vevuv = std::make_shared<testing::FakeVEVUV>();
};

// Requests are compared as well as results, because a walk that fetched revision by revision, or
// fetched cached ones again, would still return the right list.
TEST_F(MDRangeTest, RangesComeFromTheCacheAndOneRequestPerGap) {
  struct Case {
    std::string name;
    std::vector<int64_t> cached;
    int64_t serverFirst, serverLast;
    std::vector<int64_t> serverMissing;
    int64_t start, end;
    std::vector<int64_t> want;
    std::vector<std::string> requests;
    std::string err;
  };
  // In "two gaps" the cache lacks 3, 4 and 7, which form two runs and so two requests. In "past
  // the head" 13 to 20 are unknown at the end and are dropped, but in "a hole" 8 lies between
  // known revisions and fails the whole range. "Nothing known" is an empty success, and a bound
  // below 1 sends no request.
  const std::vector<Case> cases = {
      {"all cached", {1, 2, 3}, 1, 3, {}, 1, 3, {1, 2, 3}, {}, ""},
      {"two gaps", {1, 2, 5, 6, 8}, 1, 8, {}, 1, 8, Span(1, 8), {Merged(3, 4), Merged(7, 7)}, ""},
      {"past the head is trimmed", {}, 1, 12, {}, 5, 20, Span(5, 12), {Merged(5, 20)}, ""},
      {"a hole", {}, 1, 12, {8}, 5, 12, {}, {Merged(5, 12)}, "No merged MD found for revision 8"},
      {"nothing known", {}, 1, 3, {}, 7, 9, {}, {Merged(7, 9)}, ""},
      {"start below 1", {}, 1, 3, {}, 0, 3, {}, {}, ""},
      {"end below 1", {}, 1, 3, {}, 1, -1, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty cache and a fresh server, or revisions and recorded calls left by
    // the case before would change the requests it expects.
    config->SetMDCache(std::make_shared<MDCacheStandard>());
    mdops = std::make_shared<HistoryMDOps>();
    config->SetMDOps(mdops);
    Cached(c.cached);
    OnServer(c.serverFirst, c.serverLast);
    // Has to follow OnServer, which would put the erased revisions back.
    for (int64_t r : c.serverMissing) mdops->merged.erase(r);

    auto got = getMDRange(ctx, config->MDCache().get(), config->MDOps().get(), kRangeTlf, NullBranchID,
                          tarnmd::Revision(c.start), tarnmd::Revision(c.end), MergeStatus::Merged);
    // Checked before the error branch, so the failing case must make its expected request too.
    EXPECT_EQ(Requests(), c.requests);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(RevisionsOf(*got), c.want);
  }
}

TEST_F(MDRangeTest, RefusesAnswersOutsideTheGapAndMissingSingles) {
  // The server now answers 9 to any request. Asked for 3 to 5, the walk has to refuse it rather
  // than return it or store it under a range it does not belong to.
  mdops->stray = PublicRevision(9, NullBranchID);
  auto stray = getMDRange(ctx, config->MDCache().get(), config->MDOps().get(), kRangeTlf, NullBranchID,
                          tarnmd::Revision(3), tarnmd::Revision(5), MergeStatus::Merged);
  ASSERT_FALSE(stray.ok());
  EXPECT_EQ(stray.error().Message(), "Unexpected revision 9; expected something between 3 and 5 inclusive");

  mdops->stray = nullptr;
  // The server holds nothing, which for a range would be an empty success; asking for a single
  // revision turns the same empty answer into an error.
  auto single = getSingleMD(ctx, *config, kRangeTlf, NullBranchID, tarnmd::Revision(4), MergeStatus::Merged);
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error().Message(), "Single expected revision 4 not found");

  // A server error has to come through with its message unchanged and not be taken for a missing
  // revision.
  mdops->calls.FailWith("GetRange", base::NewError("server down"));
  auto failed = getSingleMD(ctx, *config, kRangeTlf, NullBranchID, tarnmd::Revision(4), MergeStatus::Merged);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "server down");

  // A server answer holding no revision, and a registry with no cache.
  mdops = std::make_shared<HistoryMDOps>();
  // The new server also leaves behind the scripted "server down" failure, which belonged to the
  // old one's calls.
  config->SetMDOps(mdops);
  OnServer(3, 5);
  // The key stays with a null value, so serve returns three entries with an empty one in the
  // middle. A null entry has no revision number to report, so the message names the requested
  // range instead.
  mdops->merged[4] = nullptr;
  auto holey = getMDRange(ctx, config->MDCache().get(), config->MDOps().get(), kRangeTlf, NullBranchID,
                          tarnmd::Revision(3), tarnmd::Revision(5), MergeStatus::Merged);
  ASSERT_FALSE(holey.ok());
  EXPECT_EQ(holey.error().Message(), "No merged MD given for a revision between 3 and 5");

  // With no cache the history walk has to return an error and not dereference the null pointer.
  config->SetMDCache(nullptr);
  auto uncached = getMergedMDUpdates(ctx, *config, kRangeTlf, tarnmd::Revision(3));
  ASSERT_FALSE(uncached.ok());
  EXPECT_EQ(uncached.error().Message(), "No metadata cache to read revisions through");
}

// A batch holds kMDBatchSize revisions, ten, and a full one cannot show that the head was reached.
// With the head at 20 both batches are full, so a third request, 21 to 30, is needed and comes
// back empty; with the head at 19 the second batch holds nine and ends the walk.
TEST_F(MDRangeTest, MergedHistoryWalksInBatchesUntilAShortOne) {
  struct Case {
    int64_t head;
    std::vector<std::string> requests;
  };
  for (const Case& c : std::vector<Case>{{20, {Merged(1, 10), Merged(11, 20), Merged(21, 30)}},
                                         {19, {Merged(1, 10), Merged(11, 20)}}}) {
    SCOPED_TRACE(c.head);
    config->SetMDCache(std::make_shared<MDCacheStandard>());
    mdops = std::make_shared<HistoryMDOps>();
    config->SetMDOps(mdops);
    OnServer(1, c.head);
    auto got = getMergedMDUpdates(ctx, *config, kRangeTlf, tarnmd::Revision(1));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(RevisionsOf(*got), Span(1, c.head));
    EXPECT_EQ(Requests(), c.requests);
  }
  // A start below the first revision gives an empty list, not an error.
  auto none = getMergedMDUpdates(ctx, *config, kRangeTlf, tarnmd::Revision(0));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Walking back from 12, the first batch of ten asks for 3 to 12. Only 8 to 12 are on the branch,
// so the short answer ends the walk, and the branch point is the revision before the lowest one
// found, 8 - 1 = 7.
TEST_F(MDRangeTest, UnmergedBranchWalksBackToItsBranchPoint) {
  OnServer(8, 12, kBranch);
  auto got = getUnmergedMDUpdates(ctx, *config, kRangeTlf, kBranch, tarnmd::Revision(12));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(tarnmd::Number(got->branchPoint), 7);
  EXPECT_EQ(RevisionsOf(got->mds), Span(8, 12));
  EXPECT_EQ(Requests(), std::vector<std::string>{Unmerged(3, 12)});

  // Fifteen revisions take two batches.
  mdops->calls.Clear();
  OnServer(2, 16, kBranch);
  // Here 7 to 16 fills the first batch, so the walk must go on below it. It finds 2 to 6 but no 1,
  // which makes 1 the branch point. The result is still in ascending order although the batches
  // were read newest first.
  got = getUnmergedMDUpdates(ctx, *config, kRangeTlf, kBranch, tarnmd::Revision(16));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(tarnmd::Number(got->branchPoint), 1);
  EXPECT_EQ(RevisionsOf(got->mds), Span(2, 16));

  // A branch that starts at revision 1 has no merged revision below it.
  OnServer(1, 1, kBranch);
  // Revision 1 joined the 2 to 16 already on the server, so the walk reaches the bottom without
  // finding where the branch left the merged history.
  auto ranOut = getUnmergedMDUpdates(ctx, *config, kRangeTlf, kBranch, tarnmd::Revision(16));
  ASSERT_FALSE(ranOut.ok());
  EXPECT_EQ(ranOut.error().Message(), "ran out of MD updates to unstage");

  // Cleared so that the empty request list checked below speaks for this call alone. With the null
  // branch there is nothing to walk back, and the start itself is returned as the branch point.
  mdops->calls.Clear();
  auto noBranch = getUnmergedMDUpdates(ctx, *config, kRangeTlf, NullBranchID, tarnmd::Revision(5));
  ASSERT_TRUE(noBranch.ok());
  EXPECT_EQ(tarnmd::Number(noBranch->branchPoint), 5);
  EXPECT_TRUE(noBranch->mds.empty());
  EXPECT_TRUE(Requests().empty());
}

TEST_F(MDRangeTest, MergedHistoryOpensRevisionsThisDeviceCouldNotReadWithTheNewestKeys) {
  // The same key seals the private data below and is the key manager's reply, so decryption
  // succeeds only if the walk asks for the key and uses it.
  const tarncrypto::TLFCryptKey key = testing::TestCrypto().MakeRandomTLFKeys()->CryptKey;
  auto keyman = std::make_shared<testing::FakeKeyManager>();
  keyman->calls.Reply("GetTLFCryptKeyForMDDecryption", key);
  config->SetKeyManager(keyman);
  config->SetCrypto(std::make_shared<testing::FakeCrypto>(testing::TestCodec()));
  config->SetBlockCache(std::make_shared<testing::FakeBlockCache>());
  config->SetBlockOps(std::make_shared<testing::FakeBlockOps>());
  SessionInfo session;
  session.Name = libob::NewNormalizedUsername("bob");
  session.UID = testing::BobPhone().uid;
  vevuv->calls.Reply("GetCurrentSession", session);

  PrivateMetadata readable;
  // Assigns only the BlockPointer part of Dir; its other fields keep their defaults.
  static_cast<BlockPointer&>(readable.Dir) = testing::PointerTo(1);
  // Encrypted first and encoded second, so reading it back takes a decode and then a decryption.
  const base::Bytes sealed =
      *testing::TestCodec()->Encode(*testing::TestCrypto().EncryptPrivateMetadata(readable, key));
  const tlf::ID priv = testing::TestTlfID(tlf::Type::Private);
  const TlfHandle h(tlf::Type::Private,
                    {{testing::AliceLaptop().uid.AsUserOrTeam(), libob::NewNormalizedUsername("alice")}},
                    {{session.UID.AsUserOrTeam(), session.Name}}, {}, {}, std::nullopt, std::nullopt, "alice#bob");
  testing::KeyedRecord rec = testing::PrivateRecord(MetadataVer::SegregatedKeyBundles,
                                                    testing::KeysOf({testing::AliceLaptop()}),
                                                    testing::KeysOf({testing::BobPhone()}));
  testing::FixedKeySigner writer("alice-signing");
  // Revisions 1 and 2 came before this device had a key; 3 it can read.
  for (int64_t r = 1; r <= 3; r++) {
    // SetRevision changes the record in place, so each revision needs its own copy; sharing rec.md
    // would leave all three numbered 3.
    std::shared_ptr<MutableBareRootMetadata> bare = rec.md->DeepCopy(*testing::TestCodec()).value();
    bare->SetRevision(tarnmd::Revision(r));
    bare->SetSerializedPrivateMetadata(sealed);
    auto md = std::make_shared<RootMetadata>(makeRootMetadata(bare, rec.extra, std::make_shared<TlfHandle>(h)));
    // All three carry the sealed bytes, but only revision 3 gets its opened data, which leaves 1
    // and 2 unreadable until the walk decrypts them.
    if (r == 3) md->Data() = readable;
    mdops->merged[r] = std::make_shared<ImmutableRootMetadata>(md, writer.GetVerifyingKey(), testing::MDIDOf(1),
                                                               base::Time::FromUnix(1), true);
  }
  auto got = getMergedMDUpdates(ctx, *config, priv, tarnmd::Revision(1));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  ASSERT_EQ(got->size(), 3u);
  for (const auto& md : *got) EXPECT_TRUE(md->md().IsReadable()) << tarnmd::Number(md->md().Revision());
  // The walk must open a copy: the object the server handed out may be shared with other holders.
  EXPECT_FALSE(mdops->merged[1]->md().IsReadable()) << "the fetched revision is left as it was";
  EXPECT_EQ(vevuv->calls.Count("GetCurrentSession"), 3u) << "two readability tests and one session for both";
  // The opened revision is also the one in the cache, so a later read need not decrypt it again.
  auto cached = config->MDCache()->Get(priv, tarnmd::Revision(2), NullBranchID);
  ASSERT_TRUE(cached.ok());
  EXPECT_TRUE((*cached)->md().IsReadable());

  keyman->calls.FailWith("GetTLFCryptKeyForMDDecryption", base::NewError("no key"));
  // Without a fresh cache the revisions opened above would be served as readable and no key would
  // be asked for. A failed key lookup fails the whole walk instead of returning unreadable
  // revisions.
  config->SetMDCache(std::make_shared<MDCacheStandard>());
  auto failed = getMergedMDUpdates(ctx, *config, priv, tarnmd::Revision(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "no key");
}

}  // namespace
}  // namespace libtarn
