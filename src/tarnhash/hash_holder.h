// HashHolder: the shared shape of the types that are one Hash under a name of
// their own (HMACs, block IDs, metadata IDs), so that a block ID never passes
// for a metadata ID. Forms and validity are those of the hash.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/nullable.h"
#include "base/result.h"
#include "tarnhash/hash.h"

namespace tarnhash {

template <typename Derived>
class HashHolder {
 public:
  HashHolder() = default;
  explicit HashHolder(Hash h) : h_(std::move(h)) {}

  const Hash& hash() const { return h_; }
  bool IsValid() const { return h_.IsValid(); }
  base::Bytes Bytes() const { return h_.Bytes(); }
  std::span<const uint8_t> bytes() const { return h_.bytes(); }
  bool empty() const { return h_.empty(); }
  std::string String() const { return h_.String(); }

  base::Result<base::Bytes> MarshalBinary() const { return h_.MarshalBinary(); }
  base::Error UnmarshalBinary(std::span<const uint8_t> data) { return h_.UnmarshalBinary(data); }
  base::Result<std::string> MarshalText() const { return h_.MarshalText(); }
  base::Error UnmarshalText(std::string_view text) { return h_.UnmarshalText(text); }

  friend bool operator==(const Derived& a, const Derived& b) { return a.h_ == b.h_; }
  friend std::strong_ordering operator<=>(const Derived& a, const Derived& b) { return a.h_ <=> b.h_; }

 protected:
  Hash h_;
};

}  // namespace tarnhash
