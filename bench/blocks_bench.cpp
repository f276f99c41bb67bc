// A full 512 KiB direct file block through the registry's codec, against a
// plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "libtarn/blocks/block_types.h"
#include "tarncodec/codec.h"

namespace {

// Encodes and decodes one file block in a loop and sets the byte rates beside that of memcpy. The
// three benchmarks count kBlockBytes per iteration, the content alone, so the codec's framing
// bytes are not in the rate.
constexpr size_t kBlockBytes = 512 * 1024;

std::shared_ptr<libtarn::FileBlock> FullBlock() {
  auto b = libtarn::NewFileBlock();
  b->Contents.resize(kBlockBytes);
  // The cast keeps the low byte, so the values 0 to 255 repeat 2,048 times.
  for (size_t i = 0; i < kBlockBytes; ++i) b->Contents[i] = static_cast<uint8_t>(i);
  return b;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kBlockBytes, 0x5a), to(kBlockBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBlockBytes);
    benchmark::DoNotOptimize(to.data());
    // Makes the compiler assume the copied bytes are read, so it cannot drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_Memcpy);

void BM_EncodeFileBlock(benchmark::State& state) {
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  std::shared_ptr<libtarn::FileBlock> block = FullBlock();
  for (auto _ : state) {
    base::Result<base::Bytes> bytes = codec->Encode(*block);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_EncodeFileBlock);

void BM_DecodeFileBlock(benchmark::State& state) {
  std::shared_ptr<tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
  // Encoded once, outside the timing. The dereference relies on the encoding having succeeded.
  base::Bytes encoded = *codec->Encode(*FullBlock());
  for (auto _ : state) {
    // Starts empty every round, so no storage is left over from the previous decode.
    libtarn::FileBlock block;
    base::Error err = codec->Decode(encoded.span(), &block);
    benchmark::DoNotOptimize(err);
    benchmark::DoNotOptimize(block.Contents.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockBytes));
}
BENCHMARK(BM_DecodeFileBlock);

}  // namespace
