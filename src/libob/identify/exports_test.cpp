/*
 * Feeds small hand-made sources to each export and compares the protocol records field by field.
 * The first group covers times, differences, summaries, hints, markup and check results. The
 * second builds chain links with LinkAt and wraps them in typed links, which read their time and
 * signature through the link they point to.
 */
#include "libob/identify/exports.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/proof_errors.h"
#include "libob/sigchain/chain_link.h"
#include "libob/text/cryptocurrency.h"
#include "libob/track/testing/fake_component.h"

namespace libob {
namespace {

TEST(ExportsTest, TimesAreMillisecondsAndTheZeroTimeIsZero) {
  struct Case {
    base::Time t;
    oxbeam1::Time want;
  };
  // The second argument is nanoseconds: 1999999 is just under 2 ms and must give 1, which shows
  // truncation rather than rounding. In the last case 123456789 adds 123 ms to 1500000000000.
  const Case cases[] = {
      {base::Time(), 0},
      {base::Time::FromUnix(0), 0},
      {base::Time::FromUnix(0, 1999999), 1},
      {base::Time::FromUnix(1500000000, 123456789), 1500000000123},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportTime(c.t), c.want);
}

TEST(ExportsTest, TrackDiffsAndRevokedComponents) {
  EXPECT_FALSE(ExportTrackDiff(nullptr).has_value());
  // The order of the arguments matters: the text shown names the second one, "x".
  TrackDiffClash clash("y", "x");
  std::optional<oxbeam1::TrackDiff> d = ExportTrackDiff(&clash);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Type, oxbeam1::TrackDiffType::CLASH);
  EXPECT_EQ(d->DisplayMarkup, "CHANGED from \"x\"");

  // Values keep their case here.
  oxbeam1::RevokedProof revoked = ExportTrackIDComponentToRevokedProof(testing::Social("twitter", "Alice"));
  EXPECT_EQ(revoked.Proof.ProofType, oxbeam1::ProofType::TWITTER);
  EXPECT_EQ(revoked.Proof.Key, "twitter");
  EXPECT_EQ(revoked.Proof.Value, "Alice");
  EXPECT_EQ(revoked.Proof.DisplayMarkup, "Alice");
  // The export fills only type, key, value and display of the proof, so signature ID and time keep
  // their defaults.
  EXPECT_TRUE(revoked.Proof.SigID.IsNil());
  EXPECT_EQ(revoked.Proof.MTime, 0);
  EXPECT_EQ(revoked.Diff.Type, oxbeam1::TrackDiffType::REVOKED);
  EXPECT_EQ(revoked.Diff.DisplayMarkup, "Deleted proof: Alice@twitter");
}

TEST(ExportsTest, SummariesHintsMarkupAndCheckResults) {
  // Two seconds and 5000000 ns make 2005 ms. The summary's own name, "own", must give way to the
  // one passed in.
  oxbeam1::TrackSummary s = Export(TrackSummary(base::Time::FromUnix(2, 5000000), false, "own"), "given");
  EXPECT_EQ(s.Username, "given");
  EXPECT_EQ(s.Time, 2005);
  EXPECT_FALSE(s.IsRemote);

  SigHint hint;
  // The signature ID is set on the source although the protocol hint receives only the four texts
  // below.
  hint.sigID = oxbeam1::SigID(std::string(64, 'a') + "0f");
  hint.remoteID = "r";
  hint.apiURL = "a";
  hint.humanURL = "h";
  hint.checkText = "c";
  // Each text is different, so two swapped URLs would show up here.
  oxbeam1::SigHint h = Export(hint);
  EXPECT_EQ(h.RemoteId, "r");
  EXPECT_EQ(h.ApiUrl, "a");
  EXPECT_EQ(h.HumanUrl, "h");
  EXPECT_EQ(h.CheckText, "c");

  EXPECT_EQ(Export(Identity{"Alice", "work", "a@example.com"}),
            (oxbeam1::PGPIdentity{"Alice", "work", "a@example.com"}));

  // The expected data comes from GetRaw, so the test does not depend on how NewMarkup wraps its
  // text.
  oxbeam1::Text text = Export(NewMarkup("hi"));
  EXPECT_EQ(text.Data, NewMarkup("hi").GetRaw());
  EXPECT_TRUE(text.Markup);

  // The context supplies the global context and the clock that the check results are built with.
  testing::APITestContext t;
  const base::Time now = t.clock().Now();
  CheckResult failed(t.g(), ProofErrorImpl(oxbeam1::ProofStatus::NOT_FOUND, "gone"), now, "hash");
  oxbeam1::CheckResult c = Export(failed);
  EXPECT_EQ(c.ProofResult.Status, oxbeam1::ProofStatus::NOT_FOUND);
  EXPECT_EQ(c.ProofResult.Desc, "gone");
  EXPECT_EQ(c.Time, now.UnixMilli());
  EXPECT_EQ(c.Freshness, failed.Freshness());
  // An empty error stands for a passed check.
  CheckResult passed(t.g(), {}, now, "hash");
  EXPECT_EQ(Export(passed).ProofResult.State, oxbeam1::ProofState::OK);
}

}  // namespace
}  // namespace libob

namespace libob {
namespace {

// A chain link with only what the exports read.
ChainLink LinkAt(int64_t ctime, char sig) {
  ChainLink link;
  link.unpacked = std::make_shared<ChainLinkUnpacked>();
  link.unpacked->ctime = ctime;
  // Sixty-four copies of `sig` and a fixed ending make the ID, so links with different letters
  // have different IDs. Callers must keep the returned link in a local, because the typed links
  // store its address.
  link.unpacked->sigID = oxbeam1::SigID(std::string(64, sig) + "0f");
  return link;
}

TEST(LinkExportsTest, RemoteProofsLowerTheirValueButNotItsDisplay) {
  ChainLink link = LinkAt(1500000000, 'a');
  SocialProofChainLink proof(&link, "twitter", "Alice", "text");
  oxbeam1::RemoteProof out = ExportRemoteProof(proof);
  EXPECT_EQ(out.ProofType, proof.GetProofType());
  EXPECT_EQ(out.Key, "twitter");
  EXPECT_EQ(out.Value, "alice");
  EXPECT_EQ(out.DisplayMarkup, "Alice");
  EXPECT_EQ(out.SigID, link.unpacked->sigID);
  EXPECT_EQ(out.MTime, 1500000000000);

  // The proof reads through its pointer to `link`, so stubbing the link now changes what the
  // existing proof reports. A stubbed link has no time to give, and the export turns that into 0.
  link.unpacked->stubbed = true;
  EXPECT_EQ(ExportRemoteProof(proof).MTime, 0);
}

TEST(LinkExportsTest, CryptocurrencyTypesAndFamilies) {
  struct Case {
    int type;
    std::string name;
    std::string family;
  };
  // Several numbers share a name: 0 and 5 are both "bitcoin", 7352 and 7357 both "zcash.t". The
  // number 6 has no name and must give empty strings instead of failing.
  const Case cases[] = {{0, "bitcoin", "bitcoin"},    {5, "bitcoin", "bitcoin"},  {5786, "zcash.z", "zcash"},
                        {7352, "zcash.t", "zcash"},   {7357, "zcash.t", "zcash"}, {6, "", ""}};
  ChainLink link = LinkAt(1, 'b');
  for (const Case& c : cases) {
    CryptocurrencyChainLink coin(&link);
    coin.pkhash = base::Bytes{1, 2};
    coin.address = "addr";
    coin.typ = static_cast<CryptocurrencyType>(c.type);
    oxbeam1::Cryptocurrency out = Export(coin);
    EXPECT_EQ(out.Type, c.name) << c.type;
    EXPECT_EQ(out.Family, c.family) << c.type;
    EXPECT_EQ(out.Address, "addr");
    EXPECT_EQ(out.Pkhash, (base::Bytes{1, 2}));
    EXPECT_EQ(out.SigID, link.unpacked->sigID);
    // The export does not set the row ID, so it stays at its default.
    EXPECT_EQ(out.RowId, 0);
  }
}

TEST(LinkExportsTest, TrackSummariesOfLookups) {
  EXPECT_FALSE(ExportTrackSummary(nullptr, "bob").has_value());
  ChainLink link = LinkAt(1500000000, 'c');
  auto track = std::make_shared<TrackChainLink>(&link, NewNormalizedUsername("alice"), oxbeam1::MakeTestUID(2));
  // A local track must come out as not remote, which the last check confirms.
  track->local = true;
  TrackLookup lookup(track);
  std::optional<oxbeam1::TrackSummary> out = ExportTrackSummary(&lookup, "bob");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->Username, "bob");
  EXPECT_EQ(out->Time, 1500000000000);
  EXPECT_FALSE(out->IsRemote);
}

}  // namespace
}  // namespace libob
