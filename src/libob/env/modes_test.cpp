#include "libob/env/modes.h"

#include <gtest/gtest.h>

namespace libob {
namespace {

TEST(TorModeTest, WhatEachModeAllows) {
  struct Case {
    TorMode mode;
    bool enabled, allowed;  // allowed: cookies, session, CSRF, identifying headers
  };
  for (const Case& c : {Case{TorMode::kNone, false, true}, Case{TorMode::kStrict, true, false},
                        Case{TorMode::kLeaky, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    EXPECT_EQ(Enabled(c.mode), c.enabled);
    EXPECT_EQ(UseCookies(c.mode), c.allowed);
    EXPECT_EQ(UseSession(c.mode), c.allowed);
    EXPECT_EQ(UseCSRF(c.mode), c.allowed);
    EXPECT_EQ(UseHeaders(c.mode), c.allowed);
  }
}

}  // namespace
}  // namespace libob
