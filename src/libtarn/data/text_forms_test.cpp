// The text forms of the change model's values, with their fallbacks.
#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "libtarn/data/block_pointer.h"
#include "libtarn/data/branch_id.h"
#include "libtarn/data/data_types.h"
#include "libtarn/data/dir_entry.h"
#include "libtarn/data/encrypted_data.h"
#include "libtarn/data/folder_branch.h"
#include "libtarn/data/testing/values.h"

namespace libtarn {
namespace {

using testing::BlockIDOf;
using testing::FullPointer;
using testing::NonceOf;

// A folder ID prints as the same hex text it was parsed from, so the FolderBranch rows can repeat
// this literal.
tlf::ID SampleFolderID() { return *tlf::ParseID("00112233445566778899aabbccddee16"); }

// Pairs the text each value prints with the text it must print. Numbers without a name, such as
// BlockDirectType{7}, MetadataVer{-1} and MergeStatus{2}, are there for the fallbacks, which
// differ by type: some show the number, others a fixed word.
TEST(TextFormsTest, EveryValueAndFallback) {
  // Spliced into the expected texts, so those rows check what is printed around the ID and not the
  // ID's own form.
  const std::string id = BlockIDOf(1).String();
  // One set field is enough to leave the short form "BlockPointer{}": the fields still at zero are
  // then printed too, with the empty context as "Context{}".
  BlockPointer id_only;
  id_only.ID = BlockIDOf(1);
  // The size alone brings out the long form, in which the zero pointer prints as "BlockPointer{}".
  BlockInfo sized_zero;
  sized_zero.EncodedSize = 5;
  BranchID branch;
  // The bytes run from a0 to af, all different, so a lost or swapped byte would show in the text.
  for (size_t i = 0; i < branch.id.size(); ++i) branch.id[i] = static_cast<uint8_t>(0xa0 + i);
  // The nonce byte 0f shows that a byte below 16 keeps its leading zero.
  encryptedData sealed{EncryptionSecretbox, base::Bytes{0xde, 0xad}, base::Bytes{0x0f}};
  // A version without a name prints as "EncryptionVer(3)", and an empty nonce leaves nothing after
  // "nonce=".
  encryptedData other_version{EncryptionVer{3}, base::Bytes{0x01}, base::Bytes::Empty()};

  // Every text is made while the table is built, before the first comparison. The base::Format
  // rows print one value both ways: %v of BlockDirectType::Indirect gives "indirect" and %d gives
  // 2.
  const struct {
    std::string got, want;
  } cases[] = {
      {BlockRef{BlockIDOf(1), {}}.String(), "BlockRef{id: " + id + "}"},
      {BlockRef{BlockIDOf(1), NonceOf(2)}.String(), "BlockRef{id: " + id + ", refNonce: 0200000000000002}"},
      {BlockPointer{}.String(), "BlockPointer{}"},
      {id_only.String(),
       "BlockPointer{ID: " + id + ", KeyGen: 0, DataVer: 0, Context: Context{}, DirectType: unknown}"},
      {FullPointer(1).String(),
       "BlockPointer{ID: " + id +
           ", KeyGen: 2, DataVer: 3, Context: Context{Creator: c1, Writer: w1, RefNonce: 0100000000000001, "
           "BlockType: MD}, DirectType: direct}"},
      {BlockInfo{}.String(), "BlockInfo{}"},
      {sized_zero.String(), "BlockInfo{BlockPointer: BlockPointer{}, EncodedSize: 5}"},
      {BlockInfo{id_only, 9}.String(), "BlockInfo{BlockPointer: " + id_only.String() + ", EncodedSize: 9}"},
      {String(BlockDirectType::Unknown), "unknown"},
      {String(BlockDirectType::Direct), "direct"},
      {String(BlockDirectType::Indirect), "indirect"},
      {String(BlockDirectType{7}), "<unknown blockDirectType 7>"},
      {base::Format("%v/%d", BlockDirectType::Indirect, BlockDirectType::Indirect), "indirect/2"},
      {encryptedData{}.String(), "EncryptedData{}"},
      {sealed.String(), "EncryptionSecretbox{data=dead, nonce=0f}"},
      {other_version.String(), "EncryptionVer(3){data=01, nonce=}"},
      {String(EncryptionSecretbox), "EncryptionSecretbox"},
      {String(EncryptionVer{0}), "EncryptionVer(0)"},
      {NullBranchID.String(), "00000000000000000000000000000000"},
      {branch.String(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"},
      {String(MetadataVer::FirstValid), "MDVer(FirstValid)"},
      {String(MetadataVer::PreExtra), "MDVer(PreExtra)"},
      {String(MetadataVer::InitialExtra), "MDVer(InitialExtra)"},
      {String(MetadataVer::SegregatedKeyBundles), "MDVer(SegregatedKeyBundles)"},
      {String(MetadataVer{4}), "MDVer(4)"},
      {String(MetadataVer{-1}), "MDVer(-1)"},
      {String(MergeStatus::Merged), "merged"},
      {String(MergeStatus::Unmerged), "unmerged"},
      {String(MergeStatus{2}), "unknown"},
      {String(InitMode::Default), "default"},
      {String(InitMode::Minimal), "minimal"},
      {String(InitMode{9}), "unknown"},
      {String(Excl::Unset), "O_EXCL unset"},
      {String(Excl::Set), "O_EXCL set"},
      {FolderBranch{SampleFolderID(), ""}.String(), "00112233445566778899aabbccddee16"},
      {FolderBranch{SampleFolderID(), "b1"}.String(), "00112233445566778899aabbccddee16(branch=b1)"},
      {String(EntryType::File), "FILE"},
      {String(EntryType::Exec), "EXEC"},
      {String(EntryType::Dir), "DIR"},
      {String(EntryType::Sym), "SYM"},
      {String(EntryType{7}), "<invalid EntryType>"},
      {base::Format("%v %s %d", MergeStatus::Unmerged, Excl::Set, EntryType::Sym), "unmerged O_EXCL set 3"},
  };
  // A mismatch does not end the loop, and both texts are printed, which is enough to find the row.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace libtarn
