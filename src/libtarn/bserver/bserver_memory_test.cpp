/*
 * Checks that a block stored under one folder cannot be put, read, referenced, removed or archived
 * through another, and that these refused calls leave the first folder's reference in place.
 */
#include "libtarn/bserver/bserver_memory.h"

#include <gtest/gtest.h>

#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/storage/testing/fixtures.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using testing::Half;
using testing::MakeTestBlock;
using testing::Ref;
using testing::TestBlock;

TEST(BlockServerMemoryTest, BlockOfAnotherFolder) {
  const base::Context ctx = base::Context::Background();
  auto server = NewBlockServerMemory(logger::NewNull());
  const tlf::ID first = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  const tlf::ID second = *tlf::ParseID("fedcba98765432100123456789abcd16");
  const TestBlock b = MakeTestBlock(1);
  ASSERT_FALSE(server->Put(ctx, first, b.id, Ref(1, 0), b.buf, Half(1)));
  // All five calls must give exactly this text, so translating an error for the caller has to keep
  // its message.
  const std::string want = "TLF ID mismatch: expected " + first.String() + ", got " + second.String();
  EXPECT_EQ(server->Put(ctx, second, b.id, Ref(1, 0), b.buf, Half(1)).Message(), want);
  EXPECT_EQ(server->Get(ctx, second, b.id, Ref(1, 0)).error().Message(), want);
  EXPECT_EQ(server->AddBlockReference(ctx, second, b.id, Ref(1, 2)).Message(), want);
  EXPECT_EQ(server->RemoveBlockReferences(ctx, second, {{b.id, {Ref(1, 0)}}}).error().Message(), want);
  EXPECT_EQ(server->ArchiveBlockReferences(ctx, second, {{b.id, {Ref(1, 0)}}}).Message(), want);
  // Listing filters by folder instead of looking up one block, so the second folder gets an empty
  // map and not a mismatch error.
  EXPECT_TRUE(server->getAllRefsForTest(ctx, second)->empty());
  EXPECT_TRUE(server->Get(ctx, first, b.id, Ref(1, 0)).ok()) << "the first folder's reference is untouched";
}

}  // namespace
}  // namespace libtarn
