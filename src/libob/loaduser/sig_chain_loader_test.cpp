/*
 * Checks which triple the public chain takes from a merkle leaf, and which log lines a sig chain
 * load leaves on three ways out: success, a refused fetch and an unreadable stored tail. The load
 * test builds a signed chain of three links, lets each case script the fake server or the local
 * database, and then loads through the user with a leaf that names the third link. The error that
 * LoadSigChains returns is dropped, so the captured log alone decides whether a case passes.
 */
#include "libob/loaduser/sig_chain_loader.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "libob/apiengine/testing/api_context.h"
#include "libob/loaduser/user_standard.h"
#include "libob/localdb/json_local_db.h"
#include "libob/sigchain/link_cache.h"
#include "libob/sigchain/testing/link_builder.h"
#include "libob/users/uid.h"
#include "libob/util/log_tags.h"
#include "logger/tags.h"

namespace libob {
namespace {

using testing::BuiltLink;
using W = jsonw::Wrapper;

TEST(ChainTypeTest, ThePublicChainReadsTheLeafsPublicTriple) {
  const ChainType& chain = PublicChain();
  EXPECT_EQ(chain.DbType, 0xe7);
  EXPECT_FALSE(chain.Private);
  EXPECT_FALSE(chain.Encrypted);
  MerkleUserLeaf leaf;
  EXPECT_FALSE(chain.GetMerkleTriple(leaf).has_value());
  leaf.public_ = MerkleTriple{.Seqno = 7};
  // The two triples carry different seqnos, so getting 7 and not 9 shows which one was read.
  leaf.private_ = MerkleTriple{.Seqno = 9};
  ASSERT_TRUE(chain.GetMerkleTriple(leaf).has_value());
  EXPECT_EQ(chain.GetMerkleTriple(leaf)->Seqno, 7);
}

// The exit and stage lines of one chain load, each with the load's tags
// where the load's context goes with it.
TEST(SigChainLoaderTest, LogsEveryWayOut) {
  ASSERT_GE(sodium_init(), 0);
  const NaclSigningKeyPair signer = testing::TestSigner(1);
  const std::vector<BuiltLink> links = testing::BuildChain(signer, 3);
  const std::string uid = UsernameToUID("alice").String();
  struct Case {
    std::string name;
    std::function<void(testing::APITestContext&)> setup;
    std::vector<std::string> lines;     // whole lines, before the tags
    // Each must occur exactly once. Used where an error's text ends the line, so only the fixed
    // start is compared.
    std::vector<std::string> prefixes;  // lines that start so
  };
  const Case cases[] = {
      {"served and verified",
       [&](testing::APITestContext& t) {
         t.server().Reply("sig/get", testing::FakeAPIServer::OK(testing::SigsMembers(links)));
       },
       {"| SigChainLoader#Load(" + uid + ") LoadLinksFromStorage", "| SigChainLoader#Load(" + uid + ") LoadFromServer",
        "- SigChainLoader.LoadFromStorage(" + uid + ") -> ok", "- Loaded SigChain -> ok",
        "- SigChain#VerifyChain() -> ok", "- verifySigsAndComputeKeysCurrent for user " + uid + " -> ok",
        "- SigChainLoader#Load(" + uid + ") -> (true, ok)"},
       {}},
      {"the server refuses",
       [](testing::APITestContext& t) { t.server().Reply("sig/get", testing::FakeAPIServer::Status(205)); },
       {},
       {"- Loaded SigChain -> ERROR: ", "- SigChainLoader#Load(" + uid + ") -> (true, ERROR: "}},
      {"a broken stored tail",
       [&](testing::APITestContext& t) {
         // The seqno is a string where a number belongs, so reading the tail fails before a chain
         // is made. That is why this exit line says false where the refused fetch says true.
         ASSERT_FALSE(t.g().GetLocalDb()->Put(DbKey{.Typ = kPublicChainDbType, .Key = uid}, {},
                                              W::Unmarshal(R"({"seqno":"x"})").value()));
       },
       {},
       {"- SigChainLoader.LoadFromStorage(" + uid + ") -> ERROR: ",
        "- SigChainLoader#Load(" + uid + ") -> (false, ERROR: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context for each case keeps stored links and log lines from reaching the next one.
    testing::APITestContext t{[] { Makers().NewLinkCache = &NewContextLinkCache; }};
    c.setup(t);
    base::Result<std::shared_ptr<UserStandard>> u = UserStandard::NewUserFromServer(
        &t.g(), W::Unmarshal(R"({"id":")" + uid + R"(","basics":{"username":"alice","id_version":1},)" +
                             R"("public_keys":{"all_bundles":[")" + signer.GetKID().String() + R"("]}})")
                    .value());
    ASSERT_TRUE(u.ok()) << u.error().Message();
    MerkleUserLeaf leaf;
    // The leaf puts the tail at seqno 3 while the database holds no links, so the served case has
    // to fetch.
    leaf.public_ = MerkleTriple{.Seqno = 3, .LinkID = links[2].id, .SigID = links[2].sig_id};
    leaf.eldest = signer.GetKID();
    leaf.uid = (*u)->id;
    leaf.username = "alice";
    const base::Context ctx = WithLogTag(base::Context::Background(), "LU");
    const std::string tags = logger::TagSuffix(ctx);
    // With an empty suffix the comparisons below would pass without showing that the tags are
    // logged.
    ASSERT_FALSE(tags.empty());
    (void)(*u)->LoadSigChains(ctx, leaf, false);
    for (const std::string& line : c.lines) EXPECT_TRUE(t.log().Has(line + tags)) << line;
    for (const std::string& prefix : c.prefixes) {
      EXPECT_EQ(t.log().Count(prefix), 1u) << prefix << "\n" << t.AllLogText();
    }
  }
}

}  // namespace
}  // namespace libob
