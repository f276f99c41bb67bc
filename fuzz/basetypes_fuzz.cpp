// The parsers of the base types over arbitrary input: the first byte picks the
// parser, the rest is its input. What parses must survive its own round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "tarnblock/bserver_errors.h"
#include "tarnblock/context.h"
#include "tarnblock/quota.h"
#include "tarncodec/codec.h"
#include "tarnhash/hash.h"
#include "tarnmd/server_errors.h"
#include "tlf/handle.h"
#include "tlf/handle_extension.h"
#include "tlf/id.h"

namespace {

// Built on first use and kept for the life of the process, so no destructor runs at exit. The
// first dereference reaches the shared pointer, the second the codec it holds.
const tarncodec::Codec& Codec() {
  static const auto* codec = new std::shared_ptr<tarncodec::Codec>(tarncodec::NewCodecMsgpack());
  return **codec;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// Compares the two encodings rather than the two values, so T needs no equality operator. The
// input itself isn't compared with them, since the same value may have arrived in another
// encoding.
template <typename T>
void DecodeAndRoundTrip(std::span<const uint8_t> in) {
  T value;
  // A decode error counts as true here: rejected input is an accepted outcome and ends the check.
  if (Codec().Decode(in, &value)) return;
  base::Result<base::Bytes> bytes = Codec().Encode(value);
  if (!bytes.ok()) return;  // decodable but not encodable, such as a null folder ID
  T again;
  Check(Codec().Decode(*bytes, &again).ok());
  Check(Codec().Encode(again)->view() == bytes->view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const std::span<const uint8_t> in(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  // Remainders 6 and 7 both land in the default case: a first byte of 14 gives 6 and reads a
  // status.
  switch (data[0] % 8) {
    case 0: {
      base::Result<tlf::HandleExtensionList> list = tlf::ParseHandleExtensionSuffix(text);
      // Only asks that the printed suffix parses again; the two lists aren't compared.
      if (list.ok()) Check(tlf::ParseHandleExtensionSuffix(tlf::Suffix(*list)).ok());
      break;
    }
    case 1: {
      base::Result<tlf::ID> id = tlf::ParseID(text);
      if (id.ok()) Check(*tlf::ParseID(id->String()) == *id && id->SafeType().ok());
      break;
    }
    case 2: {
      base::Result<tarnhash::Hash> h = tarnhash::HashFromString(text);
      if (h.ok()) Check(h->IsValid() && *tarnhash::HashFromBytes(h->bytes()) == *h);
      (void)tarnhash::HashFromBytes(in);
      break;
    }
    case 3:
      DecodeAndRoundTrip<tarnblock::QuotaInfo>(in);
      break;
    case 4:
      DecodeAndRoundTrip<tlf::Handle>(in);
      break;
    case 5:
      DecodeAndRoundTrip<tarnblock::Context>(in);
      break;
    default: {
      oxbeam1::Status status;
      // Any status that decodes is turned into both kinds of server error, whatever its contents,
      // and each must yield a message.
      if (Codec().Decode(in, &status)) return 0;
      (void)tarnmd::ServerErrorFromStatus(status).Message();
      (void)tarnblock::BServerErrorFromStatus(status).Message();
      break;
    }
  }
  return 0;
}
