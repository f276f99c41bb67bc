// A logger that keeps every line, for tests that check what was logged.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "logger/logger.h"
#include "logger/tags.h"

namespace libob::testing {

// Keeps log calls in memory so that tests can ask about them later. Logv turns each call into an
// operation and a finished text and appends the pair under the mutex. The readers copy the state
// under the same mutex, and the text queries work on such a copy, so they can run while other
// threads log.
struct LoggedLine {
  logger::Op op;
  std::string text;  // the message and, with a context, its tag suffix
};

class RecordingLogger : public logger::Logger, public std::enable_shared_from_this<RecordingLogger> {
 public:
  void Logv(logger::Op op, const base::Context* ctx, const logger::FormatAt& format,
            std::span<const base::FormatArg> args) override {
    std::string text;
    // Formatting happens before the lock is taken, as only the shared list needs guarding.
    base::AppendFormatArgs(text, format.text, args);
    if (ctx != nullptr) text += logger::TagSuffix(*ctx);
    std::lock_guard lock(mu_);
    lines_.push_back({op, std::move(text)});
  }
  // The clone is this same logger, so its lines land in the same list. shared_from_this needs an
  // object already owned by a shared_ptr and throws otherwise.
  std::shared_ptr<logger::Logger> CloneWithAddedDepth(int) override { return shared_from_this(); }
  void Configure(std::string_view style, bool debug, std::string_view filename) override {
    std::lock_guard lock(mu_);
    // Nothing is reconfigured; the three arguments are only noted as one text joined by "|".
    configured_.push_back(base::Format("%s|%t|%s", style, debug, filename));
  }
  base::Error RotateLogFile() override {
    std::lock_guard lock(mu_);
    ++rotations_;
    return {};
  }
  // The handler is dropped, so it receives no lines from here.
  void SetExternalHandler(std::shared_ptr<logger::ExternalHandler>) override {}

  std::vector<LoggedLine> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The texts of the lines, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    // Goes through lines() without locking here: the mutex is not recursive, and lines() takes it
    // itself.
    for (const LoggedLine& l : lines()) out.push_back(l.text);
    return out;
  }
  // The texts of the lines logged with `op`.
  std::vector<std::string> texts(logger::Op op) const {
    std::vector<std::string> out;
    for (const LoggedLine& l : lines()) {
      if (l.op == op) out.push_back(l.text);
    }
    return out;
  }
  bool Has(std::string_view text) const {
    const auto all = texts();
    // The whole text must match, including any tag suffix, whereas Count compares only the
    // beginning.
    return std::find(all.begin(), all.end(), text) != all.end();
  }
  size_t Count(std::string_view prefix) const {
    size_t n = 0;
    for (const std::string& t : texts()) n += t.starts_with(prefix);
    return n;
  }
  std::vector<std::string> configured() const {
    std::lock_guard lock(mu_);
    return configured_;
  }
  int rotations() const {
    std::lock_guard lock(mu_);
    return rotations_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    // The noted configurations and the rotation count stay.
    lines_.clear();
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::vector<LoggedLine> lines_;
  std::vector<std::string> configured_;
  int rotations_ = 0;
};

}  // namespace libob::testing
