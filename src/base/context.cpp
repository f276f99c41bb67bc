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

// A cancellation scope, the node that starts it: one allocation for both.
// Children are held weakly: a child scope that nobody refers to any more is
// simply dropped. The parent outlives the child, which hangs below it.
struct Context::Scope : Node, std::enable_shared_from_this<Scope> {
  std::mutex mu;
  // Set once, under `mu`, before `ended`; read without the lock after it.
  Error err;
  std::atomic<bool> ended{false};
  // Made for the first waiter: most scopes end without one.
  std::optional<Event> done;
  std::atomic<bool> hasDone{false};
  std::optional<Time> deadline;
  std::vector<std::weak_ptr<Scope>> children;
  Scope* up = nullptr;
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
    bool waited = false;
    {
      std::lock_guard lock(mu);
      if (ended.load(std::memory_order_relaxed)) return;
      err = why;
      ended.store(true, std::memory_order_release);
      kids.swap(children);
      stop = std::move(timer);
      unarmed.store(false, std::memory_order_relaxed);
      waited = done.has_value();
    }
    if (stop) stop->Stop();
    if (waited) done->Set();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Cancel(why);
    }
    if (up != nullptr) up->Forget(this);
  }

  const Event& Done() {
    if (!hasDone.load(std::memory_order_acquire)) {
      std::lock_guard lock(mu);
      if (!done) {
        done.emplace();
        if (ended.load(std::memory_order_relaxed)) done->Set();
        hasDone.store(true, std::memory_order_release);
      }
    }
    return *done;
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
    {
      std::lock_guard lock(mu);
      if (!ended.load(std::memory_order_relaxed)) {
        std::erase_if(children, [](const std::weak_ptr<Scope>& w) { return w.expired(); });
        children.push_back(child);
        return;
      }
    }
    child->Cancel(err);
  }

  Error Err() {
    if (ended.load(std::memory_order_acquire)) return err;
    if (!unarmed.load(std::memory_order_acquire)) return {};
    // No timer says the deadline passed: the clock does.
    if (clock->Now() < *deadline) return {};
    Cancel(DeadlineExceeded());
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
    if (ended.load(std::memory_order_relaxed)) {
      armed->Stop();
    } else {
      timer = std::move(armed);
    }
  }
};

namespace {

// The key of a value under a text key; the node's value is a NamedEntry.
constexpr char kNamedKey = 0;
// The key of a ValuesNode, which answers for its own keys.
constexpr char kValuesKey = 0;

struct NamedEntry {
  std::string name;
  std::string value;
};

// A node whose scope is another context's: it holds that context's node,
// which keeps the scope alive.
struct BorrowedScopeNode : Context::Node {
  std::shared_ptr<const Context::Node> owner;
};

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<const Node>* root = new std::shared_ptr<const Node>(std::make_shared<Node>());
  return Context(*root);
}

void Context::Link(Node& node, const void* key, const void* value) const {
  node.parent = node_;
  node.scope = node_->scope;
  node.key = key;
  node.value = value;
}

const void* Context::FindValue(const void* key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return n->value;
    if (n->key == &kValuesKey) {
      if (const void* found = static_cast<const ValuesNode*>(n)->Find(key)) return found;
    }
  }
  return nullptr;
}

Context Context::WithValues(std::shared_ptr<ValuesNode> node) const {
  Link(*node, &kValuesKey, nullptr);
  return Context(std::move(node));
}

Context Context::WithNamedValue(std::string name, std::string value) const {
  auto node = std::make_shared<ValueNode<NamedEntry>>(NamedEntry{std::move(name), std::move(value)});
  Link(*node, &kNamedKey, &node->value);
  return Context(std::move(node));
}

const std::string* Context::NamedValue(std::string_view name) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key != &kNamedKey) continue;
    const auto* named = static_cast<const NamedEntry*>(n->value);
    if (!named->name.empty() && named->name == name) return &named->value;
  }
  return nullptr;
}

std::pair<Context, CancelFunc> Context::WithScope(std::optional<Time> deadline) const {
  auto scope = std::make_shared<Scope>();
  Link(*scope, nullptr, nullptr);
  scope->scope = scope.get();
  scope->deadline = deadline;
  if (Scope* parent = node_->scope) {
    scope->up = parent;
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
  return {Context(std::move(scope)), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::WithCancel() const { return WithScope(std::nullopt); }

std::pair<Context, CancelFunc> Context::WithDeadline(Time deadline, Clock& clock) const {
  const Scope* parent = node_->scope;
  if (parent != nullptr && parent->deadline && *parent->deadline <= deadline) return WithCancel();
  auto result = WithScope(deadline);
  Scope* scope = result.first.node_->scope;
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
  Link(*node, nullptr, nullptr);
  node->scope = nullptr;
  return Context(std::move(node));
}

Context Context::WithCancellationOf(const Context& other) const {
  auto node = std::make_shared<BorrowedScopeNode>();
  Link(*node, nullptr, nullptr);
  node->scope = other.node_->scope;
  if (node->scope != nullptr) node->owner = other.node_;
  return Context(std::move(node));
}

const Event& Context::Done() const {
  if (Scope* scope = node_->scope) {
    scope->ArmForWaiter();
    return scope->Done();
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
