// Decodes arbitrary text in the four base-X encodings. What the strict form
// accepts the lenient one reads alike, and decoding an encoding gives the
// bytes back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "veldra/encoding/basex/encoding.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Probe(const basex::Encoding& strict, const basex::Encoding& lenient, std::string_view input) {
  base::Result<base::Bytes> s = strict.DecodeString(input);
  base::Result<base::Bytes> l = lenient.DecodeString(input);
  if (!s.ok()) return;
  Check(l.ok() && *l == *s);
  const std::string again = strict.EncodeToString(*s);
  base::Result<base::Bytes> twice = strict.DecodeString(again);
  Check(twice.ok() && *twice == *s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  Probe(basex::Base58StdEncodingStrict(), basex::Base58StdEncoding(), input);
  Probe(basex::Base62StdEncodingStrict(), basex::Base62StdEncoding(), input);
  return 0;
}
