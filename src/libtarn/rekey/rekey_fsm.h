// RekeyFSM: the rekey state machine of one folder, as its engine sees it. The
// engine sends it events; the machine decides when a rekey runs. Any task may
// send events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace libtarn {

enum class rekeyEventType : int32_t {
  rekeyRequestEvent = 1,
  rekeyFinishedEvent = 2,
  rekeyTimeupEvent = 3,
  rekeyNotNeededEvent = 4,
  rekeyShutdownEvent = 5,
  rekeyKickoffEventForTest = 6,
  rekeyCancelEventForTest = 7,
};

// What one rekey did.
struct RekeyResult {
  bool DidRekey = false;
  bool NeedsPaperKey = false;
};

// The payloads of request and finished events, built by the state machine.
struct rekeyRequest;
struct rekeyFinished;

struct RekeyEvent {
  rekeyEventType eventType{};
  // Set for request events.
  std::shared_ptr<const rekeyRequest> request;
  // Set for finished events.
  std::shared_ptr<const rekeyFinished> finished;
};

class RekeyFSM {
 public:
  virtual ~RekeyFSM() = default;

  virtual void Event(RekeyEvent event) = 0;
  virtual void Shutdown() = 0;
  // Calls `onEvent` for the next event of the kind, or for every one.
  virtual void listenOnEvent(rekeyEventType kind, std::function<void(const RekeyEvent&)> onEvent,
                             bool repeatedly) = 0;
};

}  // namespace libtarn
