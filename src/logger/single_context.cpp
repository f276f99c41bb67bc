#include "logger/single_context.h"

namespace logger {

void SingleContextLogger::Logv(Op op, const base::Context* ctx, const FormatAt& format,
                               std::span<const base::FormatArg> args) {
  // Profile has no context variant; it passes through as it is.
  if (ctx == nullptr && op != Op::kProfile) ctx = &ctx_;
  logger_->Logv(op, ctx, format, args);
}

}  // namespace logger
