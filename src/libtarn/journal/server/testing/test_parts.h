// A test that walks many cuts or outcomes comes in parts, as many as the
// shards ctest runs this package's test binary in: gtest deals the tests to
// the shards in turn, so the consecutive parts of one test land one in each.
#pragma once

namespace libtarn::testing {

inline constexpr int kTestParts = TARN_TEST_SHARDS;

// Whether step `step` of a walk is part `part`'s: each part takes every
// kTestParts-th step, so that each meets early and late steps alike.
constexpr bool InPart(int step, int part) { return step % kTestParts == part; }

}  // namespace libtarn::testing
