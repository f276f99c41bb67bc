// Result<T>: a value and an error. Usually one of them is present, but a reply
// can carry both (an application error together with a partial result).
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/fatal.h"

namespace base {

template <typename T>
class [[nodiscard]] Result {
 public:
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "use Error directly");

  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose.
  Result(Error error) : error_(std::move(error)) {  // NOLINT
    if (!error_) Fatal("Result constructed from an empty error");
  }
  template <typename E>
    requires std::derived_from<std::decay_t<E>, ErrorBase>
  Result(E&& kind) : Result(Error(std::forward<E>(kind))) {}  // NOLINT
  Result(T value, Error error) : value_(std::move(value)), error_(std::move(error)) {}

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

  bool has_value() const { return value_.has_value(); }
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

  // The value, or `fallback` when there is none.
  T value_or(T fallback) const& { return value_ ? *value_ : std::move(fallback); }

 private:
  T& checked() {
    if (!value_) Fatal("Result has no value: " + error_.Message());
    return *value_;
  }
  const T& checked() const {
    if (!value_) Fatal("Result has no value: " + error_.Message());
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace base

// Returns the error of an expression that yields an Error, when there is one.
#define TARN_RETURN_IF_ERROR(expr)                   \
  do {                                               \
    if (::base::Error tarn_err_ = (expr); tarn_err_) \
      return tarn_err_;                              \
  } while (0)

#define TARN_CONCAT_INNER(a, b) a##b
#define TARN_CONCAT(a, b) TARN_CONCAT_INNER(a, b)

// Declares `lhs` from a Result expression, or returns its error.
#define TARN_ASSIGN_OR_RETURN(lhs, expr) \
  TARN_ASSIGN_OR_RETURN_IMPL(TARN_CONCAT(tarn_result_, __LINE__), lhs, expr)
#define TARN_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return tmp.error();               \
  lhs = std::move(tmp).value()
