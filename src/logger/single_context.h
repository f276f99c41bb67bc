// Loggers that are not a Standard: one bound to a fixed context, one that
// drops everything.
#pragma once

#include <memory>

#include "base/context.h"
#include "logger/logger.h"

namespace logger {

// The operations without a context log with the stored one; the context
// variants use the context they are given.
class SingleContextLogger : public Logger {
 public:
  SingleContextLogger(base::Context ctx, std::shared_ptr<Logger> logger)
      : ctx_(std::move(ctx)), logger_(std::move(logger)) {}

  void Logv(Op op, const base::Context* ctx, const FormatAt& format,
            std::span<const base::FormatArg> args) override;
  // The inner logger's clone, without the stored context.
  std::shared_ptr<Logger> CloneWithAddedDepth(int depth) override { return logger_->CloneWithAddedDepth(depth); }
  void Configure(std::string_view style, bool debug, std::string_view filename) override {
    logger_->Configure(style, debug, filename);
  }
  base::Error RotateLogFile() override { return logger_->RotateLogFile(); }
  void SetExternalHandler(std::shared_ptr<ExternalHandler> handler) override {
    logger_->SetExternalHandler(std::move(handler));
  }

 private:
  base::Context ctx_;
  std::shared_ptr<Logger> logger_;
};

class Null : public Logger, public std::enable_shared_from_this<Null> {
 public:
  void Logv(Op, const base::Context*, const FormatAt&, std::span<const base::FormatArg>) override {}
  // The same Null.
  std::shared_ptr<Logger> CloneWithAddedDepth(int) override { return shared_from_this(); }
  void Configure(std::string_view, bool, std::string_view) override {}
  base::Error RotateLogFile() override { return {}; }
  void SetExternalHandler(std::shared_ptr<ExternalHandler>) override {}
  void Shutdown() {}
};

inline std::shared_ptr<Null> NewNull() { return std::make_shared<Null>(); }

}  // namespace logger
