// ExpiringMap: an in-memory map whose entries lapse. A read misses once an
// entry is older than the maximum age (counted from its last store, or from
// its first store when the map is made so) or has been neither stored nor read
// for the idle lifetime; a sweep every 10 seconds on the map's clock removes
// such entries until Shutdown. Any thread may call it: one mutex covers every
// operation. The clock must outlive the map.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"
#include "base/time.h"

namespace libob {

enum class AgeFrom { kLastStore, kFirstStore };

template <typename V>
class ExpiringMap {
 public:
  static constexpr base::Duration kSweepInterval = 10 * base::kSecond;

  // Starts the sweep.
  ExpiringMap(base::Clock& clock, base::Duration max_age, base::Duration idle, AgeFrom from = AgeFrom::kLastStore)
      : s_(std::make_shared<State>(clock, max_age, idle, from)) {
    std::lock_guard lock(s_->mu);
    Arm(s_);
  }
  ~ExpiringMap() { Shutdown(); }
  ExpiringMap(const ExpiringMap&) = delete;
  ExpiringMap& operator=(const ExpiringMap&) = delete;

  // A copy of the value; none for an absent or lapsed entry, which goes.
  std::optional<V> Get(const std::string& key) {
    std::lock_guard lock(s_->mu);
    auto it = s_->entries.find(key);
    if (it == s_->entries.end()) return std::nullopt;
    const base::Time now = s_->clock.Now();
    if (s_->Lapsed(it->second, now)) {
      s_->entries.erase(it);
      return std::nullopt;
    }
    it->second.used = now;
    return it->second.value;
  }

  void Set(const std::string& key, V value) {
    std::lock_guard lock(s_->mu);
    const base::Time now = s_->clock.Now();
    auto it = s_->entries.find(key);
    if (it != s_->entries.end() && s_->from == AgeFrom::kFirstStore && !s_->Lapsed(it->second, now)) {
      it->second.value = std::move(value);
      it->second.used = now;
      return;
    }
    s_->entries.insert_or_assign(key, Entry{std::move(value), now, now});
  }

  // False when there was no live entry.
  bool Delete(const std::string& key) {
    std::lock_guard lock(s_->mu);
    auto it = s_->entries.find(key);
    if (it == s_->entries.end()) return false;
    const bool live = !s_->Lapsed(it->second, s_->clock.Now());
    s_->entries.erase(it);
    return live;
  }

  // Entries held, lapsed ones the sweep has not removed yet included.
  size_t Len() {
    std::lock_guard lock(s_->mu);
    return s_->entries.size();
  }

  // Stops the sweep; the entries stay readable.
  void Shutdown() {
    std::unique_ptr<base::Timer> timer;
    {
      std::lock_guard lock(s_->mu);
      s_->stopped = true;
      timer = std::move(s_->timer);
    }
    if (timer != nullptr) timer->Stop();
  }

 private:
  struct Entry {
    V value;
    base::Time stored;
    base::Time used;
  };
  struct State {
    State(base::Clock& c, base::Duration age, base::Duration idle_for, AgeFrom f)
        : clock(c), max_age(age), idle(idle_for), from(f) {}
    bool Lapsed(const Entry& e, base::Time now) const { return now - e.stored > max_age || now - e.used > idle; }

    std::mutex mu;
    base::Clock& clock;
    const base::Duration max_age;
    const base::Duration idle;
    const AgeFrom from;
    std::map<std::string, Entry> entries;
    std::unique_ptr<base::Timer> timer;
    bool stopped = false;
  };

  // With the state's mutex held.
  static void Arm(const std::shared_ptr<State>& s) {
    std::weak_ptr<State> weak = s;
    s->timer = s->clock.AfterFunc(kSweepInterval, [weak] {
      std::shared_ptr<State> self = weak.lock();
      if (self == nullptr) return;
      std::lock_guard lock(self->mu);
      if (self->stopped) return;
      const base::Time now = self->clock.Now();
      std::erase_if(self->entries, [&](const auto& kv) { return self->Lapsed(kv.second, now); });
      Arm(self);
    });
  }

  std::shared_ptr<State> s_;
};

}  // namespace libob
