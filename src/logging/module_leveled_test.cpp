/*
 * Checks level lookup, fan-out and formatter choice, the last two by logging into recording
 * writers and reading back what arrived. The tests that log begin with Reset(), because the
 * default formatter is process-wide and a backend picks it up at its first record. Their arguments
 * are named locals, since a record only refers to them.
 */
#include "logging/module_leveled.h"

#include <gtest/gtest.h>

#include "logging/log_backend.h"
#include "logging/registry.h"
#include "logging/string_formatter.h"
#include "logging/testing/recording_writer.h"

namespace logging {
namespace {

// writer is declared first because members are initialised in declaration order and the
// initialiser of backend uses it.
struct Sink {
  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
  std::shared_ptr<Backend> backend = std::make_shared<LogBackend>(writer, "", 0);
};

TEST(ModuleLeveledTest, DefaultsAndModuleLevels) {
  ModuleLeveled levels(Sink().backend);
  EXPECT_EQ(levels.GetLevel("M"), DEBUG) << "no level at all means DEBUG";
  levels.SetLevel(INFO, "");
  for (Level l : {CRITICAL, ERROR, WARNING, NOTICE, INFO}) EXPECT_TRUE(levels.IsEnabledFor(l, "M")) << l;
  EXPECT_FALSE(levels.IsEnabledFor(DEBUG, "M"));
  levels.SetLevel(ERROR, "M");
  EXPECT_FALSE(levels.IsEnabledFor(WARNING, "M"));
  EXPECT_TRUE(levels.IsEnabledFor(ERROR, "M"));
  EXPECT_EQ(levels.GetLevel("other"), INFO);
}

TEST(ModuleLeveledTest, MultiLoggerFansOutByLevel) {
  Reset();
  Sink info, debug;
  // multi wraps the two plain backends in level tables of its own, so levels set on first and
  // second below do not reach it.
  auto multi = MultiLogger({info.backend, debug.backend});
  auto first = AddModuleLevel(info.backend);
  auto second = AddModuleLevel(debug.backend);
  first->SetLevel(INFO, "");
  second->SetLevel(DEBUG, "");
  auto fan = MultiLogger({first, second});
  EXPECT_EQ(fan->GetLevel("M"), DEBUG);
  EXPECT_TRUE(fan->IsEnabledFor(DEBUG, "M"));

  const std::string_view quiet = "quiet";
  const base::FormatArg args[] = {quiet};
  Record r(1, {}, "M", DEBUG, std::nullopt, args, std::source_location::current());
  // An error tests false on success. first stands at INFO and is passed over for the DEBUG record,
  // which does not count as a failure.
  EXPECT_FALSE(fan->Log(DEBUG, r));
  EXPECT_TRUE(info.writer->Writes().empty());
  EXPECT_EQ(debug.writer->Writes(), std::vector<std::string>{"quiet\n"});

  fan->SetLevel(WARNING, "M");
  EXPECT_EQ(first->GetLevel("M"), WARNING);
  EXPECT_EQ(second->GetLevel("M"), WARNING);
  EXPECT_FALSE(fan->IsEnabledFor(INFO, "M"));
  EXPECT_EQ(multi->GetLevel("M"), DEBUG) << "wrapped members start with empty tables";
}

TEST(ModuleLeveledTest, FormatterIsFixedByTheFirstRecord) {
  Reset();
  Sink sink;
  // Built before SetFormatter and still printing "first": the formatter is taken at the first Log,
  // not in the constructor.
  ModuleLeveled levels(sink.backend);
  SetFormatter(MustStringFormatter("first %{message}"));
  const std::string_view x = "x";
  const base::FormatArg args[] = {x};
  Record a(1, {}, "M", INFO, std::nullopt, args, std::source_location::current());
  ASSERT_FALSE(levels.Log(INFO, a));
  SetFormatter(MustStringFormatter("second %{message}"));
  Record b(2, {}, "M", INFO, std::nullopt, args, std::source_location::current());
  ASSERT_FALSE(levels.Log(INFO, b));
  EXPECT_EQ(sink.writer->Text(), "first x\nfirst x\n");
  Reset();
}

}  // namespace
}  // namespace logging
