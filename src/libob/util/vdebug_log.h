// The verbose-debug log: DEBUG lines that appear only up to a configured
// level, each prefixed "{VDL:<level>} ", and two dump switches.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "logger/logger.h"

namespace libob {

using VDebugLevel = int;
inline constexpr VDebugLevel VLog0 = 0;
inline constexpr VDebugLevel VLog1 = 1;
inline constexpr VDebugLevel VLog2 = 2;
inline constexpr VDebugLevel VLog3 = 3;

class VDebugLog {
 public:
  explicit VDebugLog(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}

  template <typename... Args>
  void Log(VDebugLevel level, logger::FormatAt format, const Args&... args) {
    if (level <= lev_.load(std::memory_order_relaxed)) Emit(nullptr, level, format, logging::ArgList(args...));
  }
  template <typename... Args>
  void CLogf(const base::Context& ctx, VDebugLevel level, logger::FormatAt format, const Args&... args) {
    if (level <= lev_.load(std::memory_order_relaxed)) Emit(&ctx, level, format, logging::ArgList(args...));
  }

  // Comma-separated directives: "vlog0" to "vlog3" set the level (the last
  // wins), "dump-payload" and "dump-site-load-user" turn a switch on; others
  // are warned about. Empty text changes nothing.
  void Configure(std::string_view directives);

  VDebugLevel level() const { return lev_.load(std::memory_order_relaxed); }
  bool DumpSiteLoadUser() const { return dump_site_load_user_.load(std::memory_order_relaxed); }
  bool DumpPayload() const { return dump_payload_.load(std::memory_order_relaxed); }

 private:
  void Emit(const base::Context* ctx, VDebugLevel level, const logger::FormatAt& format,
            std::span<const base::FormatArg> args);

  std::shared_ptr<logger::Logger> log_;
  std::atomic<VDebugLevel> lev_{VLog0};
  std::atomic<bool> dump_site_load_user_{false};
  std::atomic<bool> dump_payload_{false};
};

// What gives a logger and a verbose-debug log: the global context.
class VLogContext {
 public:
  virtual ~VLogContext() = default;
  virtual std::shared_ptr<logger::Logger> GetLog() const = 0;
  virtual VDebugLog& GetVDebugLog() const = 0;
};

}  // namespace libob
