#include "libob/sighints/sig_hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libob/apiengine/testing/api_context.h"
#include "libob/localdb/db_key.h"

namespace libob {
namespace {

using testing::FakeAPIServer;

const oxbeam1::UID kUID = oxbeam1::MakeTestUID(5);

std::string Sig(char c, size_t digits = 64) { return std::string(digits, c) + "0f"; }

std::string Hint(const std::string& sig, std::string_view remote) {
  return base::Format(R"({"sig_id":%q,"remote_id":%q,"api_url":"https://api/x","human_url":"https://x",)"
                      R"("proof_text_check":"check"})",
                      sig, remote);
}

class SigHintsTest : public ::testing::Test {
 protected:
  GlobalContext& g() { return t_.g(); }
  std::shared_ptr<SigHints> Load() {
    base::Result<std::shared_ptr<SigHints>> hints = LoadSigHints(base::Context::Background(), kUID, g());
    EXPECT_TRUE(hints.ok()) << hints.error().Message();
    return hints.ok() ? *hints : nullptr;
  }
  std::vector<std::string> Lines(std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& t : t_.log().texts()) {
      if (t.find(prefix) != std::string::npos) out.push_back(t);
    }
    return out;
  }

  testing::APITestContext t_;
};

TEST_F(SigHintsTest, AUserWithoutARecordHasNoHints) {
  std::shared_ptr<SigHints> hints = Load();
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->Version(), 0);
  EXPECT_EQ(hints->Len(), 0u);
  EXPECT_FALSE(hints->Dirty());
  EXPECT_FALSE(hints->Lookup(oxbeam1::SigID(Sig('a'))).has_value());
  EXPECT_TRUE(t_.log().Has("| SigHints loaded @v0"));
}

TEST_F(SigHintsTest, ARefreshTakesTheGoodHintsAndTheyAreStored) {
  std::shared_ptr<SigHints> hints = Load();
  t_.server().Reply("sig/hints", FakeAPIServer::OK(base::Format(R"("version":3,"hints":[%s,%s])",
                                                                Hint(Sig('a'), "alice"), Hint(Sig('b', 62), "bad"))));
  ASSERT_FALSE(hints->Refresh(base::Context::Background()));
  std::vector<testing::APICall> calls = t_.server().Calls("sig/hints");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::map<std::string, std::string>{{"uid", kUID.String()}, {"low", "0"}}));
  EXPECT_EQ(hints->Version(), 3);
  EXPECT_TRUE(hints->Dirty());
  ASSERT_EQ(hints->Len(), 1u);
  std::optional<SigHint> hint = hints->Lookup(oxbeam1::SigID(Sig('a')));
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->GetRemoteID(), "alice");
  EXPECT_EQ(hint->GetAPIURL(), "https://api/x");
  EXPECT_EQ(hint->GetHumanURL(), "https://x");
  EXPECT_EQ(hint->GetCheckText(), "check");
  EXPECT_EQ(t_.log().Count("Bad SigHint Loaded: "), 1u);

  ASSERT_FALSE(hints->Store(base::Context::Background()));
  EXPECT_FALSE(hints->Dirty());
  std::shared_ptr<SigHints> again = Load();
  EXPECT_EQ(again->Version(), 3);
  ASSERT_TRUE(again->Lookup(oxbeam1::SigID(Sig('a'))).has_value());
  EXPECT_EQ(again->Lookup(oxbeam1::SigID(Sig('a')))->GetCheckText(), "check");

  // The next refresh asks from the version it has.
  t_.server().Reply("sig/hints", FakeAPIServer::OK(R"("version":3,"hints":[])"));
  ASSERT_FALSE(again->Refresh(base::Context::Background()));
  EXPECT_EQ(t_.server().Calls("sig/hints").back().args.at("low"), "3");
}

TEST_F(SigHintsTest, AnEmptyReplyChangesNothingAndAStoreThenSkips) {
  base::Result<std::shared_ptr<SigHints>> made = NewSigHints(
      *jsonw::Wrapper::Unmarshal(base::Format(R"({"version":2,"hints":[%s]})", Hint(Sig('c'), "c"))), kUID, false,
      g());
  ASSERT_TRUE(made.ok());
  std::shared_ptr<SigHints> hints = *made;
  ASSERT_FALSE(hints->RefreshWith(base::Context::Background(), *jsonw::Wrapper::Unmarshal(R"({"hints":[]})")));
  EXPECT_EQ(hints->Version(), 2);
  EXPECT_EQ(hints->Len(), 1u);
  EXPECT_FALSE(hints->Dirty());
  EXPECT_TRUE(t_.log().Has("| No changes; version 2 was up-to-date"));

  ASSERT_FALSE(hints->Store(base::Context::Background()));
  const std::vector<std::string> store = Lines("SigHints.Store()");
  ASSERT_EQ(store.size(), 3u);
  EXPECT_EQ(store[0], "+ SigHints.Store() for uid=" + kUID.String());
  EXPECT_EQ(store[1], "| SigHints.Store() skipped; wasn't dirty");
  EXPECT_EQ(store[2], "- SigHints.Store() for uid=" + kUID.String() + " -> ok");
  base::Result<std::optional<jsonw::Wrapper>> record = g().GetLocalDb()->Get(DbKey{ObjTypeSigHints, kUID.String()});
  ASSERT_TRUE(record.ok());
  EXPECT_FALSE(record->has_value());
}

TEST_F(SigHintsTest, MalformedRepliesFailAndKeepWhatTheyMust) {
  auto hints = *NewSigHints(
      *jsonw::Wrapper::Unmarshal(base::Format(R"({"version":2,"hints":[%s]})", Hint(Sig('c'), "c"))), kUID, false,
      g());
  const base::Context ctx = base::Context::Background();
  // No "hints" list at all: the reply is refused before anything changes.
  EXPECT_TRUE(hints->RefreshWith(ctx, *jsonw::Wrapper::Unmarshal(R"({"version":9})")));
  EXPECT_EQ(hints->Len(), 1u);
  // No version: the old hints remain.
  EXPECT_TRUE(hints->PopulateWith(*jsonw::Wrapper::Unmarshal(R"({"hints":[]})")));
  EXPECT_EQ(hints->Version(), 2);
  EXPECT_EQ(hints->Len(), 1u);
  // A version but no list: the map is left empty.
  EXPECT_TRUE(hints->PopulateWith(*jsonw::Wrapper::Unmarshal(R"({"version":4,"hints":7})")));
  EXPECT_EQ(hints->Len(), 0u);
  EXPECT_FALSE(hints->Dirty());
  // A null node changes nothing.
  EXPECT_FALSE(hints->PopulateWith(jsonw::Wrapper()));
}

}  // namespace
}  // namespace libob
