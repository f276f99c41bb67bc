// A name service for tests of handle resolution: users and teams from a
// table, scripted errors per assertion, a latency per lookup (cut short when
// the lookup's context ends), and a rendezvous that holds every lookup until
// a number of them run at once. Safe from any task.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/event.h"
#include "base/format.h"
#include "libtarn/context/shared_executor.h"
#include "libtarn/errors/errors.h"
#include "libtarn/tlfhandle/resolve.h"

namespace libtarn::testing {

class FakeNameService : public resolver,
                        public identifier,
                        public normalizedUsernameGetter,
                        public CurrentSessionGetter,
                        public handleIdentifier {
 public:
  // A user or team known under its name and under any further assertions.
  void AddUser(const std::string& name, const oxbeam1::UserOrTeamID& id, std::vector<std::string> assertions = {}) {
    std::lock_guard lock(mu_);
    ResolvedAssertion r{libob::NewNormalizedUsername(name), id};
    byAssertion_[name] = r;
    for (const auto& a : assertions) byAssertion_[a] = r;
    names_[id.String()] = r.name;
  }
  void AddTeam(const std::string& name, const oxbeam1::TeamID& id) {
    std::lock_guard lock(mu_);
    ResolvedAssertion r{libob::NewNormalizedUsername(name), id.AsUserOrTeam()};
    byAssertion_["team:" + name] = r;
    names_[id.String()] = r.name;
  }
  // The lookup of this assertion (or ID text) fails.
  void FailFor(const std::string& key, base::Error err) {
    std::lock_guard lock(mu_);
    errors_[key] = std::move(err);
  }

  base::Result<ResolvedAssertion> Resolve(const base::Context& ctx, const std::string& assertion) override {
    return lookup(ctx, assertion, [&]() -> base::Result<ResolvedAssertion> {
      auto it = byAssertion_.find(assertion);
      if (it == byAssertion_.end()) return NoSuchUserError(assertion);
      return it->second;
    });
  }
  base::Result<ResolvedAssertion> Identify(const base::Context& ctx, const std::string& assertion,
                                           const std::string& reason) override {
    {
      std::lock_guard lock(mu_);
      identified.push_back(assertion + " / " + reason);
      if (auto it = identifyAs.find(assertion); it != identifyAs.end()) return it->second;
    }
    return Resolve(ctx, assertion);
  }
  base::Result<libob::NormalizedUsername> GetNormalizedUsername(const base::Context& ctx,
                                                                const oxbeam1::UserOrTeamID& id) override {
    return lookup(ctx, id.String(), [&]() -> base::Result<libob::NormalizedUsername> {
      auto it = names_.find(id.String());
      if (it == names_.end()) return NoSuchUserError(id.String());
      return it->second;
    });
  }
  base::Result<SessionInfo> GetCurrentSession(const base::Context&) override {
    std::lock_guard lock(mu_);
    if (!session) return NoCurrentSessionError();
    return *session;
  }
  base::Error identifyHandle(const base::Context&, const TlfHandle& h) override {
    std::lock_guard lock(mu_);
    identifiedHandles.push_back(h.GetCanonicalName());
    return identifyHandleErr;
  }

  // Waits until no lookup is running and none is still queued on the shared
  // executor (a queued one calls this fake once it runs); false after the
  // timeout.
  bool WaitIdle(base::Duration timeout) {
    if (!SharedExecutor().WaitIdle(timeout)) return false;
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, std::chrono::nanoseconds(timeout.Nanoseconds()), [&] { return running_ == 0; });
  }

  // Each lookup takes this long, unless its context ends first.
  base::Duration latency{};
  // Every lookup waits until this many are running (at most 30 s).
  int rendezvous = 0;
  // Lookups that ignore their context and wait for this event.
  std::optional<base::Event> gate;
  std::optional<SessionInfo> session;
  // What Identify gives instead of what Resolve would.
  std::map<std::string, ResolvedAssertion> identifyAs;
  base::Error identifyHandleErr;
  std::vector<std::string> identified;
  std::vector<std::string> identifiedHandles;
  std::atomic<int> lookups{0};
  std::atomic<int> canceled{0};
  std::atomic<int> maxRunning{0};

 private:
  template <typename F>
  auto lookup(const base::Context& ctx, const std::string& key, F answer) -> decltype(answer()) {
    ++lookups;
    {
      std::unique_lock lock(mu_);
      ++running_;
      maxRunning = std::max(maxRunning.load(), running_);
      started_.notify_all();
    }
    struct Done {
      FakeNameService* self;
      ~Done() {
        std::lock_guard lock(self->mu_);
        if (--self->running_ == 0) self->idle_.notify_all();
      }
    } done{this};
    if (rendezvous > 0) {
      std::unique_lock lock(mu_);
      if (!started_.wait_for(lock, std::chrono::seconds(30), [&] { return maxRunning.load() >= rendezvous; })) {
        return base::NewError("the lookups never ran at once");
      }
    }
    {
      std::lock_guard lock(mu_);
      if (auto it = errors_.find(key); it != errors_.end()) return it->second;
    }
    if (gate) gate->WaitFor(base::kSecond * 30);
    if (latency > base::Duration() && base::WaitAny({&ctx.Done()}, latency) == 0) {
      ++canceled;
      return ctx.Err();
    }
    std::lock_guard lock(mu_);
    return answer();
  }

  std::mutex mu_;
  std::condition_variable started_;
  std::condition_variable idle_;
  int running_ = 0;
  std::map<std::string, ResolvedAssertion> byAssertion_;
  std::map<std::string, libob::NormalizedUsername> names_;
  std::map<std::string, base::Error> errors_;
};

// The lookups of a parse, all served by one fake.
inline nameLookups LookupsOf(FakeNameService& s) { return nameLookups{s, s, s, s}; }

}  // namespace libtarn::testing
