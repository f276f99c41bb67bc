// InlineFunction: a kept callable, like std::function, with room inside it
// for a callable of up to `Room` bytes. std::function keeps only two
// pointers' worth of trivially copyable state inline, so a lambda that
// captures a shared or weak pointer goes to the heap; one made for every
// request (a cancel function, a block getter) should not.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

template <typename Signature, size_t Room = 4 * sizeof(void*)>
class InlineFunction;

namespace inline_function_internal {
// An empty std::function passed in makes an empty InlineFunction, as a null
// pointer does, so that a caller's check for one still holds.
template <typename F>
inline constexpr bool kIsStdFunction = false;
template <typename Signature>
inline constexpr bool kIsStdFunction<std::function<Signature>> = true;
}  // namespace inline_function_internal

template <typename R, typename... Args, size_t Room>
class InlineFunction<R(Args...), Room> {
 public:
  InlineFunction() noexcept {}  // NOLINT: the room stays unwritten until a callable goes in
  InlineFunction(std::nullptr_t) noexcept {}  // NOLINT: stands where an empty callable is passed

  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, InlineFunction> && !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> &&
             std::is_copy_constructible_v<std::decay_t<F>> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  InlineFunction(F&& f) {  // NOLINT: implicit, as std::function's
    using Stored = std::decay_t<F>;
    if constexpr (std::is_pointer_v<Stored> || std::is_member_pointer_v<Stored> || inline_function_internal::kIsStdFunction<Stored>) {
      if (f == nullptr) return;
    }
    if constexpr (kFits<Stored>) {
      new (room_) Stored(std::forward<F>(f));
    } else {
      new (room_) Stored*(new Stored(std::forward<F>(f)));
    }
    ops_ = &kOps<Stored>;
  }

  InlineFunction(const InlineFunction& other) {
    if (other.ops_ == nullptr) return;
    other.ops_->copy(room_, other.room_);
    ops_ = other.ops_;
  }
  InlineFunction(InlineFunction&& other) noexcept : ops_(std::exchange(other.ops_, nullptr)) {
    if (ops_ != nullptr) ops_->relocate(room_, other.room_);
  }
  InlineFunction& operator=(InlineFunction other) noexcept {
    Reset();
    ops_ = std::exchange(other.ops_, nullptr);
    if (ops_ != nullptr) ops_->relocate(room_, other.room_);
    return *this;
  }
  InlineFunction& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }
  ~InlineFunction() { Reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  friend bool operator==(const InlineFunction& f, std::nullptr_t) noexcept { return f.ops_ == nullptr; }

  // As std::function's: an empty one throws std::bad_function_call.
  R operator()(Args... args) const {
    if (ops_ == nullptr) throw std::bad_function_call();
    return ops_->call(room_, std::forward<Args>(args)...);
  }

 private:
  // A callable that fits is kept in the room; a larger one, or one whose
  // move may throw, on the heap with its pointer in the room.
  template <typename F>
  static constexpr bool kFits = sizeof(F) <= Room && alignof(F) <= alignof(std::max_align_t) &&
                                std::is_nothrow_move_constructible_v<F>;

  template <typename F>
  static F& Get(void* room) {
    if constexpr (kFits<F>) {
      return *std::launder(reinterpret_cast<F*>(room));
    } else {
      return **std::launder(reinterpret_cast<F**>(room));
    }
  }

  struct Ops {
    R (*call)(void* room, Args&&... args);
    void (*copy)(void* to, const void* from);
    // Moves the callable from `from` to `to`; `from` then holds nothing.
    void (*relocate)(void* to, void* from) noexcept;
    void (*destroy)(void* room) noexcept;
  };

  template <typename F>
  static constexpr Ops kOps = {
      [](void* room, Args&&... args) -> R { return std::invoke(Get<F>(room), std::forward<Args>(args)...); },
      [](void* to, const void* from) {
        const F& f = Get<F>(const_cast<void*>(from));
        if constexpr (kFits<F>) {
          new (to) F(f);
        } else {
          new (to) F*(new F(f));
        }
      },
      [](void* to, void* from) noexcept {
        if constexpr (kFits<F>) {
          new (to) F(std::move(Get<F>(from)));
          Get<F>(from).~F();
        } else {
          new (to) F*(&Get<F>(from));
        }
      },
      [](void* room) noexcept {
        if constexpr (kFits<F>) {
          Get<F>(room).~F();
        } else {
          delete &Get<F>(room);
        }
      },
  };

  void Reset() noexcept {
    if (ops_ != nullptr) std::exchange(ops_, nullptr)->destroy(room_);
  }

  alignas(std::max_align_t) mutable unsigned char room_[Room];
  const Ops* ops_ = nullptr;
};

}  // namespace base
