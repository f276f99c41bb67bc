// Test helpers: encoding and decoding records with the RPC layer's MessagePack
// handle, and a small independent reader that keeps map entries in the order
// they were written.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/codec.h"
#include "protocol/oxbeam1/encoding.h"
#include "rpc/framing.h"

namespace oxbeam1::wiretest {

// The RPC layer's own MessagePack options.
inline const codec::MsgpackHandle& RpcHandle() { return rpc::RpcHandle(); }

inline std::string Hex(std::span<const uint8_t> bytes) { return HexEncode(bytes); }

// A value that does not encode fails the test; the bytes are then empty.
template <typename T>
base::Bytes Encode(const T& value) {
  base::Bytes out;
  codec::Encoder encoder(RpcHandle(), &out);
  if (base::Error err = encoder.Encode(value)) {
    ADD_FAILURE() << "encoding failed: " << err.Message();
    return base::Bytes();
  }
  return out;
}

inline base::Bytes EncodeRef(codec::ValueRef value) {
  base::Bytes out;
  codec::Encoder encoder(RpcHandle(), &out);
  if (base::Error err = encoder.EncodeRef(value)) {
    ADD_FAILURE() << "encoding failed: " << err.Message();
    return base::Bytes();
  }
  return out;
}

template <typename T>
base::Result<T> Decode(std::span<const uint8_t> bytes) {
  T value{};
  codec::Decoder decoder(RpcHandle(), bytes);
  if (base::Error err = decoder.Decode(&value)) return {T{}, err};
  return value;
}

struct WireEntry;

// One MessagePack value as it was written.
struct WireValue {
  enum Kind { kNil, kBool, kInt, kFloat, kStr, kBin, kArray, kMap, kExt };
  Kind kind = kNil;
  int64_t number = 0;  // bool, int (unsigned beyond int64 is cut), ext type
  std::string text;    // str, bin, ext data
  std::vector<WireValue> items;
  std::vector<WireEntry> entries;

  // The keys of a map whose keys are all texts, in written order.
  std::vector<std::string> Keys() const;
  const WireValue* Find(const std::string& key) const;
};

// A map's key and value. Not a std::pair: clang 14 cannot instantiate a pair
// of WireValue from within WireValue, whose destructor the pair's needs.
struct WireEntry {
  WireValue first, second;
};

inline std::vector<std::string> WireValue::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [k, v] : entries) keys.push_back(k.text);
  return keys;
}
inline const WireValue* WireValue::Find(const std::string& key) const {
  for (const auto& [k, v] : entries) {
    if (k.kind == kStr && k.text == key) return &v;
  }
  return nullptr;
}

class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> data) : data_(data) {}

  // The whole input as one value; false when it is cut short or has bytes left.
  bool ReadAll(WireValue& out) { return Read(out, 0) && at_ == data_.size(); }

 private:
  bool Take(size_t n, std::span<const uint8_t>& out) {
    if (data_.size() - at_ < n) return false;
    out = data_.subspan(at_, n);
    at_ += n;
    return true;
  }
  bool Uint(size_t n, uint64_t& v) {
    std::span<const uint8_t> b;
    if (!Take(n, b)) return false;
    v = 0;
    for (uint8_t x : b) v = v << 8 | x;
    return true;
  }
  bool Blob(size_t n, std::string& out) {
    std::span<const uint8_t> b;
    if (!Take(n, b)) return false;
    out.assign(b.begin(), b.end());
    return true;
  }
  bool Items(uint64_t n, WireValue& out, int depth) {
    out.kind = WireValue::kArray;
    for (uint64_t i = 0; i < n; ++i) {
      out.items.emplace_back();
      if (!Read(out.items.back(), depth + 1)) return false;
    }
    return true;
  }
  bool Entries(uint64_t n, WireValue& out, int depth) {
    out.kind = WireValue::kMap;
    for (uint64_t i = 0; i < n; ++i) {
      out.entries.emplace_back();
      if (!Read(out.entries.back().first, depth + 1) || !Read(out.entries.back().second, depth + 1)) return false;
    }
    return true;
  }

  bool Read(WireValue& out, int depth) {
    std::span<const uint8_t> b;
    if (depth > 100 || !Take(1, b)) return false;
    uint8_t m = b[0];
    uint64_t n = 0;
    if (m <= 0x7f) return out.kind = WireValue::kInt, out.number = m, true;
    if (m >= 0xe0) return out.kind = WireValue::kInt, out.number = static_cast<int8_t>(m), true;
    if ((m & 0xf0) == 0x80) return Entries(m & 0x0f, out, depth);
    if ((m & 0xf0) == 0x90) return Items(m & 0x0f, out, depth);
    if ((m & 0xe0) == 0xa0) return out.kind = WireValue::kStr, Blob(m & 0x1f, out.text);
    switch (m) {
      case 0xc0: return out.kind = WireValue::kNil, true;
      case 0xc2: case 0xc3: return out.kind = WireValue::kBool, out.number = m == 0xc3, true;
      case 0xc4: case 0xc5: case 0xc6:
        out.kind = WireValue::kBin;
        return Uint(size_t{1} << (m - 0xc4), n) && Blob(n, out.text);
      case 0xd9: case 0xda: case 0xdb:
        out.kind = WireValue::kStr;
        return Uint(size_t{1} << (m - 0xd9), n) && Blob(n, out.text);
      case 0xca: return out.kind = WireValue::kFloat, Uint(4, n);
      case 0xcb: return out.kind = WireValue::kFloat, Uint(8, n);
      case 0xcc: case 0xcd: case 0xce: case 0xcf:
        out.kind = WireValue::kInt;
        if (!Uint(size_t{1} << (m - 0xcc), n)) return false;
        out.number = static_cast<int64_t>(n);
        return true;
      case 0xd0: case 0xd1: case 0xd2: case 0xd3: {
        size_t width = size_t{1} << (m - 0xd0);
        if (!Uint(width, n)) return false;
        int shift = 64 - 8 * static_cast<int>(width);
        out.kind = WireValue::kInt;
        out.number = static_cast<int64_t>(n << shift) >> shift;
        return true;
      }
      case 0xdc: case 0xdd: return Uint(m == 0xdc ? 2 : 4, n) && Items(n, out, depth);
      case 0xde: case 0xdf: return Uint(m == 0xde ? 2 : 4, n) && Entries(n, out, depth);
      case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8:
        out.kind = WireValue::kExt;
        return Uint(1, n) && Blob(size_t{1} << (m - 0xd4), out.text);
      case 0xc7: case 0xc8: case 0xc9: {
        uint64_t len = 0;
        out.kind = WireValue::kExt;
        return Uint(size_t{1} << (m - 0xc7), len) && Uint(1, n) && Blob(len, out.text);
      }
      default: return false;
    }
  }

  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

inline base::Result<WireValue> ReadWire(std::span<const uint8_t> bytes) {
  WireValue out;
  if (!WireReader(bytes).ReadAll(out)) return {WireValue{}, base::NewError("not one MessagePack value")};
  return out;
}

}  // namespace oxbeam1::wiretest
