// An independent reading of encoded records for the wire tests: MessagePack
// bytes decoded by a peer library, with the few questions the tests ask.
#pragma once

#ifndef MSGPACK_NO_BOOST
#define MSGPACK_NO_BOOST
#endif
#include <msgpack.hpp>

#include <string>
#include <vector>

#include "base/nullable.h"

namespace oxbeam1::testing {

class WireView {
 public:
  explicit WireView(const base::Bytes& bytes)
      : handle_(std::make_shared<msgpack::object_handle>(
            msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size()))),
        obj_(handle_->get()) {}

  explicit WireView(msgpack::object_handle&& handle)
      : handle_(std::make_shared<msgpack::object_handle>(std::move(handle))), obj_(handle_->get()) {}

  bool IsMap() const { return obj_.type == msgpack::type::MAP; }
  bool IsNil() const { return obj_.type == msgpack::type::NIL; }
  bool IsBin() const { return obj_.type == msgpack::type::BIN; }
  bool IsTrue() const { return obj_.type == msgpack::type::BOOLEAN && obj_.via.boolean; }
  size_t BinSize() const { return obj_.via.bin.size; }
  int64_t Int() const { return obj_.as<int64_t>(); }
  std::string Str() const { return obj_.as<std::string>(); }

  // The map's keys in the order written.
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    if (!IsMap()) return keys;
    for (uint32_t i = 0; i < obj_.via.map.size; ++i) keys.push_back(obj_.via.map.ptr[i].key.as<std::string>());
    return keys;
  }

  bool IsArray() const { return obj_.type == msgpack::type::ARRAY; }
  size_t Size() const { return IsArray() ? obj_.via.array.size : IsMap() ? obj_.via.map.size : 0; }
  // An element of an array.
  WireView At(size_t i) const { return WireView(handle_, obj_.via.array.ptr[i]); }

  bool Has(const std::string& key) const { return Find(key) != nullptr; }

  // The value under `key`; a nil view when there is none.
  WireView operator[](const std::string& key) const {
    const msgpack::object* v = Find(key);
    return WireView(handle_, v ? *v : msgpack::object());
  }

  // The first key of a map; for maps keyed by records.
  WireView FirstKey() const { return WireView(handle_, obj_.via.map.ptr[0].key); }

 private:
  WireView(std::shared_ptr<msgpack::object_handle> h, msgpack::object o) : handle_(std::move(h)), obj_(o) {}

  const msgpack::object* Find(const std::string& key) const {
    if (!IsMap()) return nullptr;
    for (uint32_t i = 0; i < obj_.via.map.size; ++i) {
      const auto& kv = obj_.via.map.ptr[i];
      if (kv.key.type == msgpack::type::STR && kv.key.as<std::string>() == key) return &kv.val;
    }
    return nullptr;
  }

  std::shared_ptr<msgpack::object_handle> handle_;
  msgpack::object obj_;
};

}  // namespace oxbeam1::testing
