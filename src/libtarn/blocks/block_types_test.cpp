/*
 * Pins down the stored bytes of each kind of block and the rules for versions, copies and cached
 * hashes. Most tests build blocks with Ptr and Indirect, and those about the format compare the
 * hex text that Encoded makes with the MessagePack codec. The golden bytes check the encoder
 * against fixed text, the round trip checks that decoding loses nothing, and the last test has a
 * separate MessagePack reader confirm the result.
 */
#include "libtarn/blocks/block_types.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/testing/bytes.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using codec::testing::FromHex;
using codec::testing::Hex;

// A failed encode comes back as its error text, so the comparison fails with the reason shown
// instead of reading a result that holds no bytes.
std::string Encoded(const tarncodec::Codec& c, const Block& block) {
  base::Result<base::Bytes> bytes = c.Encode(block);
  return bytes.ok() ? Hex(*bytes) : "error: " + bytes.error().Message();
}

const std::string kZeroNonce = "c4 08 00 00 00 00 00 00 00 00";

// Fields not named here keep their defaults, which is why the expected encodings show zeros and
// empty values for them.
IndirectFilePtr Ptr(int64_t off, BlockDirectType type = BlockDirectType::Unknown, bool holes = false) {
  IndirectFilePtr p;
  p.Off = off;
  p.DirectType = type;
  p.Holes = holes;
  return p;
}

// Sets IsInd along with the pointers, because DataVersion ignores the pointers of a block that is
// not marked indirect.
std::shared_ptr<FileBlock> Indirect(std::vector<IndirectFilePtr> ptrs) {
  auto b = NewFileBlock();
  b->IsInd = true;
  b->IPtrs = std::move(ptrs);
  return b;
}

// Blocks already stored have this layout, so a mismatch here means that the format has changed:
// key order, a field left out or written, or the width of a header.
TEST(BlockTypesTest, GoldenBytes) {
  std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
  auto ab = NewFileBlock();
  ab->Contents = {'a', 'b'};
  struct Case {
    const char* name;
    std::shared_ptr<Block> block;
    std::string hex;
  };
  const Case cases[] = {
      {"empty direct file block", NewFileBlock(), "81 a1 73 c2"},
      {"direct file block", ab, "82 a1 63 c4 02 61 62 a1 73 c2"},
      {"empty directory block", NewDirBlock(), "81 a1 73 c2"},
      {"common block", NewCommonBlock(), "81 a1 73 c2"},
      // A pointer entry leaves out a false "h", an empty writer and a zero
      // block type and direct type; "o" is written even when 0, and the
      // nonce, as in every pointer, is 8 bytes even when zero.
      {"indirect file block", Indirect({Ptr(0)}),
       "82 a1 69 91 87 a1 63 a0 a1 64 00 a1 65 00 a1 69 c0 a1 6b 00 a1 6f 00 a1 72 " + kZeroNonce + " a1 73 c3"},
      {"pointer with holes and a direct type", Indirect({Ptr(5, BlockDirectType::Direct, true)}),
       "82 a1 69 91 89 a1 63 a0 a1 64 00 a1 65 00 a1 68 c3 a1 69 c0 a1 6b 00 a1 6f 05 a1 72 " + kZeroNonce +
           " a1 74 01 a1 73 c3"},
  };
  for (const Case& k : cases) EXPECT_EQ(Encoded(*c, *k.block), k.hex) << k.name;

  // 65,536 bytes and more take the 5-byte header of a long byte string.
  for (size_t n : {size_t{65535}, size_t{65536}}) {
    auto big = NewFileBlock();
    big->Contents.assign(n, 0x5a);
    base::Result<base::Bytes> bytes = c->Encode(*big);
    ASSERT_TRUE(bytes.ok());
    // Eight bytes are one for the map, two for the key and five for the long header. At 65,535
    // bytes the header takes three, so the first two content bytes, 5a 5a, show as well.
    const std::string head = Hex(std::span(bytes->data(), 8));
    EXPECT_EQ(head, n == 65536 ? "82 a1 63 c6 00 01 00 00" : "82 a1 63 c5 ff ff 5a 5a") << n;
    // Around the content stand the map byte, the two-byte key, the header and the last three
    // bytes: 1 + 2 + 3 + 3 = 9 with the short header, 1 + 2 + 5 + 3 = 11 with the long one.
    EXPECT_EQ(bytes->size(), n + (n == 65536 ? 11 : 9));
    EXPECT_EQ(Hex(std::span(bytes->data() + bytes->size() - 3, 3)), "a1 73 c2");
  }
}

// Each input is decoded into an empty block and encoded again, and must come back byte for byte,
// with unknown keys in their old places among the known ones. In the last case a common block,
// which knows only "s", carries "c" as an unknown key.
TEST(BlockTypesTest, UnknownKeysSurviveARoundTrip) {
  std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
  struct Case {
    std::shared_ptr<Block> target;
    std::string hex;
  };
  const Case cases[] = {
      // A block key "z" (an array) after the known ones.
      {NewFileBlock(), "83 a1 63 c4 01 61 a1 73 c2 a1 7a 92 01 a1 71"},
      // A pointer entry key "x" after "r", and one "a" before all.
      {NewFileBlock(), "82 a1 69 91 89 a1 61 c0 a1 63 a0 a1 64 01 a1 65 07 a1 69 c0 a1 6b 00 a1 6f 00 a1 72 " +
                           kZeroNonce + " a1 78 cb 3f f8 00 00 00 00 00 00 a1 73 c3"},
      {NewDirBlock(), "82 a1 73 c2 a2 7a 7a 81 a1 6b 01"},
      {NewCommonBlock(), "82 a1 63 c4 01 61 a1 73 c2"},
  };
  for (const Case& k : cases) {
    // Decode returns an error that tests false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(c->Decode(FromHex(k.hex).span(), k.target.get())) << k.hex;
    // Passing the expected text through FromHex and Hex gives it the same spacing as the encoded
    // side, so only the bytes are compared.
    EXPECT_EQ(Encoded(*c, *k.target), Hex(FromHex(k.hex))) << k.hex;
  }
}

TEST(BlockTypesTest, DataVersion) {
  struct Case {
    const char* name;
    std::shared_ptr<Block> block;
    DataVer want;
  };
  using T = BlockDirectType;
  auto direct = NewFileBlock();
  direct->Contents = {1};
  const Case cases[] = {
      {"direct file block", direct, DataVerBasic},
      {"indirect without pointers", Indirect({}), DataVerBasic},
      {"directory block", NewDirBlock(), DataVerBasic},
      {"common block", NewCommonBlock(), DataVerBasic},
      {"pointers marked indirect but the block is not", [] {
         // With IsInd left on, this pointer would give DataVerMultiLevel; turning it off shows
         // that the flag is looked at first.
         auto b = Indirect({Ptr(0, T::Indirect)});
         b->IsInd = false;
         return b;
       }(), DataVerBasic},
      {"all children indirect", Indirect({Ptr(0, T::Indirect), Ptr(9, T::Indirect, true)}), DataVerMultiLevel},
      {"direct children with holes flags", Indirect({Ptr(0, T::Direct, true), Ptr(9, T::Direct, true)}), DataVerBasic},
      {"direct children and an unknown one with holes",
       Indirect({Ptr(0, T::Direct, true), Ptr(9, T::Direct), Ptr(20, T::Unknown, true)}), DataVerHoles},
      {"unknown with holes before a direct one", Indirect({Ptr(0, T::Unknown, true), Ptr(9, T::Direct)}),
       DataVerHoles},
      {"unknown then direct", Indirect({Ptr(0), Ptr(9, T::Direct)}), DataVerBasic},
      {"unknown then indirect", Indirect({Ptr(0), Ptr(9, T::Indirect)}), DataVerMultiLevel},
  };
  for (const Case& k : cases) {
    base::Result<DataVer> v = k.block->DataVersion();
    // Stops the test on an error, because the next line reads the value of the result.
    ASSERT_TRUE(v.ok()) << k.name << ": " << v.error().Message();
    EXPECT_EQ(*v, k.want) << k.name;
  }

  // Broken trees, which only another writer's data can hold, give errors.
  struct Broken {
    const char* name;
    std::shared_ptr<Block> block;
    std::string error;
  };
  // In the second case the Unknown pointer at 1 does not clear the type seen at 0, so the Direct
  // one at 9 still clashes with Indirect.
  const Broken broken[] = {
      {"mixed", Indirect({Ptr(0, T::Direct), Ptr(9, T::Indirect)}), "Mixed data versions among indirect pointers"},
      {"mixed after unknown", Indirect({Ptr(0, T::Indirect), Ptr(1), Ptr(9, T::Direct)}),
       "Mixed data versions among indirect pointers"},
      {"no known type", Indirect({Ptr(0), Ptr(9, T::Unknown, true)}), "No known type for any indirect pointer"},
  };
  for (const Broken& k : broken) {
    base::Result<DataVer> v = k.block->DataVersion();
    ASSERT_FALSE(v.ok()) << k.name;
    EXPECT_EQ(v.error().Message(), k.error) << k.name;
  }
  // The message alone does not fix the error's class, which callers may test for. The indexes 0
  // and 2 pick the first mixed case and the one with no known type, so they depend on the order of
  // the table.
  EXPECT_TRUE(base::isType<MixedDataVersionsError>(broken[0].block->DataVersion().error()));
  EXPECT_TRUE(base::isType<NoKnownPointerTypeError>(broken[2].block->DataVersion().error()));
}

TEST(BlockTypesTest, DeepCopyIsIndependentAndHasNoHash) {
  auto b = NewFileBlock();
  b->Contents = {1, 2, 3};
  // Holding both contents and pointers lets one block test the copying of both vectors; GetHash
  // reads only the contents.
  b->IPtrs = {Ptr(0, BlockDirectType::Direct)};
  b->SetEncodedSize(77);
  const tarnhash::RawDefaultHash hash = b->GetHash();
  ASSERT_TRUE(b->HasCachedHash());

  std::shared_ptr<FileBlock> copy = b->DeepCopy();
  EXPECT_FALSE(copy->HasCachedHash());
  // Unlike the hash, the encoded size is carried over, as part of what SetCommon copies.
  EXPECT_EQ(copy->GetEncodedSize(), 77u);
  EXPECT_EQ(copy->Contents, b->Contents);
  copy->Contents[0] = 9;
  copy->IPtrs[0].Off = 4;
  copy->SetEncodedSize(5);
  EXPECT_EQ(b->Contents[0], 1);
  EXPECT_EQ(b->IPtrs[0].Off, 0);
  EXPECT_EQ(b->GetEncodedSize(), 77u);
  // This hash is still the cached one, so it shows that the copy left the cache alone; the checks
  // on the contents above show that the bytes did not change.
  EXPECT_EQ(b->GetHash(), hash);
  // The copy had no hash, so this call computes one from its own changed bytes, 9, 2, 3.
  EXPECT_NE(copy->GetHash(), hash);

  auto dir = NewDirBlock();
  dir->Children["a"].Size = 3;
  std::shared_ptr<DirBlock> dcopy = dir->DeepCopy();
  dcopy->Children["a"].Size = 4;
  // Indexing a map with a missing key inserts it, so the copy now has two entries while the
  // original must still have one.
  dcopy->Children["b"];
  EXPECT_EQ(dir->Children.size(), 1u);
  EXPECT_EQ(dir->Children["a"].Size, 3u);
}

TEST(BlockTypesTest, TheHashDescribesTheContentsOfTheFirstCall) {
  auto b = NewFileBlock();
  b->Contents = {'a', 'b', 'c'};
  const tarnhash::RawDefaultHash first = b->GetHash();
  // The well-known SHA-256 of "abc", which checks the hash function itself and not just that two
  // calls agree.
  EXPECT_EQ(Hex(first), "ba 78 16 bf 8f 01 cf ea 41 41 40 de 5d ae 22 23 b0 03 61 a3 96 17 7a 9c b4 10 ff 61 f2 00 15 ad");
  // Changing Contents does not touch the cache. Code that edits a block in place has to call
  // Rehash or ForgetHash before it relies on GetHash.
  b->Contents.push_back('d');
  EXPECT_EQ(b->GetHash(), first) << "the cached hash is never recomputed";
}

TEST(BlockTypesTest, SetCopiesAndRehashes) {
  auto from = NewFileBlock();
  from->Contents = {'a', 'b', 'c'};
  from->IsInd = false;
  from->SetEncodedSize(12);
  // The receiver gets a hash of its own first, so that the checks below can tell a dropped or
  // replaced hash from one that was never there.
  auto stale = NewFileBlock();
  stale->Contents = {'x'};
  (void)stale->GetHash();

  // Without a hash on the source the receiver's is dropped.
  auto plain = NewFileBlock();
  plain->Contents = {'q'};
  stale->Set(*plain);
  EXPECT_FALSE(stale->HasCachedHash());
  EXPECT_EQ(stale->Contents, std::vector<uint8_t>{'q'});

  // With one, the receiver hashes its new contents at once.
  (void)from->GetHash();
  // The source now has a cached hash, which makes Set compute one for the receiver from the copied
  // bytes.
  stale->Set(*from);
  EXPECT_TRUE(stale->HasCachedHash());
  EXPECT_EQ(stale->GetHash(), from->GetHash());
  EXPECT_EQ(stale->GetEncodedSize(), 12u);
  stale->Contents[0] = 'z';
  EXPECT_EQ(from->Contents[0], 'a') << "Set takes a deep copy";

  auto dir = NewDirBlock();
  dir->Children["n"].Size = 1;
  auto target = NewDirBlock();
  target->Set(*dir);
  EXPECT_EQ(target->Children.size(), 1u);

  auto common = NewCommonBlock();
  // A common block accepts any kind of source, since it takes only the shared part; file and
  // directory blocks do not.
  common->Set(*Indirect({}));
  EXPECT_TRUE(common->IsInd);

  // NewEmpty returns a pointer to the base class, so the cast is what proves the kind. The
  // temporary lives until the end of the statement, long enough for the check.
  EXPECT_NE(dynamic_cast<FileBlock*>(NewFileBlock()->NewEmpty().get()), nullptr);
  EXPECT_NE(dynamic_cast<DirBlock*>(NewDirBlock()->NewEmpty().get()), nullptr);
}

// EXPECT_DEATH runs each call in a child process and matches the text against its error output, so
// the test itself survives the Fatal.
TEST(BlockTypesDeathTest, SetFromAnotherKind) {
  EXPECT_DEATH(NewFileBlock()->Set(*NewDirBlock()), "Set of a FileBlock given a block of another kind");
  EXPECT_DEATH(NewDirBlock()->Set(*NewFileBlock()), "Set of a DirBlock given a block of another kind");
}

// An independent reader: Python's own MessagePack library.
std::string PythonReads(const std::string& hex) {
  // The hex text may keep its spaces, because bytes.fromhex skips them; the quotes make it a
  // single argument.
  std::string cmd =
      "/usr/bin/python3 -c 'import msgpack,sys; v=msgpack.unpackb(bytes.fromhex(sys.argv[1])); print(repr(v))' '" + hex + "'";
  // Only standard output is read, so if Python fails the result is empty and the comparison fails.
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(BlockTypesTest, AnIndependentReaderAgrees) {
  // Tries the import first, so a machine without the module skips the test instead of failing it.
  if (system("/usr/bin/python3 -c 'import msgpack' 2>/dev/null") != 0) GTEST_SKIP() << "no python3-msgpack";
  std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
  auto ab = NewFileBlock();
  ab->Contents = {'a', 'b'};
  // Python prints a dict in the order its keys were read, so this checks the key order too.
  EXPECT_EQ(PythonReads(Encoded(*c, *ab)), "{'c': b'ab', 's': False}");
  EXPECT_EQ(PythonReads(Encoded(*c, *NewFileBlock())), "{'s': False}");
  EXPECT_EQ(PythonReads(Encoded(*c, *Indirect({Ptr(5, BlockDirectType::Direct, true)}))),
            "{'i': [{'c': '', 'd': 0, 'e': 0, 'h': True, 'i': None, 'k': 0, 'o': 5, "
            "'r': b'\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00', 't': 1}], 's': True}");
}

}  // namespace
}  // namespace libtarn
