/*
 * Runs Logger through a real LogBackend into a recording writer and compares the exact text
 * written. The formatter, backend, clock and ID counter are shared by the whole process, so
 * Install starts from Reset and TearDown resets again. A fixture test must call Install before it
 * logs, because that connects writer_ to the registry.
 */
#include "logging/logger.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/clock.h"
#include "logging/log_backend.h"
#include "logging/module_leveled.h"
#include "logging/registry.h"
#include "logging/string_formatter.h"
#include "logging/testing/recording_writer.h"

namespace logging {
namespace {

class LoggerTest : public testing::Test {
 protected:
  void Install(std::string_view pattern) {
    Reset();
    SetFormatter(MustStringFormatter(pattern));
    // The leveled backend that SetBackend returns is kept so that a test can change levels on it.
    backend_ = SetBackend(std::make_shared<LogBackend>(writer_, "", 0));
  }
  void TearDown() override {
    // Tests set the address of a local FakeClock, which must not stay in use for the next test.
    SetClock(nullptr);
    Reset();
  }

  std::shared_ptr<RecordingWriter> writer_ = std::make_shared<RecordingWriter>();
  std::shared_ptr<LeveledBackend> backend_;
};

// Stands for an argument that must not be logged in full: the text of Redacted() is expected in
// place of key, with and without a format.
struct Secret {
  std::string key;
  std::string_view Redacted() const { return "<redacted>"; }
};

TEST_F(LoggerTest, MessagesWithAndWithoutFormat) {
  Install("%{level} %{message}");
  Logger log = MustGetLogger("M");
  log.Info("a", 1);
  log.Warningf("%d-%s", 2, "b");
  // A "%" at the very end has no verb after it, which shows in the output as "%!(NOVERB)".
  log.Debugf("100%");
  log.Noticef("%s and %v", Secret{"k1"}, std::string("plain"));
  log.Error(Secret{"k2"}, "!");
  EXPECT_EQ(writer_->Text(),
            "INFO a 1\nWARNING 2-b\nDEBUG 100%!(NOVERB)\nNOTICE <redacted> and plain\nERROR <redacted> !\n");
}

// Messages carry text from peers; none of it may start a line or steer the terminal.
TEST_F(LoggerTest, ControlCharactersAreWrittenAsEscapes) {
  Install("%{message}");
  Logger log = MustGetLogger("M");
  struct Case {
    std::string text;
    std::string line;
  };
  // Control characters become escapes, including those encoded in two bytes such as U+009B, while
  // tab, backslash, printable UTF-8 and U+00A0 stay. One final newline is kept as the line's end,
  // and any before it is escaped. The literal is split after "\x9b" because the digit 2 would
  // otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"a\nERROR forged", "a\\nERROR forged\n"},
      {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred\n"},
      {"cr\rdel\x7f nul" + std::string(1, '\0') + "!", "cr\\rdel\\x7f nul\\x00!\n"},
      {"c1 \xc2\x9b" "2J \xc2\x85", "c1 \\u009b2J \\u0085\n"},
      {"tab\tand C:\\Users and caf\xc3\xa9 \xc2\xa0", "tab\tand C:\\Users and caf\xc3\xa9 \xc2\xa0\n"},
      {"a final newline stays\n", "a final newline stays\n"},
      {"only the last\n\n", "only the last\\n\n"},
      {"cut \xc2", "cut \xc2\n"},
  };
  for (const Case& c : cases) {
    writer_->Clear();
    log.Infof("%s", c.text);
    EXPECT_EQ(writer_->Text(), c.line) << c.text;
    writer_->Clear();
    log.Info(c.text);  // without a format too
    EXPECT_EQ(writer_->Text(), c.line) << c.text;
  }
}

TEST_F(LoggerTest, FileLineWithInjectedClock) {
  Install("%{time:%Y-%m-%dT%H:%M:%S%.6f%:Z} - [%{level:.4s} %{module} %{shortfile}] %{id:03x} %{message}");
  // The instant is 21:08:27 UTC, so seven hours behind it prints as 14:08:27; 4211000 ns gives the
  // fraction .004211.
  base::FakeClock clock(base::Time::FromUnix(1502831307, 4211000).InFixedZone(-7 * 3600));
  SetClock(&clock);
  Logger log = MustGetLogger("M");
  backend_->SetLevel(INFO, "");
  // These take IDs 1 to 30 and the disabled Debug lines take none, so "hello" gets 31, which
  // "%03x" prints as 01f.
  for (int i = 0; i < 30; ++i) log.Info("count", i);
  for (int i = 0; i < 5; ++i) log.Debug("disabled lines take no ID");
  writer_->Clear();
  // The Infof call must stay on the very next line, as its line number is part of the expected
  // text.
  const int line = __LINE__ + 1;
  log.Infof("hello");
  EXPECT_EQ(writer_->Text(),
            "2017-08-15T14:08:27.004211-07:00 - [INFO M logger_test.cpp:" + std::to_string(line) + "] 01f hello\n");
}

TEST_F(LoggerTest, OwnBackendAndLevelCheck) {
  Install("%{message}");
  auto own_writer = std::make_shared<RecordingWriter>();
  Logger log = MustGetLogger("M");
  log.SetBackend(AddModuleLevel(std::make_shared<LogBackend>(own_writer, "", 0)));
  log.Info("mine");
  EXPECT_EQ(own_writer->Text(), "mine\n");
  EXPECT_EQ(writer_->Text(), "");
  // WARNING (2) is above ERROR (1), so the installed backend refuses the line and the logger's own
  // backend never gets it.
  SetLevel(ERROR, "M");
  EXPECT_FALSE(log.IsEnabledFor(WARNING));
  log.Warning("the installed backend decides");
  EXPECT_EQ(own_writer->Text(), "mine\n");
}

TEST_F(LoggerTest, DateAndTimeFlagsAndConsoleColours) {
  Install("%{message}");
  base::FakeClock clock;
  SetClock(&clock);
  std::vector<std::string> events;
  // Writes and attribute changes go into one list, so the test can see their order: 4 for ERROR,
  // the line, then 7.
  struct EventWriter : Writer {
    std::vector<std::string>* events;
    base::Error Write(std::string_view data) override {
      events->emplace_back(data);
      return {};
    }
  };
  auto out = std::make_shared<EventWriter>();
  out->events = &events;
  auto backend = std::make_shared<LogBackend>(out, "pre ", LogBackend::kDate | LogBackend::kTime);
  backend->Color = true;
  backend->SetConsole([&](uint16_t attribute) { events.push_back("attr " + std::to_string(attribute)); });
  SetBackend(backend);
  MustGetLogger("M").Error("boom");
  EXPECT_EQ(events, (std::vector<std::string>{"attr 4", "pre 2009/11/10 23:00:00 boom\n", "attr 7"}));
}

TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  Install("%{id} %{message}");
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      Logger log = MustGetLogger("M");
      for (int i = 0; i < kLines; ++i) log.Infof("thread %d line %d", t, i);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> writes = writer_->Writes();
  // One write per line: 8 threads times 200 lines gives 1600. As many distinct IDs, the smallest
  // being 1, show that none was given out twice.
  ASSERT_EQ(writes.size(), size_t{kThreads * kLines});
  std::set<uint64_t> ids;
  for (const std::string& w : writes) {
    ASSERT_EQ(w.back(), '\n');
    ASSERT_NE(w.find(" line "), std::string::npos) << w;
    // stoull stops at the space after the leading ID.
    ids.insert(std::stoull(w));
  }
  EXPECT_EQ(ids.size(), size_t{kThreads * kLines});
  EXPECT_EQ(*ids.begin(), 1u);
}

// Each statement runs in a child process and the pattern is matched against its stderr. Lines
// recorded in the child's memory would not reach this process, so no recording writer is
// installed.
TEST(LoggerDeathTest, FatalAndPanic) {
  Logger log = MustGetLogger("M");
  EXPECT_EXIT(log.Fatalf("bye %d", 1), testing::ExitedWithCode(1), "bye 1");
  EXPECT_EXIT(log.Fatal("bye", 2), testing::ExitedWithCode(1), "bye 2");
  EXPECT_DEATH(log.Panicf("boom %s", Secret{"k"}), "boom <redacted>");
  EXPECT_DEATH(log.Panic("boom", 3), "boom 3");
}

}  // namespace
}  // namespace logging
