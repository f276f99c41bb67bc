// The byte streams a Decoder reads and an Encoder writes, in the shape of the
// platform's plain reader and writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace codec {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to out.size() bytes and returns how many. At the end of the stream
  // sets base::EndOfStream(), possibly together with the last bytes.
  virtual size_t Read(std::span<uint8_t> out, base::Error& error) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes data and returns how many bytes were written; fewer than given only
  // together with an error, or the encoder reports the short write.
  virtual size_t Write(std::span<const uint8_t> data, base::Error& error) = 0;
};

}  // namespace codec
