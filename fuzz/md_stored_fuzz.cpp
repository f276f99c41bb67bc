// A stored revision file of the on-disk metadata server over arbitrary bytes:
// the record must survive its own round trip, and the revision in it is
// decoded and checked against an ID; nothing may crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "libtarn/mdserver/mdserver_tlf_storage.h"
#include "tarncodec/codec.h"

namespace {

using fuzz::Check;
using fuzz::Codec;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  libtarn::serializedRMDS record;
  if (Codec()->Decode(in, &record).ok()) {
    base::Result<base::Bytes> bytes = Codec()->Encode(record);
    if (bytes.ok()) {
      libtarn::serializedRMDS again;
      Check(Codec()->Decode(*bytes, &again).ok());
      Check(Codec()->Encode(again)->view() == bytes->view());
    }
  }
  const tlf::ID folder = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  base::Result<libtarn::RootMetadataSignedPtr> md = libtarn::decodeStoredMD(
      *Codec(), folder, libtarn::MetadataVer::SegregatedKeyBundles, tarnmd::ID(), in);
  Check(!md.ok() || *md != nullptr);
  return 0;
}
