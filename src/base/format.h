// printf-style formatting with the verbs the system's texts use:
//   %v %+v %#v  a value in its default form (an error as its message, a list in
//               brackets, a map as map[k:v], an absent value as <nil>)
//   %s %q       text, and text in double quotes with escapes
//   %d %b %o %x %X %c %U  integers; %x of text or bytes gives hex
//   %e %f %g    floating point; %t booleans; %T the type's name; %p pointers
// with flags (+ - # 0 space), width and precision (also as *). A verb that does
// not fit its argument, a missing argument or an extra one shows in the output
// ("%!d(string=hi)", "%!v(MISSING)", "%!(EXTRA int=1)") rather than failing.
//
// Never pass outside text as the format; pass it as an argument.
//
// A type formats itself with a member `std::string String() const`, or with a
// function found by argument-dependent lookup:
//   void FormatValue(std::string& out, const T& value, const base::FormatSpec& spec);
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/type_name.h"

namespace base {

struct FormatSpec {
  char verb = 'v';
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool zero = false;
  bool space = false;
  int width = -1;
  int precision = -1;
};

namespace format_internal {

void AppendBool(std::string& out, bool v, const FormatSpec& spec, const std::string& type);
void AppendInteger(std::string& out, uint64_t magnitude, bool negative, const FormatSpec& spec,
                   const std::string& type);
void AppendFloat(std::string& out, double v, bool is_float32, const FormatSpec& spec,
                 const std::string& type);
void AppendText(std::string& out, std::string_view v, const FormatSpec& spec, const std::string& type);
void AppendBytes(std::string& out, std::span<const uint8_t> v, bool is_null, const FormatSpec& spec,
                 const std::string& type);
void AppendError(std::string& out, const Error& err, const FormatSpec& spec, const std::string& type);
void AppendPointer(std::string& out, const void* p, const FormatSpec& spec, const std::string& type);
void AppendNil(std::string& out, const FormatSpec& spec, const std::string& type);
void AppendBadVerb(std::string& out, const FormatSpec& spec, const std::string& type,
                   const std::string& value_text);
void AppendUnformattable(std::string& out, const FormatSpec& spec, const std::string& type);
std::span<const uint8_t> AsSpan(std::string_view s);
// `s` in quotes with escapes; ascii_only also escapes every non-ASCII character.
std::string Quote(std::string_view s, char quote, bool ascii_only);
// Pads `text` (already formatted) to the width asked for.
void AppendPadded(std::string& out, std::string_view text, const FormatSpec& spec);

template <typename T>
concept Stringer = requires(const T& v) { { v.String() } -> std::convertible_to<std::string>; };

template <typename T>
concept SelfFormatting =
    requires(std::string& out, const T& v, const FormatSpec& spec) { FormatValue(out, v, spec); };

template <typename T>
concept ByteRange = std::ranges::contiguous_range<T> && std::is_same_v<std::ranges::range_value_t<T>, uint8_t>;

template <typename T>
concept MapLike = requires { typename T::key_type; typename T::mapped_type; } && std::ranges::range<T>;

template <typename T>
concept OptionalLike = requires(const T& v) { v.has_value(); *v; } && !std::ranges::range<T>;

template <typename T>
concept SmartPointer = requires(const T& v) { v.get(); } && requires { typename T::element_type; };

template <typename T>
concept NullableRange = requires(const T& v) { { v.is_null() } -> std::same_as<bool>; };

template <typename T>
void AppendAny(std::string& out, const void* p, const FormatSpec& spec);

template <typename T>
const std::string& NameOf() {
  return TypeName<T>();
}

template <typename T>
std::optional<int64_t> IntOf(const void* p) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    const T& v = *static_cast<const T*>(p);
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      if (v > static_cast<T>(INT64_MAX)) return std::nullopt;
    }
    return static_cast<int64_t>(v);
  } else {
    return std::nullopt;
  }
}

template <typename T>
void AppendElements(std::string& out, const T& range, const FormatSpec& spec) {
  FormatSpec inner = spec;
  inner.width = -1;
  std::string body = "[";
  bool first = true;
  for (const auto& element : range) {
    if (!first) body += spec.sharp ? ", " : " ";
    first = false;
    AppendAny<std::remove_cvref_t<decltype(element)>>(body, &element, inner);
  }
  body += "]";
  AppendPadded(out, body, spec);
}

template <typename T>
void AppendMap(std::string& out, const T& map, const FormatSpec& spec) {
  FormatSpec inner = spec;
  inner.width = -1;
  std::string body = "map[";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) body += " ";
    first = false;
    AppendAny<std::remove_cvref_t<decltype(key)>>(body, &key, inner);
    body += ":";
    AppendAny<std::remove_cvref_t<decltype(value)>>(body, &value, inner);
  }
  body += "]";
  AppendPadded(out, body, spec);
}

template <typename T>
void AppendAny(std::string& out, const void* p, const FormatSpec& spec) {
  const T& v = *static_cast<const T*>(p);
  const std::string& type = NameOf<T>();
  if constexpr (std::is_same_v<T, Error>) {
    AppendError(out, v, spec, type);
  } else if constexpr (std::derived_from<T, ErrorBase>) {
    AppendError(out, Error(std::make_shared<const TextError>(v.Message())), spec, type);
  } else if constexpr (SelfFormatting<T>) {
    FormatValue(out, v, spec);
  } else if constexpr (std::is_same_v<T, bool>) {
    AppendBool(out, v, spec, type);
  } else if constexpr (std::is_same_v<T, char>) {
    if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q') {
      FormatSpec text = spec;
      if (text.verb == 'v') text.verb = 's';
      AppendText(out, std::string_view(&v, 1), text, type);
    } else {
      AppendInteger(out, static_cast<unsigned char>(v), false, spec, type);
    }
  } else if constexpr (Stringer<T>) {
    if (spec.verb == 'v' || spec.verb == 's' || spec.verb == 'q' || spec.verb == 'x' ||
        spec.verb == 'X') {
      FormatSpec text = spec;
      if (text.verb == 'v') text.verb = 's';
      AppendText(out, v.String(), text, type);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      using U = std::underlying_type_t<T>;
      AppendAny<U>(out, p, spec);
    } else {
      AppendBadVerb(out, spec, type, v.String());
    }
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      AppendInteger(out, magnitude, v < 0, spec, type);
    } else {
      AppendInteger(out, static_cast<uint64_t>(v), false, spec, type);
    }
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    U raw = static_cast<U>(v);
    AppendAny<U>(out, &raw, spec);
  } else if constexpr (std::is_floating_point_v<T>) {
    AppendFloat(out, static_cast<double>(v), sizeof(T) == 4, spec, type);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) return AppendNil(out, spec, type);
    }
    AppendText(out, std::string_view(v), spec, type);
  } else if constexpr (ByteRange<T>) {
    bool is_null = false;
    if constexpr (NullableRange<T>) is_null = v.is_null();
    AppendBytes(out, std::span<const uint8_t>(std::ranges::data(v), std::ranges::size(v)), is_null,
                spec, type);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    AppendNil(out, spec, type);
  } else if constexpr (std::is_pointer_v<T>) {
    AppendPointer(out, static_cast<const void*>(v), spec, type);
  } else if constexpr (SmartPointer<T>) {
    AppendPointer(out, static_cast<const void*>(v.get()), spec, type);
  } else if constexpr (OptionalLike<T>) {
    if (!v.has_value()) return AppendNil(out, spec, type);
    AppendAny<std::remove_cvref_t<decltype(*v)>>(out, &*v, spec);
  } else if constexpr (MapLike<T>) {
    AppendMap(out, v, spec);
  } else if constexpr (std::ranges::range<T>) {
    AppendElements(out, v, spec);
  } else {
    AppendUnformattable(out, spec, type);
  }
}

}  // namespace format_internal

// One argument of Format: refers to the value, so it must not outlive the call.
class FormatArg {
 public:
  template <typename T>
  FormatArg(const T& value)  // NOLINT: implicit by design.
      : value_(&value),
        append_(&format_internal::AppendAny<T>),
        type_name_(&format_internal::NameOf<T>),
        as_int_(&format_internal::IntOf<T>) {}
  template <size_t N>
  FormatArg(const char (&text)[N])  // NOLINT: string literals format as text.
      : value_(&text),
        append_(&AppendLiteral),
        type_name_(&format_internal::NameOf<std::string>),
        as_int_(&format_internal::IntOf<void>) {}

  void Append(std::string& out, const FormatSpec& spec) const { append_(out, value_, spec); }
  const std::string& TypeName() const { return type_name_(); }
  // The value as an integer, for a '*' width or precision; nullopt when it is not one.
  std::optional<int64_t> AsInt() const { return as_int_(value_); }

 private:
  static void AppendLiteral(std::string& out, const void* p, const FormatSpec& spec) {
    format_internal::AppendText(out, static_cast<const char*>(p), spec, format_internal::NameOf<std::string>());
  }

  const void* value_;
  void (*append_)(std::string&, const void*, const FormatSpec&);
  const std::string& (*type_name_)();
  std::optional<int64_t> (*as_int_)(const void*);
};

void AppendFormatArgs(std::string& out, std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
void AppendFormat(std::string& out, std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
  AppendFormatArgs(out, format, list);
}

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  std::string out;
  AppendFormat(out, format, args...);
  return out;
}

// Formats one value by its default form ("%v").
template <typename T>
std::string ToString(const T& value) {
  return Format("%v", value);
}

// Appends `value` formatted with `spec`; for FormatValue implementations.
template <typename T>
void AppendValue(std::string& out, const T& value, const FormatSpec& spec) {
  FormatArg(value).Append(out, spec);
}

// An error whose text is formatted. A "%w" argument that is an Error becomes the
// new error's cause (and prints like %v).
class FormattedError : public ErrorBase {
 public:
  FormattedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  const Error* Cause() const override { return cause_ ? &cause_ : nullptr; }

 private:
  std::string text_;
  Error cause_;
};

namespace format_internal {
template <typename T>
void CollectCause(Error& cause, const T& arg) {
  if constexpr (std::is_same_v<T, Error>) {
    if (!cause) cause = arg;
  }
}
}  // namespace format_internal

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  Error cause;
  if (format.find("%w") != std::string_view::npos) (format_internal::CollectCause(cause, args), ...);
  return FormattedError(Format(format, args...), cause);
}

}  // namespace base
