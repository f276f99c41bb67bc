// Start on in-memory servers over a scripted Dokan library that never mounts:
// the exit codes, the service-info file, skip mode and the interrupt.
#include "libdokan/start.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "dokan/library.h"
#include "libtarn/config/init_params.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/util/version.h"
#include "platform/dokan1/dokan.h"
#include "platform/kernel32/console_ctrl.h"

namespace libdokan {
namespace {

// The count outlives each run of Start, so every case sets it back to zero first. It is atomic
// because the callback may not run on the test's own thread.
std::atomic<int> g_startRemovals{0};
int FailingMain(DOKAN_OPTIONS*, DOKAN_OPERATIONS*) { return -6; }
// The comma operator counts the call and then yields 1, whatever the count has reached.
int32_t CountingStartRemove(const char16_t*) { return ++g_startRemovals, 1; }

// Ctrl-C, as the console delivers it.
void Interrupt() { EXPECT_NE(kernel32::GenerateConsoleCtrlEvent(kernel32::CTRL_C_EVENT, 0), 0); }

// A file that can't be opened gives an empty string, which the JSON check later turns into a test
// failure.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps the file system's own files in the test's folder.
class FolderEnvironment : public libtarn::testing::NoServiceEnvironment {
 public:
  explicit FolderEnvironment(std::string dir) : dir_(std::move(dir)) {}
  std::string GetDataDir() const override { return dir_; }
  std::string GetLogDir() const override { return dir_; }

 private:
  std::string dir_;
};

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and is
    // copied to dir_ only afterwards.
    char tmpl[] = "/tmp/tarn-start-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // A plain file used as the runtime folder makes the path "/file/tarn.info" impossible to
    // create, whatever rights the test runs with.
    std::ofstream(dir_ + "/file") << "not a folder";
    std::filesystem::create_directory(dir_ + "/data");
    env_ = std::make_shared<FolderEnvironment>(dir_ + "/data");
    dokan::SetEntryPointsForTesting({CountingStartRemove, nullptr, FailingMain});
  }
  void TearDown() override {
    // The entry points are set for the whole process, so they are put back or later tests would
    // call this fixture's functions.
    dokan::SetEntryPointsForTesting({});
    std::filesystem::remove_all(dir_);
  }

  std::shared_ptr<libtarn::Context> env_;
  std::string dir_;
};

TEST_F(StartTest, OutcomesOnMemoryServers) {
  enum RuntimeDir { kNone, kFolder, kFile };
  // Says which hook raises Ctrl-C: mounted for kOnceSkipping, the first sleep for kWhileMounting.
  // With kNever, Start has to return by itself.
  enum When { kNever, kOnceSkipping, kWhileMounting };
  struct Case {
    const char* name;
    std::string mountPoint;  // "DIR": the test's folder
    RuntimeDir runtimeDir;
    bool force;
    When interrupt;
    int wantCode;  // 0: no error
    // An empty string is found in any message, so for the successful rows the exit code is the
    // real check.
    std::string wantMessage;  // a part of it
    bool wantSkipped;
    base::Duration wantPaused;
    int wantRemovals;
  };
  const base::Duration ms = base::kMillisecond;
  // Both spellings, "NONE" and "none", must select skip mode though SkipMount stays false, and the
  // first row shows that it wins over force. The forced failure pauses for twice as long as the
  // unforced one, 49600 ms against 24800 ms.
  const Case cases[] = {
      {"NONE mounts nothing and waits", "NONE", kNone, true, kOnceSkipping, 0, "", true, {}, 0},
      {"the runtime folder gets tarn.info", "none", kFolder, false, kOnceSkipping, 0, "", true, {}, 0},
      {"an unwritable runtime folder fails first", "none", kFile, false, kNever, 1, "/file/tarn.info", false, {}, 0},
      {"a failed mount waits for the interrupt", "DIR", kNone, false, kWhileMounting, 0, "", false, ms * 24800, 0},
      {"a failed mount in force mode ends with 2", "DIR", kNone, true, kNever, 2,
       "Dokan failed: code=-6 \"Mount point error\"", false, ms * 49600, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_startRemovals = 0;
    StartOptions options;
    options.TarnParams = libtarn::DefaultInitParams(*env_);
    options.TarnParams.BServerAddr = "memory";
    options.TarnParams.MDServerAddr = "memory";
    options.TarnParams.LocalUser = "u1";
    options.TarnParams.LocalFavoriteStorage = "memory";
    options.Label = "lbl";
    options.RuntimeDir = c.runtimeDir == kFolder ? dir_ : c.runtimeDir == kFile ? dir_ + "/file" : "";
    options.MountPoint = c.mountPoint == "DIR" ? dir_ : c.mountPoint;
    options.ForceMount = c.force;

    bool skipped = false;
    base::Duration paused;
    StartHooks hooks;
    // Only adds up the requested pauses, so the 49.6 seconds of the last row pass without real
    // waiting.
    hooks.sleep = [&](base::Duration d) {
      // The interrupt waits for the whole retry schedule, then ends the wait.
      if (c.interrupt == kWhileMounting && paused == base::Duration()) Interrupt();
      paused = paused + d;
    };
    hooks.mounted = [&](const std::string& dir) {
      // An empty directory means skip mode; if the hook is never called, skipped stays false, as
      // the failing rows expect.
      skipped = dir.empty();
      if (c.interrupt == kOnceSkipping) Interrupt();
    };
    std::optional<StartError> err = Start(options, env_, hooks);

    const std::string message = err ? err->Message : "";
    EXPECT_EQ(err ? err->Code : 0, c.wantCode) << message;
    EXPECT_NE(message.find(c.wantMessage), std::string::npos) << message;
    EXPECT_EQ(skipped, c.wantSkipped);
    EXPECT_EQ(paused, c.wantPaused);
    EXPECT_EQ(g_startRemovals.load(), c.wantRemovals);
    // No runtime folder writes no file, not even at the root.
    EXPECT_FALSE(std::filesystem::exists("/tarn.info"));
  }

  // Left by the kFolder row, the only one whose runtime folder is dir_, so this check relies on
  // that row having run.
  const std::string info = dir_ + "/tarn.info";
  struct stat st;
  ASSERT_EQ(stat(info.c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // With exceptions turned off, bad text gives a discarded value, which is not an object, so the
  // next check fails and prints the text.
  const nlohmann::json json = nlohmann::json::parse(ReadFile(info), nullptr, false);
  ASSERT_TRUE(json.is_object()) << ReadFile(info);
  EXPECT_EQ(json.value("version", ""), "1.0.2-" + std::string(libtarn::PrereleaseBuild()));
  EXPECT_EQ(json.value("label", ""), "lbl");
  EXPECT_EQ(json.value("pid", 0), static_cast<int>(getpid()));
}

}  // namespace
}  // namespace libdokan
