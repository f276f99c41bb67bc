#include "base/inline_function.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>

namespace base {
namespace {

using Fn = InlineFunction<int()>;

// Says where it was called from, holding `keep` and `pad` extra bytes.
template <size_t Pad>
struct Where {
  std::shared_ptr<int> keep;
  const void** at;
  std::array<char, Pad> pad{};
  int operator()() const {
    *at = this;
    return *keep;
  }
};

bool Inside(const void* p, const void* object, size_t size) {
  const auto* b = static_cast<const char*>(object);
  return static_cast<const char*>(p) >= b && static_cast<const char*>(p) < b + size;
}

// A callable of a shared pointer and a little more is kept inside the
// function, which is what spares a request its allocation; a larger one
// still works, from the heap. Either way copies share the capture, moves
// take it, and the last one gone releases it once.
TEST(InlineFunctionTest, KeepsWhatFitsInsideAndEveryCaptureOnce) {
  struct Case {
    const char* name;
    std::function<Fn(std::shared_ptr<int>, const void**)> make;
    bool inside;
  };
  const Case cases[] = {
      {"a shared pointer and a pointer", [](auto k, auto at) { return Fn(Where<0>{std::move(k), at}); }, true},
      {"too large for the room", [](auto k, auto at) { return Fn(Where<64>{std::move(k), at}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keep = std::make_shared<int>(7);
    const void* at = nullptr;
    {
      Fn f = c.make(keep, &at);
      EXPECT_EQ(keep.use_count(), 2);
      EXPECT_EQ(f(), 7);
      EXPECT_EQ(Inside(at, &f, sizeof f), c.inside);

      Fn copy = f;
      EXPECT_EQ(keep.use_count(), 3);
      EXPECT_EQ(copy(), 7);
      EXPECT_NE(at, nullptr);

      Fn moved = std::move(copy);
      EXPECT_EQ(keep.use_count(), 3) << "a move takes the capture, it does not copy it";
      EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from function is empty
      EXPECT_EQ(moved(), 7);
      EXPECT_EQ(Inside(at, &moved, sizeof moved), c.inside);

      moved = f;  // assigned over a held capture: the old one goes
      EXPECT_EQ(keep.use_count(), 3);
      moved = nullptr;
      EXPECT_EQ(keep.use_count(), 2);
      f = Fn([] { return 1; });
      EXPECT_EQ(keep.use_count(), 1);
      EXPECT_EQ(f(), 1);
    }
    EXPECT_EQ(keep.use_count(), 1);
  }
}

// Empty as std::function is: no callable, none from a null pointer, and a
// call that throws rather than jumps nowhere. A mutable callable keeps its
// state between calls.
TEST(InlineFunctionTest, EmptyAndMutableAsStdFunction) {
  const Fn none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none == nullptr);
  EXPECT_THROW(none(), std::bad_function_call);
  int (*nullFn)() = nullptr;
  EXPECT_FALSE(Fn(nullFn));
  EXPECT_FALSE(Fn(nullptr));
  EXPECT_FALSE(Fn(std::function<int()>()));
  EXPECT_EQ(Fn(std::function<int()>([] { return 7; }))(), 7);

  Fn counter = [n = 0]() mutable { return ++n; };
  EXPECT_TRUE(counter);
  EXPECT_EQ(counter(), 1);
  EXPECT_EQ(counter(), 2);
  const Fn copy = counter;
  EXPECT_EQ(copy(), 3);
  EXPECT_EQ(counter(), 3) << "a copy has its own state";
}

}  // namespace
}  // namespace base
