/*
 * Checks frames made from real return addresses, addresses that lie in no function, and the
 * splitting of names. Two functions that are never inlined record a live stack, which the first
 * test converts and searches by name. The last test feeds the splitter fixed strings and needs no
 * symbols.
 */
#include "libfs/stack_frames.h"

#include <execinfo.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace libfs::stacktest {

// Known functions whose return addresses the tests record.
__attribute__((noinline)) std::vector<void*> CaptureHere() {
  // backtrace returns how many slots it filled, and the resize cuts off the rest. The two
  // functions the test looks for are the innermost, so eight slots reach them.
  std::vector<void*> pcs(8);
  pcs.resize(static_cast<size_t>(backtrace(pcs.data(), static_cast<int>(pcs.size()))));
  asm volatile("");  // keeps the call from becoming a jump
  return pcs;
}

struct Probe {
  // The recorded call stands three lines below this one. A line added or removed between them must
  // change the 3 too, or the line check fails.
  static constexpr int kCallLine = __LINE__ + 3;
  __attribute__((noinline)) static std::vector<void*> Calls() {
    // The call whose line the frame shows.
    std::vector<void*> pcs = CaptureHere();
    asm volatile("");
    return pcs;
  }
};

namespace {

TEST(StackFramesTest, AFrameOfAKnownFunctionHasItsPackageAndName) {
  std::vector<void*> pcs = Probe::Calls();
  std::vector<StackFrame> frames = convertStack(pcs);
  ASSERT_EQ(frames.size(), pcs.size());
  for (size_t i = 0; i < pcs.size(); ++i) EXPECT_EQ(frames[i].ProgramCounter, reinterpret_cast<uintptr_t>(pcs[i]));
  auto named = [&](const std::string& name) {
    // Finds the innermost match, as the frames keep the order of the addresses.
    return std::find_if(frames.begin(), frames.end(), [&](const StackFrame& f) { return f.Name == name; });
  };
  auto capture = named("CaptureHere");
  ASSERT_NE(capture, frames.end());
  EXPECT_EQ(capture->Package, "libfs::stacktest");
  auto probe = named("Probe::Calls");
  ASSERT_NE(probe, frames.end());
  EXPECT_EQ(probe->Package, "libfs::stacktest");
  // Where the test binary has line tables, the call's own line.
  if (!probe->File.empty()) {
    // The line table may hold a full path, so only the file's name is looked for.
    EXPECT_NE(probe->File.find("stack_frames_test.cpp"), std::string::npos) << probe->File;
    EXPECT_EQ(probe->LineNumber, Probe::kCallLine);
  }
}

TEST(StackFramesTest, AnAddressInNoFunctionKeepsOnlyItself) {
  // The null address returns before any lookup; 0x10 goes through both symbol lookups and finds
  // nothing.
  std::vector<StackFrame> frames = convertStack({nullptr, reinterpret_cast<void*>(0x10)});
  ASSERT_EQ(frames.size(), 2u);
  for (const StackFrame& f : frames) {
    EXPECT_EQ(f.Name, "");
    EXPECT_EQ(f.Package, "");
    EXPECT_EQ(f.File, "");
    EXPECT_EQ(f.LineNumber, 0);
  }
  EXPECT_EQ(frames[1].ProgramCounter, 0x10u);
}

TEST(StackFramesTest, SplitsNamespacesFromTheRest) {
  struct Case {
    const char* demangled;
    const char* package;
    const char* name;
  };
  // The capital in "folderBranchOps" makes it a type, so it belongs to the name. The blank in
  // "(anonymous namespace)" must not count as the end of a return type, and the "const" after a
  // parameter list is never reached.
  const Case cases[] = {
      {"libfs::stacktest::CaptureHere()", "libfs::stacktest", "CaptureHere"},
      {"libdokan::FS::open(base::Context const&, int)", "libdokan", "FS::open"},
      {"libtarn::folderBranchOps::SyncAll(base::Context const&) const", "libtarn", "folderBranchOps::SyncAll"},
      {"libfs::(anonymous namespace)::Convert(void*)", "libfs::(anonymous namespace)", "Convert"},
      {"void base::Run<std::map<int, int> >(int)", "base", "Run<std::map<int, int> >"},
      {"std::vector<int, std::allocator<int> >::push_back(int const&)", "std", "vector<int, std::allocator<int> >::push_back"},
      {"main", "", "main"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.demangled);
    auto [package, name] = SplitFunctionName(c.demangled);
    EXPECT_EQ(package, c.package);
    EXPECT_EQ(name, c.name);
  }
}

}  // namespace
}  // namespace libfs::stacktest
