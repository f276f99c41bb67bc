// Containers that tell null from empty, as the wire does: a null list, map or
// byte string is written as nil, an empty one as an empty container, and reading
// gives back the same state.
//
// A default-constructed container is null; any content makes it non-null, and a
// non-null container stays non-null when emptied. SetNull() makes it null again.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

template <typename C>
class Nullable : public C {
 public:
  Nullable() = default;
  Nullable(const C& c) : C(c), null_(false) {}             // NOLINT: implicit.
  Nullable(C&& c) : C(std::move(c)), null_(false) {}       // NOLINT: implicit.
  Nullable(std::initializer_list<typename C::value_type> init) : C(init), null_(false) {}

  // An empty, non-null container.
  static Nullable Empty() {
    Nullable n;
    n.null_ = false;
    return n;
  }

  bool is_null() const { return null_ && C::empty(); }
  void SetNull() {
    C::clear();
    null_ = true;
  }
  // Marks an empty container as present (non-null) without adding content.
  void SetPresent() { null_ = false; }

  C& base() { return *this; }
  const C& base() const { return *this; }

  friend bool operator==(const Nullable& a, const Nullable& b) {
    return a.is_null() == b.is_null() && static_cast<const C&>(a) == static_cast<const C&>(b);
  }

 private:
  bool null_ = true;
};

template <typename T>
using List = Nullable<std::vector<T>>;

template <typename K, typename V>
using Map = Nullable<std::map<K, V>>;

// A byte string: null, empty or non-empty.
class Bytes : public Nullable<std::vector<uint8_t>> {
 public:
  using Nullable::Nullable;
  Bytes() = default;
  Bytes(const Nullable& n) : Nullable(n) {}  // NOLINT: implicit.
  Bytes(const uint8_t* data, size_t size) : Nullable(std::vector<uint8_t>(data, data + size)) {}
  Bytes(std::span<const uint8_t> s) : Bytes(s.data(), s.size()) {}  // NOLINT: implicit.
  Bytes(size_t count, uint8_t value) : Nullable(std::vector<uint8_t>(count, value)) {}
  template <std::input_iterator It>
  Bytes(It first, It last) : Nullable(std::vector<uint8_t>(first, last)) {}

  static Bytes Empty() { return Bytes(Nullable::Empty()); }
  static Bytes FromString(std::string_view s) {
    return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  std::string_view view() const {
    return {reinterpret_cast<const char*>(data()), size()};
  }
  std::string str() const { return std::string(view()); }
  std::span<const uint8_t> span() const { return {data(), size()}; }

  void Append(std::span<const uint8_t> more) {
    SetPresent();
    insert(end(), more.begin(), more.end());
  }
  void Append(std::string_view more) {
    Append(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(more.data()), more.size()));
  }
};

// A byte view of a text, for APIs that take bytes.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Compares two byte strings without branching on their contents (lengths are public).
inline bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

// Overwrites memory in a way the compiler will not remove.
inline void SecureWipe(void* data, size_t size) {
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

}  // namespace base
