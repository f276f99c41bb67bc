/*
 * Runs the prompt functions against a fake UI that replays answers and records each prompt, its
 * retry label and whether a terminal prompt came with it. The tests compare those records with the
 * expected prompts and check when the loop stops: on an accepted answer, after ten rejections or
 * at a prompt error.
 */
#include "libob/prompts/prompts.h"

#include <gtest/gtest.h>

#include <deque>

#include "libob/errors/prompt_errors.h"
#include "libob/globals/global_context.h"
#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

// Answers from a list and records every prompt it was shown.
class FakeUI : public SecretUI {
 public:
  base::Result<oxbeam1::GetPassphraseRes> GetPassphrase(const oxbeam1::GUIEntryArg& arg,
                                                        const oxbeam1::SecretEntryArg* terminal) override {
    // Recorded before any outcome is chosen, so prompts that end in an error are counted too.
    shown.push_back(arg);
    terminals.push_back(terminal != nullptr);
    if (error) return error;
    // An exhausted list gives empty passphrases and not an error, so a test can have every answer
    // rejected without scripting any.
    if (answers.empty()) return oxbeam1::GetPassphraseRes{"", store};
    std::string a = answers.front();
    answers.pop_front();
    return oxbeam1::GetPassphraseRes{a, store};
  }
  std::deque<std::string> answers;
  bool store = true;
  base::Error error;
  std::vector<oxbeam1::GUIEntryArg> shown;
  std::vector<bool> terminals;
};

class PromptsTest : public ::testing::Test {
 protected:
  GlobalContext g_{std::make_shared<testing::RecordingLogger>()};
  FakeUI ui_;
};

TEST_F(PromptsTest, TheAccountPassphrasePrompt) {
  // The empty answer is rejected and the second accepted, which gives the two prompts compared
  // below.
  ui_.answers = {"", "x"};
  // The opposite of what must come back, to show that GetOxbeamPassphrase sets the flag itself.
  ui_.store = false;
  auto res = GetOxbeamPassphrase(g_, ui_, "alice", "Bad passphrase, try again");
  ASSERT_TRUE(res.ok()) << res.error().Message();
  EXPECT_EQ(res->Passphrase, "x");  // one letter passes the simple check
  EXPECT_TRUE(res->StoreSecret);
  ASSERT_EQ(ui_.shown.size(), 2u);
  oxbeam1::GUIEntryArg want = DefaultPassphraseArg();
  want.WindowTitle = "Oxbeam passphrase";
  want.Prompt = "Please enter the Oxbeam passphrase for alice (6+ characters)";
  want.Username = "alice";
  want.Type = oxbeam1::PassphraseType::PASS_PHRASE;
  want.RetryLabel = "Bad passphrase, try again";
  EXPECT_EQ(ui_.shown[0], want);
  // The checker's message has taken the place of the caller's retry text; the rest of the prompt
  // must be unchanged.
  want.RetryLabel = "passphrase cannot be empty";
  EXPECT_EQ(ui_.shown[1], want);
  EXPECT_EQ(ui_.terminals, (std::vector<bool>{false, false}));
  EXPECT_EQ(want.SubmitLabel, "Submit");
  EXPECT_EQ(want.CancelLabel, "Cancel");
  EXPECT_EQ(want.Features.ShowTyping.Label, "Show typing");
  EXPECT_TRUE(want.Features.ShowTyping.Allow && want.Features.ShowTyping.Readonly);
  EXPECT_FALSE(want.Features.ShowTyping.DefaultValue);
}

TEST_F(PromptsTest, GetSecretReturnsTheCallersStoreFlag) {
  // Tries the four combinations of the caller's flag and the UI's flag; the result must follow the
  // caller's in each.
  for (bool allow : {false, true}) {
    for (bool ui_store : {false, true}) {
      FakeUI ui;
      ui.answers = {"secret"};
      ui.store = ui_store;
      auto res = GetSecret(g_, ui, "Title", "Enter it", "", allow);
      ASSERT_TRUE(res.ok());
      EXPECT_EQ(res->StoreSecret, allow);
      ASSERT_EQ(ui.shown.size(), 1u);
      EXPECT_EQ(ui.shown[0].WindowTitle, "Title");
      EXPECT_EQ(ui.shown[0].Prompt, "Enter it");
      EXPECT_EQ(ui.shown[0].Username, "");
    }
  }
}

// With no answers queued the fake UI returns an empty passphrase each time, and the loop stops
// after the tenth.
TEST_F(PromptsTest, TenRejectedAnswersExhaustTheRetries) {
  auto res = GetOxbeamPassphrase(g_, ui_, "alice", "");
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(base::isType<RetryExhaustedError>(res.error()));
  EXPECT_EQ(ui_.shown.size(), 10u);
}

TEST_F(PromptsTest, ErrorsEndThePromptAtOnce) {
  ui_.error = base::NewError("canceled");
  uiPrompter prompter(ui_);
  auto res = GetPassphraseUntilCheck(g_, DefaultPassphraseArg(), prompter, nullptr);
  EXPECT_EQ(res.error().Message(), "canceled");
  EXPECT_EQ(ui_.shown.size(), 1u);
  // The UI would still fail with "canceled" here, so this message shows that the missing checker
  // is noticed before any prompt.
  EXPECT_EQ(GetPassphraseUntilCheckWithChecker(g_, DefaultPassphraseArg(), prompter, nullptr).error().Message(),
            "nil passphrase checker");
  // Clearing the error makes the fake UI answer again, now with an empty passphrase.
  ui_.error = {};
  auto unchecked = GetPassphraseUntilCheck(g_, DefaultPassphraseArg(), prompter, nullptr);
  ASSERT_TRUE(unchecked.ok());
  EXPECT_EQ(unchecked->Passphrase, "");  // no checker: the first answer stands
}

}  // namespace
}  // namespace libob
