/*
 * Builds small signature chains link by link, turns them into an IdentityTable and checks what its
 * queries answer. The tests share one pattern: the chain is written first, the table is made from
 * it afterwards, and the expectations turn on the order in which links were added. They cover
 * revocation, the choice of active proofs, tracking, cryptocurrency addresses and the limits of
 * the current subchain. Log counts stand in for events that leave no other mark in the table.
 */
#include "libob/idtable/identity_table.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "libob/apiengine/testing/api_context.h"
#include "libob/idtable/testing/chain_builder.h"
#include "libob/users/uid.h"

namespace libob {
namespace {

using testing::Json;
using W = jsonw::Wrapper;

constexpr char kBitcoin[] = "173LyQTzYp4YaRvxCy7NAKwaeRdcyjnHTG";

class IdentityTableTest : public ::testing::Test {
 protected:
  // sodium_init gives 0 the first time, 1 when the library is already initialised and -1 on
  // failure, so any later test in the process sees 1.
  IdentityTableTest() { EXPECT_GE(sodium_init(), 0); }

  std::string Add(const std::string& type, std::vector<std::pair<std::string, W>> extra = {}) {
    return chain_.Add(type, std::move(extra));
  }
  std::string Revoke(const std::string& sig_id) { return chain_.Revoke(sig_id); }
  std::string Track(const std::string& name, const std::string& uid_of) { return chain_.Track(name, uid_of); }
  std::string Coin() {
    return Add("cryptocurrency",
               {{"body.cryptocurrency", Json(R"({"type":"bitcoin","address":")" + std::string(kBitcoin) + "\"}")}});
  }
  std::shared_ptr<IdentityTable> Table() { return chain_.Table(); }

  testing::APITestContext t_;
  // Declared after the context because its initialiser uses it; members are built in declaration
  // order.
  testing::ChainBuilder chain_{t_.g(), "alice"};
};

TEST_F(IdentityTableTest, RevocationsApplyToEarlierLinksOnly) {
  Add("eldest");
  const std::string proof =
      Add("web_service_binding", {{"body.service", Json(R"({"name":"twitter","username":"al"})")}});
  Add("web_service_binding", {{"body.service", Json(R"({"protocol":"https:","hostname":"a.org"})")}});
  Revoke(proof);
  // 64 + 2 = 66 characters, shaped like a sig ID but belonging to no link of this chain.
  const std::string unknown = std::string(64, 'c') + "0f";
  Revoke(unknown);

  std::shared_ptr<IdentityTable> table = Table();
  // The eldest link, two proofs and two revocations: a revocation is a link of its own, even when
  // its target is unknown.
  EXPECT_EQ(table->Len(), 5);
  EXPECT_TRUE(table->links.at(proof)->IsRevoked());
  EXPECT_TRUE(table->revocations.contains(proof));
  // The unknown ID is kept in the set although there was no link to mark.
  EXPECT_TRUE(table->revocations.contains(unknown));
  std::vector<std::shared_ptr<RemoteProofChainLink>> active = table->remoteProofLinks.Active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0]->ToIDString(), "https://a.org");
  EXPECT_EQ(t_.log().Count("Can't revoke signature " + unknown + " @"), 1u);
}

TEST_F(IdentityTableTest, ActiveProofsByServiceAndSite) {
  auto social = [&](const std::string& user) { return chain_.Social("twitter", user); };
  auto site = [&](const std::string& protocol, const std::string& host) { return chain_.Site(protocol, host); };
  Add("eldest");
  social("old");
  const std::string middle_twitter = social("middle");
  social("newest");
  chain_.Social("github", "al");
  const std::string old_site = site("https:", "a.org");
  // Differs from the earlier site only in case, so both share one canonical name and the newer one
  // wins, keeping its own spelling in the result.
  site("https:", "A.org");
  // The protocol is part of the name, so this does not supersede the https proof of the same host.
  site("http:", "a.org");
  const std::string other_site = site("https:", "b.org");
  Revoke(other_site);
  chain_.Social("coinbase", "al");

  std::shared_ptr<IdentityTable> table = Table();
  std::set<std::string> active;
  for (const auto& link : table->remoteProofLinks.Active()) active.insert(link->ToIDString());
  // Twitter counts its newest proof only; each distinct site its newest; a
  // revoked site drops out; the defunct service is never collected.
  EXPECT_EQ(active, (std::set<std::string>{"newest@twitter", "al@github", "https://A.org",
                                           "http://a.org"}));
  // Being superseded is not being revoked: the older proofs drop out of the active set, yet their
  // links stay unmarked.
  EXPECT_FALSE(table->links.at(middle_twitter)->IsRevoked());
  EXPECT_FALSE(table->links.at(old_site)->IsRevoked());
  EXPECT_FALSE(table->remoteProofLinks.links().contains("coinbase"));
  EXPECT_TRUE(t_.log().Count("Ignoring now-defunct proof: ") == 1u);
}

TEST_F(IdentityTableTest, TracksAndUntracks) {
  Add("eldest");
  Track("bob", "bob");
  Track("bob", "bob");
  // One untrack has to cancel both tracks of bob. If only the newer were revoked, the older live
  // one would come back in the list and in the lookup.
  Add("untrack", {{"body.untrack", Json(R"({"basics":{"username":"bob"},"id":")" +
                                         UsernameToUID("bob").String() + "\"}")}});
  Track("carol", "carol");
  // A track under carol's name that carries mallory's UID, to set name and UID against each other.
  Track("carol", "mallory");
  Track("dave", "dave");

  std::shared_ptr<IdentityTable> table = Table();
  std::vector<std::shared_ptr<TrackChainLink>> list = table->GetTrackList();
  std::set<std::string> names;
  for (const auto& t : list) names.insert(t->whomUsername.String());
  // Carol is listed although her newest track names another UID, since GetTrackList does not
  // compare UIDs.
  EXPECT_EQ(names, (std::set<std::string>{"carol", "dave"}));

  base::Result<std::shared_ptr<TrackChainLink>> bob = table->TrackChainLinkFor(NewNormalizedUsername("bob"),
                                                                              UsernameToUID("bob"));
  ASSERT_TRUE(bob.ok());
  // Success with a null link: the tracks exist but are all revoked.
  EXPECT_EQ(*bob, nullptr);
  // The newest track of carol names another UID; the older right one does not count.
  base::Result<std::shared_ptr<TrackChainLink>> carol =
      table->TrackChainLinkFor(NewNormalizedUsername("carol"), UsernameToUID("carol"));
  ASSERT_FALSE(carol.ok());
  // The UID asked for comes first in the message, the one in the statement second.
  EXPECT_EQ(carol.error().Message(), "Bad UID in tracking statement for carol: " + UsernameToUID("carol").String() +
                                         " != " + UsernameToUID("mallory").String());
  base::Result<std::shared_ptr<TrackChainLink>> dave =
      table->TrackChainLinkFor(NewNormalizedUsername("dave"), UsernameToUID("dave"));
  ASSERT_TRUE(dave.ok());
  ASSERT_NE(*dave, nullptr);
  // A name never tracked gives the same null success as an untracked one.
  EXPECT_TRUE(table->TrackChainLinkFor(NewNormalizedUsername("erin"), UsernameToUID("erin"))->get() == nullptr);
}

TEST_F(IdentityTableTest, CryptocurrencyAndSelfSignature) {
  Add("eldest");
  Coin();
  const std::string newest = Coin();
  // Revokes the second of two addresses of one family, leaving the older one live.
  Revoke(newest);

  std::shared_ptr<IdentityTable> table = Table();
  // Null because the revoked newest link hides the older address, while the zcash query below is
  // null because no link has that family.
  EXPECT_EQ(table->ActiveCryptocurrency("bitcoin"), nullptr);
  EXPECT_EQ(table->ActiveCryptocurrency("zcash"), nullptr);
  // The older address is still counted here, since this list looks at each link's own revocation
  // only.
  ASSERT_EQ(table->AllActiveCryptocurrency().size(), 1u);
  ASSERT_EQ(table->GetRevokedCryptocurrencyForTesting().size(), 1u);
  EXPECT_EQ(table->GetRevokedCryptocurrencyForTesting()[0]->GetSigID().String(), newest);

  // The capitalised name matches because names are normalised before they are compared.
  EXPECT_TRUE(table->VerifySelfSig(NewNormalizedUsername("Alice"), UsernameToUID("alice")));
  EXPECT_FALSE(table->VerifySelfSig(NewNormalizedUsername("alice"), UsernameToUID("bob")));
  EXPECT_FALSE(table->VerifySelfSig(NewNormalizedUsername("bob"), UsernameToUID("alice")));
}

TEST_F(IdentityTableTest, OnlyTheCurrentSubchainIsTyped) {
  Add("eldest");
  Add("web_service_binding");
  // This key is not the chain's eldest, so the subchain is empty, which is no error. The hints may
  // be null because population does not read them.
  auto [table, err] = IdentityTable::New(&t_.g(), testing::TestSigner(9).GetKID(), chain_.chain, nullptr);
  ASSERT_FALSE(err);
  EXPECT_EQ(table->Len(), 0);

  // A chain with a gap before its oldest link cannot give a subchain.
  chain_.chain->chainLinks.erase(chain_.chain->chainLinks.begin());
  auto [broken, broken_err] = IdentityTable::New(&t_.g(), chain_.signer.GetKID(), chain_.chain, nullptr);
  // The table comes back beside the error, so both have to be checked.
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken_err.Message(), "chain ended unexpectedly before seqno 1 in GetCurrentSubchain");
}

}  // namespace
}  // namespace libob
