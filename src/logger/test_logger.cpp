/*
 * Builds the whole line on the caller's thread and passes it to the sink as finished text, through
 * Fatalf for kFatal and Logf for the other operations.
 */
#include "logger/test_logger.h"

#include "base/time_format.h"
#include "logger/standard.h"
#include "logger/tags.h"
#include "logging/registry.h"

namespace logger {

void TestLogger::Logv(Op op, const base::Context* ctx, const FormatAt& format,
                      std::span<const base::FormatArg> args) {
  std::string message;
  base::AppendFormatArgs(message, format.text, args);
  // Appended after formatting, so a "%" in a tag value is not read as a verb.
  if (ctx != nullptr) message += TagSuffix(*ctx);
  std::string_view file = format.where.file_name();
  if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::string line = base::Format("%s %s:%d: [%.1s] %s", base::FormatTime(logging::Now(), kTimeLayout), file,
                                  format.where.line(), logging::LevelName(BackendLevel(op)), message);
  if (op == Op::kFatal) {
    sink_->Fatalf(line);
  } else {
    sink_->Logf(line);
  }
}

}  // namespace logger
