/*
 * Checks when identifyState calls its callback and when it drops its mark. Each state gets a clock
 * fixed at kMarked, so the marked time is known exactly and the expiry cases can sit right on the
 * edges of the validity window.
 */
#include "libtarn/folder/identify_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"

namespace libtarn {
namespace {

const base::Time kMarked = base::Time::FromUnix(1000);

identifyState MarkedAt(base::Time at) {
  return identifyState([at] { return at; });
}

TEST(IdentifyStateTest, RunsUntilAnIdentifyCountsAndAgainWhenAsked) {
  identifyState state = MarkedAt(kMarked);
  int runs = 0;
  // Makes a callback that counts its calls and gives a preset answer, so runs shows whether
  // runOnce called it or returned early.
  auto identify = [&runs](base::Result<bool> answer) {
    return [&runs, answer] {
      runs++;
      return answer;
    };
  };
  // A base::Error tests true when it holds a failure, so this expects the callback's error to come
  // back.
  EXPECT_TRUE(state.runOnce(false, identify(base::NewError("lookup failed"))));
  EXPECT_FALSE(state.done());
  EXPECT_FALSE(state.runOnce(false, identify(false)));
  EXPECT_FALSE(state.done()) << "an identify that does not count leaves no mark";
  EXPECT_FALSE(state.runOnce(false, identify(true)));
  EXPECT_TRUE(state.done());
  EXPECT_FALSE(state.runOnce(false, identify(true)));
  EXPECT_EQ(runs, 3) << "a marked folder is not identified again";
  EXPECT_FALSE(state.runOnce(true, identify(true)));
  EXPECT_EQ(runs, 4) << "unless the caller asks";
  state.forget();
  EXPECT_FALSE(state.done());
}

TEST(IdentifyStateTest, ExpiresAMarkOutsideItsValidity) {
  const base::Duration validity = base::kMinute;
  struct Case {
    const char* name;
    base::Time now;
    bool expires;
  };
  // Both ends of the window are inclusive: with the mark at 1000 s and a validity of one minute,
  // 1060 s still keeps it and the smallest step beyond drops it.
  const std::vector<Case> cases = {
      {"at the mark", kMarked, false},
      {"at the end of the validity", kMarked + validity, false},
      {"past the validity", kMarked + validity + base::Duration(1), true},
      {"before the mark", kMarked + base::Duration(-1), true},
      {"at time zero", base::Time(), true},
  };
  for (const Case& c : cases) {
    identifyState state = MarkedAt(kMarked);
    ASSERT_FALSE(state.runOnce(false, [] { return base::Result<bool>(true); }));
    std::optional<base::Time> expired = state.expireIfOutside(c.now, validity);
    EXPECT_EQ(expired.has_value(), c.expires) << c.name;
    if (expired) {
      EXPECT_EQ(*expired, kMarked) << c.name;
    }
    EXPECT_EQ(state.done(), !c.expires) << c.name;
    // Empty in either case: the mark is already gone, or it still lies within its validity.
    EXPECT_FALSE(state.expireIfOutside(c.now, validity)) << c.name << ": a second expiry finds no mark";
  }
}

}  // namespace
}  // namespace libtarn
