#include "base/context.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace base {

const Error& ContextCanceled() {
  static const Error* err = new Error(ContextCanceledError());
  return *err;
}

const Error& DeadlineExceeded() {
  static const Error* err = new Error(DeadlineExceededError());
  return *err;
}

// A cancellation scope. Children are held weakly: a child scope that nobody
// refers to any more is simply dropped.
struct Context::Scope : std::enable_shared_from_this<Scope> {
  std::mutex mu;
  Event done;
  Error err;
  std::optional<Time> deadline;
  std::vector<std::weak_ptr<Scope>> children;
  std::weak_ptr<Scope> parent;
  std::unique_ptr<Timer> timer;
  // A deadline whose timer waits for its first waiter: most contexts end
  // long before their deadline and are never waited on. `clock` is set
  // before `unarmed` and not changed after.
  Clock* clock = nullptr;
  std::atomic<bool> unarmed{false};

  // A scope nobody refers to any more can end no wait: its deadline's timer
  // goes with it, rather than staying armed (and its memory held) until due.
  ~Scope() {
    if (timer) timer->Stop();
  }

  void Cancel(const Error& why) {
    std::vector<std::weak_ptr<Scope>> kids;
    std::unique_ptr<Timer> stop;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      kids.swap(children);
      stop = std::move(timer);
      unarmed.store(false, std::memory_order_relaxed);
    }
    if (stop) stop->Stop();
    done.Set();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Cancel(why);
    }
    if (auto up = parent.lock()) up->Forget(this);
  }

  void Forget(const Scope* child) {
    std::lock_guard lock(mu);
    std::erase_if(children, [&](const std::weak_ptr<Scope>& w) {
      auto p = w.lock();
      return !p || p.get() == child;
    });
  }

  // Adds a child, or cancels it at once when this scope has ended.
  void Adopt(const std::shared_ptr<Scope>& child) {
    Error ended;
    {
      std::lock_guard lock(mu);
      if (!err) {
        std::erase_if(children, [](const std::weak_ptr<Scope>& w) { return w.expired(); });
        children.push_back(child);
        return;
      }
      ended = err;
    }
    child->Cancel(ended);
  }

  Error Err() {
    {
      std::lock_guard lock(mu);
      if (err || !unarmed.load(std::memory_order_acquire)) return err;
    }
    // No timer says the deadline passed: the clock does.
    if (clock->Now() < *deadline) return {};
    Cancel(DeadlineExceeded());
    std::lock_guard lock(mu);
    return err;
  }

  // Arms the timer of a deadline that waited for a waiter, or ends the scope
  // when the deadline has passed.
  void ArmForWaiter() {
    if (!unarmed.load(std::memory_order_acquire) || !unarmed.exchange(false, std::memory_order_acq_rel)) return;
    const Duration left = *deadline - clock->Now();
    if (left <= Duration(0)) return Cancel(DeadlineExceeded());
    ArmTimer(*clock, left);
  }

  void ArmTimer(Clock& on, Duration left) {
    std::weak_ptr<Scope> weak = weak_from_this();
    auto armed = on.AfterFunc(left, [weak] {
      if (auto s = weak.lock()) s->Cancel(DeadlineExceeded());
    });
    std::lock_guard lock(mu);
    if (err) {
      armed->Stop();
    } else {
      timer = std::move(armed);
    }
  }
};

struct Context::Node {
  std::shared_ptr<const Node> parent;
  const void* key = nullptr;
  std::any value;
  std::string name;  // the key of a named value; `key` is then null
  std::shared_ptr<Scope> scope;  // the nearest cancellation scope; null at the root
};

Context Context::Background() {
  static const std::shared_ptr<const Node>* root = new std::shared_ptr<const Node>(std::make_shared<Node>());
  return Context(*root);
}

Context Context::WithAnyValue(const void* key, std::any value) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->key = key;
  node->value = std::move(value);
  node->scope = node_->scope;
  return Context(std::move(node));
}

const std::any* Context::FindValue(const void* key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return &n->value;
  }
  return nullptr;
}

Context Context::WithNamedValue(std::string name, std::string value) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->name = std::move(name);
  node->value = std::move(value);
  node->scope = node_->scope;
  return Context(std::move(node));
}

const std::string* Context::NamedValue(std::string_view name) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == nullptr && !n->name.empty() && n->name == name) return std::any_cast<std::string>(&n->value);
  }
  return nullptr;
}

std::pair<Context, CancelFunc> Context::WithScope(std::optional<Time> deadline) const {
  auto scope = std::make_shared<Scope>();
  scope->deadline = deadline;
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->scope = scope;
  if (const auto& parent = node_->scope) {
    scope->parent = parent;
    if (!scope->deadline || (parent->deadline && *parent->deadline < *scope->deadline)) {
      scope->deadline = parent->deadline;
      // A parent's deadline that waits for a waiter waits here too: a waiter
      // on this scope alone must still wake at it.
      if (parent->unarmed.load(std::memory_order_acquire)) {
        scope->clock = parent->clock;
        scope->unarmed.store(true, std::memory_order_release);
      }
    }
    parent->Adopt(scope);
  }
  std::weak_ptr<Scope> weak = scope;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel(ContextCanceled());
  };
  return {Context(std::move(node)), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::WithCancel() const { return WithScope(std::nullopt); }

std::pair<Context, CancelFunc> Context::WithDeadline(Time deadline, Clock& clock) const {
  const auto& parent = node_->scope;
  if (parent && parent->deadline && *parent->deadline <= deadline) return WithCancel();
  auto result = WithScope(deadline);
  const std::shared_ptr<Scope>& scope = result.first.node_->scope;
  Duration left = deadline - clock.Now();
  if (left <= Duration(0)) {
    scope->Cancel(DeadlineExceeded());
    return result;
  }
  if (clock.OutlivesContexts()) {
    scope->clock = &clock;
    scope->unarmed.store(true, std::memory_order_release);
  } else {
    scope->ArmTimer(clock, left);
  }
  return result;
}

std::pair<Context, CancelFunc> Context::WithTimeout(Duration timeout, Clock& clock) const {
  return WithDeadline(clock.Now() + timeout, clock);
}

Context Context::WithoutCancel() const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->scope = nullptr;
  return Context(std::move(node));
}

Context Context::WithCancellationOf(const Context& other) const {
  auto node = std::make_shared<Node>();
  node->parent = node_;
  node->scope = other.node_->scope;
  return Context(std::move(node));
}

const Event& Context::Done() const {
  if (node_->scope) {
    node_->scope->ArmForWaiter();
    return node_->scope->done;
  }
  static const Event* never = new Event;
  return *never;
}

bool Context::CanEnd() const { return node_->scope != nullptr; }

Error Context::Err() const { return node_->scope ? node_->scope->Err() : Error(); }

std::optional<Time> Context::Deadline() const {
  return node_->scope ? node_->scope->deadline : std::nullopt;
}

}  // namespace base
