/*
 * Checks the stored form of directory entries, partly with the msgpack library as a second reader,
 * so that a mistake shared by the codec's own encoder and decoder still shows. The entry tests
 * build on PlainEntry and cover key order, values, unknown keys and initialization. The remaining
 * tests cover which types count as files and the ordering of entry lists by size.
 */
#include "libtarn/data/dir_entry.h"

#include <gtest/gtest.h>
#include <msgpack.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "libtarn/data/testing/msgpack_peer.h"
#include "libtarn/data/testing/values.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::PeerMapKeys;

// Leaves every optional field at its default, so no optional key is written. Mtime and Ctime
// differ by one nanosecond, which exposes a swap of the two and also any rounding through a
// double.
DirEntry PlainEntry() {
  DirEntry e;
  e.ID = testing::BlockIDOf(1);
  e.KeyGen = 1;
  e.DataVer = 3;
  e.Context.Creator = oxbeam1::UserOrTeamID("c1");
  e.EncodedSize = 1000;
  e.Type = EntryType::File;
  e.Size = 12;
  e.Mtime = 1700000000000000000;
  e.Ctime = 1700000000000000001;
  return e;
}

TEST(DirEntryTest, KeysInByteOrderOptionalOnesOnlyWhenSet) {
  using Keys = std::vector<std::string>;
  // Upper-case letters sort before lower-case ones in byte order, so "Type" comes before "c". In
  // the longest list "tw" follows "t", because a prefix sorts first.
  const Keys plain = {"Ctime", "Mtime", "Size", "Type", "c", "d", "e", "i", "k", "r"};
  DirEntry sym = PlainEntry();
  sym.Type = EntryType::Sym;
  sym.SymPath = "target";
  // Copied from the link entry, so SymPath is already set; the lines below add the other four
  // optional keys.
  DirEntry all = sym;
  all.DirectType = BlockDirectType::Direct;
  all.TeamWriter = oxbeam1::UID("u1");
  all.Context.Writer = oxbeam1::UserOrTeamID("w1");
  all.Context.BlockType = oxbeam1::BlockType{1};
  const struct {
    std::string name;
    DirEntry entry;
    Keys keys;
  } cases[] = {
      {"plain", PlainEntry(), plain},
      {"symbolic link", sym, {"Ctime", "Mtime", "Size", "SymPath", "Type", "c", "d", "e", "i", "k", "r"}},
      {"every optional key",
       all,
       {"Ctime", "Mtime", "Size", "SymPath", "Type", "b", "c", "d", "e", "i", "k", "r", "t", "tw", "w"}},
  };
  auto c = tarncodec::NewCodecMsgpack();
  for (const auto& tc : cases) {
    auto bytes = c->Encode(tc.entry);
    ASSERT_TRUE(bytes.ok()) << tc.name;
    EXPECT_EQ(PeerMapKeys(*bytes), tc.keys) << tc.name;
    // The target starts out fresh, so a key left out of the encoding must read back as the field's
    // default.
    DirEntry back;
    ASSERT_FALSE(c->Decode(*bytes, &back)) << tc.name;
    EXPECT_EQ(back, tc.entry) << tc.name;
  }
}

TEST(DirEntryTest, AnIndependentReaderSeesTheSameValues) {
  DirEntry e = PlainEntry();
  // The type stays File, and the link target is written all the same: the encoding does not tie
  // the two together.
  e.SymPath = "t";
  auto bytes = tarncodec::NewCodecMsgpack()->Encode(e);
  ASSERT_TRUE(bytes.ok());
  // The objects in the map below are shallow and point to data held by this handle, so it must
  // outlive them.
  msgpack::object_handle h = msgpack::unpack(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  std::map<std::string, msgpack::object> m;
  h.get().convert(m);
  EXPECT_EQ(m.at("Ctime").as<int64_t>(), e.Ctime);
  EXPECT_EQ(m.at("Mtime").as<int64_t>(), e.Mtime);
  EXPECT_EQ(m.at("Size").as<uint64_t>(), e.Size);
  EXPECT_EQ(m.at("SymPath").as<std::string>(), "t");
  EXPECT_EQ(m.at("Type").as<int>(), 0);
  EXPECT_EQ(m.at("c").as<std::string>(), "c1");
  EXPECT_EQ(m.at("d").as<int>(), 3);
  EXPECT_EQ(m.at("e").as<uint32_t>(), 1000u);
  EXPECT_EQ(m.at("k").as<int>(), 1);
  // The type is checked before via.bin is read, because via is a union. It also proves that the ID
  // is stored as binary and not as a string.
  ASSERT_EQ(m.at("i").type, msgpack::type::BIN);
  const msgpack::object_bin& id = m.at("i").via.bin;
  EXPECT_EQ(codec::testing::Hex({reinterpret_cast<const uint8_t*>(id.ptr), id.size}), codec::testing::Hex(e.ID.bytes()));
  ASSERT_EQ(m.at("r").type, msgpack::type::BIN);
  EXPECT_EQ(m.at("r").via.bin.size, 8u);
}

// A key another version wrote comes back in its byte-order place with the
// same raw value, whatever that value holds.
TEST(DirEntryTest, UnknownKeysSurviveARewrite) {
  auto c = tarncodec::NewCodecMsgpack();
  auto plain = c->Encode(PlainEntry());
  ASSERT_TRUE(plain.ok());
  msgpack::object_handle h = msgpack::unpack(reinterpret_cast<const char*>(plain->data()), plain->size());
  std::map<std::string, msgpack::object> known;
  h.get().convert(known);

  // The names land in different places: "Atime" before every known key, "Kz" between "Ctime" and
  // "Mtime", "x" and "zz" after "r".
  for (const std::string extra : {"Atime", "Kz", "x", "zz"}) {
    msgpack::sbuffer buf;
    msgpack::packer<msgpack::sbuffer> pk(buf);
    std::map<std::string, msgpack::object> fields = known;
    msgpack::zone zone;
    // The zone owns the array's elements, so it must live until the value has been packed below.
    fields[extra] = msgpack::object(std::vector<int>{1, -2, 300}, zone);
    pk.pack_map(static_cast<uint32_t>(fields.size()));
    // The map iterates in byte order, so the input already has the key order that the codec
    // writes.
    for (const auto& [k, v] : fields) {
      pk.pack(k);
      pk.pack(v);
    }
    const base::Bytes in(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
    DirEntry e;
    ASSERT_FALSE(c->Decode(in, &e)) << extra;
    EXPECT_EQ(e.ID, PlainEntry().ID) << extra;
    auto out = c->Encode(e);
    ASSERT_TRUE(out.ok()) << extra;
    // A byte-for-byte match also needs both writers to choose the same encoding for the known
    // fields.
    EXPECT_EQ(codec::testing::Hex(*out), codec::testing::Hex(in)) << extra;
  }
}

TEST(DirEntryTest, InitializedByAnyNonEmptyID) {
  EXPECT_FALSE(DirEntry{}.IsInitialized());
  DirEntry invalid;
  // Five bytes are too few for a valid ID and a zero first byte is not allowed either, yet the
  // entry counts as initialized.
  invalid.ID = testing::BlockIDOfLength(5, 0);
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_TRUE(invalid.IsInitialized());
  EXPECT_TRUE(PlainEntry().IsInitialized());
  EXPECT_EQ(PlainEntry().String(), static_cast<const BlockInfo&>(PlainEntry()).String());
}

// The values 4 and -1 lie just outside the enum at either end and must not count as files.
TEST(EntryTypeTest, OnlyFilesAreFiles) {
  const struct {
    EntryType t;
    bool file;
  } cases[] = {{EntryType::File, true}, {EntryType::Exec, true}, {EntryType::Dir, false},
               {EntryType::Sym, false}, {EntryType{4}, false},   {EntryType{-1}, false}};
  for (const auto& c : cases) EXPECT_EQ(IsFile(c.t), c.file) << static_cast<int>(c.t);
}

TEST(DirEntriesTest, SortBySizeUnsigned) {
  std::map<std::string, DirEntry> children;
  // As a signed number 1 << 63 would be negative and sort first; as an unsigned size it must come
  // last.
  for (const auto& [name, size] : std::vector<std::pair<std::string, uint64_t>>{
           {"a", 5}, {"b", 0}, {"c", uint64_t{1} << 63}}) {
    DirEntry e;
    e.Size = size;
    children[name] = e;
  }
  dirEntries list = dirEntryMapToDirEntries(children);
  ASSERT_EQ(list.size(), 3u);
  // Capacity equal to size shows that the room was reserved up front; growth by doubling would end
  // at 4.
  EXPECT_EQ(list.capacity(), 3u);
  std::sort(list.begin(), list.end(), dirEntriesBySizeAsc{});
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  for (const auto& e : list) {
    names.push_back(e.entryName);
    sizes.push_back(e.Size);
  }
  EXPECT_EQ(sizes, (std::vector<uint64_t>{0, 5, uint64_t{1} << 63}));
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(dirEntryMapToDirEntries({}).empty());
}

}  // namespace
}  // namespace libtarn
