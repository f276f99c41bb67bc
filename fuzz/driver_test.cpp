// The fuzz driver keeps the input of every kind of failure, and refuses to run
// without its corpus. Runs a target that fails on purpose in a fresh folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Unset options count as leak checking being on; the text "detect_leaks=0" turns it off. A build
// without the sanitizer gives false, so the "leak" case is skipped where it could not fail.
bool LeaksDetected() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return kSanitized && (options == nullptr || std::string(options).find("detect_leaks=0") == std::string::npos);
}

// A missing file reads as an empty string, so a child that died before opening its output shows up
// as empty text.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The status is the raw word from waitpid. Death by a signal makes WIFEXITED false, so it counts
// as failure just as a nonzero exit code does.
struct Outcome {
  pid_t pid = -1;
  int status = 0;
  std::string out;
  std::string err;

  bool Succeeded() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Waits for the child with a generous limit that only a broken driver reaches.
bool WaitFor(pid_t pid, int* status) {
  // A pidfd turns readable when its process ends, which gives the wait a time limit that waitpid
  // lacks. Where the call fails, the plain blocking waitpid below does the work without a limit.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    const int n = ::poll(&ready, 1, 120'000);
    ::close(pidfd);
    // Zero means the time ran out and -1 that poll failed. Either way the child is killed and then
    // reaped, so no zombie stays behind.
    if (n != 1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, status, 0);
      return false;
    }
  }
  return ::waitpid(pid, status, 0) == pid;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the folder's
    // name is known only after the call.
    std::string pattern = (fs::temp_directory_path() / "fuzz-driver-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A corpus folder holding one file per text.
  fs::path Corpus(const std::string& name, const std::vector<std::string>& inputs) {
    fs::path folder = dir_ / name;
    fs::create_directories(folder);
    for (size_t i = 0; i < inputs.size(); ++i) WriteText(folder / std::to_string(i), inputs[i]);
    return folder;
  }

  // Runs the failing target in its own folder under the test folder.
  Outcome Run(const std::string& where, std::vector<std::string> args) {
    const fs::path cwd = dir_ / where;
    fs::create_directories(cwd);
    // The program's path must come first, as argv[0]. Inserting may move the strings, so the
    // pointers below are taken afterwards and args must not change again before execv.
    args.insert(args.begin(), FAILING_FUZZ_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome outcome;
    outcome.pid = ::fork();
    // The child leaves through _exit on failure, so it neither runs the test program's exit
    // handlers nor flushes its copied buffers. Code 126 means the setup failed, 127 that execv
    // did.
    if (outcome.pid == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      // These relative names land in the run's folder because chdir came first. Truncating matters
      // when a folder is used again, as "refused" is for three runs.
      const int out = ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open("stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    EXPECT_GT(outcome.pid, 0);
    EXPECT_TRUE(WaitFor(outcome.pid, &outcome.status)) << "the driver did not end";
    outcome.out = ReadText(cwd / "stdout");
    outcome.err = ReadText(cwd / "stderr");
    return outcome;
  }

  // execv keeps the process id that fork returned, so the parent can work out the name the driver
  // gives its file.
  static std::string CrashFile(const Outcome& o) { return "fuzz-crash-" + std::to_string(o.pid); }

  fs::path dir_;
};

TEST_F(DriverTest, EveryKindOfFailureLeavesItsInput) {
  struct Case {
    std::string how;
    bool runs_here;
  };
  const std::vector<Case> cases = {
      {"abort", true},           {"trap", true},       {"segv", true},
      {"throw", true},           {"exit", true},       {"hang", true},
      {"overflow", kSanitized},  {"ubsan", kSanitized}, {"leak", LeaksDetected()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    if (!c.runs_here) continue;
    // The failing input sits between two harmless ones, so saving the wrong input shows up in the
    // content check. The text is also the name of the failure.
    const fs::path corpus = Corpus("corpus-" + c.how, {"fine", c.how, "also fine"});
    const Outcome o = Run(c.how, {"--seconds=0", "--timeout=1", "--corpus=" + corpus.string()});
    EXPECT_FALSE(o.Succeeded()) << o.out << o.err;
    const fs::path saved = dir_ / c.how / CrashFile(o);
    ASSERT_TRUE(fs::exists(saved)) << o.err;
    EXPECT_EQ(ReadText(saved), c.how);
    EXPECT_NE(o.err.find("fuzz: input written to " + CrashFile(o)), std::string::npos) << o.err;
    std::string hex;
    // Two digits per byte, high half first: "trap" becomes 74726170. The unsigned type keeps the
    // shifted index within 0 to 15 for bytes above 127 too.
    for (unsigned char ch : c.how) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
    EXPECT_NE(o.err.find("fuzz: the input in hex:\n" + hex + "\n"), std::string::npos) << o.err;
  }
}

TEST_F(DriverTest, ReplayedFailureIsKeptToo) {
  WriteText(dir_ / "input", "abort");
  const Outcome o = Run("replay", {(dir_ / "input").string()});
  EXPECT_FALSE(o.Succeeded());
  EXPECT_EQ(ReadText(dir_ / "replay" / CrashFile(o)), "abort");
}

TEST_F(DriverTest, PassingInputsLeaveNothing) {
  // The empty input must count as well, or the output would not say 3.
  const fs::path corpus = Corpus("corpus", {"fine", "", "also fine"});
  const Outcome o = Run("pass", {"--seconds=0", "--corpus=" + corpus.string()});
  EXPECT_TRUE(o.Succeeded()) << o.out << o.err;
  EXPECT_NE(o.out.find("3 corpus inputs"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("no failure"), std::string::npos) << o.out;
  EXPECT_FALSE(fs::exists(dir_ / "pass" / CrashFile(o)));
}

TEST_F(DriverTest, RefusesToRunWithoutItsCorpus) {
  fs::create_directories(dir_ / "empty");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--seconds=0", "--corpus=" + (dir_ / "none").string()}, "does not exist"},
      {{"--seconds=0", "--corpus=" + (dir_ / "empty").string()}, "holds no inputs"},
      {{"--seconds=0"}, "usage: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome o = Run("refused", c.args);
    // Exactly 2 tells a refusal from the 126 and 127 of a failed start, and from death by a
    // signal.
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 2) << o.status << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

}  // namespace
