/*
 * Covers the data version check and the trace logger. The first runs a table of versions with and
 * without a reader limit; the second records log lines in a sink and trace events in a request
 * trace, to show that LazyTrace writes only to the trace.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libtarn/errors/errors.h"
#include "libtarn/util/data_version.h"
#include "libtarn/util/trace_logger.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"

namespace libtarn {
namespace {

class Versioner : public dataVersioner {
 public:
  explicit Versioner(DataVer v) : v_(v) {}
  DataVer DataVersion() const override { return v_; }

 private:
  DataVer v_;
};

TEST(CheckDataVersionTest, Table) {
  path p;
  // The unreadable-version message names the path, so it needs one node, "root".
  p.nodes = {pathNode{BlockPointer{}, "root"}};
  Versioner three(3);
  struct Case {
    const dataVersioner* versioner;
    DataVer ver;
    std::string error;  // empty for none
  };
  // Both bounds are tried from each side: with a limit of 3, version 3 passes and 4 fails. Without
  // a versioner 99 passes, but 0 and -1 are still invalid.
  const Case cases[] = {
      {nullptr, 0, "Invalid data version 0"},
      {nullptr, -1, "Invalid data version -1"},
      {nullptr, 1, ""},
      {nullptr, 99, ""},
      {&three, 3, ""},
      {&three, 1, ""},
      {&three, 4, "The data at path root is of a version (4) that we can't read (in folder "
                  "00000000000000000000000000000000)"},
      {&three, 0, "Invalid data version 0"},
  };
  for (const Case& c : cases) {
    BlockPointer ptr;
    ptr.DataVer = c.ver;
    base::Error err = checkDataVersion(c.versioner, p, ptr);
    EXPECT_EQ(err.Message(), c.error) << c.ver;
  }
  BlockPointer four;
  four.DataVer = 4;
  EXPECT_TRUE(base::isType<NewDataVersionError>(checkDataVersion(&three, p, four)));
  // A default block pointer has a version below the first valid one.
  EXPECT_TRUE(base::isType<InvalidDataVersionError>(checkDataVersion(&three, p, BlockPointer{})));
}

TEST(TraceLoggerTest, LazyTraceGoesToTheRequestTraceOnly) {
  auto sink = std::make_shared<logger::testing::RecordingSink>();
  traceLogger log(std::make_shared<logger::TestLogger>(sink));
  // This context carries no trace, so the event must vanish; it is missing from the events
  // expected below.
  log.LazyTrace(base::Context::Background(), "nothing %d", 1);
  auto trace = metricsutil::NewRequestTrace("f", "t");
  base::Context ctx = metricsutil::NewContextWithTrace(base::Context::Background(), trace);
  log.LazyTrace(ctx, "read %d bytes of %s", 12, std::string("a"));
  // The clone shares no trace of its own: the context decides where events go, so both loggers add
  // to the same one.
  traceLogger deferLog = log.CloneWithAddedDepth(1);
  deferLog.LazyTrace(ctx, "Done: %+v", base::Error());
  EXPECT_EQ(trace->Events(), (std::vector<std::string>{"read 12 bytes of a", "Done: <nil>"}));
  EXPECT_TRUE(sink->Lines().empty());
}

}  // namespace
}  // namespace libtarn
