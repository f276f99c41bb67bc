// Context: what every operation and every wait carries. An immutable chain of
// typed values, a cancellation scope and an optional deadline. Cancelling a
// context cancels everything derived from it, never its parent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/event.h"
#include "base/inline_function.h"
#include "base/time.h"

namespace base {

// A key for a context value of type T. Keys compare by address, so each is a
// distinct static object: `inline constexpr ContextKey<Tags> kTagsKey{"tags"};`
template <typename T>
struct ContextKey {
  std::string_view name;
};

class ContextCanceledError : public ErrorBase {
 public:
  std::string Message() const override { return "context canceled"; }
};

class DeadlineExceededError : public ErrorBase {
 public:
  std::string Message() const override { return "context deadline exceeded"; }
};

// The shared values that Err() gives; compare them by identity.
const Error& ContextCanceled();
const Error& DeadlineExceeded();

// Ends a context; calling it again, or after the context ended, does nothing.
// Every request makes one, and its callable (a weak or shared pointer) stays
// inside it rather than on the heap.
using CancelFunc = InlineFunction<void()>;

class Context {
 public:
  // The root: never cancelled, no deadline, no values.
  static Context Background();

  // The value lives in the node's own block: one allocation per value.
  template <typename T>
  Context WithValue(const ContextKey<T>& key, T value) const {
    auto node = std::make_shared<ValueNode<T>>(std::move(value));
    Link(*node, &key, &node->value);
    return Context(std::move(node));
  }
  // The nearest value stored under `key`, or null. It lives as long as a
  // context that carries it.
  template <typename T>
  const T* Value(const ContextKey<T>& key) const {
    return static_cast<const T*>(FindValue(&key));
  }

  // A node that answers for several keys from its own block, so that a
  // context that sets several values at once costs one allocation. Find
  // gives the value stored under `key` (a ContextKey's address), or null to
  // look further up the chain.
  struct ValuesNode;
  // This context with `node`, a fresh node that no context holds yet, below it.
  Context WithValues(std::shared_ptr<ValuesNode> node) const;

  // Values under a text key, for keys that are only known at run time (log tags
  // carried by an RPC call, for example).
  Context WithNamedValue(std::string name, std::string value) const;
  const std::string* NamedValue(std::string_view name) const;

  // A child that ends when `cancel` is called or the parent ends.
  std::pair<Context, CancelFunc> WithCancel() const;
  // A child that also ends at `deadline`, measured on `clock`. A parent's earlier
  // deadline stays in force.
  std::pair<Context, CancelFunc> WithDeadline(Time deadline, Clock& clock = SystemClock()) const;
  std::pair<Context, CancelFunc> WithTimeout(Duration timeout, Clock& clock = SystemClock()) const;
  // A child with the values of this one but none of its cancellation or deadline.
  Context WithoutCancel() const;
  // A child with the values of this one and the cancellation, deadline and
  // error of `other`.
  Context WithCancellationOf(const Context& other) const;

  // Set once the context ends. A deadline's timer is armed only once this is
  // asked for: a check that does not wait is cheaper through Err().
  const Event& Done() const;
  // False for a context that can never end (one without a cancellation scope),
  // whose Done() is not worth waiting on.
  bool CanEnd() const;
  // Empty while running; ContextCanceled() or DeadlineExceeded() once ended,
  // a deadline that passed included, whether or not anything waited for it.
  Error Err() const;
  std::optional<Time> Deadline() const;

  struct Scope;
  // A link of the chain. Its scope is kept alive by the node itself or by its
  // ancestors, so a raw pointer serves.
  struct Node {
    std::shared_ptr<const Node> parent;
    Scope* scope = nullptr;  // the nearest cancellation scope; null at the root
    const void* key = nullptr;
    const void* value = nullptr;
  };
  struct ValuesNode : Node {
    virtual ~ValuesNode() = default;
    virtual const void* Find(const void* key) const = 0;
  };

 private:
  template <typename T>
  struct ValueNode : Node {
    explicit ValueNode(T v) : value(std::move(v)) {}
    T value;
  };

  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  // Hangs `node` below this context's node, in its scope, holding `value` under `key`.
  void Link(Node& node, const void* key, const void* value) const;
  const void* FindValue(const void* key) const;
  std::pair<Context, CancelFunc> WithScope(std::optional<Time> deadline) const;

  std::shared_ptr<const Node> node_;
};

}  // namespace base
