// HandOff: one result passed from a producer to a waiting consumer, the value
// or the error of some work done elsewhere. Copies share the same slot, so the
// producer and the consumer each hold one and either may outlive the other.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/context.h"
#include "base/event.h"
#include "base/fatal.h"
#include "base/result.h"

namespace base {

template <typename T>
class HandOff {
 public:
  HandOff() : state_(std::make_shared<State>()) {}

  // Delivers the result (a value or an error). True for the first call; later
  // ones are dropped.
  bool Put(Result<T> result) const {
    {
      std::lock_guard lock(state_->mu);
      if (state_->delivered) return false;
      state_->delivered = true;
      state_->result.emplace(std::move(result));
    }
    state_->ready.Set();
    return true;
  }

  // Waits for the result and moves it out; the context's error when the
  // context ends first. A result that is already there wins over an ended
  // context. There is one taker: a second Take after a result is a
  // programming error.
  Result<T> Take(const Context& ctx) const {
    if (Error err = state_->ready.Wait(ctx)) return err;
    std::lock_guard lock(state_->mu);
    if (!state_->result) Fatal("the result of a hand-off was taken twice");
    Result<T> result = std::move(*state_->result);
    state_->result.reset();
    return result;
  }

  // Set once the result is there.
  const Event& Ready() const { return state_->ready; }

 private:
  struct State {
    std::mutex mu;
    bool delivered = false;
    std::optional<Result<T>> result;
    Event ready;
  };
  std::shared_ptr<State> state_;
};

// The outcome of some work that has no value: success, or an error alone.
using ErrorHandOff = HandOff<std::monostate>;

}  // namespace base
