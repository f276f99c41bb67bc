/*
 * Starts the on-disk metadata server on a temporary directory, closes it, opens another on the
 * same files and checks what comes back. The tests put short revision chains through the server,
 * then inspect, alter or delete files below the folder's own directory. Restart drops the old
 * server and its copies, so later answers have to rest on what was stored. File names and
 * directory layout are checked literally, so a change to the storage format shows up here.
 */
#include "libtarn/mdserver/mdserver_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "libtarn/md/bare_root_metadata_v3.h"
#include "libtarn/mdserver/testing/md_server_fixture.h"
#include "logger/testing/temp_dir.h"

namespace libtarn {
namespace {

using testing::MDServerFactory;
using testing::NextRevision;
using testing::NextUnmerged;
using testing::SignedRevision;
using testing::TestCodec;

// The on-disk server's own behaviour: what it leaves in its directory and
// what a server opened again on that directory finds.
class MDServerDiskTest : public testing::MDServerSuite {
 protected:
  // Each call opens the same directory, so a second server in one test sees the first one's files.
  // A failed open is recorded and gives a null pointer.
  std::shared_ptr<mdServerLocal> Make(std::shared_ptr<const mdServerLocalConfig> config) override {
    auto server = NewMDServerDir(std::move(config), dir_.path());
    EXPECT_TRUE(server.ok()) << server.error().Message();
    return server.ok() ? *server : nullptr;
  }
  // The order matters: the old server closes its stores before the new one opens them. Copies
  // share the closed stores, so they are dropped too.
  void Restart() {
    server_->Shutdown();
    copies_.clear();
    server_ = Make(ConfigFor(laptop_));
  }
  std::string FolderDir() const { return dir_ / folder_.String(); }
  // Covers the bare metadata only; the server's timestamp lies outside it, which is why the
  // restart test compares timestamps separately.
  std::string Encoded(const RootMetadataSignedPtr& md) const {
    base::Bytes b = *TestCodec()->Encode(md->bare());
    return std::string(b.begin(), b.end());
  }

  // Belongs to the test object rather than to a server, so it lasts through every Restart.
  logger::TempDir dir_;
};

TEST_P(MDServerDiskTest, ARestartFindsFoldersRevisionsAndBranches) {
  const SignedRevision head = Chain(3);
  // Follows merged revision 3 on a branch, so it is the branch's revision 4, and its put makes the
  // server record the branch for this device.
  const SignedRevision fork = NextUnmerged(head, laptop_, branch_);
  ASSERT_FALSE(Put(laptop_, fork));
  // The laptop holds this lock when the server closes, so the phone's attempt after the restart
  // shows whether it was kept.
  ASSERT_TRUE(*server_->TruncateLock(ctx_, folder_));
  auto before = server_->GetRange(ctx_, folder_, NullBranchID, MergeStatus::Merged, Rev(1), Rev(3));
  ASSERT_TRUE(before.ok());

  const std::string master = FolderDir() + "/md_branch_journals/" + NullBranchID.String();
  // An entry is named by its revision number padded to sixteen digits, so a chain of three runs
  // from 0000000000000001 to 0000000000000003.
  for (const char* file : {"EARLIEST", "LATEST", "0000000000000001", "0000000000000003"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(master + "/" + file)) << file;
  }
  EXPECT_TRUE(std::filesystem::is_directory(FolderDir() + "/md_branch_journals/" + branch_.String()));
  for (const char* dir : {"/mds", "/wkbv3", "/rkbv3"}) {
    EXPECT_TRUE(std::filesystem::is_directory(FolderDir() + dir)) << dir;
  }
  Restart();
  EXPECT_FALSE(server_->isShutdown());

  auto found = server_->GetForHandle(ctx_, PrivateHandle(), MergeStatus::Merged);
  ASSERT_TRUE(found.ok()) << found.error().Message();
  EXPECT_EQ(found->id, folder_) << "the handle still names the folder";
  ASSERT_NE(found->md, nullptr);
  EXPECT_EQ(RevOf(found->md), Rev(3));
  auto after = As(bob_).GetRange(ctx_, folder_, NullBranchID, MergeStatus::Merged, Rev(1), Rev(3));
  ASSERT_TRUE(after.ok()) << after.error().Message();
  ASSERT_EQ(after->size(), before->size());
  for (size_t i = 0; i < after->size(); ++i) {
    EXPECT_EQ(Encoded((*after)[i]), Encoded((*before)[i])) << i;
    EXPECT_EQ((*after)[i]->untrustedServerTimestamp(), (*before)[i]->untrustedServerTimestamp()) << i;
  }
  // With the null branch ID, an unmerged read has to look up which branch belongs to the device;
  // that record must have come from disk.
  auto mine = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Unmerged);
  ASSERT_TRUE(mine.ok()) << mine.error().Message();
  ASSERT_NE(*mine, nullptr) << "the device's branch was recorded on disk";
  EXPECT_EQ(RevOf(*mine), Rev(4));
  EXPECT_TRUE(*As(phone_).TruncateLock(ctx_, folder_)) << "truncate locks live in memory only";
  EXPECT_TRUE(server_->GetKeyBundles(ctx_, folder_, head.md->GetTLFWriterKeyBundleID(),
                                     head.md->GetTLFReaderKeyBundleID())
                  .ok());
  // Both puts depend on restored heads: the merged chain stands at 3 and takes a 4, while the
  // branch stands at 4 and takes a 5.
  EXPECT_FALSE(Put(laptop_, NextRevision(head, laptop_))) << "the chain goes on where it stopped";
  EXPECT_FALSE(Put(laptop_, NextUnmerged(fork, laptop_, branch_))) << "and so does the branch";
}

TEST_P(MDServerDiskTest, BranchesOpenOnlyWhenAsked) {
  Chain(1);
  const std::string named = FolderDir() + "/md_branch_journals/" + branch_.String();
  // The range read has to come before the head read, since the head read creates the directory
  // whose absence is checked here.
  auto range = server_->GetRange(ctx_, folder_, branch_, MergeStatus::Unmerged, Rev(1), Rev(5));
  ASSERT_TRUE(range.ok());
  EXPECT_TRUE(range->empty());
  EXPECT_FALSE(std::filesystem::exists(named)) << "a range read creates nothing";
  auto head = server_->GetForTLF(ctx_, folder_, branch_, MergeStatus::Unmerged);
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(*head, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(named)) << "a head read opens the branch's journal";
}

// Stored files that were changed behind the server's back are refused, not
// served.
TEST_P(MDServerDiskTest, ChangedFilesAreRefused) {
  const SignedRevision first = Chain(1);
  const SignedRevision second = NextRevision(first, laptop_);
  ASSERT_FALSE(Put(laptop_, second));
  const tarnmd::ID firstID = *MakeMdID(*TestCodec(), *first.md);
  const tarnmd::ID secondID = *MakeMdID(*TestCodec(), *second.md);
  // The first four characters of the ID name a subdirectory and the rest names the file, so an ID
  // "abcdef" would be at mds/abcd/ef.
  auto mdFile = [&](const tarnmd::ID& id) {
    const std::string text = id.String();
    return FolderDir() + "/mds/" + text.substr(0, 4) + "/" + text.substr(4);
  };
  const auto* v3 = static_cast<const ExtraMetadataV3*>(first.extra.get());
  TLFWriterKeyBundleV3 otherBundle = v3->GetWriterKeyBundle();
  // The result is still a well-formed bundle but encodes differently, so the read gets as far as
  // comparing IDs instead of failing to decode.
  otherBundle.TLFEphemeralPublicKeys.clear();
  const std::string wkbFile = FolderDir() + "/wkbv3/" + first.md->GetTLFWriterKeyBundleID().String();

  struct Case {
    const char* name;
    std::string file;
    std::string content;
    std::string want;
  } cases[] = {
      {"a revision file holding another revision", mdFile(firstID), logger::ReadFile(mdFile(secondID)),
       "Metadata ID mismatch: expected " + firstID.String() + ", got " + secondID.String()},
      {"a writer bundle that hashes to another ID", wkbFile,
       [&] {
         base::Bytes b = *TestCodec()->Encode(otherBundle);
         return std::string(b.begin(), b.end());
       }(),
       "Expected WKB ID " + first.md->GetTLFWriterKeyBundleID().String()},
  };
  for (const Case& c : cases) {
    const std::string original = logger::ReadFile(c.file);
    ASSERT_FALSE(original.empty()) << c.name;
    logger::WriteFile(c.file, c.content);
    Restart();  // nothing of the folder is cached
    // The range takes in revision 1, whose own file or writer bundle was changed, so one bad file
    // fails the whole read.
    auto got = As(bob_).GetRange(ctx_, folder_, NullBranchID, MergeStatus::Merged, Rev(1), Rev(2));
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << c.name << ": " << got.error().Message();
    // Putting the old content back lets the next case start from good files, and the read after it
    // shows that the changed file alone caused the refusal.
    logger::WriteFile(c.file, original);
    Restart();
    EXPECT_TRUE(As(bob_).GetRange(ctx_, folder_, NullBranchID, MergeStatus::Merged, Rev(1), Rev(2)).ok()) << c.name;
  }
}

// A put that stored its files but not its journal entry (as after a crash)
// is made again: the files already there are kept as they are.
TEST_P(MDServerDiskTest, APutAgainKeepsTheFilesItFinds) {
  const SignedRevision first = First();
  // The clock moves 30 seconds before the second put, so the stored timestamp tells which of the
  // two puts wrote the revision file.
  const base::Time firstPut = clock_->Now();
  ASSERT_FALSE(Put(laptop_, first));
  const std::string wkbFile = FolderDir() + "/wkbv3/" + first.md->GetTLFWriterKeyBundleID().String();
  struct stat before {};
  ASSERT_EQ(stat(wkbFile.c_str(), &before), 0);
  server_->Shutdown();
  // Only the journals go, while the server is closed; revisions and bundles stay. Restart then
  // calls Shutdown a second time, so Shutdown must bear being repeated.
  std::filesystem::remove_all(FolderDir() + "/md_branch_journals");
  Restart();
  clock_->Advance(std::chrono::seconds(30));

  ASSERT_FALSE(Put(laptop_, first));
  auto head = server_->GetForTLF(ctx_, folder_, NullBranchID, MergeStatus::Merged);
  ASSERT_TRUE(head.ok()) << head.error().Message();
  ASSERT_NE(*head, nullptr);
  EXPECT_EQ((*head)->untrustedServerTimestamp(), firstPut) << "the revision file was not rewritten";
  struct stat after {};
  ASSERT_EQ(stat(wkbFile.c_str(), &after), 0);
  // A file replaced by a new one would normally show another inode, and one rewritten in place
  // another modification time, so both are compared.
  EXPECT_EQ(after.st_ino, before.st_ino) << "nor the bundle file";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  const std::string master = FolderDir() + "/md_branch_journals/" + NullBranchID.String();
  EXPECT_TRUE(std::filesystem::is_regular_file(master + "/0000000000000001"));
}

// The factory needs only a name, because the overridden Make opens the server itself.
INSTANTIATE_TEST_SUITE_P(Disk, MDServerDiskTest, ::testing::Values(MDServerFactory{.name = "MDServerDisk"}));

}  // namespace
}  // namespace libtarn
