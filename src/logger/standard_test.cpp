/*
 * Checks Standard, its wrappers and TestLogger by comparing whole output text. SetUp installs a
 * fresh backend over an in-memory writer, and loggers built in the test write into it. Formatter,
 * clock, backend and terminal flag are process-wide, so changes to them last until they are put
 * back. So is the record of modules already set to INFO: a test that relies on that level needs a
 * module name not used before it.
 */
#include "logger/standard.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/fatal.h"
#include "base/rpc_tags.h"
#include "logger/loggerf.h"
#include "logger/setup.h"
#include "logger/single_context.h"
#include "logger/tags.h"
#include "logger/test_logger.h"
#include "logging/log_backend.h"
#include "logging/registry.h"
#include "logging/string_formatter.h"
#include "logging/testing/recording_writer.h"

namespace logger {
namespace {

constexpr base::ContextKey<std::string> kRequestKey{"request"};

class StandardTest : public testing::Test {
 protected:
  void SetUp() override { Install("%{level} %{module} %{message}"); }
  void TearDown() override {
    // Tests point the clock at a FakeClock on their own stack, which is gone by now.
    logging::SetClock(nullptr);
    logging::SetFormatter(logging::DefaultFormatter());
  }

  void Install(std::string_view pattern) {
    logging::SetFormatter(logging::MustStringFormatter(pattern));
    Install();
  }
  // A new backend, which takes the current default formatter.
  void Install() {
    writer_ = std::make_shared<logging::RecordingWriter>();
    // Levels belong to the backend, so this also puts modules back at DEBUG.
    logging::SetBackend(std::make_shared<logging::LogBackend>(writer_, "", 0));
  }
  std::string Lines() { return writer_->Text(); }

  // A tag needs two entries in the context: the value under kRequestKey and the label it prints
  // with. Tagged("r1") ends a line with [tags:REQ=r1].
  static base::Context Tagged(std::string value) {
    base::Context ctx = base::Context::Background().WithValue(kRequestKey, std::move(value));
    return NewContextWithLogTags(ctx, {{TagKey(kRequestKey), "REQ"}});
  }

  std::shared_ptr<logging::RecordingWriter> writer_;
};

struct Handled {
  LogLevel level;
  std::string format;
  std::string message;
};

struct RecordingHandler : ExternalHandler {
  std::vector<Handled> seen;
  void Log(LogLevel level, std::string_view format, std::span<const base::FormatArg> args) override {
    std::string message;
    base::AppendFormatArgs(message, format, args);
    seen.push_back({level, std::string(format), message});
  }
};

TEST_F(StandardTest, OperationsMapToLevels) {
  auto log = New("ops");
  // New has set the module to INFO, which would drop the Debug and Profile lines.
  logging::SetLevel(logging::DEBUG, "ops");
  log->Debug("d%d", 1);
  log->Info("i");
  log->Notice("n");
  log->Warning("w");
  log->Error("e");
  log->Errorf("ef");
  log->Critical("c");
  log->Profile("p");
  EXPECT_EQ(Lines(), "DEBUG ops d1\nINFO ops i\nNOTICE ops n\nWARNING ops w\nERROR ops e\nERROR ops ef\n"
                     "CRITICAL ops c\nDEBUG ops p\n");
}

TEST_F(StandardTest, ContextTagsFollowTheMessage) {
  auto log = New("tags");
  log->CInfof(Tagged("r1"), "done %d", 3);
  log->CWarningf(base::Context::Background(), "untagged");
  // This context has a label but no value for it: TagSuffix skips the tag yet still writes the
  // brackets. The Background context above has no labels and gets no suffix.
  log->CInfof(NewContextWithLogTags(base::Context::Background(), {{TagKey(kRequestKey), "REQ"}}), "missing");
  EXPECT_EQ(Lines(), "INFO tags done 3 [tags:REQ=r1]\nWARNING tags untagged\nINFO tags missing [tags:]\n");
}

TEST_F(StandardTest, PeerTagValuesAreNeverFormatText) {
  auto log = New("peer");
  // Logv passes the finished text as the argument of "%s", so the conversions in this value are
  // printed, not read.
  base::Context call = base::AddRpcTagsToContext(base::Context::Background(), {{"id", "%s%d%n%x"}});
  log->CInfof(ConvertRPCTagsToLogTags(call), "served %s", "get");
  EXPECT_EQ(Lines(), "INFO peer served get [tags:id=%s%d%n%x]\n");
}

// A peer's tag cannot start a line of its own or reach the terminal.
TEST_F(StandardTest, PeerTagValuesCannotForgeLines) {
  auto log = New("peer");
  base::Context call = base::AddRpcTagsToContext(
      base::Context::Background(), {{"id", "x\nCRITICAL peer forged\x1b[2J"}});
  log->CInfof(ConvertRPCTagsToLogTags(call), "served %s", "get");
  // TagSuffix copies values as they are, so the escaping happens after Logv has joined the text.
  // It covers ordinary arguments too, as the line break in the mount name shows.
  log->CInfof(Tagged("r\r\n\x1b]0;title\x07"), "mount name %s", "a\nb");
  EXPECT_EQ(Lines(),
            "INFO peer served get [tags:id=x\\nCRITICAL peer forged\\x1b[2J]\n"
            "INFO peer mount name a\\nb [tags:REQ=r\\r\\n\\x1b]0;title\\x07]\n");
}

TEST_F(StandardTest, DisabledContextLinesStopAtTheLevelCheck) {
  auto log = New("quiet");  // a module's first logger sets it to INFO
  // Logv returns before it looks up any tag; the plain Debug below goes through Emit and is
  // dropped by internal_.
  log->CDebugf(Tagged("r"), "hidden");
  log->Debug("hidden too");
  EXPECT_EQ(Lines(), "");
}

TEST_F(StandardTest, ReportsTheCallersLine) {
  Install("%{shortfile} %{shortfunc} %{message}");
  auto log = New("where");
  // Taken just above the first call. The tagged call is expected 1 below that one and the single
  // call 3 below, so anything inserted between them breaks the test.
  const int line = __LINE__ + 1;
  log->Info("plain");
  log->CInfof(Tagged("r"), "tagged");
  SingleContextLogger single(Tagged("s"), log);
  single.Info("single");
  EXPECT_EQ(Lines(), "standard_test.cpp:" + std::to_string(line) + " TestBody plain\n" +
                       "standard_test.cpp:" + std::to_string(line + 1) + " TestBody tagged [tags:REQ=r]\n" +
                       "standard_test.cpp:" + std::to_string(line + 3) + " TestBody single [tags:REQ=s]\n");
}

TEST_F(StandardTest, ExternalHandlerSeesEveryMessage) {
  auto log = New("ext");
  auto handler = std::make_shared<RecordingHandler>();
  log->SetExternalHandler(handler);
  log->Warning("w %d", 1);
  // With tags, Logv formats the message itself, so the handler gets "%s" and one finished
  // argument; the Warning above keeps its own format.
  log->CErrorf(Tagged("r"), "e %s", "x");
  log->GetUnforwardedLogger().Info("not forwarded");
  Loggerf(log->GetUnforwardedLogger()).Warningf("nor this");
  ASSERT_EQ(handler->seen.size(), 2u);
  EXPECT_EQ(handler->seen[0].level, LogLevel::WARN);
  EXPECT_EQ(handler->seen[0].format, "w %d");
  EXPECT_EQ(handler->seen[0].message, "w 1");
  EXPECT_EQ(handler->seen[1].level, LogLevel::ERROR);
  EXPECT_EQ(handler->seen[1].format, "%s");
  EXPECT_EQ(handler->seen[1].message, "e x [tags:REQ=r]");
  EXPECT_EQ(Lines(), "WARNING ext w 1\nERROR ext e x [tags:REQ=r]\nINFO ext not forwarded\nWARNING ext nor this\n");

  auto clone = log->CloneWithAddedDepth(1);
  clone->Info("clone");
  EXPECT_EQ(handler->seen.size(), 3u) << "a clone keeps the handler";
}

TEST_F(StandardTest, FatalfReachesTheHandlerThenExits) {
  auto log = New("fatal");
  struct StderrHandler : ExternalHandler {
    void Log(LogLevel level, std::string_view format, std::span<const base::FormatArg>) override {
      std::fprintf(stderr, "handler saw %d\n", static_cast<int>(level));
    }
  };
  log->SetExternalHandler(std::make_shared<StderrHandler>());
  // EXPECT_EXIT runs the statement in a child process. The matched text shows that Emit called the
  // handler before it exited with 1.
  EXPECT_EXIT(log->Fatalf("bye"), testing::ExitedWithCode(1), "handler saw 7");
  EXPECT_EXIT(log->CFatalf(Tagged("r"), "bye"), testing::ExitedWithCode(1), "handler saw 7");
}

TEST_F(StandardTest, FatalErrorsReachTheLog) {
  // The set-up is inside the statement so that only the child process gets it. The first CRITICAL
  // in the pattern comes from the formatter, the second from the fatal line itself.
  EXPECT_DEATH(
      {
        logging::SetFormatter(logging::MustStringFormatter("[%{level}] %{module} %{message}"));
        logging::SetBackend(std::make_shared<logging::LogBackend>(std::make_shared<logging::FdWriter>(2), "", 0));
        base::Fatal("boom");
      },
      "\\[CRITICAL\\] base CRITICAL .*standard_test.cpp:[0-9]+: boom");
}

TEST_F(StandardTest, ModuleLevels) {
  auto first = New("levels");
  first->Debug("hidden");
  first->Configure("plain", true, "");
  // Nothing was written yet, so the backend still takes this format.
  logging::SetFormatter(logging::MustStringFormatter("%{level} %{module} %{message}"));
  // The module is already in levels_set, so this New does not put INFO back over the DEBUG that
  // Configure set.
  New("levels")->Debug("a later logger leaves DEBUG alone");
  EXPECT_EQ(Lines(), "DEBUG levels a later logger leaves DEBUG alone\n");

  Install("%{level} %{module} %{message}");
  New("levels2")->Debug("hidden");
  Install("%{level} %{module} %{message}");
  // levels_set outlives the backend: levels2 is still in it, so New sets nothing and the new
  // backend's DEBUG holds.
  New("levels2")->Debug("a new backend starts every module at DEBUG");
  EXPECT_EQ(Lines(), "DEBUG levels2 a new backend starts every module at DEBUG\n");
}

TEST_F(StandardTest, ConfigureChoosesTheFormat) {
  // The seconds fall at 21:08:27 UTC, which is 14:08:27 seven hours behind; 4211000 nanoseconds
  // print as .004211.
  base::FakeClock clock(base::Time::FromUnix(1502831307, 4211000).InFixedZone(-7 * 3600));
  logging::SetClock(&clock);
  auto log = New("M");
  // "other" matches no style and takes the same fallback as "": the file format off a terminal,
  // the default or, with debug, the fancy one on it. At INFO the opening colour is empty, but the
  // reset is still written.
  struct Case {
    std::string_view style;
    bool terminal, debug;
    std::string want;  // with ID for the record's number and LINE for its line
  } cases[] = {
      {"plain", true, false, "[INFO] ID hello\n"},
      {"", false, false, "2017-08-15T14:08:27.004211-07:00 - [INFO M standard_test.cpp:LINE] ID hello\n"},
      {"other", false, false, "2017-08-15T14:08:27.004211-07:00 - [INFO M standard_test.cpp:LINE] ID hello\n"},
      {"", true, false, "- INFO hello\x1b[0m\n"},
      {"", true, true,
       "2017-08-15T14:08:27.004211-07:00 - [INFO M standard_test.cpp:LINE] ID\x1b[0m hello\n"},
      {"default", false, false, "- INFO hello\x1b[0m\n"},
      {"file", true, false, "2017-08-15T14:08:27.004211-07:00 - [INFO M standard_test.cpp:LINE] ID hello\n"},
  };
  for (const Case& c : cases) {
    SetStderrIsTerminal(c.terminal);
    // Configure reads the terminal flag and sets the default formatter, so the flag comes before
    // it and the new backend after.
    log->Configure(c.style, c.debug, "");
    Install();
    // NextID takes a number for itself, so the record gets the one after it.
    const uint64_t id = logging::NextID() + 1;
    const int line = __LINE__ + 1;
    log->Info("hello");
    std::string want = c.want;
    if (size_t at = want.find("ID"); at != std::string::npos) want.replace(at, 2, base::Format("%03x", id));
    if (size_t at = want.find("LINE"); at != std::string::npos) want.replace(at, 4, std::to_string(line));
    EXPECT_EQ(Lines(), want) << "style " << c.style << " terminal " << c.terminal << " debug " << c.debug;
  }
  SetStderrIsTerminal(false);
}

TEST_F(StandardTest, RotateLogFileNeedsAName) {
  // No Configure call has given a name, so this fails before SetLogFileConfig and the test's
  // backend stays.
  base::Error err = New("rotate")->RotateLogFile();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "No log filename specified");
}

TEST_F(StandardTest, SingleContextLogger) {
  auto log = New("single");
  SingleContextLogger single(Tagged("stored"), log);
  single.Info("plain");
  single.CInfof(Tagged("given"), "given");
  // A given context is not null, so even an empty one keeps the stored tags out.
  single.CInfof(base::Context::Background(), "none");
  EXPECT_EQ(Lines(), "INFO single plain [tags:REQ=stored]\nINFO single given [tags:REQ=given]\nINFO single none\n");
}

TEST_F(StandardTest, NullAndLoggerf) {
  auto null = NewNull();
  EXPECT_EQ(null->CloneWithAddedDepth(3), null);
  null->Info("nothing");
  // The exit is in Standard::Emit, so a fatal call on Null returns.
  null->CFatalf(Tagged("r"), "nothing either");
  EXPECT_FALSE(null->RotateLogFile());

  Loggerf f(New("f"));
  f.Infof("i %d", 1);
  f.Errorf("e");
  EXPECT_EQ(Lines(), "INFO f i 1\nERROR f e\n");
}

TEST_F(StandardTest, TestLogger) {
  struct Sink : TestLogSink {
    std::vector<std::string> lines, fatal;
    void Logf(std::string_view line) override { lines.emplace_back(line); }
    void Fatalf(std::string_view line) override { fatal.emplace_back(line); }
  };
  auto sink = std::make_shared<Sink>();
  base::FakeClock clock;
  logging::SetClock(&clock);
  TestLogger log(sink);
  const int line = __LINE__ + 1;
  log.Warning("w %d", 1);
  // Goes to the sink's Fatalf and returns, so the checks below still run.
  log.CFatalf(Tagged("r"), "f");
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_EQ(sink->lines[0], "2009-11-10T23:00:00.000000Z standard_test.cpp:" + std::to_string(line) + ": [W] w 1");
  ASSERT_EQ(sink->fatal.size(), 1u);
  EXPECT_EQ(sink->fatal[0],
            "2009-11-10T23:00:00.000000Z standard_test.cpp:" + std::to_string(line + 1) + ": [C] f [tags:REQ=r]");
}

}  // namespace
}  // namespace logger
