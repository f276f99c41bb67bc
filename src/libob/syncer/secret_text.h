// SecretText: a text that is a secret (a server half in hex): wiped when it
// goes or is replaced, never printed, and written and read as a plain text.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"
#include "base/nullable.h"
#include "codec/codec.h"

namespace libob {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText& other) = default;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.text_.clear(); }
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      Wipe();
      text_ = other.text_;
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      Wipe();
      text_ = std::move(other.text_);
      other.text_.clear();
    }
    return *this;
  }
  ~SecretText() { Wipe(); }

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const SecretText& a, const SecretText& b) {
    return base::ConstantTimeEqual(base::AsBytes(a.text_), base::AsBytes(b.text_));
  }

  void CodecEncodeSelf(codec::Encoder& e) const { codec::OpsOf<std::string>()->encode(e, &text_); }
  void CodecDecodeSelf(codec::Decoder& d) {
    Wipe();
    codec::OpsOf<std::string>()->decode(d, &text_);
  }

 private:
  void Wipe() {
    base::SecureWipe(text_.data(), text_.size());
    text_.clear();
  }
  std::string text_;
};

inline void FormatValue(std::string& out, const SecretText&, const base::FormatSpec&) { out += "[secret]"; }

}  // namespace libob
