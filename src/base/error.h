// Errors are shared, immutable values; an empty Error means success.
//
// Each kind of error is its own type deriving from ErrorBase, with its own fields
// and exact message. Errors compare by identity, so shared sentinel values such as
// EndOfStream() can be tested with ==.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace base {

class Error;

// The interface of every error kind.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  // The error's own text, as the system states it.
  virtual std::string Message() const = 0;
  // The error this one wraps, if any.
  virtual const Error* Cause() const { return nullptr; }
  // Return addresses captured where the error was wrapped; empty when none.
  virtual const std::vector<void*>* Stack() const { return nullptr; }
};

// An error that is dropped without a look is a failure reported as success, so
// the compiler refuses it: handle it, return it, log it, or cast it to void
// with the reason beside the cast.
class [[nodiscard]] Error {
 public:
  Error() = default;

  // Any error kind converts to an Error.
  template <typename E>
    requires std::derived_from<std::decay_t<E>, ErrorBase>
  Error(E&& kind)  // NOLINT: implicit by design, so `return SomeError{...};` works.
      : impl_(std::make_shared<const std::decay_t<E>>(std::forward<E>(kind))) {}

  explicit Error(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {}

  // True when this holds an error (that is, on failure).
  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }

  // The message, or the empty text on success.
  std::string Message() const { return impl_ ? impl_->Message() : std::string(); }

  const ErrorBase* get() const { return impl_.get(); }
  const std::shared_ptr<const ErrorBase>& shared() const { return impl_; }

  // Identity: two Errors are equal when they hold the same value.
  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

// A plain error with a fixed text (the counterpart of a bare "new error").
class TextError : public ErrorBase {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

// An error that adds context and a stack to a cause. With an empty prefix the
// message is the cause's own; otherwise "prefix: cause".
class WrappedError : public ErrorBase {
 public:
  WrappedError(Error cause, std::string prefix, std::vector<void*> stack)
      : cause_(std::move(cause)), prefix_(std::move(prefix)), stack_(std::move(stack)) {}
  std::string Message() const override;
  const Error* Cause() const override { return &cause_; }
  const std::vector<void*>* Stack() const override { return &stack_; }
  const std::string& prefix() const { return prefix_; }

 private:
  Error cause_;
  std::string prefix_;
  std::vector<void*> stack_;
};

// A new error with the given text.
Error NewError(std::string text);

// `cause` with a stack and, when `prefix` is not empty, "prefix: " before its text.
// Wrapping success gives success.
Error Wrap(const Error& cause, std::string prefix = {});

// The shared end-of-stream value, compared by identity.
const Error& EndOfStream();

// The captured stack of the outermost error that has one, symbolised one frame per line.
std::string StackText(const Error& err);

// True when the error itself (not its causes) is of kind T.
template <typename T>
bool isType(const Error& err) {
  return dynamic_cast<const T*>(err.get()) != nullptr;
}

// The first error in the chain (the error, then its causes) of kind T, or null.
template <typename T>
const T* errorAs(const Error& err) {
  for (const Error* e = &err; e != nullptr && *e; e = e->get()->Cause()) {
    if (const T* found = dynamic_cast<const T*>(e->get())) return found;
  }
  return nullptr;
}

// True when the error or any of its causes is of kind T.
template <typename T>
bool causeIs(const Error& err) {
  return errorAs<T>(err) != nullptr;
}

// True when `target` is the error or one of its causes, by identity.
bool causeIs(const Error& err, const Error& target);

// The innermost cause (the error itself when it wraps nothing).
Error RootCause(const Error& err);

}  // namespace base
