/*
 * Keeps one set of bits under a mutex that setters, the waiter and the callbacks share. Wait takes
 * the bits of its mask away, except those a live Watch has made sticky once its event fired.
 */
#include "libtarn/folder/signal_bits.h"

#include <condition_variable>
#include <mutex>

namespace libtarn {

struct signalBits::State {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t bits = 0;
  // Bits held by watches of fired events.
  uint32_t sticky = 0;

  void Set(uint32_t b) {
    {
      std::lock_guard lock(mu);
      bits |= b;
    }
    cv.notify_all();
  }
};

signalBits::signalBits() : state_(std::make_shared<State>()) {}

void signalBits::Set(uint32_t bits) { state_->Set(bits); }

void signalBits::Clear(uint32_t bits) {
  std::lock_guard lock(state_->mu);
  // With bits 0b11 and sticky 0b01, Clear(0b11) drops only 0b10; Wait applies the same rule to its
  // mask.
  state_->bits &= ~(bits & ~state_->sticky);
}

uint32_t signalBits::Wait(uint32_t mask) {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return (state_->bits & mask) != 0; });
  const uint32_t got = state_->bits & mask;
  state_->bits &= ~(mask & ~state_->sticky);
  return got;
}

signalBits::Watch::Watch(base::Event e, std::shared_ptr<State> state, uint32_t bit)
    : e_(std::move(e)), state_(std::move(state)), bit_(bit) {
  std::weak_ptr<State> weak = state_;
  id_ = e_.OnSet([weak, bit] {
    std::shared_ptr<State> s = weak.lock();
    if (!s) return;
    {
      std::lock_guard lock(s->mu);
      // Both change under one lock, so no Wait can consume the bit before it is sticky.
      s->sticky |= bit;
      s->bits |= bit;
    }
    s->cv.notify_all();
  });
}

signalBits::Watch::~Watch() {
  // The callback goes first: an event firing after the bits were cleared would set them again for
  // good.
  e_.RemoveCallback(id_);
  std::lock_guard lock(state_->mu);
  state_->sticky &= ~bit_;
  state_->bits &= ~bit_;
}

std::unique_ptr<signalBits::Watch> signalBits::OnEvent(const base::Event& e, uint32_t bit) {
  return std::make_unique<Watch>(e, state_, bit);
}

std::unique_ptr<base::Timer> signalBits::After(base::Clock& clock, base::Duration delay, uint32_t bit) {
  std::weak_ptr<State> weak = state_;
  return clock.AfterFunc(delay, [weak, bit] {
    if (std::shared_ptr<State> s = weak.lock()) s->Set(bit);
  });
}

}  // namespace libtarn
