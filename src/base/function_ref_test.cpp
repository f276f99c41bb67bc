#include "base/function_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

int Twice(FunctionRef<int(int)> f, int x) { return f(f(x)); }

// The callee works on the caller's own callable: its state, its arguments by
// reference, its result.
TEST(FunctionRefTest, CallsTheCallableItRefersTo) {
  int calls = 0;
  auto addOne = [&calls](int x) mutable {
    ++calls;
    return x + 1;
  };
  EXPECT_EQ(Twice(addOne, 5), 7);
  EXPECT_EQ(calls, 2) << "no copy of the callable was called";

  std::vector<std::string> seen;
  const auto note = [](std::vector<std::string>& out, const std::string& s) { out.push_back(s); };
  FunctionRef<void(std::vector<std::string>&, const std::string&)> ref = note;
  ref(seen, "a");
  ref(seen, "b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));

  const std::string suffix = "!";
  auto shout = [&suffix](std::string s) { return s + suffix; };
  EXPECT_EQ(FunctionRef<std::string(std::string)>(shout)("hi"), "hi!");
}

}  // namespace
}  // namespace base
