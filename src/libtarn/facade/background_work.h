// BackgroundWork: a served object that runs work of its own on threads of
// its own, past the calls that started it. Whoever serves it ends that work
// at the registry's shutdown, so that none of it reaches the registry after.
#pragma once

namespace libtarn {

class BackgroundWork {
 public:
  virtual ~BackgroundWork() = default;
  // Refuses later work, cancels the work under way, and returns once all of
  // it has ended. Safe to call more than once.
  virtual void ShutdownBackgroundWork() = 0;
};

}  // namespace libtarn
