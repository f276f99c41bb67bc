// Blocks as another device stored them: any bytes, decoded as a file block
// and as a directory block, must give a block or an error, and a decoded
// file block's data version a version or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "libtarn/blocks/block_types.h"
#include "tarncodec/codec.h"

namespace {

const tarncodec::Codec& Codec() {
  static const auto* codec = new std::shared_ptr<tarncodec::Codec>(tarncodec::NewCodecMsgpack());
  return **codec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  libtarn::FileBlock file;
  if (!Codec().Decode(input, static_cast<libtarn::Block*>(&file))) {
    base::Result<libtarn::DataVer> v = file.DataVersion();
    if (v.ok() && (*v < libtarn::DataVerBasic || *v > libtarn::DataVerMultiLevel)) std::abort();
    // What decoded encodes again and reads back the same.
    base::Result<base::Bytes> again = Codec().Encode(file);
    if (!again.ok()) std::abort();
    libtarn::FileBlock back;
    if (Codec().Decode(again->span(), &back)) std::abort();
    if (back.Contents != file.Contents || back.IPtrs != file.IPtrs || back.IsInd != file.IsInd) std::abort();
    (void)file.DeepCopy()->GetHash();
  }

  libtarn::DirBlock dir;
  if (!Codec().Decode(input, &dir)) {
    if (!dir.DataVersion().ok()) std::abort();
    (void)dir.DeepCopy();
    (void)Codec().Encode(dir);
  }
  return 0;
}
