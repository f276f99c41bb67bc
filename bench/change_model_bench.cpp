// The change model's hot paths: a directory block's map of 1,000 entries
// encoded and decoded by our codec and by msgpack-cxx on an equal map (both
// write the same bytes), and 10,000 additions to a collapsed write-range list
// against plain appends to a list.
#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "libtarn/data/dir_entry.h"
#include "libtarn/data/write_range.h"
#include "tarnblock/id.h"
#include "tarncodec/codec.h"

namespace {

// Times two parts of the change model: coding a directory's entries and merging writes into a
// range list. Children builds the entries and PeerChildren derives the msgpack-cxx form from them.
// Each of the four directory benchmarks first calls SameBytes, which marks the run as failed if
// the encodings differ, so a reported rate is for equal work. The range benchmarks build their
// writes before the loop and start from an empty list in every iteration.
constexpr int kEntries = 1000;
constexpr int kAdds = 10000;

// The peer's fields are named by our wire keys, in their byte order.
struct PeerEntry {
  int64_t Ctime = 0;
  int64_t Mtime = 0;
  uint64_t Size = 0;
  int32_t Type = 0;
  std::string c;
  int32_t d = 0;
  uint32_t e = 0;
  // msgpack-cxx packs a vector or array of unsigned char as one byte string, not as a list of
  // numbers; another element type would change the bytes.
  std::vector<unsigned char> i;
  int32_t k = 0;
  // ToPeer does not set this field, so it is packed as eight zero bytes.
  std::array<unsigned char, 8> r{};
  // The pack order is the order of this list, and the keys are the member names. Upper case sorts
  // before lower case, so Type comes before c. Renaming or moving a name here makes SameBytes
  // fail.
  MSGPACK_DEFINE_MAP(Ctime, Mtime, Size, Type, c, d, e, i, k, r);
};

// Everything follows from `n`, so separate calls give equal entries; SameBytes depends on this, as
// it builds the children twice.
libtarn::DirEntry MakeEntry(int n) {
  libtarn::DirEntry e;
  const std::string seed = std::to_string(n);
  e.ID = *tarnblock::MakePermanentID(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()));
  e.KeyGen = 1;
  e.DataVer = 3;
  e.Context.Creator = oxbeam1::UserOrTeamID("0123456789abcdef0123456789abcd19");
  // With `n` below 1,000 this stays above 65,535, so it takes five bytes in msgpack for every
  // entry. Size also takes five and the two times nine, which keeps the entries alike in cost.
  e.EncodedSize = 65536 + n;
  e.Type = libtarn::EntryType::File;
  e.Size = 1000000 + n;
  e.Mtime = 1700000000000000000 + n;
  e.Ctime = 1700000000000000000 + n;
  return e;
}

// A field given a value in MakeEntry must be copied here too, or the two encodings differ.
PeerEntry ToPeer(const libtarn::DirEntry& e) {
  PeerEntry p;
  p.Ctime = e.Ctime;
  p.Mtime = e.Mtime;
  p.Size = e.Size;
  p.Type = static_cast<int32_t>(e.Type);
  p.c = e.Context.Creator.String();
  p.d = e.DataVer;
  p.e = e.EncodedSize;
  p.i.assign(e.ID.bytes().begin(), e.ID.bytes().end());
  p.k = e.KeyGen;
  return p;
}

// The map sorts by name, not by number: file-10.txt comes before file-2.txt. The peer map uses the
// same keys and order, which the byte comparison needs.
std::map<std::string, libtarn::DirEntry> Children() {
  std::map<std::string, libtarn::DirEntry> children;
  for (int n = 0; n < kEntries; ++n) children["file-" + std::to_string(n) + ".txt"] = MakeEntry(n);
  return children;
}

std::map<std::string, PeerEntry> PeerChildren() {
  std::map<std::string, PeerEntry> peer;
  for (const auto& [name, e] : Children()) peer[name] = ToPeer(e);
  return peer;
}

std::string PeerBytes() {
  msgpack::sbuffer buf;
  msgpack::pack(buf, PeerChildren());
  return std::string(buf.data(), buf.size());
}

// Callers must return at once on false, before entering their loop. The check runs outside the
// timed loop, so its encoding work does not count.
bool SameBytes(benchmark::State& state) {
  base::Result<base::Bytes> ours = tarncodec::NewCodecMsgpack()->Encode(Children());
  if (ours.ok() && ours->view() == PeerBytes()) return true;
  state.SkipWithError("the two codecs write different bytes");
  return false;
}

void BM_DirEntries_Encode(benchmark::State& state) {
  if (!SameBytes(state)) return;
  auto c = tarncodec::NewCodecMsgpack();
  const auto children = Children();
  for (auto _ : state) {
    base::Result<base::Bytes> out = c->Encode(children);
    benchmark::DoNotOptimize(out->data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DirEntries_Encode);

void BM_DirEntries_EncodePeer(benchmark::State& state) {
  if (!SameBytes(state)) return;
  const auto children = PeerChildren();
  for (auto _ : state) {
    // A new buffer every round, since our Encode also returns a new result each time; both sides
    // pay for growing their output.
    msgpack::sbuffer buf;
    msgpack::pack(buf, children);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DirEntries_EncodePeer);

void BM_DirEntries_Decode(benchmark::State& state) {
  if (!SameBytes(state)) return;
  auto c = tarncodec::NewCodecMsgpack();
  const base::Bytes in = *c->Encode(Children());
  for (auto _ : state) {
    std::map<std::string, libtarn::DirEntry> children;
    if (c->Decode(in, &children)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(children.size());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DirEntries_Decode);

void BM_DirEntries_DecodePeer(benchmark::State& state) {
  if (!SameBytes(state)) return;
  const std::string in = PeerBytes();
  for (auto _ : state) {
    // The handle owns the memory of the parsed object tree, so it must live until convert has
    // copied the values into the map.
    msgpack::object_handle h = msgpack::unpack(in.data(), in.size());
    std::map<std::string, PeerEntry> children;
    h.get().convert(children);
    benchmark::DoNotOptimize(children.size());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DirEntries_DecodePeer);

// Writes as a sequential writer makes them: each one past the last.
std::vector<libtarn::WriteRange> AppendingWrites() {
  std::vector<libtarn::WriteRange> writes;
  // Offsets step by 20 with a length of 10: write 3 covers 60 to 70 and write 4 starts at 80. The
  // gap means no two writes touch or overlap.
  for (int n = 0; n < kAdds; ++n) writes.push_back({static_cast<uint64_t>(n) * 20, 10, {}});
  return writes;
}

// Writes and an occasional truncate anywhere in a 1 MB file.
std::vector<libtarn::WriteRange> RandomWrites() {
  // The fixed seed gives the same writes on every run, so results can be compared.
  std::mt19937 rng(1);
  std::vector<libtarn::WriteRange> writes;
  for (int n = 0; n < kAdds; ++n) {
    const uint64_t off = rng() % 1000000;
    // A length of 0 marks the truncate, at n = 99, 199 and so on, 100 of them in all. The other
    // lengths are 1 to 100.
    writes.push_back({off, n % 100 == 99 ? 0 : 1 + rng() % 100, {}});
  }
  return writes;
}

// Feeds the writes in order, passing the list in by move and taking it back, so the call itself
// does not copy the ranges gathered so far. The item rate is per addition.
void Collapse(benchmark::State& state, const std::vector<libtarn::WriteRange>& writes) {
  for (auto _ : state) {
    std::vector<libtarn::WriteRange> list;
    for (const auto& w : writes) list = libtarn::addToCollapsedWriteRange(std::move(list), w);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * kAdds);
}

void BM_WriteRanges_CollapseAppending(benchmark::State& state) { Collapse(state, AppendingWrites()); }
BENCHMARK(BM_WriteRanges_CollapseAppending);

void BM_WriteRanges_CollapseRandom(benchmark::State& state) { Collapse(state, RandomWrites()); }
BENCHMARK(BM_WriteRanges_CollapseRandom);

// The like-for-like baseline: the same ranges appended to a list.
void BM_WriteRanges_PushBack(benchmark::State& state) {
  const auto writes = AppendingWrites();
  for (auto _ : state) {
    std::vector<libtarn::WriteRange> list;
    // No space is reserved, so the list's regrowth is part of the baseline.
    for (const auto& w : writes) list.push_back(w);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * kAdds);
}
BENCHMARK(BM_WriteRanges_PushBack);

}  // namespace
