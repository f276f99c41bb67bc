// The OpenPGP library's error kinds besides the incorrect key (errors.h). Each
// text is a fixed prefix and the payload; callers tell the kinds apart by type.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/error.h"

namespace openpgp::errors {

class TextKind : public base::ErrorBase {
 public:
  explicit TextKind(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Malformed input.
class StructuralError : public TextKind {
 public:
  using TextKind::TextKind;
  std::string Message() const override { return "openpgp: invalid data: " + text(); }
};

// Well-formed input that this library does not handle.
class UnsupportedError : public TextKind {
 public:
  using TextKind::TextKind;
  std::string Message() const override { return "openpgp: unsupported feature: " + text(); }
};

// A caller passed something unusable.
class InvalidArgumentError : public TextKind {
 public:
  using TextKind::TextKind;
  std::string Message() const override { return "openpgp: invalid argument: " + text(); }
};

// A signature or integrity check failed.
class SignatureError : public TextKind {
 public:
  using TextKind::TextKind;
  std::string Message() const override { return "openpgp: invalid signature: " + text(); }
};

// A packet tag the dispatcher does not know.
class UnknownPacketTypeError : public base::ErrorBase {
 public:
  explicit UnknownPacketTypeError(uint8_t tag) : tag_(tag) {}
  uint8_t tag() const { return tag_; }
  std::string Message() const override {
    return "openpgp: unknown packet type: " + std::to_string(tag_);
  }

 private:
  uint8_t tag_;
};

}  // namespace openpgp::errors
