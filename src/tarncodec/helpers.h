// What the file system does with records through its codec: compare them,
// copy them, and keep them in files.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "tarncodec/codec.h"

namespace tarncodec {

// Whether x and y encode to the same bytes; false and the first encoding error
// when either cannot be encoded. Map keys are written in order, so equal values
// always compare equal.
base::Result<bool> Equal(const Codec& c, codec::ValueRef x, codec::ValueRef y);
template <typename T>
base::Result<bool> Equal(const Codec& c, const T& x, const T& y) {
  return Equal(c, codec::ValueRef::Of(x), codec::ValueRef::Of(y));
}

// Makes *dst a copy of src by encoding and decoding it: whatever the encoding
// leaves out is not copied. On failure *dst is left as it was.
template <typename T>
base::Error Update(const Codec& c, T* dst, const T& src) {
  base::Result<base::Bytes> bytes = c.Encode(src);
  if (!bytes.ok()) return bytes.error();
  T copy{};
  if (base::Error err = c.Decode(*bytes, &copy)) return err;
  *dst = std::move(copy);
  return {};
}

// Makes the path's directory (0700) as needed and writes the encoding there
// (0600), replacing the file whole.
base::Error SerializeToFile(const Codec& c, codec::ValueRef value, std::string_view path);
template <typename T>
base::Error SerializeToFile(const Codec& c, const T& value, std::string_view path) {
  return SerializeToFile(c, codec::ValueRef::Of(value), path);
}

// SerializeToFile, unless the file exists: then nothing is written.
base::Error SerializeToFileIfNotExist(const Codec& c, codec::ValueRef value, std::string_view path);
template <typename T>
base::Error SerializeToFileIfNotExist(const Codec& c, const T& value, std::string_view path) {
  return SerializeToFileIfNotExist(c, codec::ValueRef::Of(value), path);
}

// Decodes the whole file into *value; a read error leaves it untouched.
base::Error DeserializeFromFile(const Codec& c, std::string_view path, codec::TargetRef value);
template <typename T>
base::Error DeserializeFromFile(const Codec& c, std::string_view path, T* value) {
  return DeserializeFromFile(c, path, codec::TargetRef::Of(*value));
}

}  // namespace tarncodec
