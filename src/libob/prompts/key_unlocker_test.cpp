/*
 * Drives KeyUnlocker with scripted answers and a fake unlocker, then inspects the key or error
 * returned and the prompts that were shown. The fixture holds the key and counts unlocker calls,
 * so a test can tell how many passphrases got that far.
 */
#include "libob/prompts/key_unlocker.h"

#include <gtest/gtest.h>

#include "libob/apiengine/testing/api_context.h"
#include "libob/errors/login_errors.h"
#include "libob/errors/prompt_errors.h"
#include "libob/keyrings/testing/fakes.h"
#include "libob/prompts/testing/scripted_ui.h"

namespace libob {
namespace {

using testing::ScriptedUI;

class KeyUnlockerTest : public ::testing::Test {
 protected:
  // The unlocker captures the fixture by pointer, so the returned object must not outlive the
  // test.
  KeyUnlocker Unlocker(ScriptedUI* ui, int tries, std::string reason) {
    KeyUnlocker u;
    u.g = &t_.g();
    u.tries = tries;
    u.reason = std::move(reason);
    u.keyDesc = "PGP key 0C0D0E0F10111213";
    u.which = "PGP";
    u.ui = ui;
    // The passphrase picks the outcome: the key, an error of another kind that must end the loop,
    // or a PassphraseError that leads to another prompt.
    u.unlocker = [this](const std::string& pass, bool) -> base::Result<std::shared_ptr<GenericKey>> {
      ++calls_;
      if (pass == "right passphrase") return key_;
      if (pass == "broken") return base::NewError("disk on fire");
      return base::Error(std::make_shared<PassphraseError>("bad"));
    };
    return u;
  }

  testing::APITestContext t_;
  std::shared_ptr<GenericKey> key_ = testing::SigningKey(3);
  int calls_ = 0;
};

TEST_F(KeyUnlockerTest, NoUI) {
  base::Result<std::shared_ptr<GenericKey>> r = Unlocker(nullptr, 3, "").Run();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::isType<NoUIError>(r.error()));
  EXPECT_EQ(r.error().Message(), "no secret-UI was available");
}

TEST_F(KeyUnlockerTest, RetriesWithTheRetryMessageUntilRight) {
  ScriptedUI ui({"wrong one", "wrong two", "right passphrase"});
  base::Result<std::shared_ptr<GenericKey>> r = Unlocker(&ui, 3, "sign a proof").Run();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  // Compares pointers: the very key the unlocker returned must come back.
  EXPECT_EQ(*r, key_);
  ASSERT_EQ(ui.shown.size(), 3u);
  EXPECT_EQ(ui.shown[0].WindowTitle, "Your PGP passphrase");
  EXPECT_EQ(ui.shown[0].Prompt,
            "Please enter your PGP passphrase to unlock the secret key for:\nPGP key 0C0D0E0F10111213\n"
            "\nReason: sign a proof");
  // The first prompt has no retry text, as nothing has failed yet; the label appears from the
  // second one on.
  EXPECT_EQ(ui.shown[0].RetryLabel, "");
  EXPECT_EQ(ui.shown[1].RetryLabel, "Failed to unlock key; bad passphrase");
  EXPECT_EQ(ui.shown[2].RetryLabel, "Failed to unlock key; bad passphrase");
}

TEST_F(KeyUnlockerTest, ReasonOnlyWhenGiven) {
  ScriptedUI ui({"right passphrase"});
  ASSERT_TRUE(Unlocker(&ui, 1, "").Run().ok());
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].Prompt,
            "Please enter your PGP passphrase to unlock the secret key for:\nPGP key 0C0D0E0F10111213\n");
}

TEST_F(KeyUnlockerTest, GivesUpAfterTriesAndStopsOnOtherErrors) {
  // The right passphrase is fourth in line, so a loop that ran one try too many would succeed
  // here.
  ScriptedUI three({"a1", "a2", "a3", "right passphrase"});
  base::Result<std::shared_ptr<GenericKey>> r = Unlocker(&three, 3, "").Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "Too many failures; giving up");
  // Checked before the runs below, which add to the same counter.
  EXPECT_EQ(calls_, 3);

  // With no limit on tries, a stop after one prompt can come from the error's kind alone, although
  // a right answer is waiting.
  ScriptedUI broken({"broken", "right passphrase"});
  r = Unlocker(&broken, 0, "").Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "disk on fire");
  EXPECT_EQ(broken.shown.size(), 1u);

  // An empty script makes the prompt itself fail, and that error must come through unchanged.
  ScriptedUI cancelled({});
  r = Unlocker(&cancelled, 0, "").Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "out of answers");
}

// Twelve wrong answers and a right one make thirteen prompts. That is more than the ten
// GetPassphraseUntilCheck allows, but each answer here passes its check at once, so every
// GetSecret call uses just one of its ten.
TEST_F(KeyUnlockerTest, ZeroTriesMeansNoLimit) {
  std::vector<std::string> answers(12, "wrong");
  answers.push_back("right passphrase");
  ScriptedUI ui(answers);
  base::Result<std::shared_ptr<GenericKey>> r = Unlocker(&ui, 0, "").Run();
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(ui.shown.size(), 13u);
}

}  // namespace
}  // namespace libob
