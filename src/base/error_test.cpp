/*
 * Exercises error identity, cause chains, stack text and the Result type that carries a value, an
 * error or both. Two local error kinds serve the type queries: one is placed in chains, the other
 * stays absent so that lookups for it must fail. Small helpers return errors and results the way
 * ordinary callers do.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/result.h"
#include "base/stack_text.h"

namespace base {
namespace {

class NotFoundError : public ErrorBase {
 public:
  explicit NotFoundError(std::string name) : name(std::move(name)) {}
  std::string Message() const override { return "not found: " + name; }
  std::string name;
};

class OtherError : public ErrorBase {
 public:
  std::string Message() const override { return "other"; }
};

Error Find(bool fail) {
  if (fail) return NotFoundError("x");
  return {};
}

TEST(ErrorTest, EmptyMeansSuccess) {
  EXPECT_FALSE(Find(false));
  EXPECT_TRUE(Find(false).ok());
  ASSERT_TRUE(Find(true));
  EXPECT_EQ(Find(true).Message(), "not found: x");
}

// The chain has three links: a wrapper without prefix, the "loading" wrapper, then the
// NotFoundError. The outer one adds no text but does hide the type from isType, while causeIs and
// errorAs look through it.
TEST(ErrorTest, TypeTestsAndCauses) {
  Error base_err = NotFoundError("k");
  Error wrapped = Wrap(Wrap(base_err, "loading"), "");
  EXPECT_EQ(wrapped.Message(), "loading: not found: k");
  EXPECT_TRUE(isType<NotFoundError>(base_err));
  EXPECT_FALSE(isType<NotFoundError>(wrapped)) << "isType tests the value itself";
  EXPECT_TRUE(causeIs<NotFoundError>(wrapped));
  EXPECT_FALSE(causeIs<OtherError>(wrapped));
  ASSERT_NE(errorAs<NotFoundError>(wrapped), nullptr);
  EXPECT_EQ(errorAs<NotFoundError>(wrapped)->name, "k");
  EXPECT_EQ(RootCause(wrapped), base_err);
  EXPECT_TRUE(causeIs(wrapped, base_err));
  EXPECT_FALSE(Wrap(Error(), "nothing")) << "wrapping success stays success";
  EXPECT_FALSE(StackText(wrapped).empty());
  EXPECT_TRUE(StackText(base_err).empty()) << "a plain error has no stack";
  const std::string here = CurrentStackText();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(here.rfind("\n\t", 0), 0u) << here;
}

TEST(ErrorTest, IdentityComparison) {
  EXPECT_EQ(EndOfStream(), EndOfStream());
  EXPECT_NE(NewError("EOF"), EndOfStream()) << "an equal text is not the same value";
  Error copy = EndOfStream();
  EXPECT_EQ(copy, EndOfStream());
  EXPECT_TRUE(causeIs(Wrap(EndOfStream(), "reading"), EndOfStream()));
}

Result<int> Half(int v) {
  if (v % 2 != 0) return NewError(Format("odd: %d", v));
  return v / 2;
}

// On an odd v the macro returns Half's error before out is written.
Error UseHalf(int v, int* out) {
  TARN_ASSIGN_OR_RETURN(int h, Half(v));
  *out = h;
  return {};
}

// A Result may hold a value together with an error, so has_value() and ok() answer different
// questions: for the partial result the first is true and the second false.
TEST(ResultTest, ValueErrorOrBoth) {
  EXPECT_EQ(*Half(4), 2);
  EXPECT_EQ(Half(3).error().Message(), "odd: 3");
  EXPECT_FALSE(Half(3).has_value());
  Result<int> both(7, NewError("partial"));
  EXPECT_TRUE(both.has_value());
  EXPECT_FALSE(both.ok());
  EXPECT_EQ(both.value(), 7);
  int out = 0;
  EXPECT_FALSE(UseHalf(8, &out));
  EXPECT_EQ(out, 4);
  EXPECT_EQ(UseHalf(5, &out).Message(), "odd: 5");
}

// Each statement runs in a child process, and the pattern is matched against its stderr.
TEST(ResultDeathTest, ValueOfFailureIsFatal) {
  EXPECT_DEATH({ (void)Half(3).value(); }, "Result has no value: odd: 3");
  EXPECT_DEATH({ Fatal("broken invariant"); }, "CRITICAL .*error_test.cpp:[0-9]+: broken invariant");
}

}  // namespace
}  // namespace base
