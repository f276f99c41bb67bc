// The codec against memcpy for a large byte string, and against msgpack-cxx on
// equal structures: a nested record of 20 fields and a list of 10,000 small
// records. Encoders and decoders are reused across iterations, as the RPC
// layer reuses its frame decoder.
#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace {

// Times our codec on three shapes of data: one large byte string, a nested record and a long list.
// Handle gives every encoder and decoder of ours the same options. The byte string is compared
// with memcpy, into reused and into new storage; for the other two, ToPeer converts our values to
// plain structs that msgpack-cxx can pack. Four templates hold the loops for the record and the
// list, and the short functions at the end call them with values built before timing starts. Both
// encode templates report their output size as "bytes", so a difference between the codecs shows
// in the results.
codec::MsgpackHandle Handle() {
  codec::MsgpackHandle h;
  h.WriteExt = true;
  h.Canonical = true;
  return h;
}

// --- A record holding 512 KiB of bytes.

struct Blob {
  int64_t id = 0;
  base::Bytes data;
  // The wire key is the string given here, not the member name: `data` is written under "d".
  TARN_CODEC_RECORD(Blob, TARN_CODEC_FIELD(id, "i"), TARN_CODEC_FIELD(data, "d"));
};

constexpr size_t kBlobSize = 512 * 1024;

Blob MakeBlob() {
  Blob b;
  b.id = 7;
  b.data = base::Bytes(kBlobSize, 0x5a);
  return b;
}

void BM_Blob_Memcpy(benchmark::State& state) {
  // Filling the vectors here also touches their memory before the loop, so the copies do not pay
  // for first use of the pages, unlike those in BM_Blob_MemcpyFresh.
  std::vector<uint8_t> from(kBlobSize, 0x5a), to(kBlobSize + 16);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kBlobSize);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobSize));
}
BENCHMARK(BM_Blob_Memcpy);

void BM_Blob_Encode(benchmark::State& state) {
  codec::MsgpackHandle h = Handle();
  Blob blob = MakeBlob();
  base::Bytes out;
  codec::Encoder e(h, &out);
  for (auto _ : state) {
    // Points the one encoder at `out` again, so that its construction stays outside the timing.
    e.ResetBytes(&out);
    if (e.Encode(blob)) state.SkipWithError("encode");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobSize));
}
BENCHMARK(BM_Blob_Encode);

// Into a new buffer each time, as the file system's record codec encodes.
void BM_Blob_EncodeFresh(benchmark::State& state) {
  codec::MsgpackHandle h = Handle();
  Blob blob = MakeBlob();
  for (auto _ : state) {
    // Buffer and encoder are both made inside the loop, so allocating the output and setting up
    // the encoder are measured too.
    base::Bytes out;
    codec::Encoder e(h, &out);
    if (e.Encode(blob)) state.SkipWithError("encode");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobSize));
}
BENCHMARK(BM_Blob_EncodeFresh);

// memcpy into new storage, the like for like baseline of the above.
void BM_Blob_MemcpyFresh(benchmark::State& state) {
  std::vector<uint8_t> from(kBlobSize, 0x5a);
  for (auto _ : state) {
    // This form of new leaves the bytes uninitialised. std::make_unique would zero them first and
    // charge the baseline for a second pass over the memory.
    std::unique_ptr<uint8_t[]> to(new uint8_t[kBlobSize + 16]);
    std::memcpy(to.get(), from.data(), kBlobSize);
    benchmark::DoNotOptimize(to.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobSize));
}
BENCHMARK(BM_Blob_MemcpyFresh);

void BM_Blob_Decode(benchmark::State& state) {
  codec::MsgpackHandle h = Handle();
  base::Bytes in;
  // Encode returns an error that tests true on failure. The decoder below reads `in` through a
  // span, so `in` must stay alive and unchanged until the loop ends.
  if (codec::Encoder(h, &in).Encode(MakeBlob())) {
    state.SkipWithError("encode");
    return;
  }
  // One target serves all rounds, so a decode may find storage left by the one before; the result
  // is not that of decoding into a new record.
  Blob blob;
  codec::Decoder d(h, in.span());
  for (auto _ : state) {
    // A decode uses up the input, so the decoder is set back to the start before the next one.
    d.ResetBytes(in.span());
    if (d.Decode(&blob)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(blob.data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobSize));
}
BENCHMARK(BM_Blob_Decode);

// --- A nested record of 20 fields, in both codecs (the peer's fields listed
// in our wire order, so both write the same bytes).

struct Ptr {
  std::string id;
  int64_t refNonce = 0;
  int32_t keyGen = 0;
  bool direct = false;
  TARN_CODEC_RECORD(Ptr, TARN_CODEC_FIELD(id, "id"), TARN_CODEC_FIELD(refNonce, "refNonce"),
                    TARN_CODEC_FIELD(keyGen, "keyGen"), TARN_CODEC_FIELD(direct, "direct"));
};
// ToPeer fills this struct by position, so the members must keep the order direct, id, keyGen,
// refNonce. The macro's list fixes the order of the keys on the wire separately.
struct PeerPtr {
  bool direct = false;
  std::string id;
  int32_t keyGen = 0;
  int64_t refNonce = 0;
  MSGPACK_DEFINE_MAP(direct, id, keyGen, refNonce);
};

// A new field has to be added in five places to keep the codecs equal: the member and the field
// list here, the member and the sorted list in PeerEntry, and ToPeer. Setting it in MakeEntry as
// well gives it a value worth coding.
struct Entry {
  std::string name;
  std::string writer;
  std::string target;
  int64_t size = 0;
  int64_t mtime = 0;
  int64_t ctime = 0;
  int32_t type = 0;
  int32_t version = 0;
  bool exec = false;
  bool archived = false;
  double ratio = 0;
  uint64_t flags = 0;
  base::Bytes key;
  base::Bytes nonce;
  base::List<int64_t> revisions;
  base::Map<std::string, std::string> tags;
  Ptr ptr;
  Ptr prev;
  Ptr next;
  Ptr parent;
  TARN_CODEC_RECORD(Entry, TARN_CODEC_FIELD(name, "name"), TARN_CODEC_FIELD(writer, "writer"),
                    TARN_CODEC_FIELD(target, "target"), TARN_CODEC_FIELD(size, "size"),
                    TARN_CODEC_FIELD(mtime, "mtime"), TARN_CODEC_FIELD(ctime, "ctime"),
                    TARN_CODEC_FIELD(type, "type"), TARN_CODEC_FIELD(version, "version"),
                    TARN_CODEC_FIELD(exec, "exec"), TARN_CODEC_FIELD(archived, "archived"),
                    TARN_CODEC_FIELD(ratio, "ratio"), TARN_CODEC_FIELD(flags, "flags"),
                    TARN_CODEC_FIELD(key, "key"), TARN_CODEC_FIELD(nonce, "nonce"),
                    TARN_CODEC_FIELD(revisions, "revisions"), TARN_CODEC_FIELD(tags, "tags"),
                    TARN_CODEC_FIELD(ptr, "ptr"), TARN_CODEC_FIELD(prev, "prev"), TARN_CODEC_FIELD(next, "next"),
                    TARN_CODEC_FIELD(parent, "parent"));
};
// The names run alphabetically, for example next, nonce, parent, prev, ptr. Only the order in the
// macro decides the bytes; ToPeer assigns by name, so the member order is free.
struct PeerEntry {
  bool archived = false;
  int64_t ctime = 0;
  bool exec = false;
  uint64_t flags = 0;
  // A vector of unsigned char is packed as a byte string, the counterpart of base::Bytes;
  // `revisions` becomes an array of integers.
  std::vector<unsigned char> key;
  int64_t mtime = 0;
  std::string name;
  PeerPtr next;
  std::vector<unsigned char> nonce;
  PeerPtr parent;
  PeerPtr prev;
  PeerPtr ptr;
  double ratio = 0;
  std::vector<int64_t> revisions;
  int64_t size = 0;
  std::map<std::string, std::string> tags;
  std::string target;
  int32_t type = 0;
  int32_t version = 0;
  std::string writer;
  MSGPACK_DEFINE_MAP(archived, ctime, exec, flags, key, mtime, name, next, nonce, parent, prev, ptr, ratio,
                     revisions, size, tags, target, type, version, writer);
};

// For i = 1 the id is the 32 fixed characters followed by "1", the nonce 1001, the key generation
// 1 and `direct` false. The values are given by position, so they follow the member order of Ptr.
Ptr MakePtr(int i) { return Ptr{"0123456789abcdef0123456789abcdef" + std::to_string(i), 1000 + i, i, i % 2 == 0}; }
PeerPtr ToPeer(const Ptr& p) { return PeerPtr{p.direct, p.id, p.keyGen, p.refNonce}; }

// `archived` keeps its default of false. The four pointers take i to i + 3, so their contents
// differ: MakeEntry(1) holds pointers 1 to 4.
Entry MakeEntry(int i) {
  Entry e;
  e.name = "file-" + std::to_string(i) + ".txt";
  e.writer = "alice";
  e.target = "";
  e.size = 123456789 + i;
  e.mtime = 1700000000000 + i;
  e.ctime = 1600000000000 + i;
  e.type = 1;
  e.version = 3;
  e.exec = i % 3 == 0;
  e.ratio = 0.75;
  e.flags = 0xdeadbeef;
  e.key = base::Bytes(32, 0x11);
  e.nonce = base::Bytes(24, 0x22);
  e.revisions = base::List<int64_t>{1, 2, 3, 400, 50000};
  e.tags = base::Map<std::string, std::string>{{"color", "blue"}, {"owner", "bob"}};
  e.ptr = MakePtr(i);
  e.prev = MakePtr(i + 1);
  e.next = MakePtr(i + 2);
  e.parent = MakePtr(i + 3);
  return e;
}

// Byte strings and the revision list are copied element by element because their container types
// differ. The four pointers go through the overload for Ptr.
PeerEntry ToPeer(const Entry& e) {
  PeerEntry p;
  p.archived = e.archived;
  p.ctime = e.ctime;
  p.exec = e.exec;
  p.flags = e.flags;
  p.key.assign(e.key.begin(), e.key.end());
  p.mtime = e.mtime;
  p.name = e.name;
  p.next = ToPeer(e.next);
  p.nonce.assign(e.nonce.begin(), e.nonce.end());
  p.parent = ToPeer(e.parent);
  p.prev = ToPeer(e.prev);
  p.ptr = ToPeer(e.ptr);
  p.ratio = e.ratio;
  p.revisions.assign(e.revisions.begin(), e.revisions.end());
  p.size = e.size;
  p.tags = e.tags;
  p.target = e.target;
  p.type = e.type;
  p.version = e.version;
  p.writer = e.writer;
  return p;
}

// --- 10,000 small records.

struct Small {
  int64_t id = 0;
  std::string name;
  bool ok = false;
  TARN_CODEC_RECORD(Small, TARN_CODEC_FIELD(id, "id"), TARN_CODEC_FIELD(name, "name"), TARN_CODEC_FIELD(ok, "ok"));
};
// id, name, ok is already alphabetical, so this list has the same order as the one in Small.
struct PeerSmall {
  int64_t id = 0;
  std::string name;
  bool ok = false;
  MSGPACK_DEFINE_MAP(id, name, ok);
};

base::List<Small> MakeSmalls() {
  base::List<Small> list = base::List<Small>::Empty();
  // The ids step by 37 so that integers of several widths occur: 111 at i = 3 fits in one msgpack
  // byte, 148 at i = 4 needs two, and 65,564 at i = 1772 needs five.
  for (int i = 0; i < 10000; ++i) list.push_back(Small{i * 37, "s" + std::to_string(i), i % 2 == 0});
  return list;
}
std::vector<PeerSmall> ToPeer(const base::List<Small>& list) {
  std::vector<PeerSmall> out;
  for (const Small& s : list) out.push_back(PeerSmall{s.id, s.name, s.ok});
  return out;
}

// The caller's value is encoded again in each round into the same buffer by the same encoder, so
// the figures are for steady reuse, not for a first call.
template <typename T>
void EncodeOurs(benchmark::State& state, const T& value) {
  codec::MsgpackHandle h = Handle();
  base::Bytes out;
  codec::Encoder e(h, &out);
  for (auto _ : state) {
    e.ResetBytes(&out);
    if (e.Encode(value)) state.SkipWithError("encode");
    benchmark::DoNotOptimize(out.data());
  }
  // Read after the loop, so it is the size of the last round's output.
  state.counters["bytes"] = static_cast<double>(out.size());
}

template <typename T>
void EncodePeer(benchmark::State& state, const T& value) {
  msgpack::sbuffer out;
  for (auto _ : state) {
    // pack appends to the buffer. Without the clear the output would grow every round; clear keeps
    // the allocated memory, which matches the reused buffer on our side.
    out.clear();
    msgpack::pack(out, value);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}

// T is the type decoded into and cannot be deduced, so callers name it, as in DecodeOurs<Entry>; V
// is deduced from the value.
template <typename T, typename V>
void DecodeOurs(benchmark::State& state, const V& value) {
  codec::MsgpackHandle h = Handle();
  base::Bytes in;
  if (codec::Encoder(h, &in).Encode(value)) {
    state.SkipWithError("encode");
    return;
  }
  T target;
  codec::Decoder d(h, in.span());
  for (auto _ : state) {
    d.ResetBytes(in.span());
    if (d.Decode(&target)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(&target);
  }
}

// Takes two steps per round: unpack builds a tree of objects in the zone, then convert copies it
// into the target. The target and the zone are reused, as the target and decoder are in
// DecodeOurs.
template <typename T, typename V>
void DecodePeer(benchmark::State& state, const V& value) {
  msgpack::sbuffer in;
  msgpack::pack(in, value);
  T target;
  msgpack::zone zone;
  for (auto _ : state) {
    // Frees the previous round's objects. `obj` points into the zone, so it must not be used after
    // the next clear.
    zone.clear();
    // unpack advances the offset past what it read, so it has to start from 0 each round.
    size_t offset = 0;
    msgpack::object obj = msgpack::unpack(zone, in.data(), in.size(), offset);
    obj.convert(target);
    benchmark::DoNotOptimize(&target);
  }
}

void BM_Nested_Encode_Ours(benchmark::State& state) { EncodeOurs(state, MakeEntry(1)); }
// The argument, conversion included, is evaluated before the template runs, so ToPeer is not timed
// here or in the other peer benchmarks.
void BM_Nested_Encode_Peer(benchmark::State& state) { EncodePeer(state, ToPeer(MakeEntry(1))); }
void BM_Nested_Decode_Ours(benchmark::State& state) { DecodeOurs<Entry>(state, MakeEntry(1)); }
void BM_Nested_Decode_Peer(benchmark::State& state) { DecodePeer<PeerEntry>(state, ToPeer(MakeEntry(1))); }
BENCHMARK(BM_Nested_Encode_Ours);
BENCHMARK(BM_Nested_Encode_Peer);
BENCHMARK(BM_Nested_Decode_Ours);
BENCHMARK(BM_Nested_Decode_Peer);

void BM_List_Encode_Ours(benchmark::State& state) { EncodeOurs(state, MakeSmalls()); }
void BM_List_Encode_Peer(benchmark::State& state) { EncodePeer(state, ToPeer(MakeSmalls())); }
void BM_List_Decode_Ours(benchmark::State& state) { DecodeOurs<base::List<Small>>(state, MakeSmalls()); }
void BM_List_Decode_Peer(benchmark::State& state) { DecodePeer<std::vector<PeerSmall>>(state, ToPeer(MakeSmalls())); }
BENCHMARK(BM_List_Encode_Ours);
BENCHMARK(BM_List_Encode_Peer);
BENCHMARK(BM_List_Decode_Ours);
BENCHMARK(BM_List_Decode_Peer);

}  // namespace
