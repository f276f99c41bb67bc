/*
 * Runs the trace helpers against a logger that records its lines, so that the text, order and
 * level of the entry and exit lines can be compared as a whole. Inner braces end each trace before
 * the final comparison, and a fake clock makes the elapsed times exact.
 */
#include "libob/util/trace.h"

#include <gtest/gtest.h>

#include "libob/util/testing/recording_logger.h"

namespace libob {
namespace {

using testing::RecordingLogger;

TEST(TraceTest, ErrToOk) {
  EXPECT_EQ(ErrToOk(base::Error()), "ok");
  EXPECT_EQ(ErrToOk(base::NewError("x")), "ERROR: x");
}

TEST(TraceTest, EntryAndExitLines) {
  auto log = std::make_shared<RecordingLogger>();
  {
    // Declared before the trace, which keeps its address: locals are destroyed in reverse order,
    // so err is still alive when the exit line reads it.
    base::Error err;
    auto trace = Trace(*log, "op", &err);
    EXPECT_EQ(log->texts(), std::vector<std::string>{"+ op"});
    err = base::NewError("broken");  // read at exit, not at entry
  }
  {
    bool ok = true;
    auto trace = TraceOK(*log, "check", &ok);
    ok = false;
  }
  {
    base::Error err;
    auto trace = Trace(*log, "early", &err);
    trace();  // logged once, now
    // Fixes the order: "- early" must stand before this line although the scope ends after it.
    log->Debug("after");
  }
  EXPECT_EQ(log->texts(), (std::vector<std::string>{"+ op", "- op -> ERROR: broken", "+ check", "- check -> false",
                                                    "+ early", "- early -> ok", "after"}));
  for (const auto& line : log->lines()) EXPECT_EQ(line.op, logger::Op::kDebug);
}

TEST(TraceTest, ContextTagsAndTiming) {
  static constexpr base::ContextKey<std::string> kKey{"k"};
  auto log = std::make_shared<RecordingLogger>();
  base::Context ctx = base::Context::Background().WithValue(kKey, std::string("v1"));
  ctx = logger::NewContextWithLogTags(ctx, {{logger::TagKey(kKey), "K"}});
  base::FakeClock clock;
  {
    base::Error err;
    auto trace = CTraceTimed(ctx, *log, "timed", &err, clock);
    clock.Advance(base::kMillisecond * 1500);
  }
  {
    base::Error err = base::NewError("e");
    auto trace = CTrace(ctx, *log, "tagged", &err);
  }
  {
    bool ok = true;
    auto trace = CTraceOK(ctx, *log, "okay", &ok);
  }
  // Without an error the timed form prints "<nil>", where the plain form prints "ok". The 1500 ms
  // passed between entry and exit show as 1.5s, ahead of the tags.
  EXPECT_EQ(log->texts(), (std::vector<std::string>{
                              "+ timed [tags:K=v1]", "- timed -> <nil> [time=1.5s] [tags:K=v1]",
                              "+ tagged [tags:K=v1]", "- tagged -> ERROR: e [tags:K=v1]", "+ okay [tags:K=v1]",
                              "- okay -> true [tags:K=v1]"}));
}

TEST(TraceTest, TimeLog) {
  base::FakeClock clock;
  const base::Time start = clock.Now();
  clock.Advance(base::kSecond * 90);
  std::string line;
  TimeLog("load", start, clock, [&](std::string_view l) { line = l; });
  EXPECT_EQ(line, "time> load: 1m30s");
}

}  // namespace
}  // namespace libob
