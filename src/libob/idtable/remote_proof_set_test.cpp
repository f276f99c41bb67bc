/*
 * Checks what is derived from a user's active proofs when one of them has failed. Proofs are
 * written to a chain, read back through the identity table and inserted into a fresh set of links
 * with chosen errors. The statements, track set and proof set made from it are then compared. A
 * last case covers a link that is active but has no statement.
 */
#include "libob/idtable/remote_proof_set.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/proof_errors.h"
#include "libob/idtable/testing/chain_builder.h"

namespace libob {
namespace {

using oxbeam1::ProofState;

class RemoteProofSetTest : public ::testing::Test {
 protected:
  RemoteProofSetTest() { EXPECT_GE(sodium_init(), 0); }

  // The table's active proofs inserted again, the first with `first_err`.
  RemoteProofLinks Checked(const base::Error& first_err) {
    // The table inserts its proofs without an error, so a failing state can only be had by
    // inserting them again into a separate set.
    RemoteProofLinks out;
    bool first = true;
    for (const auto& link : chain_.Table()->remoteProofLinks.Active()) {
      out.Insert(link, first ? base::errorAs<ProofError>(first_err) : nullptr);
      first = false;
    }
    return out;
  }

  testing::APITestContext t_;
  testing::ChainBuilder chain_{t_.g(), "alice"};
};

TEST_F(RemoteProofSetTest, StatementsSetsAndProofSetsOfTheActiveProofs) {
  chain_.Add("eldest");
  chain_.Social("twitter", "old");
  chain_.Social("twitter", "al");
  chain_.Site("dns", "a.org");
  RemoteProofLinks links = Checked(ProofErrorImpl(oxbeam1::ProofStatus::HOST_UNREACHABLE, "down"));
  std::vector<ProofLinkWithState> active = links.active();
  // Three proofs were written, but the older twitter one is superseded and never reaches this set.
  ASSERT_EQ(active.size(), 2u);
  // Which proof comes first depends on the order of the table keys. The test reads it here and
  // derives the later expectations from it.
  const std::string failed = active[0].ToIDString();
  EXPECT_EQ(active[0].GetProofState(), ProofState::TEMP_FAILURE);
  EXPECT_EQ(active[1].GetProofState(), ProofState::OK);

  jsonw::Wrapper statement = links.TrackingStatement();
  ASSERT_EQ(*statement.Len(), 2);
  // A set of pairs, so the comparison does not depend on the order of the statements.
  std::set<std::pair<int64_t, int64_t>> seen;  // (state, proof type)
  for (int i = 0; i < 2; i++) {
    jsonw::Wrapper proof = statement.AtIndex(i).AtKey("remote_key_proof");
    seen.insert({*proof.AtKey("state").GetInt64(), *proof.AtKey("proof_type").GetInt64()});
    EXPECT_EQ(*statement.AtIndex(i).AtKey("sig_type").GetInt64(), 2);
  }
  const int64_t twitter = static_cast<int64_t>(oxbeam1::ProofType::TWITTER);
  const int64_t dns = static_cast<int64_t>(oxbeam1::ProofType::DNS);
  const int64_t temp = static_cast<int64_t>(ProofState::TEMP_FAILURE);
  const int64_t ok = static_cast<int64_t>(ProofState::OK);
  // Exactly one pair carries the temporary failure: if the DNS proof came first it is that one,
  // and twitter is OK.
  EXPECT_EQ(seen, (std::set<std::pair<int64_t, int64_t>>{{failed == "dns://a.org" ? temp : ok, dns},
                                                          {failed == "al@twitter" ? temp : ok, twitter}}));

  TrackSet set = links.TrackSet();
  EXPECT_EQ(set.ids().size(), 2u);
  EXPECT_EQ(set.GetProofState(failed), ProofState::TEMP_FAILURE);
  // The superseded proof is not in the set, and an unknown ID answers NONE.
  EXPECT_EQ(set.GetProofState("old@twitter"), ProofState::NONE);

  auto proofs_of = [&](const std::optional<std::vector<ProofState>>& states) {
    ProofSet proofs;
    links.AddProofsToSet(proofs, states);
    std::set<std::string> out;
    for (const Proof& p : proofs.Get({"twitter", "dns"})) out.insert(p.Key + "=" + p.Value);
    return out;
  };
  // The proof that did not fail: when "al@twitter" failed, "dns=a.org" is the one left.
  const std::string working = failed == "al@twitter" ? "dns=a.org" : "twitter=al";
  EXPECT_EQ(proofs_of(std::nullopt), (std::set<std::string>{working}));
  // An empty list accepts no state, unlike no list at all in the line before.
  EXPECT_EQ(proofs_of(std::vector<ProofState>{}), (std::set<std::string>{}));
  EXPECT_EQ(proofs_of(std::vector<ProofState>{ProofState::OK, ProofState::TEMP_FAILURE}),
            (std::set<std::string>{"twitter=al", "dns=a.org"}));
}

TEST_F(RemoteProofSetTest, AProofWithoutAStatementIsLeftOut) {
  RemoteProofLinks links;
  ChainLink chain;
  // A self-signature over a blank chain link is kept and active but gives no statement, so the
  // array is empty while the track set still holds one entry.
  links.Insert(std::make_shared<SelfSigChainLink>(&chain), nullptr);
  EXPECT_EQ(links.active().size(), 1u);
  EXPECT_EQ(*links.TrackingStatement().Len(), 0);
  EXPECT_EQ(links.TrackSet().ids().size(), 1u);
}

}  // namespace
}  // namespace libob
