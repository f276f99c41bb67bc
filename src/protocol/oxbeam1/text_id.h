// The shared shape of the identifier types: a text (TextId) or a byte string
// (ByteId) under its own type, so that a user ID never passes for a key ID.
// Each identifier exposes the comparisons its protocol gives it with `using`.
#pragma once

#include <compare>
#include <concepts>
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
// The wire forms of the identifiers: their plain text or byte string.
void EncodeText(codec::Encoder& e, const std::string& text);
void DecodeText(codec::Decoder& d, std::string& text);
void EncodeBytes(codec::Encoder& e, const base::Bytes& bytes);
void DecodeBytes(codec::Decoder& d, base::Bytes& bytes);
}  // namespace internal

template <typename Derived>
class TextId {
 public:
  TextId() = default;
  // Takes the text as it is, unchecked (the wire form and trusted sources).
  explicit TextId(std::string text) : text_(std::move(text)) {}

  bool IsNil() const { return text_.empty(); }
  bool Exists() const { return !text_.empty(); }
  const std::string& String() const { return text_; }

  friend bool operator==(const Derived& a, const Derived& b) { return a.text_ == b.text_; }
  friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) {
    return a.text_ <=> b.text_;
  }
  friend void FormatValue(std::string& out, const Derived& v, const base::FormatSpec& spec) {
    base::AppendValue(out, v.text_, spec);
  }

  void CodecEncodeSelf(codec::Encoder& e) const { internal::EncodeText(e, text_); }
  void CodecDecodeSelf(codec::Decoder& d) { internal::DecodeText(d, text_); }

 protected:
  bool Equal(const Derived& other) const { return text_ == other.text_; }
  bool NotEqual(const Derived& other) const { return text_ != other.text_; }
  bool Eq(const Derived& other) const { return text_ == other.text_; }
  // Byte-wise order of the texts.
  bool Less(const Derived& other) const { return text_ < other.text_; }

  std::string text_;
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
