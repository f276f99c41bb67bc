/*
 * Checks the table of makers through a test context whose set-up step installs it. The tests cover
 * three things: a started context has the parts that user loading needs, installing leaves an
 * already filled slot alone, and the hook for sig hints reads back what was stored. Makers() and
 * LoaderHooks() are reached without a context, so each test builds its context first and only then
 * looks at them.
 */
#include "libob/startup/client_makers.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/loaduser/load_user.h"
#include "libob/sighints/sig_hints.h"
#include "libob/upak/cached_upak_loader.h"

namespace libob {
namespace {

// A started client library loads users, with all their keys, and has keyrings.
TEST(ClientMakersTest, AStartedContextHasUserLoadingAndKeyrings) {
  testing::APITestContext t(InstallClientMakers);
  EXPECT_TRUE(Makers().LoadUser);
  EXPECT_TRUE(Makers().NewPerUserKeyring);
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the call
  // succeeded.
  ASSERT_FALSE(t.g().ConfigureKeyring());
  EXPECT_NE(t.g().GetKeyrings(), nullptr);
  // The caching loader has replaced the uncached one of Init.
  EXPECT_NE(dynamic_cast<CachedUPAKLoader*>(t.g().GetUPAKLoader().get()), nullptr);
  EXPECT_NE(t.AllLogText().find("made a new cached UPAK loader (timeout=10m0s)"), std::string::npos);
}

// A slot set before the installation keeps its own maker, while the empty slots around it are
// still filled.
TEST(ClientMakersTest, FilledSlotsStay) {
  // Declared before the context, so it outlives the maker that holds a reference to it.
  bool ours = false;
  testing::APITestContext t([&] {
    Makers().NewKeyrings = [&ours](GlobalContext&) -> std::shared_ptr<Keyrings> {
      ours = true;
      return nullptr;
    };
    InstallClientMakers();
    // The second call checks that installing again is harmless too: it must not overwrite the
    // test's maker.
    InstallClientMakers();
  });
  // Runs the maker in the slot, which sets the flag; its null result is not reported as an error.
  ASSERT_FALSE(t.g().ConfigureKeyring());
  EXPECT_TRUE(ours);
  EXPECT_TRUE(Makers().NewUPAKLoader);
}

// User loads read the user's stored sig hints, through which identify finds
// where each proof lives.
TEST(ClientMakersTest, UserLoadsReadTheStoredSigHints) {
  testing::APITestContext t(InstallClientMakers);
  ASSERT_TRUE(LoaderHooks().loadSigHints);
  const oxbeam1::UID uid = oxbeam1::MakeTestUID(5);
  // 64 characters and then "0f" make an ID of 66 hex digits.
  const std::string sig = std::string(64, 'a') + "0f";
  base::Result<std::shared_ptr<SigHints>> stored =
      NewSigHints(*jsonw::Wrapper::Unmarshal(base::Format(R"({"version":2,"hints":[{"sig_id":%q,"remote_id":"r",)"
                                                          R"("api_url":"https://api/x","human_url":"https://x",)"
                                                          R"("proof_text_check":"check"}]})",
                                                          sig)),
                  uid, true, t.g());
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  // The hook below gets only the context and the user's ID, so the hints can reach it only by way
  // of this store.
  ASSERT_FALSE((*stored)->Store(base::Context::Background()));

  base::Result<std::shared_ptr<UserSigHints>> hints =
      LoaderHooks().loadSigHints(t.g(), base::Context::Background(), uid);
  ASSERT_TRUE(hints.ok()) << hints.error().Message();
  ASSERT_NE(*hints, nullptr);
  EXPECT_EQ((*hints)->Version(), 2);
  // Hints fresh from the store have no unsaved changes.
  EXPECT_FALSE((*hints)->IsDirty());
  std::optional<SigHint> hint = (*hints)->Lookup(oxbeam1::SigID(sig));
  ASSERT_TRUE(hint.has_value());
  EXPECT_EQ(hint->GetCheckText(), "check");
}

}  // namespace
}  // namespace libob
