// A logger that drops every line, for fuzz targets and benchmarks that must
// not grow or slow down with what they log.
#pragma once

#include <memory>

#include "logger/logger.h"

namespace logger::testing {

class QuietLogger : public Logger, public std::enable_shared_from_this<QuietLogger> {
 public:
  void Logv(Op, const base::Context*, const FormatAt&, std::span<const base::FormatArg>) override {}
  std::shared_ptr<Logger> CloneWithAddedDepth(int) override { return shared_from_this(); }
  void Configure(std::string_view, bool, std::string_view) override {}
  base::Error RotateLogFile() override { return {}; }
  void SetExternalHandler(std::shared_ptr<ExternalHandler>) override {}
};

}  // namespace logger::testing
