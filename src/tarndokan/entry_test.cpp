/*
 * Runs Main in-process with an Entry whose output goes to string streams, then checks exit codes,
 * printed text and the options that reach the start function. Most tests go through Invocation,
 * which replaces the start with a recorder; the last one calls the real libdokan::Start to follow
 * the debug flag into the log. Environment variables and the logging backend belong to the whole
 * process, so the tests that change them set a known state first and undo their changes
 * afterwards.
 */
#include "tarndokan/entry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "libdokan/start.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/util/version.h"
#include "logging/log_backend.h"
#include "logging/registry.h"
#include "logging/testing/recording_writer.h"
#include "platform/kernel32/console_ctrl.h"

namespace tarndokan {
namespace {

// Written out in full instead of being assembled from the program's own blocks, so that any change
// to the text shows up as a failure. The defaults at the end come from the test environment, in
// devel mode with in-memory servers.
const char kUsage[] =
    "Usage:\n  tarndokan -version\n\nTo run against remote TARN servers:\n  tarndokan\n"
    "    [-runtime-dir=path/to/dir] [-label=label] [-mount-type=force]\n"
    "    [-mount-flags=n] [-dokan-dll=path/to/dokan.dll]\n"
    "    [-debug]\n    [-bserver=host:port] [-mdserver=host:port]\n"
    "    [-log-to-file] [-log-file=path/to/file] [-clean-bcache-cap=0]\n"
    "    -mount-from-service | /path/to/mountpoint\n\n"
    "To run in a local testing environment:\n  tarndokan\n"
    "    [-runtime-dir=path/to/dir] [-label=label] [-mount-type=force]\n"
    "    [-mount-flags=n] [-dokan-dll=path/to/dokan.dll]\n"
    "    [-debug]\n    [-bserver=(memory | dir:/path/to/dir | host:port)]\n"
    "    [-mdserver=(memory | dir:/path/to/dir | host:port)]\n    [-localuser=<user>]\n"
    "    [-local-fav-storage=(memory | dir:/path/to/dir)]\n"
    "    [-log-to-file] [-log-file=path/to/file] [-clean-bcache-cap=0]\n"
    "    -mount-from-service | /path/to/mountpoint\n\n"
    "Defaults:\n  (OXBEAM_RUN_MODE=devel)\n  -bserver=memory\n  -mdserver=memory\n";

// Runs the entry with a start that records its options and answers `answer`.
struct Invocation {
  // Main runs to its end inside the constructor, so a finished object already holds every result.
  // The callbacks write through this, which works because all members are initialized before the
  // body runs.
  explicit Invocation(std::vector<std::string> args, std::optional<libdokan::StartError> answer = std::nullopt) {
    Entry entry;
    // The pointer is converted to the base type explicitly, as the Result holds a pointer to
    // Context and not to the test class.
    entry.newContext = []() -> base::Result<std::shared_ptr<libtarn::Context>> {
      return std::shared_ptr<libtarn::Context>(std::make_shared<libtarn::testing::NoServiceEnvironment>());
    };
    entry.start = [this, answer](libdokan::StartOptions options, std::shared_ptr<libtarn::Context>) {
      // Recorded whatever the answer is, so a value here means that the start function was
      // reached, not that it succeeded.
      started = std::move(options);
      return answer;
    };
    entry.out = &out;
    entry.err = &err;
    entry.errAtStart = [this](std::string_view line) { atStart += line; };
    code = Main(args, entry);
  }
  std::ostringstream out, err;
  std::string atStart;
  std::optional<libdokan::StartOptions> started;
  // None of the expected exit codes, so it cannot pass for an outcome of Main.
  int code = -1;
};

TEST(EntryTest, ExitCodes) {
  // err is compared in full with both the error stream and the line given to errAtStart; started
  // tells whether the arguments got as far as the start function.
  struct Case {
    std::vector<std::string> args;
    std::optional<libdokan::StartError> startAnswer;
    int code;
    std::string err;
    bool started;
  } cases[] = {
      {{"-version", "X:", "Y:"}, std::nullopt, 0, "", false},
      {{}, std::nullopt, 1, "tarndokan error: (1) no mount specified\n", false},
      {{"X:", "Y:"}, std::nullopt, 1,
       "tarndokan error: (1) extra arguments specified (flags go before the first argument)\n", false},
      {{"X:", "-debug"}, std::nullopt, 1,
       "tarndokan error: (1) extra arguments specified (flags go before the first argument)\n", false},
      {{"X:"}, std::nullopt, 0, "", true},
      {{"-mount-from-service"}, std::nullopt, 0, "", true},
      {{"X:"}, libdokan::StartError{2, "Dokan failed: code=-6 \"Mount point error\""}, 2,
       "tarndokan error: (2) Dokan failed: code=-6 \"Mount point error\"\n", true},
      // Outside text in the message (a holder file's, say) forges no line.
      {{"X:"}, libdokan::StartError{1, "held by x\ntarndokan error: (0) \x1b[2Jfine"}, 1,
       "tarndokan error: (1) held by x\\ntarndokan error: (0) \\x1b[2Jfine\n", true},
  };
  // In the last row the message's newline comes out as a backslash and an n, and its escape byte
  // as the four characters \x1b, so the output remains one line.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Invocation run(c.args, c.startAnswer);
    EXPECT_EQ(run.code, c.code);
    EXPECT_EQ(run.err.str(), c.err);
    // Where a log file took standard error over, the line reaches the terminal too.
    EXPECT_EQ(run.atStart, c.err);
    EXPECT_EQ(run.started.has_value(), c.started);
  }
  // Version and usage text go to the output stream; the table above has shown that the error
  // stream holds nothing but the error line.
  EXPECT_EQ(Invocation({"-version"}).out.str(), libtarn::VersionString() + "\n");
  EXPECT_EQ(Invocation({}).out.str(), kUsage);
  EXPECT_EQ(Invocation({"X:", "Y:"}).out.str(), kUsage);

  // The parser's wording is left open: only the flag's name and the flag list that follows are
  // looked for.
  Invocation unknown({"-no-such-flag", "X:"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_FALSE(unknown.started);
  EXPECT_NE(unknown.err.str().find("no-such-flag"), std::string::npos) << unknown.err.str();
  EXPECT_NE(unknown.err.str().find("-mount-type"), std::string::npos) << "the flag list follows";
  // The parser has already reported the problem, so Main must stay silent.
  EXPECT_EQ(unknown.err.str().find("tarndokan error"), std::string::npos);
}

TEST(EntryTest, AClientLibraryThatCannotStartEndsTheProgram) {
  Entry entry;
  entry.newContext = []() -> base::Result<std::shared_ptr<libtarn::Context>> {
    // The arguments used below are valid, so this error is the only possible reason for the exit
    // code.
    return base::NewError("client library start-up: ConfigureAPI: no route");
  };
  bool started = false;
  // Answers success, so reaching it by mistake would also turn the expected code 1 into 0.
  entry.start = [&started](libdokan::StartOptions, std::shared_ptr<libtarn::Context>) {
    started = true;
    return std::optional<libdokan::StartError>();
  };
  std::ostringstream out, err;
  // errAtStart is left unset here, which also covers a failure that has only the error stream to
  // go to.
  entry.out = &out;
  entry.err = &err;
  EXPECT_EQ(Main({"X:"}, entry), 1);
  EXPECT_FALSE(started);
  EXPECT_EQ(err.str(), "tarndokan error: (1) client library start-up: ConfigureAPI: no route\n");
}

TEST(EntryTest, StartOptions) {
  // Both variables are flag defaults, so values from the caller's shell would show up in the
  // fields expected to be empty.
  unsetenv("OXBEAM_RUNTIME_DIR");
  unsetenv("OXBEAM_LABEL");
  Invocation defaults({"X:"});
  ASSERT_TRUE(defaults.started);
  const libdokan::StartOptions& d = *defaults.started;
  EXPECT_EQ(d.MountPoint, "X:");
  EXPECT_EQ(d.RuntimeDir, "");
  EXPECT_EQ(d.Label, "");
  EXPECT_TRUE(d.ForceMount) << "force is the default mount type";
  EXPECT_FALSE(d.SkipMount);
  EXPECT_EQ(d.DokanConfig.MountFlags, 128u);
  EXPECT_EQ(d.DokanConfig.Path, "") << "Start fills the path";
  EXPECT_EQ(d.DokanConfig.FileSystem, nullptr);
  EXPECT_EQ(d.TarnParams.BServerAddr, "memory") << "the file system's flags and their run-mode defaults";

  // Spelling counts: "Force" and "NONE" behave like "default" and set neither field.
  struct Case {
    std::string mountType;
    bool force, skip;
  } types[] = {{"force", true, false}, {"none", false, true}, {"default", false, false}, {"Force", false, false},
               {"NONE", false, false}};
  for (const Case& c : types) {
    Invocation run({"-mount-type=" + c.mountType, "X:"});
    ASSERT_TRUE(run.started) << c.mountType;
    EXPECT_EQ(run.started->ForceMount, c.force) << c.mountType;
    EXPECT_EQ(run.started->SkipMount, c.skip) << c.mountType;
  }

  setenv("OXBEAM_RUNTIME_DIR", "/run/env", 1);
  setenv("OXBEAM_LABEL", "from-env", 1);
  // Mixes both ways to give a value, "-localuser u2" and "-mdserver=dir:/p". The boolean flag
  // takes no following argument, or it would swallow "-localuser". The mount flags are 2^32 + 128,
  // one bit beyond what 32 bits hold.
  Invocation flagged({"-mount-flags=4294967424", "-dokan-dll=/lib/dokan1.so", "-mount-from-service", "-localuser", "u2",
               "-mdserver=dir:/p", "X:"});
  // Main has already read the variables by now. They are cleared before the ASSERT, since a
  // failing one leaves the test at once and would let them reach later tests.
  unsetenv("OXBEAM_RUNTIME_DIR");
  unsetenv("OXBEAM_LABEL");
  ASSERT_TRUE(flagged.started);
  const libdokan::StartOptions& f = *flagged.started;
  EXPECT_EQ(f.DokanConfig.MountFlags, 128u) << "the high bits are dropped";
  EXPECT_EQ(f.DokanConfig.DllPath, "/lib/dokan1.so");
  EXPECT_EQ(f.MountPoint, "X:") << "an argument wins over the service";
  EXPECT_EQ(f.RuntimeDir, "/run/env");
  EXPECT_EQ(f.Label, "from-env");
  EXPECT_EQ(f.TarnParams.LocalUser, "u2");
  EXPECT_EQ(f.TarnParams.MDServerAddr, "dir:/p");
  // The service flag without an argument leaves the mount point empty for the start function.
  EXPECT_EQ(Invocation({"-mount-from-service"}).started->MountPoint, "");
}

// The flag reaches the log through the program's own start-up, on in-memory
// servers in skip mode until Ctrl-C: the main logger's debug lines are
// written with it and not without.
TEST(EntryTest, TheDebugFlagTurnsOnTheLogsDebugLines) {
  // Cleared so that the flag is the only difference between the two cases.
  unsetenv("TARN_DEBUG");
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/tarn-entry-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool debug;
  } cases[] = {{"without the flag", {}, false}, {"with it", {"-debug"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The test keeps its own reference to the writer, to read the text back once Main has
    // returned.
    auto log = std::make_shared<logging::RecordingWriter>();
    logging::SetBackend(std::make_shared<logging::LogBackend>(log, "", 0));
    // Starting from INFO means that debug lines appear only if the program itself lowers the
    // level.
    logging::SetLevel(logging::INFO, "tarn");  // as the console's backend has it
    std::vector<std::string> args = c.flags;
    for (const char* a : {"-bserver=memory", "-mdserver=memory", "-localuser=u1", "-local-fav-storage=memory",
                                 "-mount-type=none"}) {
      args.push_back(a);
    }
    // Each case has its own storage folder, so the second run does not meet files left by the
    // first.
    args.push_back("-storage-root=" + dir + "/" + (c.debug ? "debug" : "plain"));
    // This is the positional mount point, not the mount type: without one the program would stop
    // with "no mount specified". It comes last because flags after it would not be parsed.
    args.push_back("none");
    Entry entry;
    entry.newContext = []() -> base::Result<std::shared_ptr<libtarn::Context>> {
      return std::shared_ptr<libtarn::Context>(std::make_shared<libtarn::testing::NoServiceEnvironment>());
    };
    entry.start = [](libdokan::StartOptions options, std::shared_ptr<libtarn::Context> ctx) {
      libdokan::StartHooks hooks;
      // Sends Ctrl-C as soon as the start reports itself mounted; that is what lets Start return
      // and the test go on. A nonzero result means the event was sent.
      hooks.mounted = [](const std::string&) {
        EXPECT_NE(kernel32::GenerateConsoleCtrlEvent(kernel32::CTRL_C_EVENT, 0), 0);
      };
      return libdokan::Start(std::move(options), std::move(ctx), hooks);
    };
    std::ostringstream out, err;
    entry.out = &out;
    entry.err = &err;
    const int code = Main(args, entry);
    // The text is taken before the reset, and the reset comes before the checks so that this
    // case's writer does not remain the process's log.
    const std::string text = log->Text();
    logging::Reset();
    EXPECT_EQ(code, 0) << err.str();
    // Expected in both cases: it proves that the log was captured, without which a missing debug
    // line would mean nothing.
    EXPECT_NE(text.find("INFO TARN version"), std::string::npos) << text;
    // One comparison covers both directions: the line must be there with the flag and absent
    // without it.
    EXPECT_EQ(text.find("DEBUG Initializing in default mode") != std::string::npos, c.debug) << text;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarndokan
