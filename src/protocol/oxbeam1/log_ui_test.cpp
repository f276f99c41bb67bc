/*
 * Checks LogUiOp over the raw values -1 to 8, then uses its result to write a FATAL line to a
 * recording logger.
 */
#include "protocol/oxbeam1/log_ui.h"

#include <gtest/gtest.h>

#include "protocol/oxbeam1/testing/recording_logger.h"

namespace oxbeam1 {
namespace {

TEST(LogUiTest, LevelTable) {
  using logger::Op;
  struct Row {
    // Kept as int so that rows can hold numbers with no enumerator, such as -1 and 8.
    int level;
    Op op;
  };
  const Row rows[] = {
      {0, Op::kWarning}, {1, Op::kDebug},    {2, Op::kInfo},    {3, Op::kNotice},  {4, Op::kWarning},
      {5, Op::kError},   {6, Op::kCritical}, {7, Op::kWarning}, {8, Op::kWarning}, {-1, Op::kWarning},
  };
  for (const Row& r : rows) EXPECT_EQ(LogUiOp(static_cast<LogLevel>(r.level)), r.op) << r.level;
}

TEST(LogUiTest, AFatalLineIsWrittenAsAWarningAndTheProgramGoesOn) {
  testing::RecordingLogger log;
  base::Context ctx = base::Context::Background();
  // The text contains "%" and "%s", which would come out changed if it were used as the format.
  log.Logv(LogUiOp(LogLevel::FATAL), &ctx, "%s", logging::ArgList(std::string("100% done %s")));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].op, logger::Op::kWarning);
  EXPECT_EQ(lines[0].text, "100% done %s") << "the text is an argument, never the format";
}

}  // namespace
}  // namespace oxbeam1
