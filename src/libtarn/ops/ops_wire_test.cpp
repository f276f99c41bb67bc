// The op kinds on the wire: the keys of every kind, the extension codes of a
// list, the string forms inside and outside op payloads, and what another
// MessagePack library reads.
#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/ops/block_changes.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/register_ops.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;
using libtarn::testing::PointerTo;
using libtarn::testing::TwinEncode;

// Each call makes a codec of its own with the op kinds registered, so a test that encodes with one
// and decodes with another carries no state between them.
std::shared_ptr<tarncodec::Codec> OpsCodec() {
  std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
  RegisterOps(*c);
  return c;
}

// What the twin writes for the zero pointer and the zero update.
const std::string kZeroPtr = "85 a1 63 a0 a1 64 00 a1 69 c0 a1 6b 00 a1 72 a8 00 00 00 00 00 00 00 00";
// 82 opens a map of two, "r" then "u", each holding a whole zero pointer. Namespace-scope strings
// are built in order of definition, so kZeroPtr has to stay above this line.
const std::string kZeroUpdate = "82 a1 72 " + kZeroPtr + " a1 75 " + kZeroPtr;

// A map of the keys with their values, in the order given.
std::string MapOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The one-byte map header counts at most 15 entries. The largest case here, a rename with the
  // shared keys, has nine and gives 89. Entries are not sorted, so the caller lists them in the
  // order the encoder writes them.
  std::string out = Hex(base::Bytes{static_cast<uint8_t>(0x80 + entries.size())});
  for (const auto& [key, value] : entries) {
    // The one-byte string header holds a length up to 31: "n" becomes a1 6e and "nd" becomes a2 6e
    // 64. Values are already hex text and are added as they stand.
    out += " " + Hex(base::Bytes{static_cast<uint8_t>(0xa0 + key.size())}) + " " +
           Hex(base::Bytes::FromString(key)) + " " + value;
  }
  return out;
}

// Fills the shared lists with one zero entry each, so that all keys show.
template <typename Kind>
std::shared_ptr<Kind> WithShared(std::shared_ptr<Kind> o) {
  // An empty list leaves its key out of the payload, and one entry brings it in: "r" for
  // RefBlocks, "u" for UnrefBlocks, "o" for Updates. The op is changed in place and the same
  // pointer returned, so it must not be shared with another case.
  o->RefBlocks.push_back(BlockPointer{});
  o->UnrefBlocks.push_back(BlockPointer{});
  o->Updates.push_back(blockUpdate{});
  return o;
}

// Filled by hand rather than through newCreateOp, so that the directory update stays all zero and
// matches kZeroUpdate.
std::shared_ptr<createOp> SampleCreate() {
  auto o = std::make_shared<createOp>();
  o->NewName = "a";
  return o;
}
std::shared_ptr<rmOp> SampleRm() {
  auto o = std::make_shared<rmOp>();
  o->OldName = "a";
  return o;
}
// Both directory updates stay zero, and the wire still has to show "nd" and "od".
std::shared_ptr<renameOp> Rename() {
  auto o = std::make_shared<renameOp>();
  o->OldName = "a";
  o->NewName = "b";
  return o;
}
std::shared_ptr<setAttrOp> SampleSetAttr() {
  auto o = std::make_shared<setAttrOp>();
  o->Name = "a";
  return o;
}
std::shared_ptr<GCOp> GC() {
  auto o = std::make_shared<GCOp>();
  // 42 is small enough for a one-byte integer, so it shows as 2a on the wire.
  o->LatestRev = tarnmd::Revision{42};
  return o;
}

// Gives the bare map of an op, without the extension header a list puts around it. The casts rely
// on each class returning its own kind from kind().
base::Result<base::Bytes> Payload(const OpPtr& o) {
  switch (o->kind()) {
    case OpKind::Create: return TwinEncode(static_cast<const createOp&>(*o));
    case OpKind::Rm: return TwinEncode(static_cast<const rmOp&>(*o));
    case OpKind::Rename: return TwinEncode(static_cast<const renameOp&>(*o));
    case OpKind::Sync: return TwinEncode(static_cast<const syncOp&>(*o));
    case OpKind::SetAttr: return TwinEncode(static_cast<const setAttrOp&>(*o));
    case OpKind::Resolution: return TwinEncode(static_cast<const resolutionOp&>(*o));
    case OpKind::Rekey: return TwinEncode(static_cast<const rekeyOp&>(*o));
    case OpKind::GC: return TwinEncode(static_cast<const GCOp&>(*o));
  }
  // Reached only for a kind value outside the cases above; a new kind needs a case there before
  // its payload can be compared.
  return base::NewError("no kind");
}

// The entries are the expected payload, listed by key in byte order, as in "o", "od", "on", "r",
// "re".
struct WireCase {
  std::string name;
  OpPtr op;
  std::vector<std::pair<std::string, std::string>> entries;
};

// The last case has to stay a GC op with shared keys: the round-trip test casts the last op it
// reads back to GCOp and checks that its Refs are gone.
std::vector<WireCase> WireCases() {
  // 91 is the header of an array of one, matching the single entry WithShared puts in each list.
  const std::string o = "91 " + kZeroUpdate, r = "91 " + kZeroPtr, u = "91 " + kZeroPtr;
  return {
      {"create", SampleCreate(), {{"d", kZeroUpdate}, {"n", "a1 61"}, {"t", "00"}}},
      {"create, shared keys",
       WithShared(SampleCreate()),
       {{"d", kZeroUpdate}, {"n", "a1 61"}, {"o", o}, {"r", r}, {"t", "00"}, {"u", u}}},
      {"rm", SampleRm(), {{"d", kZeroUpdate}, {"n", "a1 61"}}},
      {"rm, shared keys", WithShared(SampleRm()), {{"d", kZeroUpdate}, {"n", "a1 61"}, {"o", o}, {"r", r}, {"u", u}}},
      {"rename",
       Rename(),
       {{"nd", kZeroUpdate}, {"nn", "a1 62"}, {"od", kZeroUpdate}, {"on", "a1 61"}, {"re", kZeroPtr}, {"rt", "00"}}},
      {"rename, shared keys",
       WithShared(Rename()),
       {{"nd", kZeroUpdate},
        {"nn", "a1 62"},
        {"o", o},
        {"od", kZeroUpdate},
        {"on", "a1 61"},
        {"r", r},
        {"re", kZeroPtr},
        {"rt", "00"},
        {"u", u}}},
      {"sync without writes", std::make_shared<syncOp>(), {{"f", kZeroUpdate}, {"w", "c0"}}},
      {"sync, shared keys",
       WithShared(std::make_shared<syncOp>()),
       {{"f", kZeroUpdate}, {"o", o}, {"r", r}, {"u", u}, {"w", "c0"}}},
      {"setAttr", SampleSetAttr(), {{"a", "00"}, {"d", kZeroUpdate}, {"f", kZeroPtr}, {"n", "a1 61"}}},
      {"setAttr, shared keys",
       WithShared(SampleSetAttr()),
       {{"a", "00"}, {"d", kZeroUpdate}, {"f", kZeroPtr}, {"n", "a1 61"}, {"o", o}, {"r", r}, {"u", u}}},
      {"resolution", std::make_shared<resolutionOp>(), {}},
      {"resolution, shared keys", WithShared(std::make_shared<resolutionOp>()), {{"o", o}, {"r", r}, {"u", u}}},
      {"rekey", std::make_shared<rekeyOp>(), {}},
      {"rekey, shared keys", WithShared(std::make_shared<rekeyOp>()), {{"o", o}, {"r", r}, {"u", u}}},
      {"gc", GC(), {{"r", "2a"}}},
      {"gc, shared keys: its own r wins", WithShared(GC()), {{"o", o}, {"r", "2a"}, {"u", u}}},
  };
}

// Compares whole payloads as hex, so an extra key, a missing key or a changed order fails, as does
// a changed value.
TEST(OpsWireTest, KeysOfEveryKind) {
  for (const WireCase& c : WireCases()) {
    base::Result<base::Bytes> bytes = Payload(c.op);
    ASSERT_TRUE(bytes.ok()) << c.name << ": " << bytes.error().Message();
    EXPECT_EQ(Hex(*bytes), MapOf(c.entries)) << c.name;
  }
  base::Result<base::Bytes> update = TwinEncode(blockUpdate{});
  ASSERT_TRUE(update.ok());
  EXPECT_EQ(Hex(*update), kZeroUpdate) << "blockUpdate: \"r\" then \"u\"";
}

TEST(OpsWireTest, EveryKindRoundTripsInAListInOrder) {
  opsList list;
  // Sixteen ops are one more than a one-byte array header can count, so this also takes the list
  // through a longer header.
  for (const WireCase& c : WireCases()) list.push_back(c.op);
  auto c = OpsCodec();
  base::Result<base::Bytes> bytes = c->Encode(list);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  opsList back;
  // Decode returns an error that tests true when set, so false is success.
  ASSERT_FALSE(c->Decode(*bytes, &back));
  ASSERT_EQ(back.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(back[i]->kind(), list[i]->kind()) << i;
    EXPECT_NE(back[i].get(), list[i].get()) << "a fresh op";
    // Comparing payloads covers the fields that travel, without needing an equality for each kind.
    EXPECT_EQ(Hex(*Payload(back[i])), Hex(*Payload(list[i]))) << i;
  }
  EXPECT_TRUE(back.back()->Refs().empty()) << "a GCOp's referenced pointers never travel";
  EXPECT_EQ(static_cast<const GCOp&>(*back.back()).LatestRev, tarnmd::Revision{42});
  // Encoding what was read has to give the first bytes again, so a trip through the codec neither
  // reorders nor adds anything.
  base::Result<base::Bytes> again = c->Encode(back);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Hex(*again), Hex(*bytes));
}

TEST(OpsWireTest, OneResolutionIsSixBytes) {
  opsList list{std::make_shared<resolutionOp>()};
  base::Result<base::Bytes> bytes = OpsCodec()->Encode(list);
  ASSERT_TRUE(bytes.ok());
  // d6 is an extension with four payload bytes and 65 is its type, 101. The payload is 91, an
  // array of one, then d4 06, an extension of type 6 with one payload byte, and 80, the empty map.
  EXPECT_EQ(Hex(*bytes), "d6 65 91 d4 06 80");
}

TEST(OpsWireTest, SyncWritesAreNilUntilTheOpHoldsAList) {
  // A newly made op has no list of writes yet, which is written as nil (c0) and not as an empty
  // array.
  auto made = newSyncOp(PointerTo(1));
  ASSERT_TRUE(made.ok());
  auto fresh = TwinEncode(**made);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(Hex(*fresh).ends_with("a1 77 c0")) << Hex(*fresh);
  // The deep copy is taken before any write is added, yet it holds an empty list, so the same op
  // gives 90 where the original gives c0.
  auto copy = TwinEncode(static_cast<const syncOp&>(*(*made)->deepCopy()));
  ASSERT_TRUE(copy.ok());
  EXPECT_TRUE(Hex(*copy).ends_with("a1 77 90")) << Hex(*copy);
  (*made)->addWrite(5, 3);
  (*made)->addTruncate(9);
  auto writes = TwinEncode(**made);
  ASSERT_TRUE(writes.ok());
  // 92 opens two entries. The write is {"l": 3, "o": 5}, and the truncate is {"o": 9} with no "l"
  // key at all. Matching the end of the text works because "w" sorts last among the op's keys.
  EXPECT_TRUE(Hex(*writes).ends_with("a1 77 92 82 a1 6c 03 a1 6f 05 81 a1 6f 09")) << Hex(*writes);
}

// Inside an op the twin writes byte strings and text of 32 to 255 bytes as
// str16; the block changes around it write the same ID as bin8.
TEST(OpsWireTest, StringFormsInsideAndOutsideOps) {
  const BlockPointer ptr = PointerTo(7);
  const std::string id = Hex(ptr.ID.bytes());
  // 33 bytes is over the 31 a one-byte string header can hold, so the choice of the longer form
  // shows. A shorter ID would not test it.
  ASSERT_EQ(ptr.ID.bytes().size(), 33u);
  const std::string name(40, 'x');
  auto made = newCreateOp(name, ptr, EntryType::File);
  ASSERT_TRUE(made.ok());
  auto payload = TwinEncode(**made);
  ASSERT_TRUE(payload.ok());
  // da is str16 with a two-byte length: 00 21 is 33 for the ID, and 00 28 below is 40 for the
  // name.
  EXPECT_NE(Hex(*payload).find("a1 69 da 00 21 " + id), std::string::npos) << Hex(*payload);
  EXPECT_NE(Hex(*payload).find("a1 6e da 00 28 " + Hex(base::Bytes::FromString(name))), std::string::npos);

  BlockChanges bc;
  bc.Info.ID = ptr.ID;
  bc.AddOp(*made);
  auto bytes = OpsCodec()->Encode(bc);
  ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
  // c4 is bin8 with a one-byte length, so the same 33 bytes start with c4 21 here and with da 00
  // 21 inside the op.
  EXPECT_NE(Hex(*bytes).find("a1 69 c4 21 " + id), std::string::npos) << "the info's ID";
  EXPECT_NE(Hex(*bytes).find("a1 69 da 00 21 " + id), std::string::npos) << "the op's ID";
  BlockChanges back;
  ASSERT_FALSE(OpsCodec()->Decode(*bytes, &back));
  ASSERT_EQ(back.Ops.size(), 1u);
  // Both forms have to read back to the same pointer, though the op's ID came in as a string and
  // not as binary.
  EXPECT_EQ(static_cast<const createOp&>(*back.Ops[0]).Dir.Unref, ptr);
  EXPECT_EQ(static_cast<const createOp&>(*back.Ops[0]).NewName, name);
}

TEST(OpsWireTest, UnknownKeysInsideAnOpSurvive) {
  // [create {"d": zero, "n": "a", "t": 0, "z": 1}]
  const std::string payload = MapOf({{"d", kZeroUpdate}, {"n", "a1 61"}, {"t", "00"}, {"z", "01"}});
  const base::Bytes op = FromHex(payload);
  // c7 is an extension with a one-byte length, followed by its type. The map takes 66 bytes, so
  // this starts c7 42 01 and is 69 bytes long.
  const base::Bytes ext = FromHex("c7 " + Hex(base::Bytes{static_cast<uint8_t>(op.size())}) + " 01 " + payload);
  // The extra byte counts the array header 91, so the list's payload is 70 bytes (46). The lengths
  // must be exact and in their shortest form, since the re-encoded list is compared byte for byte
  // below.
  const base::Bytes list =
      FromHex("c7 " + Hex(base::Bytes{static_cast<uint8_t>(ext.size() + 1)}) + " 65 91 " + Hex(ext));
  auto c = OpsCodec();
  opsList back;
  ASSERT_FALSE(c->Decode(list, &back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0]->String(), "create a (FILE)");
  auto again = c->Encode(back);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Hex(*again), Hex(list));
  // Unknown keys live through decode and encode but not through deepCopy; wireCopy, tested below,
  // keeps them.
  auto copy = TwinEncode(static_cast<const createOp&>(*back[0]->deepCopy()));
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(Hex(*copy), MapOf({{"d", kZeroUpdate}, {"n", "a1 61"}, {"t", "00"}})) << "a copy drops them";
}

// A failed decode is recorded but does not stop the caller, so callers check the size before they
// index the result. ASSERT_FALSE would not compile in a function that returns a value.
opsList Decoded(const base::Bytes& bytes) {
  opsList out;
  EXPECT_FALSE(OpsCodec()->Decode(bytes, &out));
  return out;
}

// The chains copy every op of a revision by wireCopy: the copy must be what
// reading back the list's bytes makes, unknown keys kept, local facts dropped.
TEST(OpsWireTest, AWireCopyIsTheOpReadBack) {
  opsList list;
  for (const WireCase& c : WireCases()) list.push_back(c.op);
  auto sync = newSyncOp(PointerTo(2));
  ASSERT_TRUE(sync.ok());
  (*sync)->addWrite(10, 20);
  (*sync)->keepUnmergedTailName = true;
  list.push_back(*sync);
  // From here on the ops carry facts that are never written, each set away from its default so
  // that a copy that kept one would be noticed.
  auto create = std::make_shared<createOp>(*SampleCreate());
  create->renamed = create->forceCopy = true;
  create->crSymPath = "target";
  list.push_back(create);
  auto rm = SampleRm();
  rm->dropThis = true;
  list.push_back(rm);
  auto attr = SampleSetAttr();
  attr->keepUnmergedTailName = true;
  list.push_back(attr);
  // Marks the ops with a writer, a time and a path for the checks below. The op read from bytes
  // joins the list only after this loop.
  for (const OpPtr& o : list) {
    o->setWriterInfo(writerInfo{.revision = tarnmd::Revision{9}});
    o->setLocalTimestamp(base::Time::FromUnixNano(5));
    o->setFinalPath(path{.nodes = {pathNode{PointerTo(3), "p"}}});
  }
  // [create {"d": zero, "n": "a", "t": 0, "z": 1}], read with its unknown key.
  const std::string unknown = MapOf({{"d", kZeroUpdate}, {"n", "a1 61"}, {"t", "00"}, {"z", "01"}});
  const base::Bytes ext =
      FromHex("c7 " + Hex(base::Bytes{static_cast<uint8_t>(FromHex(unknown).size())}) + " 01 " + unknown);
  const opsList read =
      Decoded(FromHex("c7 " + Hex(base::Bytes{static_cast<uint8_t>(ext.size() + 1)}) + " 65 91 " + Hex(ext)));
  ASSERT_EQ(read.size(), 1u);
  list.push_back(read[0]);

  const opsList back = Decoded(*OpsCodec()->Encode(list));
  ASSERT_EQ(back.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // back[i] is the measure: the copy is made without the codec's bytes in the test's sight, and
    // has to match it in kind, payload and text.
    const OpPtr copy = list[i]->wireCopy();
    ASSERT_EQ(copy->kind(), back[i]->kind()) << i;
    EXPECT_NE(copy.get(), list[i].get()) << i;
    EXPECT_EQ(Hex(*Payload(copy)), Hex(*Payload(back[i]))) << i << ": " << list[i]->String();
    EXPECT_EQ(copy->String(), back[i]->String()) << i << ": the local facts shown in the text";
    // The loop above set revision 9 on the original, so an empty writer info shows that the copy
    // starts without it.
    EXPECT_EQ(copy->getWriterInfo(), writerInfo{}) << i;
    EXPECT_EQ(copy->getLocalTimestamp(), base::Time{}) << i;
    EXPECT_TRUE(copy->getFinalPath().nodes.empty()) << i;
  }
  EXPECT_TRUE(Hex(*Payload(list.back()->wireCopy())).ends_with("a1 7a 01")) << "the unknown key is kept";
  // The copy is held in a variable because the reference on the next line points into it. The
  // later checks read one field within a single expression, so a temporary is enough there.
  const OpPtr createCopy = create->wireCopy();
  const auto& created = static_cast<const createOp&>(*createCopy);
  EXPECT_FALSE(created.renamed || created.forceCopy);
  EXPECT_TRUE(created.crSymPath.empty());
  EXPECT_FALSE(static_cast<const rmOp&>(*rm->wireCopy()).dropThis);
  EXPECT_FALSE(static_cast<const setAttrOp&>(*attr->wireCopy()).keepUnmergedTailName);
  EXPECT_FALSE(static_cast<const syncOp&>(*(*sync)->wireCopy()).keepUnmergedTailName);
}

TEST(OpsWireTest, ListsThatCannotBeRead) {
  // Each case is a list extension (type 65) with broken contents. d4, d5 and d6 announce one, two
  // and four payload bytes. In the last case the array header 92 promises two elements and only
  // one byte follows.
  const struct {
    std::string name, hex, error;
  } cases[] = {
      {"an element of an unregistered extension type", "d6 65 91 d4 09 80", "extension type 9"},
      {"an element that is no extension", "d5 65 91 01", "holds only ops"},
      {"a nil element", "d5 65 91 c0", "holds only ops"},
      {"a payload that is no array", "d4 65 07", "array"},
      {"a payload cut short", "d5 65 92 c0", "EOF"},
  };
  auto c = OpsCodec();
  for (const auto& k : cases) {
    opsList back;
    base::Error err = c->Decode(FromHex(k.hex), &back);
    ASSERT_TRUE(err) << k.name;
    // The root cause is compared so that context added on the way up does not matter. The first
    // three texts come from opPointerizer, the last two from reading the array.
    const std::string cause = base::RootCause(err).Message();
    EXPECT_NE(cause.find(k.error), std::string::npos) << k.name << ": " << cause;
    // A failed decode must leave the list empty, not partly filled.
    EXPECT_TRUE(back.empty()) << k.name;
  }
}

TEST(OpsWireTest, PointerizerCopiesOpsAndRefusesTheRest) {
  createOp o;
  o.NewName = "n";
  auto made = opPointerizer(codec::Any::Of(o));
  ASSERT_TRUE(made.ok());
  ASSERT_EQ((*made)->kind(), OpKind::Create);
  EXPECT_EQ((*made)->String(), "create n (FILE)");
  EXPECT_FALSE(opPointerizer(codec::Any(int64_t{3})).ok());
  // blockUpdate can be encoded like an op, but it is none of the registered kinds and so is
  // refused.
  EXPECT_FALSE(opPointerizer(codec::Any::Of(blockUpdate{})).ok());
}

// msgpack-cxx walks our list: extension 101 around an array of extensions
// of the kinds' codes, each holding the map of the kind's keys and values.
TEST(OpsWireTest, AnotherLibraryReadsTheSameValues) {
  auto create = newCreateOp(std::string(40, 'c'), PointerTo(1), EntryType::Dir);
  auto sync = newSyncOp(PointerTo(2));
  ASSERT_TRUE(create.ok() && sync.ok());
  (*sync)->addWrite(10, 20);
  opsList list{*create, *sync, GC()};
  auto bytes = OpsCodec()->Encode(list);
  ASSERT_TRUE(bytes.ok());

  auto unpack = [](const char* data, size_t size) { return msgpack::unpack(data, size); };
  msgpack::object_handle outer = unpack(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  ASSERT_EQ(outer.get().type, msgpack::type::EXT);
  EXPECT_EQ(outer.get().via.ext.type(), 101);
  // An extension's payload is raw bytes to the library, so each level needs its own unpack: the
  // list, then its array, then the map of each op.
  msgpack::object_handle array = unpack(outer.get().via.ext.data(), outer.get().via.ext.size);
  ASSERT_EQ(array.get().type, msgpack::type::ARRAY);
  ASSERT_EQ(array.get().via.array.size, 3u);

  std::vector<int> codes;
  // The handles are kept to the end of the test because the objects taken from them point into
  // memory they own.
  std::vector<msgpack::object_handle> maps;
  for (uint32_t i = 0; i < 3; ++i) {
    const msgpack::object& e = array.get().via.array.ptr[i];
    ASSERT_EQ(e.type, msgpack::type::EXT);
    codes.push_back(e.via.ext.type());
    maps.push_back(unpack(e.via.ext.data(), e.via.ext.size));
  }
  // The codes are those of create, sync and GC, in list order.
  EXPECT_EQ(codes, (std::vector<int>{1, 4, 8}));
  auto create_map = maps[0].get().as<std::map<std::string, msgpack::object>>();
  EXPECT_EQ(create_map.at("n").as<std::string>(), std::string(40, 'c'));
  EXPECT_EQ(create_map.at("t").as<int>(), 2);
  auto dir = create_map.at("d").as<std::map<std::string, msgpack::object>>();
  auto unref = dir.at("u").as<std::map<std::string, msgpack::object>>();
  EXPECT_EQ(unref.at("i").type, msgpack::type::STR) << "byte strings travel as str inside an op";
  const base::Bytes id = PointerTo(1).ID.bytes();
  EXPECT_EQ(unref.at("i").as<std::string>(), std::string(id.begin(), id.end()));
  auto sync_map = maps[1].get().as<std::map<std::string, msgpack::object>>();
  // One write of 20 bytes at offset 10 comes out as {"l": 20, "o": 10}.
  auto writes = sync_map.at("w").as<std::vector<std::map<std::string, uint64_t>>>();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].at("o"), 10u);
  EXPECT_EQ(writes[0].at("l"), 20u);
  auto gc_map = maps[2].get().as<std::map<std::string, msgpack::object>>();
  // The shared lists are empty, so the revision under "r" is the only key.
  EXPECT_EQ(gc_map.size(), 1u);
  EXPECT_EQ(gc_map.at("r").as<int64_t>(), 42);
}

}  // namespace
}  // namespace libtarn
