/*
 * Builds the request and finished events and turns events into text for the log. A payload is
 * filled in as a plain struct and then moved behind a shared pointer to const, so copies of an
 * event share one record that no longer changes. The exception is the protectedContext a request
 * points to, whose mutex guards it because its logger can be set later.
 */
#include "libtarn/rekey/rekey_events.h"

#include <mutex>

#include "base/format.h"
#include "libtarn/context/request_id.h"

namespace libtarn {
namespace {

std::string describe(const rekeyTask& task) {
  // An absent timeout prints as "<nil>", one of 10 minutes as "10m0s".
  const std::string timeout = task.timeout ? task.timeout->String() : "<nil>";
  return base::Format("rekeyTask{timeout:%s ttl:%d promptPaper:%t}", timeout, task.ttl, task.promptPaper);
}

RekeyEvent requestEvent(rekeyRequest request) {
  RekeyEvent event{rekeyEventType::rekeyRequestEvent};
  event.request = std::make_shared<const rekeyRequest>(std::move(request));
  return event;
}

}  // namespace

base::Context protectedContext::context() const {
  std::shared_lock lock(mu_);
  return ctx_;
}

std::shared_ptr<logger::Logger> protectedContext::logger() const {
  std::shared_lock lock(mu_);
  return log_;
}

void protectedContext::setLogger(std::shared_ptr<logger::Logger> log) {
  std::unique_lock lock(mu_);
  log_ = std::move(log);
}

std::string String(rekeyEventType kind) {
  switch (kind) {
    case rekeyEventType::rekeyRequestEvent: return "rekeyRequestEvent";
    case rekeyEventType::rekeyFinishedEvent: return "rekeyFinishedEvent";
    case rekeyEventType::rekeyTimeupEvent: return "rekeyTimeupEvent";
    case rekeyEventType::rekeyNotNeededEvent: return "rekeyNotNeededEvent";
    case rekeyEventType::rekeyShutdownEvent: return "rekeyShutdownEvent";
    case rekeyEventType::rekeyKickoffEventForTest: return "rekeyKickoffEventForTest";
    case rekeyEventType::rekeyCancelEventForTest: return "rekeyCancelEventForTest";
  }
  // Reached for a value outside the enumerators, such as 99 cast to the type.
  return "unknown";
}

// Checks the payload pointer as well as the kind, so a request or finished event sent without its
// record prints as the bare kind.
std::string String(const RekeyEvent& event) {
  const std::string kind = String(event.eventType);
  if (event.eventType == rekeyEventType::rekeyRequestEvent && event.request) {
    return base::Format("%s [libtarn.rekeyRequest{delay:%s %s}]", kind, event.request->delay.String(),
                        describe(event.request->task));
  }
  if (event.eventType == rekeyEventType::rekeyFinishedEvent && event.finished) {
    const RekeyResult& r = event.finished->result;
    return base::Format("%s [libtarn.rekeyFinished{RekeyResult:{DidRekey:%t NeedsPaperKey:%t} err:%v}]", kind,
                        r.DidRekey, r.NeedsPaperKey, event.finished->err);
  }
  return kind;
}

RekeyEvent newRekeyRequestEventFrom(const base::Context& ctx) {
  rekeyRequest request;
  request.task.ctx = std::make_shared<protectedContext>(ctx);
  return requestEvent(std::move(request));
}

RekeyEvent NewRekeyRequestEvent() {
  return newRekeyRequestEventFrom(
      CtxWithRandomIDReplayable(base::Context::Background(), CtxRekeyTagKey, "REKEYID", nullptr));
}

RekeyEvent NewRekeyRequestWithPaperPromptEvent() {
  // The event's record is const, so this changes a copy and wraps it in a new event. The copy
  // still points to the same protectedContext and so keeps the request ID.
  RekeyEvent event = NewRekeyRequestEvent();
  rekeyRequest request = *event.request;
  request.task.promptPaper = true;
  request.task.timeout = kRekeyPaperPromptTimeout;
  return requestEvent(std::move(request));
}

RekeyEvent newRekeyFinishedEvent(RekeyResult result, base::Error err) {
  RekeyEvent event{rekeyEventType::rekeyFinishedEvent};
  event.finished = std::make_shared<const rekeyFinished>(rekeyFinished{result, std::move(err)});
  return event;
}

}  // namespace libtarn
