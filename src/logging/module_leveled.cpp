/*
 * Filters log records by module level before they reach a backend, and fans one record out to
 * several such filters. A ModuleLeveled looks the module up in a table that is never changed once
 * installed, attaches its formatter and passes the record to the wrapped backend. Multi asks its
 * members one by one and gives a copy to those that want the record. CRITICAL is the lowest level
 * and DEBUG the highest, so a larger level lets more through.
 */
#include "logging/module_leveled.h"

#include "logging/registry.h"

namespace logging {
namespace {

class Multi : public LeveledBackend {
 public:
  explicit Multi(std::vector<std::shared_ptr<LeveledBackend>> members) : members_(std::move(members)) {}

  // Each member formats its own copy, so each caches its own line.
  base::Error Log(Level level, Record& record) override {
    base::Error last;
    for (const auto& member : members_) {
      if (!member->IsEnabledFor(level, record.Module)) continue;
      Record copy = record;
      last = member->Log(level, copy);
    }
    return last;
  }

  // The most verbose member decides: with members at INFO and DEBUG the result is DEBUG. Without
  // members it is CRITICAL, though IsEnabledFor is then false even for that level.
  Level GetLevel(std::string_view module) override {
    Level most = CRITICAL;
    for (const auto& member : members_) most = std::max(most, member->GetLevel(module));
    return most;
  }

  bool IsEnabledFor(Level level, std::string_view module) override {
    for (const auto& member : members_) {
      if (member->IsEnabledFor(level, module)) return true;
    }
    return false;
  }

  void SetLevel(Level level, std::string_view module) override {
    for (const auto& member : members_) member->SetLevel(level, module);
  }

 private:
  std::vector<std::shared_ptr<LeveledBackend>> members_;
};

}  // namespace

std::shared_ptr<LeveledBackend> AddModuleLevel(std::shared_ptr<Backend> backend) {
  if (auto leveled = std::dynamic_pointer_cast<LeveledBackend>(backend)) return leveled;
  return std::make_shared<ModuleLeveled>(std::move(backend));
}

std::shared_ptr<LeveledBackend> MultiLogger(std::vector<std::shared_ptr<Backend>> backends) {
  std::vector<std::shared_ptr<LeveledBackend>> members;
  members.reserve(backends.size());
  for (auto& backend : backends) members.push_back(AddModuleLevel(std::move(backend)));
  return std::make_shared<Multi>(std::move(members));
}

Level ModuleLeveled::GetLevel(std::string_view module) {
  const Levels* levels = levels_.load(std::memory_order_acquire);
  if (levels == nullptr) return DEBUG;
  if (auto it = levels->find(module); it != levels->end()) return it->second;
  if (auto it = levels->find(std::string_view()); it != levels->end()) return it->second;
  return DEBUG;
}

void ModuleLeveled::SetLevel(Level level, std::string_view module) {
  // Held from reading the old table to storing the new one; otherwise two concurrent calls could
  // copy the same table and one change would be lost.
  std::lock_guard lock(mu_);
  const Levels* current = levels_.load(std::memory_order_relaxed);
  auto next = std::make_unique<Levels>(current ? *current : Levels{});
  next->insert_or_assign(std::string(module), level);
  levels_.store(next.get(), std::memory_order_release);
  versions_.push_back(std::move(next));
}

base::Error ModuleLeveled::Log(Level level, Record& record) {
  if (!IsEnabledFor(level, record.Module)) return {};
  // A filtered record has already returned, so it does not fix the formatter. formatter_ keeps the
  // object alive for the raw pointer that the record gets.
  std::call_once(once_, [this] { formatter_ = GetFormatter(); });
  record.SetFormatter(formatter_.get());
  return backend_->Log(level, record);
}

}  // namespace logging
