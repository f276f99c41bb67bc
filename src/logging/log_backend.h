// LogBackend: writes each formatted record as one line to a Writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "logging/backend.h"

namespace logging {

class LogBackend : public Backend {
 public:
  // Flags that put the date ("2009/01/23 ") and the time ("01:23:23 ") in
  // front of each line, after the prefix.
  static constexpr int kDate = 1;
  static constexpr int kTime = 2;

  // Sets a text attribute on the destination's console.
  using ConsoleAttribute = std::function<void(uint16_t attribute)>;

  LogBackend(std::shared_ptr<Writer> out, std::string prefix, int flags)
      : out_(std::move(out)), prefix_(std::move(prefix)), flags_(flags) {}

  // Formats the record outside any lock, then writes the line (ending in a
  // newline) in one write under the backend lock. With Color on and a
  // console, the level's console attribute is set before the write and 7
  // after it.
  base::Error Log(Level level, Record& record) override;

  bool Color = false;
  void SetConsole(ConsoleAttribute console) { console_ = std::move(console); }

 private:
  std::shared_ptr<Writer> out_;
  std::string prefix_;
  int flags_;
  ConsoleAttribute console_;
};

}  // namespace logging
