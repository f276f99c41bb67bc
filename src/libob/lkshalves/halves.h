// The 32-byte values of local key security. Each is absent or exactly 32
// bytes; the bytes are wiped when the value goes, compared in constant time,
// and never shown in text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.h"
#include "base/secret_bytes.h"

namespace libob {

inline constexpr size_t kLKSecHalfLen = 32;

// The shared shape: absent or 32 secret bytes.
class LKSecValue {
 public:
  using Bytes32 = base::SecretBytes<kLKSecHalfLen>;

  bool IsNil() const { return !v_.has_value(); }
  // The 32 bytes; an empty span when absent.
  std::span<const uint8_t> Bytes() const {
    return v_ ? std::span<const uint8_t>(v_->span()) : std::span<const uint8_t>();
  }
  std::string String() const { return IsNil() ? "{absent}" : v_->String(); }

 protected:
  LKSecValue() = default;
  explicit LKSecValue(std::span<const uint8_t, kLKSecHalfLen> b) : v_(Bytes32(b)) {}
  const std::optional<Bytes32>& value() const { return v_; }

 private:
  std::optional<Bytes32> v_;
};

class LKSecFullSecret;
class LKSecClientHalf;

class LKSecMask : public LKSecValue {
 public:
  LKSecMask() = default;
  explicit LKSecMask(std::span<const uint8_t, kLKSecHalfLen> b) : LKSecValue(b) {}
  std::string EncodeToHex() const;
};

class LKSecServerHalf : public LKSecValue {
 public:
  LKSecServerHalf() = default;
  explicit LKSecServerHalf(std::span<const uint8_t, kLKSecHalfLen> b) : LKSecValue(b) {}
  std::string EncodeToHex() const;
  // Both operands must be present.
  LKSecFullSecret ComputeFullSecret(const LKSecClientHalf& c) const;
  LKSecClientHalf ComputeClientHalf(const LKSecFullSecret& f) const;
  friend bool operator==(const LKSecServerHalf& a, const LKSecServerHalf& b);
};

class LKSecClientHalf : public LKSecValue {
 public:
  LKSecClientHalf() = default;
  explicit LKSecClientHalf(std::span<const uint8_t, kLKSecHalfLen> b) : LKSecValue(b) {}
  // Constant time; false when either is absent.
  bool Equal(const LKSecClientHalf& other) const;
  // Absent when either is absent.
  LKSecMask ComputeMask(const LKSecClientHalf& other) const;
};

class LKSecFullSecret : public LKSecValue {
 public:
  LKSecFullSecret() = default;
  explicit LKSecFullSecret(std::span<const uint8_t, kLKSecHalfLen> b) : LKSecValue(b) {}
  bool Equal(const LKSecFullSecret& other) const;
  // The secret remasked with a server half; both must be present.
  LKSecFullSecret bug3964Remask(const LKSecServerHalf& s) const;
};

// "Wrong LKSec server length: %d != %d" for other than 32 bytes of hex.
base::Result<LKSecServerHalf> NewLKSecServerHalfFromHex(std::string_view hex);
// "Wrong LKSecFullSecret len: %d != %d".
base::Result<LKSecFullSecret> newLKSecFullSecretFromBytes(std::span<const uint8_t> b);
// "Wrong LKSecClientHalf len: %d != %d".
base::Result<LKSecClientHalf> NewLKSecClientHalfFromBytes(std::span<const uint8_t> b);

// Server halves for the keyring repair's report.
class LKSecServerHalfSet {
 public:
  // An absent half is ignored.
  void Add(const LKSecServerHalf& s);
  size_t size() const { return index_.size(); }
  // Every member in hex, joined by ","; no fixed order.
  std::string EncodeToHexList() const;

 private:
  // Members by their hex; the set's own copy, wiped with it.
  std::unordered_set<std::string> index_;

 public:
  ~LKSecServerHalfSet();
};

}  // namespace libob
