/*
 * Checks every leveled lock call against the stack of holds in the caller's lockState before the
 * real lock is touched. The mutex classes pass their level, the kind of hold and a plainLocker to
 * doLock or doUnlock, which return an error value, and FatalIf turns that error into the end of
 * the process. The stack stays strictly increasing by level, because doLock refuses a level not
 * above the last entry and doUnlock pops only that entry. Assertions read the same stack and never
 * ask the lock itself.
 */
#include "libtarn/locks/leveled_mutex.h"

#include <mutex>

#include "base/fatal.h"
#include "base/format.h"
#include "base/rw_mutex.h"

namespace libtarn {
namespace {

// Holds a lockState's guard for one call.
class GuardHold {
 public:
  explicit GuardHold(exclusiveLock& guard) : guard_(guard) { guard_.lock(); }
  ~GuardHold() { guard_.unlock(); }
  GuardHold(const GuardHold&) = delete;
  GuardHold& operator=(const GuardHold&) = delete;

 private:
  exclusiveLock& guard_;
};

void FatalIf(const base::Error& err) {
  if (err) base::Fatal(err.Message());
}

class RWMutexLocker final : public rwLocker {
 public:
  void Lock() override { mu_.Lock(); }
  void Unlock() override { mu_.Unlock(); }
  void RLock() override { mu_.RLock(); }
  plainLocker& RLocker() override { return shared_; }
  void RUnlock() override { mu_.RUnlock(); }

 private:
  // Maps plain Lock and Unlock to the read side, so doLock and doUnlock can handle a shared hold
  // without knowing about read-write locks.
  class Shared final : public plainLocker {
   public:
    explicit Shared(base::RWMutex& mu) : mu_(mu) {}
    void Lock() override { mu_.RLock(); }
    void Unlock() override { mu_.RUnlock(); }

   private:
    base::RWMutex& mu_;
  };

  base::RWMutex mu_;
  // Refers to this object's own mu_, so what RLocker() returns must not outlive this locker.
  Shared shared_{mu_};
};

}  // namespace

std::string prefix(exclusionType t) {
  switch (t) {
    case exclusionType::nonExclusion:
      return "Un";
    case exclusionType::withExclusion:
      return "";
    case exclusionType::withSharedExclusion:
      return "R";
  }
  return base::Format("exclusionType{%d}", static_cast<int>(t));
}

void exclusiveLock::lock() {
  // A failed exchange overwrites expected with the value it saw, hence a fresh local in each call.
  // Finding 1 here means another call is still inside, even one made by the same thread.
  uint32_t expected = 0;
  if (!v_.compare_exchange_strong(expected, 1)) base::Fatal("unexpected concurrent access");
}

void exclusiveLock::unlock() {
  uint32_t expected = 1;
  if (!v_.compare_exchange_strong(expected, 0)) base::Fatal("unexpected concurrent access");
}

lockState::lockState(LevelToString levelToString) : levelToString_(std::move(levelToString)) {}

base::Error lockState::doLock(mutexLevel level, exclusionType type, plainLocker& locker) {
  // The guard stays taken through locker.Lock(), so a locker that called back into this lockState
  // would end the process.
  GuardHold hold(exclusionStatesLock_);
  // Comparing with the last entry is enough because the stack is sorted: with 1 and 3 held, level
  // 2 is refused since 2 <= 3. Equality is refused too, so a level can't be taken twice, not even
  // shared after shared.
  if (!exclusionStates_.empty() && level <= exclusionStates_.back().level) {
    return levelViolationError(levelToString_, level, type, exclusionStates_.back());
  }
  locker.Lock();
  // Pushed only after Lock returns, so the stack never lists a hold that is still being waited
  // for.
  exclusionStates_.push_back({level, type});
  return {};
}

base::Error lockState::doUnlock(mutexLevel level, exclusionType type, plainLocker& locker) {
  GuardHold hold(exclusionStatesLock_);
  if (exclusionStates_.empty()) return danglingUnlockError(levelToString_, level, type);
  const exclusionState& top = exclusionStates_.back();
  // The type must match as well as the level; otherwise an exclusive release could be run against
  // a lock held shared. The reference to the top entry is last used here, before pop_back ends its
  // life.
  if (top.level != level || top.type != type) return mismatchedUnlockError(levelToString_, level, type, top);
  locker.Unlock();
  exclusionStates_.pop_back();
  return {};
}

exclusionType lockState::getExclusionType(mutexLevel level) {
  GuardHold hold(exclusionStatesLock_);
  for (const exclusionState& state : exclusionStates_) {
    // Sorted order allows an early stop: with 1 and 3 held, a query for 2 ends at 3 and reports
    // nonExclusion.
    if (state.level > level) break;
    if (state.level == level) return state.type;
  }
  return exclusionType::nonExclusion;
}

std::vector<exclusionState> lockState::heldForTest() {
  GuardHold hold(exclusionStatesLock_);
  // The copy is built before the guard is released at the end of the scope.
  return {exclusionStates_.begin(), exclusionStates_.end()};
}

std::shared_ptr<rwLocker> NewRWLocker() { return std::make_shared<RWMutexLocker>(); }

namespace {

void AssertExclusion(lockState* lState, mutexLevel level, exclusionType expected) {
  exclusionType actual = lState->getExclusionType(level);
  if (actual != expected) {
    // The expected type goes before the actual one. Both have the same C++ type, so swapping them
    // would compile and reverse the message.
    base::Fatal(unexpectedExclusionTypeError(lState->levelToString(), level, expected, actual).Message());
  }
}

// Looks only at this lockState, so it passes while another operation holds the same lock.
void AssertNotHeld(lockState* lState, mutexLevel level) {
  exclusionType actual = lState->getExclusionType(level);
  if (actual != exclusionType::nonExclusion) {
    base::Fatal(unexpectedExclusionError(lState->levelToString(), level, actual).Message());
  }
}

}  // namespace

// The header only declares this class; shared_ptr allows that because its deleter is fixed where
// make_shared sees the full type.
class leveledMutex::Plain final : public plainLocker {
 public:
  void Lock() override { mu_.lock(); }
  void Unlock() override { mu_.unlock(); }

 private:
  std::mutex mu_;
};

leveledMutex::leveledMutex(mutexLevel level) : level_(level), locker_(std::make_shared<Plain>()) {}

void leveledMutex::Lock(lockState* lState) {
  FatalIf(lState->doLock(level_, exclusionType::withExclusion, *locker_));
}

void leveledMutex::Unlock(lockState* lState) {
  FatalIf(lState->doUnlock(level_, exclusionType::withExclusion, *locker_));
}

void leveledMutex::AssertLocked(lockState* lState) const {
  AssertExclusion(lState, level_, exclusionType::withExclusion);
}

void leveledMutex::AssertUnlocked(lockState* lState) const { AssertNotHeld(lState, level_); }

leveledRWMutex::leveledRWMutex(mutexLevel level) : leveledRWMutex(level, NewRWLocker()) {}

leveledRWMutex::leveledRWMutex(mutexLevel level, std::shared_ptr<rwLocker> locker)
    : level_(level), rwLocker_(std::move(locker)) {}

void leveledRWMutex::Lock(lockState* lState) {
  FatalIf(lState->doLock(level_, exclusionType::withExclusion, *rwLocker_));
}

void leveledRWMutex::Unlock(lockState* lState) {
  FatalIf(lState->doUnlock(level_, exclusionType::withExclusion, *rwLocker_));
}

void leveledRWMutex::RLock(lockState* lState) {
  // RLocker() supplies the shared side as a plain lock, so the Lock() call in doLock takes a read
  // lock. The recorded type must agree with the side passed, here and in RUnlock.
  FatalIf(lState->doLock(level_, exclusionType::withSharedExclusion, rwLocker_->RLocker()));
}

void leveledRWMutex::RUnlock(lockState* lState) {
  FatalIf(lState->doUnlock(level_, exclusionType::withSharedExclusion, rwLocker_->RLocker()));
}

void leveledRWMutex::AssertLocked(lockState* lState) const {
  AssertExclusion(lState, level_, exclusionType::withExclusion);
}

void leveledRWMutex::AssertRLocked(lockState* lState) const {
  AssertExclusion(lState, level_, exclusionType::withSharedExclusion);
}

void leveledRWMutex::AssertAnyLocked(lockState* lState) const {
  if (lState->getExclusionType(level_) == exclusionType::nonExclusion) {
    base::Fatal(unexpectedNonExclusionError(lState->levelToString(), level_).Message());
  }
}

void leveledRWMutex::AssertUnlocked(lockState* lState) const { AssertNotHeld(lState, level_); }

std::unique_ptr<leveledLocker> leveledRWMutex::RLocker() const {
  // The result shares ownership of the same underlying lock and uses the same level, so it stays
  // usable after this mutex is gone, and its holds satisfy this mutex's assertions.
  return std::make_unique<leveledRLocker>(level_, rwLocker_);
}

std::string levelViolationError::Message() const {
  return base::Format("level violation: %s %sLocked after %s %sLocked", levelToString(level), prefix(type),
                      levelToString(curr.level), prefix(curr.type));
}

std::string danglingUnlockError::Message() const {
  return base::Format("%s %sUnlocked while already unlocked", levelToString(level), prefix(type));
}

std::string mismatchedUnlockError::Message() const {
  return base::Format("%sUnlock call for %s doesn't match %sLock call for %s", prefix(type), levelToString(level),
                      prefix(curr.type), levelToString(curr.level));
}

std::string unexpectedExclusionError::Message() const {
  return base::Format("%s unexpectedly %sLocked", levelToString(level), prefix(type));
}

std::string unexpectedExclusionTypeError::Message() const {
  // The expected kind is printed first, then the actual one. A level that isn't held gives
  // "UnLocked", from the prefix "Un".
  return base::Format("%s unexpectedly not %sLocked; instead it is %sLocked", levelToString(level),
                      prefix(expectedExclusionType), prefix(type));
}

std::string unexpectedNonExclusionError::Message() const {
  return base::Format("%s unexpectedly unlocked", levelToString(level));
}

}  // namespace libtarn
