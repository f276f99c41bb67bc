/*
 * Runs the disk block server on a real temporary directory and checks both its answers and the
 * files it leaves. The fixture opens servers over one shared directory, so a second server sees
 * what the first one wrote. The tests cover a restart, separate copies per folder, and a block
 * whose references are gone while its files remain.
 */
#include "libtarn/bserver/bserver_disk.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/storage/testing/fixtures.h"
#include "logger/single_context.h"
#include "logger/testing/temp_dir.h"

namespace libtarn {
namespace {

using testing::Half;
using testing::MakeTestBlock;
using testing::Ref;
using testing::StatusCodeOf;
using testing::TestBlock;

class BlockServerDiskTest : public ::testing::Test {
 protected:
  // Each call builds a new server over the same directory, which stands for a restart. The
  // callback holds `this`, so shutdowns_ adds up across servers.
  std::shared_ptr<BlockServerDisk> Open() {
    return std::make_shared<BlockServerDisk>(testing::Codec(), logger::NewNull(), dir_.path(),
                                             [this](logger::Logger&) { ++shutdowns_; });
  }
  // A block lies two levels below its folder: the first 4 characters of its ID text name the outer
  // directory and the next 30 the inner one.
  std::string BlockDir(const tlf::ID& folder, const TestBlock& b) const {
    const std::string text = b.id.String();
    return dir_ / folder.String() + "/" + text.substr(0, 4) + "/" + text.substr(4, 30);
  }

  const base::Context ctx_ = base::Context::Background();
  const tlf::ID first_ = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  const tlf::ID second_ = *tlf::ParseID("fedcba98765432100123456789abcd16");
  logger::TempDir dir_;
  int shutdowns_ = 0;
};

TEST_F(BlockServerDiskTest, BlocksSurviveARestart) {
  const TestBlock b = MakeTestBlock(1);
  auto server = Open();
  // An Error tests true when it holds a failure, so ASSERT_FALSE means the call succeeded.
  ASSERT_FALSE(server->Put(ctx_, first_, b.id, Ref(1, 0), b.buf, Half(1)));
  ASSERT_FALSE(server->AddBlockReference(ctx_, first_, b.id, Ref(1, 2)));
  // Archives the first reference and leaves nonce 2 live, so the reopened server has one of each
  // status to read back.
  ASSERT_FALSE(server->ArchiveBlockReferences(ctx_, first_, {{b.id, {Ref(1, 0)}}}));
  server->Shutdown(ctx_);
  EXPECT_EQ(shutdowns_, 1);
  for (const char* file : {"data", "id", "ksh", "refs"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(BlockDir(first_, b) + "/" + file)) << file;
  }

  auto reopened = Open();
  auto got = reopened->Get(ctx_, first_, b.id, Ref(1, 2));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->buf, b.buf);
  EXPECT_EQ(got->serverHalf, Half(1));
  auto refs = reopened->getAllRefsForTest(ctx_, first_);
  ASSERT_TRUE(refs.ok());
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ(refs->at(b.id).at(testing::Nonce(0)).Status, blockRefStatus::archivedBlockRef);
  EXPECT_EQ(refs->at(b.id).at(testing::Nonce(2)).Status, blockRefStatus::liveBlockRef);
  reopened->Shutdown(ctx_);
  // A repeated shutdown still runs the callback: one from the first server and two from this one
  // make 3.
  reopened->Shutdown(ctx_);
  EXPECT_EQ(shutdowns_, 3) << "the action runs on every shutdown";
}

TEST_F(BlockServerDiskTest, FoldersKeepTheirOwnCopies) {
  const TestBlock b = MakeTestBlock(1);
  auto server = Open();
  EXPECT_EQ(server->Put(ctx_, first_, b.id, Ref(1, 4), b.buf, Half(1)).Message(),
            "can't Put() a block with a non-zero refnonce");
  EXPECT_FALSE(std::filesystem::exists(dir_ / first_.String())) << "a refused put makes no folder";

  ASSERT_FALSE(server->Put(ctx_, first_, b.id, Ref(1, 0), b.buf, Half(1)));
  // The same block goes into both folders with different server halves, so the last check can tell
  // whose copy was returned.
  ASSERT_FALSE(server->Put(ctx_, second_, b.id, Ref(1, 0), b.buf, Half(2)));
  auto counts = server->RemoveBlockReferences(ctx_, first_, {{b.id, {Ref(1, 0)}}});
  ASSERT_TRUE(counts.ok()) << counts.error().Message();
  EXPECT_EQ(counts->at(b.id), 0);
  EXPECT_FALSE(std::filesystem::exists(BlockDir(first_, b)));
  // The outer directory held just this block, so removing the block must take it along.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(BlockDir(first_, b)).parent_path()))
      << "an empty first-level folder goes too";
  EXPECT_EQ(StatusCodeOf(server->Get(ctx_, first_, b.id, Ref(1, 0)).error()), 2704);
  auto other = server->Get(ctx_, second_, b.id, Ref(1, 0));
  ASSERT_TRUE(other.ok()) << other.error().Message();
  EXPECT_EQ(other->serverHalf, Half(2));
}

TEST_F(BlockServerDiskTest, ReferencesThatAreAllGoneMeanNoBlock) {
  const TestBlock b = MakeTestBlock(1);
  auto server = Open();
  ASSERT_FALSE(server->Put(ctx_, first_, b.id, Ref(1, 0), b.buf, Half(1)));
  // Take the references away but leave the block's files, as an interrupted
  // removal would.
  ASSERT_TRUE(std::filesystem::remove(BlockDir(first_, b) + "/refs"));
  base::Error err = server->AddBlockReference(ctx_, first_, b.id, Ref(1, 3));
  EXPECT_EQ(StatusCodeOf(err), 2704);
  // Checks the text as well as the code, since the same code also answers a Get of a removed
  // block.
  EXPECT_NE(err.Message().find("Block ID " + b.id.String() + " doesn't exist and cannot be referenced."), std::string::npos)
      << err.Message();
}

}  // namespace
}  // namespace libtarn
