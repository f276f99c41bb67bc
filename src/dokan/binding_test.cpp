/*
 * Tests loading the library and running a mount without the real library. Two sets of fakes stand
 * in for it: module calls that record into g_modules, and a main loop that follows the script in
 * g_main. The fixtures point these globals at their own members and clear them again, along with
 * the installed entry points, so no state passes from one test to the next. A mount test sets the
 * script first, calls Mount, and then checks what the loop saw or how it ended.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dokan/library.h"
#include "dokan/mount.h"
#include "dokan/testing/scripted_file_system.h"
#include "platform/winapi/last_error.h"
#include "platform/winapi/module.h"
#include "platform/winapi/utf16.h"

namespace dokan {
namespace {

// --- a recording fake of the system's module calls -------------------------

struct LoadCall {
  std::u16string name;
  uint32_t flags;
};

// The first fields script the answers and loads records the calls. A failing fake stores its code
// in last_error, where FakeLastError picks it up as the system's call would.
struct FakeModules {
  std::vector<LoadCall> loads;
  bool load_ok = true;
  std::vector<std::string> exported = {"DokanRemoveMountPoint", "DokanOpenRequestorToken",
                                       "DokanMain"};
  uint32_t last_error = 0;
};
FakeModules* g_modules = nullptr;
// Only its address matters: it serves as a non-null module handle.
int g_module_tag;

// Declared early because FakeFind hands out its address; the body needs g_main, which LoaderTest
// leaves null.
int FakeMain(DOKAN_OPTIONS*, DOKAN_OPERATIONS*);
int32_t FakeRemove(const char16_t*) { return 1; }
void* FakeToken(DOKAN_FILE_INFO*) { return nullptr; }

void* FakeLoad(const char16_t* name, uint32_t flags) {
  g_modules->loads.push_back({name, flags});
  if (g_modules->load_ok) return &g_module_tag;
  g_modules->last_error = winapi::ERROR_MOD_NOT_FOUND;
  return nullptr;
}

// Finds only names listed in exported, so a test can leave one out to imitate a library that lacks
// it.
void* FakeFind(void*, const char* name) {
  for (const std::string& e : g_modules->exported) {
    if (e != name) continue;
    if (e == "DokanMain") return reinterpret_cast<void*>(&FakeMain);
    if (e == "DokanRemoveMountPoint") return reinterpret_cast<void*>(&FakeRemove);
    return reinterpret_cast<void*>(&FakeToken);
  }
  g_modules->last_error = winapi::ERROR_PROC_NOT_FOUND;
  return nullptr;
}

uint32_t FakeLastError() { return g_modules->last_error; }
const ModuleCalls kFakeCalls = {FakeLoad, FakeFind, FakeLastError};

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_modules = &modules_;
    SetModuleCallsForTesting(&kFakeCalls);
    // Starts each test as if no library had been loaded.
    SetEntryPointsForTesting({});
  }
  void TearDown() override {
    SetModuleCallsForTesting(nullptr);
    SetEntryPointsForTesting({});
    g_modules = nullptr;
  }
  FakeModules modules_;
};

// The path decides the load: an absolute one goes through with flags 0, a bare name or none is
// limited to the system folder, and a relative path with a folder in it is refused before any load
// call. In the last case resolving stops at the missing DokanOpenRequestorToken, so one entry
// point is set although DokanMain is exported.
TEST_F(LoaderTest, LoadsByAbsolutePathOrFromTheSystemFolderOnly) {
  struct Case {
    const char16_t* path;
    bool load_ok;
    std::vector<std::string> exported;
    uint32_t want_code;
    std::vector<LoadCall> want_loads;
    int want_found;  // entry points set, in resolve order
  };
  const std::vector<std::string> all = {"DokanRemoveMountPoint", "DokanOpenRequestorToken",
                                        "DokanMain"};
  const Case cases[] = {
      {u"/opt/dokan/dokan1.so", true, all, 0, {{u"/opt/dokan/dokan1.so", 0}}, 3},
      {u"C:\\Windows\\dokan1.dll", true, all, 0, {{u"C:\\Windows\\dokan1.dll", 0}}, 3},
      {u"dokan1.dll", true, all, 0, {{u"dokan1.dll", winapi::LOAD_LIBRARY_SEARCH_SYSTEM32}}, 3},
      {u"lib/dokan1.so", true, all, winapi::ERROR_INVALID_PARAMETER, {}, 0},
      {u"..\\dokan1.dll", true, all, winapi::ERROR_INVALID_PARAMETER, {}, 0},
      {nullptr, true, all, 0, {{u"DOKAN1.DLL", winapi::LOAD_LIBRARY_SEARCH_SYSTEM32}}, 3},
      // No fallback to other names or the default search.
      {nullptr, false, all, winapi::ERROR_MOD_NOT_FOUND,
       {{u"DOKAN1.DLL", winapi::LOAD_LIBRARY_SEARCH_SYSTEM32}}, 0},
      {u"/x/d.so", true, {"DokanRemoveMountPoint", "DokanMain"}, winapi::ERROR_PROC_NOT_FOUND,
       {{u"/x/d.so", 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? std::string(winapi::Utf8FromUtf16(c.path).value()) : "(none)");
    // The record of loads and the entry points would otherwise carry over from the previous case.
    modules_ = FakeModules{};
    modules_.load_ok = c.load_ok;
    modules_.exported = c.exported;
    SetEntryPointsForTesting({});
    EXPECT_EQ(tarnLibdokanLoadLibrary(c.path), c.want_code);
    // Must stop here on a mismatch, since the loop below indexes both lists.
    ASSERT_EQ(modules_.loads.size(), c.want_loads.size());
    for (size_t i = 0; i < c.want_loads.size(); ++i) {
      EXPECT_EQ(modules_.loads[i].name, c.want_loads[i].name);
      EXPECT_EQ(modules_.loads[i].flags, c.want_loads[i].flags);
    }
    const EntryPoints& ep = LoadedEntryPoints();
    const int found = (ep.DokanRemoveMountPoint != nullptr) +
                      (ep.DokanOpenRequestorToken != nullptr) + (ep.DokanMain != nullptr);
    EXPECT_EQ(found, c.want_found);
  }
}

TEST_F(LoaderTest, NeverLoadedLibraryGivesFailures) {
  EXPECT_EQ(tarnLibdokan_RemoveMountPoint(u"/mnt/x"), 0);
  // All bits set is INVALID_HANDLE_VALUE, so callers can treat a library that is not loaded like a
  // failed open.
  EXPECT_EQ(tarnLibdokan_OpenRequestorToken(nullptr), reinterpret_cast<void*>(~uintptr_t{0}));
  EXPECT_EQ(Unmount("/mnt/x").Message(), "DokanRemoveMountPoint failed!");
}

// --- a recording fake library main loop -------------------------------------

struct MainScript {
  // When false, the loop returns result at once without reporting a mount, as for a mount that
  // fails to start.
  bool call_mounted = true;
  int result = 0;
  // Seen by the fake.
  uint32_t options = 0;
  uint16_t version = 0;
  uint64_t slot = ~0ull;
  std::u16string mount_point;
  bool pattern_wired = false;
  // Starts as true because the test wants false; it can pass only if the fake loop really ran.
  bool unmounted_wired = true;
  // Holds the loop until released.
  base::Event release;
  bool hold = false;
  base::Event returned;
  std::u16string removed;  // the mount point the library was asked to remove
};
MainScript* g_main = nullptr;

// Removal ends a held loop, as the library's does.
int32_t MainRemove(const char16_t* path) {
  // Stored before the release, so the path is in place when the loop wakes.
  g_main->removed = path;
  g_main->release.Set();
  return 1;
}

// Copies what it was given before anything else, so a test can inspect the options even when the
// mount is scripted to fail.
int FakeMain(DOKAN_OPTIONS* options, DOKAN_OPERATIONS* ops) {
  MainScript& s = *g_main;
  s.options = options->Options;
  s.version = options->Version;
  s.slot = options->GlobalContext;
  s.mount_point = options->MountPoint;
  s.pattern_wired = ops->FindFilesWithPattern != nullptr;
  // Covers FindStreams too: true when either callback is set.
  s.unmounted_wired = ops->Unmounted != nullptr || ops->FindStreams != nullptr;
  if (!s.call_mounted) return s.result;
  DOKAN_FILE_INFO fi{};
  fi.DokanOptions = options;
  EXPECT_EQ(ops->Mounted(&fi), 0);
  if (s.hold) {
    // The time limit turns a missing release into a test failure instead of a hang.
    EXPECT_TRUE(s.release.WaitFor(std::chrono::seconds(60)));
  }
  s.returned.Set();
  // Read after the wait, so a test may still change the result while the loop is held.
  return s.result;
}

// Installs the entry points directly, in resolve order, so these tests need no module fakes.
// Handles are locals of the test bodies and are gone before TearDown clears g_main, which a
// running loop would still use.
class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_main = &script_;
    SetEntryPointsForTesting({MainRemove, FakeToken, FakeMain});
  }
  void TearDown() override {
    SetEntryPointsForTesting({});
    g_main = nullptr;
  }
  base::Result<MountHandle> MountWith(MountFlag flags) {
    return Mount(Config{"/mnt/tarn", std::make_shared<testing::ScriptedFileSystem>(), flags, ""});
  }
  MainScript script_;
};

TEST_F(MountTest, MountPointErrorFailsAndFreesTheSlot) {
  script_.call_mounted = false;
  script_.result = -6;
  base::Result<MountHandle> first = MountWith(128);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message(), "Dokan failed: code=-6 \"Mount point error\"");
  const uint64_t slot = script_.slot;
  base::Result<MountHandle> again = MountWith(128);
  ASSERT_FALSE(again.ok());
  // Had the failed mount kept its slot, the second would have been given another.
  EXPECT_EQ(script_.slot, slot);  // reused
}

TEST_F(MountTest, QueueCarriesTheMountThenTheEndThenCloses) {
  script_.hold = true;
  base::Result<MountHandle> handle = MountWith(0);
  ASSERT_TRUE(handle.ok()) << handle.error().Message();
  EXPECT_EQ(handle->Dir(), "/mnt/tarn");
  // Mount has already succeeded by now; -5 is how the loop ends later. The first BlockTillDone
  // takes that end, and the second finds nothing left and succeeds.
  script_.result = -5;
  script_.release.Set();
  EXPECT_EQ(handle->BlockTillDone().Message(), "Dokan failed: code=-5 \"Mount error\"");
  EXPECT_TRUE(handle->BlockTillDone().ok());  // closed
  EXPECT_TRUE(handle->Close().ok());
}

// The loop's thread belongs to the handle: its last copy ends a mount that is
// still up and joins the loop, so nothing runs on once the handle has gone.
TEST_F(MountTest, TheLastHandleEndsAMountStillUpAndJoinsItsLoop) {
  script_.hold = true;
  // Optionals let the test drop the original and the copy at chosen points.
  std::optional<base::Result<MountHandle>> handle = MountWith(0);
  ASSERT_TRUE(handle->ok()) << handle->error().Message();
  std::optional<MountHandle> copy = handle->value();
  handle.reset();
  EXPECT_FALSE(script_.returned.IsSet());
  EXPECT_TRUE(script_.removed.empty()) << "a copy that went ended the mount";
  copy.reset();
  EXPECT_EQ(script_.removed, u"/mnt/tarn");
  // The loop sets returned as its last step, so finding it set right after the reset shows that
  // the handle waited.
  EXPECT_TRUE(script_.returned.IsSet()) << "the handle went before the loop ended";
}

TEST_F(MountTest, OptionsReachTheLibrary) {
  struct Case {
    MountFlag flags;
    uint32_t want_options;
    bool want_pattern;
  };
  // The bit 0x1000000 is used on this side only: it wires FindFilesWithPattern and is taken out of
  // the options, so 0x1000000 | 128 reaches the library as 128.
  for (const Case& c : {Case{128, 128, false}, Case{0x1000000 | 128, 128, true}}) {
    script_ = MainScript{};
    base::Result<MountHandle> handle = MountWith(c.flags);
    ASSERT_TRUE(handle.ok());
    // Waits for the loop to end before the script is read.
    EXPECT_TRUE(handle->BlockTillDone().ok());
    EXPECT_EQ(script_.options, c.want_options);
    EXPECT_EQ(script_.pattern_wired, c.want_pattern);
    EXPECT_FALSE(script_.unmounted_wired);
    EXPECT_EQ(script_.version, 100);
    EXPECT_EQ(script_.mount_point, u"/mnt/tarn");
  }
}

TEST_F(MountTest, ResultTexts) {
  const std::map<int, std::string> want = {
      {-1, "General error"}, {-2, "Drive letter error"}, {-3, "Driver install error"},
      {-4, "Start error"},   {-5, "Mount error"},        {-6, "Mount point error"},
      {-7, "Version error"}, {-99, "Error loading Dokan DLL"}, {-8, "UNKNOWN"}, {1, "UNKNOWN"}};
  // Codes just outside the known ones, such as -8 and 1, fall back to "UNKNOWN".
  for (const auto& [code, text] : want) EXPECT_EQ(DokanResultText(code), text) << code;
}

// With no path given, a failed load shows up as the mount result -99, not as the system's error
// code.
TEST_F(LoaderTest, MissingLibraryMountsAsMinus99) {
  modules_.load_ok = false;
  base::Result<MountHandle> handle =
      Mount(Config{"/mnt/tarn", std::make_shared<testing::ScriptedFileSystem>(), 0, ""});
  ASSERT_FALSE(handle.ok());
  EXPECT_EQ(handle.error().Message(), "Dokan failed: code=-99 \"Error loading Dokan DLL\"");
}

TEST_F(LoaderTest, ExplicitPathFailureMountsNothing) {
  modules_.load_ok = false;
  base::Result<MountHandle> handle =
      Mount(Config{"/mnt/tarn", std::make_shared<testing::ScriptedFileSystem>(), 0, "/no/such/dokan1.so"});
  ASSERT_FALSE(handle.ok());
  // One load only: after an explicit path fails, the default name is not tried.
  EXPECT_EQ(modules_.loads.size(), 1u);
  // 126 is ERROR_MOD_NOT_FOUND, the code FakeLoad left behind.
  EXPECT_NE(handle.error().Message().find("126"), std::string::npos);
}

}  // namespace
}  // namespace dokan
