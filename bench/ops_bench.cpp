// Op lists of 10 and 10,000 creates encoded and decoded by our codec and by
// msgpack-cxx on equal maps (the peer writes 32-to-255-byte strings as str8
// where ours writes str16, so the bytes differ in those headers only), and
// node-cache lookups and path rebuilds from 1 and 16 threads on one cache.
#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "libtarn/node/node_cache_standard.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/register_ops.h"
#include "tarnblock/id.h"
#include "tarncodec/codec.h"

namespace {

// Times two codecs on the same generated op lists, then lookups on a node cache shared by threads.
// Ops makes a list, PeerOps copies it into plain structs, and PeerEncode and PeerDecode write and
// read those in the layout our codec uses. Each codec benchmark first calls EqualMaps and gives up
// if the two sides disagree, so times are compared only for equal content. The cache benchmarks
// build one cache on first use and share it from then on.
const std::string kCreator = "0123456789abcdef0123456789abcd19";

libtarn::BlockPointer Pointer(uint32_t n) {
  // The ID is made from the decimal text of n, so Pointer(12) uses the two bytes "12". The other
  // fields are the same for every n.
  const std::string seed = std::to_string(n);
  libtarn::BlockPointer p;
  p.ID = *tarnblock::MakePermanentID(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()));
  p.KeyGen = 1;
  p.DataVer = 3;
  p.Context.Creator = oxbeam1::UserOrTeamID(kCreator);
  return p;
}

libtarn::opsList Ops(int n) {
  libtarn::opsList ops;
  for (int i = 0; i < n; ++i) {
    // Op i uses numbers 2i and 2i + 1, so no two ops share a pointer number: op 3 takes 6 and 7.
    auto o = *libtarn::newCreateOp("file-" + std::to_string(i) + ".txt", Pointer(2 * i), libtarn::EntryType::File);
    o->AddUpdate(Pointer(2 * i), Pointer(2 * i + 1));
    ops.push_back(o);
  }
  return ops;
}

// The peer's records, named by our wire keys in their byte order.
struct PeerPtr {
  std::string c;
  int32_t d = 0;
  std::string i;
  int32_t k = 0;
  // ToPeer leaves this field alone, so each pointer is written with eight zero bytes here.
  std::string r = std::string(8, '\0');
  // The macro writes a map keyed by the member names in the order listed, so renaming or
  // reordering members changes the bytes.
  MSGPACK_DEFINE_MAP(c, d, i, k, r);
};
struct PeerUpdate {
  PeerPtr r, u;
  MSGPACK_DEFINE_MAP(r, u);
};
struct PeerCreate {
  PeerUpdate d;
  std::string n;
  int32_t t = 0;
  MSGPACK_DEFINE_MAP(d, n, t);
};

PeerPtr ToPeer(const libtarn::BlockPointer& p) {
  PeerPtr out;
  out.c = p.Context.Creator.String();
  out.d = p.DataVer;
  // Copied as raw bytes, not as printable text.
  out.i.assign(p.ID.bytes().begin(), p.ID.bytes().end());
  out.k = p.KeyGen;
  return out;
}

std::vector<PeerCreate> PeerOps(const libtarn::opsList& ops) {
  std::vector<PeerCreate> out;
  for (const auto& o : ops) {
    // The cast is unchecked and holds because Ops puts nothing but create ops in the list.
    const auto& c = static_cast<const libtarn::createOp&>(*o);
    // The final 0 has to match how our codec writes EntryType::File, the type Ops uses; for
    // another type EqualMaps would fail.
    out.push_back(PeerCreate{{ToPeer(c.Dir.Ref), ToPeer(c.Dir.Unref)}, c.NewName, 0});
  }
  return out;
}

template <typename T>
void PackExt(msgpack::packer<msgpack::sbuffer>& pk, int8_t type, const T& value) {
  // An ext header states the length of its body, so the value is packed into a buffer of its own
  // first.
  msgpack::sbuffer body;
  msgpack::pack(body, value);
  pk.pack_ext(body.size(), type);
  pk.pack_ext_body(body.data(), body.size());
}

// Builds two layers: each op is a map inside an ext of type 1, and the array of those is the body
// of one ext of type 101. Both numbers must agree with what our codec expects, or EqualMaps cannot
// read the list.
std::string PeerEncode(const std::vector<PeerCreate>& ops) {
  msgpack::sbuffer array;
  msgpack::packer<msgpack::sbuffer> apk(array);
  apk.pack_array(static_cast<uint32_t>(ops.size()));
  for (const PeerCreate& o : ops) PackExt(apk, 1, o);
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> pk(out);
  pk.pack_ext(array.size(), 101);
  pk.pack_ext_body(array.data(), array.size());
  return std::string(out.data(), out.size());
}

std::vector<PeerCreate> PeerDecode(const std::string& in) {
  // Input must have the shape PeerEncode writes. The handles own the memory the unpacked objects
  // point into, so outer and array stay in scope while their contents are read.
  msgpack::object_handle outer = msgpack::unpack(in.data(), in.size());
  const msgpack::object_ext& ext = outer.get().via.ext;
  msgpack::object_handle array = msgpack::unpack(ext.data(), ext.size);
  std::vector<PeerCreate> ops;
  ops.reserve(array.get().via.array.size);
  for (uint32_t i = 0; i < array.get().via.array.size; ++i) {
    const msgpack::object_ext& e = array.get().via.array.ptr[i].via.ext;
    msgpack::object_handle op = msgpack::unpack(e.data(), e.size);
    ops.push_back(op.get().as<PeerCreate>());
  }
  return ops;
}

std::shared_ptr<tarncodec::Codec> OpsCodec() {
  auto c = tarncodec::NewCodecMsgpack();
  // Registration comes before the codec is handed out, so callers never encode or decode an op
  // list without it.
  libtarn::RegisterOps(*c);
  return c;
}

// Our codec reads the peer's list as the values it wrote itself.
bool EqualMaps(benchmark::State& state, const libtarn::opsList& ops) {
  auto c = OpsCodec();
  libtarn::opsList back;
  base::Result<base::Bytes> ours = c->Encode(ops);
  const std::string peer = PeerEncode(PeerOps(ops));
  // The two encodings cannot be compared directly: a 32-character creator gets a two-byte header
  // from the peer and a three-byte one from ours. The peer's bytes are therefore decoded and
  // encoded again by our codec, then compared. Decode yields a true value on error, hence the
  // negation.
  if (ours.ok() && !c->Decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(peer.data()), peer.size()),
                              &back)) {
    base::Result<base::Bytes> again = c->Encode(back);
    if (again.ok() && again->view() == ours->view()) return true;
  }
  // On false the caller must return before its timed loop.
  state.SkipWithError("the two codecs do not hold equal maps");
  return false;
}

void BM_OpList_Encode(benchmark::State& state) {
  const libtarn::opsList ops = Ops(static_cast<int>(state.range(0)));
  if (!EqualMaps(state, ops)) return;
  auto c = OpsCodec();
  for (auto _ : state) {
    base::Result<base::Bytes> out = c->Encode(ops);
    benchmark::DoNotOptimize(out->data());
  }
  // Counts ops, not lists: 1,000 iterations over a list of 10 report 10,000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpList_Encode)->Arg(10)->Arg(10000);

void BM_OpList_EncodePeer(benchmark::State& state) {
  const libtarn::opsList ops = Ops(static_cast<int>(state.range(0)));
  if (!EqualMaps(state, ops)) return;
  // Converted ahead of the loop, so only the packing is timed.
  const std::vector<PeerCreate> peer = PeerOps(ops);
  for (auto _ : state) {
    std::string out = PeerEncode(peer);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpList_EncodePeer)->Arg(10)->Arg(10000);

void BM_OpList_Decode(benchmark::State& state) {
  const libtarn::opsList ops = Ops(static_cast<int>(state.range(0)));
  if (!EqualMaps(state, ops)) return;
  auto c = OpsCodec();
  const base::Bytes in = *c->Encode(ops);
  for (auto _ : state) {
    // A fresh list each round means that building and freeing the decoded ops are both part of the
    // time.
    libtarn::opsList back;
    if (c->Decode(in, &back)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpList_Decode)->Arg(10)->Arg(10000);

void BM_OpList_DecodePeer(benchmark::State& state) {
  const libtarn::opsList ops = Ops(static_cast<int>(state.range(0)));
  if (!EqualMaps(state, ops)) return;
  const std::string in = PeerEncode(PeerOps(ops));
  for (auto _ : state) {
    std::vector<PeerCreate> back = PeerDecode(in);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpList_DecodePeer)->Arg(10)->Arg(10000);

// One cache for every thread: a root, 100 directories of 9 files each, and a
// chain 16 deep under the root.
struct SharedCache {
  std::shared_ptr<libtarn::NodeCache> cache = libtarn::newNodeCacheStandard(libtarn::FolderBranch{}, nullptr);
  // Keeps every node referenced as long as the fixture lives, so lookups do not depend on the
  // cache keeping nodes alive.
  std::vector<std::shared_ptr<libtarn::Node>> held;
  std::vector<libtarn::BlockRef> refs;
  std::shared_ptr<libtarn::Node> deep;

  SharedCache() {
    uint32_t n = 0;
    auto make = [&](const std::string& name, const std::shared_ptr<libtarn::Node>& parent) {
      // The counter gives each node its own pointer number: 1 root, 100 directories, 900 files and
      // 16 levels use 0 to 1016.
      libtarn::BlockPointer p = Pointer(n++);
      auto node = *cache->GetOrCreate(p, name, parent);
      held.push_back(node);
      refs.push_back(p.Ref());
      return node;
    };
    auto root = make("root", nullptr);
    for (int d = 0; d < 100; ++d) {
      auto dir = make("dir" + std::to_string(d), root);
      for (int f = 0; f < 9; ++f) make("file" + std::to_string(f), dir);
    }
    deep = root;
    // Each new level becomes the parent of the next, so the path from the root to deep has 17
    // nodes.
    for (int i = 0; i < 16; ++i) deep = make("level" + std::to_string(i), deep);
  }
};

SharedCache& Shared() {
  // Initialisation of a local static runs once even when 16 threads arrive together; the others
  // wait for it to finish.
  static SharedCache* shared = new SharedCache();
  return *shared;
}

void BM_NodeCache_Get(benchmark::State& state) {
  SharedCache& s = Shared();
  // Seeding by thread index gives each thread its own sequence, repeated from run to run.
  std::mt19937 rng(static_cast<uint32_t>(state.thread_index() + 1));
  for (auto _ : state) {
    // The random pick is timed along with the lookup.
    std::shared_ptr<libtarn::Node> n = s.cache->Get(s.refs[rng() % s.refs.size()]);
    benchmark::DoNotOptimize(n.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeCache_Get)->Threads(1)->Threads(16)->UseRealTime();

void BM_NodeCache_PathFromNode(benchmark::State& state) {
  SharedCache& s = Shared();
  for (auto _ : state) {
    // Every thread rebuilds the same deepest path, so they all contend for the same nodes.
    libtarn::path p = s.cache->PathFromNode(*s.deep);
    benchmark::DoNotOptimize(p.nodes.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeCache_PathFromNode)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace
