// Per-module levels over a plain backend, and a fan-out over several backends.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/backend.h"

namespace logging {

// Gives `backend` a level table of its own (empty: every module at DEBUG until
// a level is set). A backend that is leveled already is returned as it is.
std::shared_ptr<LeveledBackend> AddModuleLevel(std::shared_ptr<Backend> backend);

// A backend that hands each record to every member that wants it.
std::shared_ptr<LeveledBackend> MultiLogger(std::vector<std::shared_ptr<Backend>> backends);

class ModuleLeveled : public LeveledBackend {
 public:
  explicit ModuleLeveled(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  // The module's level; else the default (the empty name's); else DEBUG.
  Level GetLevel(std::string_view module) override;
  bool IsEnabledFor(Level level, std::string_view module) override { return GetLevel(module) >= level; }
  void SetLevel(Level level, std::string_view module) override;
  // The first record ever logged fixes the formatter of this backend: the
  // default formatter at that moment.
  base::Error Log(Level level, Record& record) override;

 private:
  using Levels = std::map<std::string, Level, std::less<>>;

  // Every record reads the table, so readers take no lock: SetLevel installs
  // a changed copy, and the old copies stay alive for readers still on them.
  std::mutex mu_;
  std::vector<std::unique_ptr<const Levels>> versions_;
  std::atomic<const Levels*> levels_{nullptr};
  std::shared_ptr<Backend> backend_;
  std::once_flag once_;
  std::shared_ptr<Formatter> formatter_;
};

}  // namespace logging
