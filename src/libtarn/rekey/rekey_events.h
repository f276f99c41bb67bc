// The payloads of the rekey state machine's events, and the events that ask
// it for a rekey. A request's context travels with its task through every
// state, so all log lines of one request share its request ID.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "libtarn/rekey/rekey_fsm.h"

namespace logger {
class Logger;
}

namespace libtarn {

inline constexpr base::ContextKey<std::string> CtxRekeyTagKey{"REKEYID"};

inline constexpr int kRekeyRequestTTL = 4;
inline constexpr base::Duration kRekeyRetryDelay = base::kSecond * 30;
inline constexpr base::Duration kRekeyPaperPromptTimeout = base::kMinute * 10;

// A request's context and the logger its lines go to; the machine's timer and
// rekey tasks read it while the loop may set the logger.
class protectedContext {
 public:
  explicit protectedContext(base::Context ctx) : ctx_(std::move(ctx)) {}

  base::Context context() const;
  std::shared_ptr<logger::Logger> logger() const;
  void setLogger(std::shared_ptr<logger::Logger> log);

 private:
  mutable std::shared_mutex mu_;
  base::Context ctx_;
  std::shared_ptr<logger::Logger> log_;
};

struct rekeyTask {
  std::optional<base::Duration> timeout;
  int ttl = kRekeyRequestTTL;
  bool promptPaper = false;
  std::shared_ptr<protectedContext> ctx;
};

struct rekeyRequest {
  base::Duration delay{};
  rekeyTask task;
};

struct rekeyFinished {
  RekeyResult result;
  base::Error err;
};

// The kind's name; "unknown" for any other value.
std::string String(rekeyEventType kind);
// The kind's name, followed for request and finished events by their record.
std::string String(const RekeyEvent& event);

// A request to rekey at once, made from `ctx`: no timeout, the full
// time-to-live and no paper prompt.
RekeyEvent newRekeyRequestEventFrom(const base::Context& ctx);
// The same from a new background context tagged with a fresh request ID.
RekeyEvent NewRekeyRequestEvent();
// The same, allowed to prompt for a paper key for up to 10 minutes.
RekeyEvent NewRekeyRequestWithPaperPromptEvent();
RekeyEvent newRekeyFinishedEvent(RekeyResult result, base::Error err);

}  // namespace libtarn
