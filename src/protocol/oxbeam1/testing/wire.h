// Encoding and decoding with the package's codec handle, for the wire tests.
#pragma once

#include <gtest/gtest.h>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/codec.h"

namespace oxbeam1::testing {

inline const codec::MsgpackHandle& WireHandle() {
  static const codec::MsgpackHandle* handle = [] {
    auto* h = new codec::MsgpackHandle;
    h->WriteExt = true;
    return h;
  }();
  return *handle;
}

// A value that fails to encode fails the test and gives no bytes.
inline base::Bytes EncodeRef(codec::ValueRef value) {
  base::Bytes out;
  codec::Encoder encoder(WireHandle(), &out);
  base::Error err = encoder.EncodeRef(value);
  EXPECT_TRUE(err.ok()) << err.Message();
  return out;
}

template <typename T>
base::Bytes Encode(const T& value) {
  base::Bytes out;
  codec::Encoder encoder(WireHandle(), &out);
  base::Error err = encoder.Encode(value);
  EXPECT_TRUE(err.ok()) << err.Message();
  return out;
}

template <typename T>
base::Result<T> Decode(const base::Bytes& bytes) {
  T value{};
  codec::Decoder decoder(WireHandle(), bytes.span());
  if (base::Error err = decoder.Decode(&value)) return err;
  return value;
}

}  // namespace oxbeam1::testing
