// The shared shape of the identifier types: a text (TextId) or a byte string
// (ByteId) under its own type, so that a user ID never passes for a key ID.
// Each identifier exposes the comparisons its protocol gives it with `using`.
#pragma once

#include <compare>
#include <concepts>
#include <memory>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/nullable.h"
#include "base/result.h"

namespace codec {
class Encoder;
class Decoder;
}  // namespace codec

namespace oxbeam1 {

namespace internal {
// The text of a nil identifier.
inline const std::string& NoText() {
  static const std::string empty;
  return empty;
}
// The wire forms of the identifiers: their plain text or byte string.
void EncodeText(codec::Encoder& e, const std::string& text);
void DecodeText(codec::Decoder& d, std::string& text);
void EncodeBytes(codec::Encoder& e, const base::Bytes& bytes);
void DecodeBytes(codec::Decoder& d, base::Bytes& bytes);
}  // namespace internal

// The text of an identifier, shared by its copies: block pointers carry
// user IDs, and copying one then costs no allocation.
template <typename Derived>
class TextId {
 public:
  TextId() = default;
  // Takes the text as it is, unchecked (the wire form and trusted sources).
  explicit TextId(std::string text) { Set(std::move(text)); }

  bool IsNil() const { return text_ == nullptr; }
  bool Exists() const { return text_ != nullptr; }
  const std::string& String() const { return text_ != nullptr ? *text_ : internal::NoText(); }

  friend bool operator==(const Derived& a, const Derived& b) { return SameText(a, b); }
  friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) {
    return a.String() <=> b.String();
  }
  friend void FormatValue(std::string& out, const Derived& v, const base::FormatSpec& spec) {
    base::AppendValue(out, v.String(), spec);
  }

  void CodecEncodeSelf(codec::Encoder& e) const { internal::EncodeText(e, String()); }
  void CodecDecodeSelf(codec::Decoder& d) {
    std::string text = String();  // what a failed decode leaves
    internal::DecodeText(d, text);
    Set(std::move(text));
  }

 protected:
  // The same text under another identifier type, shared rather than copied:
  // a user's ID as a user-or-team ID is looked up on every read.
  template <typename To>
  To SharedAs() const {
    To to;
    static_cast<TextId<To>&>(to).text_ = text_;
    return to;
  }

  bool Equal(const Derived& other) const { return SameText(*this, other); }
  bool NotEqual(const Derived& other) const { return !Equal(other); }
  bool Eq(const Derived& other) const { return Equal(other); }
  // Byte-wise order of the texts.
  bool Less(const Derived& other) const { return String() < other.String(); }

 private:
  template <typename>
  friend class TextId;

  static bool SameText(const TextId& a, const TextId& b) {
    return a.text_ == b.text_ || a.String() == b.String();
  }
  void Set(std::string text) {
    if (text.empty()) {
      text_.reset();
    } else {
      text_ = std::make_shared<const std::string>(std::move(text));
    }
  }

  // Null for the empty text.
  std::shared_ptr<const std::string> text_;
};

template <typename Derived>
class ByteId {
 public:
  ByteId() = default;
  explicit ByteId(base::Bytes bytes) : bytes_(std::move(bytes)) {}

  const base::Bytes& bytes() const { return bytes_; }

  friend bool operator==(const Derived& a, const Derived& b) { return a.bytes_ == b.bytes_; }
  friend void FormatValue(std::string& out, const Derived& v, const base::FormatSpec& spec) {
    base::FormatSpec hex = spec;
    if (hex.verb == 'v' || hex.verb == 's') hex.verb = 'x';
    base::AppendValue(out, v.bytes_, hex);
  }

  void CodecEncodeSelf(codec::Encoder& e) const { internal::EncodeBytes(e, bytes_); }
  void CodecDecodeSelf(codec::Decoder& d) { internal::DecodeBytes(d, bytes_); }

 protected:
  base::Bytes bytes_;
};

// Stores a parse result in `target`, or leaves it unchanged and gives the error.
template <typename T>
base::Error AssignParsed(T& target, base::Result<T> parsed) {
  if (!parsed.ok()) return parsed.error();
  target = std::move(parsed).value();
  return {};
}

// Text identifiers copy as values.
template <typename T>
  requires std::derived_from<T, TextId<T>>
T DeepCopy(const T& v) {
  return v;
}

// Byte-string identifiers follow the byte-string rule: an empty one copies as absent.
template <typename T>
  requires std::derived_from<T, ByteId<T>>
T DeepCopy(const T& v) {
  if (v.bytes().empty()) return T();
  return T(base::Bytes(v.bytes().data(), v.bytes().size()));
}

}  // namespace oxbeam1
