// Packet bytes built by hand, and the packets read from them, for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bigint/int.h"
#include "crypto/ed25519/testing/hex.h"
#include "crypto/openpgp/packet/framing.h"
#include "crypto/openpgp/packet/packet.h"
#include "crypto/streams/streams.h"

namespace packet::testing {

using Wire = std::vector<uint8_t>;
using ed25519::testing::Hex;

inline Wire Cat(std::initializer_list<Wire> parts) {
  Wire out;
  for (const Wire& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Wire Text(std::string_view s) { return Wire(s.begin(), s.end()); }

inline Wire U32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// An MPI of the bytes as given, with the bit length of their value.
inline Wire Mpi(const Wire& magnitude) {
  size_t bits = 0;
  for (size_t i = 0; i < magnitude.size(); ++i) {
    if (magnitude[i] == 0) continue;
    bits = 8 * (magnitude.size() - i) - static_cast<size_t>(__builtin_clz(magnitude[i]) - 24);
    break;
  }
  return Cat({{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)}, magnitude});
}

inline Wire Mpi(const bigint::Int& i) {
  const base::Bytes bytes = i.Bytes();
  return Mpi(Wire(bytes.begin(), bytes.end()));
}

// A new-format packet.
inline Wire Packet(uint8_t tag, const Wire& body) {
  streams::BufferWriter w;
  EXPECT_FALSE(serializeHeader(w, tag, static_cast<int64_t>(body.size())));
  Wire out(w.bytes().begin(), w.bytes().end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline streams::ReaderPtr Source(const Wire& bytes) {
  return std::make_shared<streams::BytesReader>(bytes);
}

inline base::Result<PacketPtr> ReadOne(const Wire& bytes) { return Read(Source(bytes)); }

// The packet of the bytes as T; null, with a test failure, otherwise.
template <typename T>
std::shared_ptr<T> ReadAs(const Wire& bytes) {
  base::Result<PacketPtr> p = ReadOne(bytes);
  if (!p.ok()) {
    ADD_FAILURE() << p.error().Message();
    return nullptr;
  }
  auto typed = std::dynamic_pointer_cast<T>(*p);
  EXPECT_NE(typed, nullptr);
  return typed;
}

// What a packet writes.
template <typename P>
Wire Written(const P& packet) {
  streams::BufferWriter w;
  EXPECT_FALSE(packet.Serialize(w));
  return Wire(w.bytes().begin(), w.bytes().end());
}

// The message of the parse error of the bytes.
inline std::string ParseError(const Wire& bytes) {
  base::Result<PacketPtr> p = ReadOne(bytes);
  return p.ok() ? std::string("no error") : p.error().Message();
}

inline Wire All(streams::Reader& r) {
  base::Result<base::Bytes> all = streams::ReadAll(r);
  EXPECT_TRUE(all.ok()) << all.error().Message();
  return all.ok() ? Wire(all->begin(), all->end()) : Wire();
}

}  // namespace packet::testing
