#include "protocol/oxbeam1/identify_behavior.h"

#include <gtest/gtest.h>

namespace oxbeam1 {
namespace {

TEST(IdentifyBehaviorTest, PredicateTable) {
  struct Row {
    int behavior;
    bool always_run, fast_path, warning, suppress, skip_external;
  };
  const Row rows[] = {
      {0, false, false, false, false, false},  // DEFAULT_TARN
      {1, true, false, false, true, false},    // CHAT_CLI
      {2, true, true, true, true, false},      // CHAT_GUI
      {3, true, true, false, true, false},     // CHAT_GUI_STRICT
      {4, false, false, false, true, true},    // TARN_REKEY
      {5, false, false, false, true, true},    // TARN_QR
      {6, false, false, false, false, false},  // CHAT_SKIP
      {7, false, false, false, false, false},
      {-1, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.behavior);
    auto b = static_cast<TLFIdentifyBehavior>(r.behavior);
    EXPECT_EQ(AlwaysRunIdentify(b), r.always_run);
    EXPECT_EQ(CanUseUntrackedFastPath(b), r.fast_path);
    EXPECT_EQ(WarningInsteadOfErrorOnBrokenTracks(b), r.warning);
    EXPECT_EQ(ShouldSuppressTrackerPopups(b), r.suppress);
    EXPECT_EQ(SkipExternalChecks(b), r.skip_external);
  }
}

}  // namespace
}  // namespace oxbeam1
