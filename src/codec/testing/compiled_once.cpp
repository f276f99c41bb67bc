// Encodes and decodes a record whose codec is compiled elsewhere: the object
// made from this source must define none of the record's codec, only call it.
#include "codec/compiled_once.h"

#include <cstdint>
#include <string>

#include "base/nullable.h"
#include "base/result.h"
#include "codec/codec.h"

namespace compiled_once {

struct Entry {
  std::string name;
  int64_t size = 0;
  TARN_CODEC_RECORD(Entry, TARN_CODEC_FIELD(name, "n"), TARN_CODEC_FIELD(size, "s", codec::kOmitEmpty));
};

}  // namespace compiled_once

TARN_CODEC_EXTERN(compiled_once::Entry);

base::Error RoundTrip(const codec::Handle& handle, const compiled_once::Entry& in, compiled_once::Entry& out) {
  base::Bytes bytes;
  codec::Encoder encoder(handle, &bytes);
  TARN_RETURN_IF_ERROR(encoder.Encode(in));
  codec::Decoder decoder(handle, bytes.span());
  return decoder.Decode(&out);
}
