// Our bytes read by an independent MessagePack library (tests only).
#pragma once

#include <msgpack.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace libtarn::testing {

// The keys of the map that `bytes` holds, in the order they were written.
inline std::vector<std::string> PeerMapKeys(std::span<const uint8_t> bytes) {
  msgpack::object_handle h = msgpack::unpack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const msgpack::object& o = h.get();
  std::vector<std::string> keys;
  if (o.type != msgpack::type::MAP) return keys;
  for (uint32_t i = 0; i < o.via.map.size; ++i) keys.push_back(o.via.map.ptr[i].key.as<std::string>());
  return keys;
}

}  // namespace libtarn::testing
