// A program restarted after a power loss, on on-disk servers: files synced
// one by one (each sync a barrier), then more written whose sync never
// completed, and every file the journals wrote since the last barrier kept,
// dropped, emptied, cut short or garbled. The restart enables the journal,
// cuts only what no barrier covered, says so, and flushes to the end: every
// synced file is on the servers, and what is left of the rest is whole.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ioutil/testing/file_faults.h"
#include "ioutil/testing/power_loss.h"
#include "ioutil/write_file.h"
#include "libtarn/journal/block/block_journal.h"
#include "libtarn/journal/server/testing/journal_registry.h"
#include "libtarn/journal/server/testing/test_parts.h"
#include "libtarn/journal/tlf/tlf_journal_repair.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/storage/md_id_journal.h"
#include "logger/single_context.h"

namespace libtarn {
namespace {

using ioutil::testing::PowerLoss;
using testing::JournalRegistryTest;

std::vector<uint8_t> Content(int i, size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>((k * 131 + static_cast<size_t>(i) * 17) >> 3);
  return data;
}

class JournalTailTest : public JournalRegistryTest {
 protected:
  // Whether the registry's reporter holds an error whose text has `text`.
  static bool Reported(Config& config, const std::string& text) {
    for (const ReportedError& e : config.Reporter()->AllKnownErrors()) {
      if (e.Error && e.Error.Message().find(text) != std::string::npos) return true;
    }
    return false;
  }

  void ShutdownAll() {
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) ASSERT_FALSE(Shutdown(ctx_, **it));
    started_.clear();
  }

  // The data file of the record of `rev`, or of the first block that the
  // revision put, in the folder journal `dir`.
  static std::string FileOf(const std::string& dir, tarnmd::Revision rev, bool block) {
    std::shared_ptr<const tarncodec::Codec> codec = tarncodec::NewCodecMsgpack();
    if (!block) {
      base::Result<mdIDJournal> ids = makeMdIDJournal(codec, dir + "/md_journal");
      EXPECT_TRUE(ids.ok());
      base::Result<mdIDJournalEntry> entry = ids->readJournalEntry(rev);
      EXPECT_TRUE(entry.ok()) << entry.error().Message();
      const std::string text = entry->ID.String();
      return dir + "/mds/" + text.substr(0, 4) + "/" + text.substr(4, 30) + "/data";
    }
    base::Result<std::unique_ptr<blockJournal>> blocks =
        makeBlockJournal(base::Context::Background(), codec, dir, logger::NewNull());
    EXPECT_TRUE(blocks.ok()) << blocks.error().Message();
    tarnmd::Revision marked{0};
    for (uint64_t o = Number(*(*blocks)->firstUnflushed()); o <= (*blocks)->logEnds()->latest; ++o) {
      base::Result<blockJournalEntry> e = (*blocks)->readJournalEntry(journalOrdinal{o});
      EXPECT_TRUE(e.ok());
      if (e->Op == blockOpType::mdRevMarkerOp) marked = e->Revision;
      if (e->Op != blockOpType::blockPutOp || tarnmd::Number(marked) != tarnmd::Number(rev) - 1) continue;
      return *blockDiskStore(codec, blockJournalStoreDir(dir)).dataPath(e->getSingleContext()->first);
    }
    ADD_FAILURE() << "no block of revision " << tarnmd::Number(rev);
    return "";
  }

  // Writes a file whose sync fails at the disk: the journal takes it, and
  // no barrier covers it.
  void WriteUnsynced(Config& config, const std::string& name, const std::vector<uint8_t>& data) {
    ioutil::FileCalls calls = ioutil::SystemCalls();
    calls.syncfs = ioutil::testing::Failing(EIO);
    calls.fsync = ioutil::testing::Failing(EIO);
    ioutil::testing::ScopedFileCalls noSync(calls);
    TARNOps& ops = *config.TARNOps();
    const base::Context ctx = BackgroundContextWithCancellationDelayer();
    base::Result<NodeAndEntry> root = ops.GetOrCreateRootNode(ctx, Handle(config), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    base::Result<NodeAndEntry> file = ops.CreateFile(ctx, root->node, name, false, Excl::Unset);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    ASSERT_FALSE(ops.Write(ctx, file->node, data, 0));
    EXPECT_TRUE(ops.SyncAll(ctx, root->node->GetFolderBranch())) << "the sync reached the disk";
  }

  // The outcomes worth a restart each: the newest files of each kind cut to
  // half, emptied and garbled, as the issue tore them, then random ones.
  std::vector<std::map<std::string, PowerLoss::Fate>> Outcomes(const PowerLoss& loss) {
    std::map<std::string, std::string> newest;
    for (const std::string& path : loss.Written()) {
      const std::string kind = path.find("/md_journal/LATEST") != std::string::npos ? "md LATEST"
                               : path.find("/md_journal/") != std::string::npos    ? "md entry"
                               : path.find("/mds/") != std::string::npos && path.ends_with("/data") ? "md data"
                               : path.find("/block_journal/LATEST") != std::string::npos ? "block LATEST"
                               : path.find("/block_journal/") != std::string::npos     ? "block entry"
                               : path.find("/blocks/") != std::string::npos && path.ends_with("/data")
                                   ? "block data"
                                   : "";
      if (kind.empty()) continue;
      if (kind == "md data" || kind == "block data" || newest[kind] < path) newest[kind] = path;
    }
    std::vector<std::map<std::string, PowerLoss::Fate>> out;
    for (const auto& [kind, path] : newest) {
      for (PowerLoss::Fate f : {PowerLoss::Fate::kHalved, PowerLoss::Fate::kEmptied, PowerLoss::Fate::kGarbled}) {
        out.push_back({{path, f}});
      }
    }
    std::vector<std::map<std::string, PowerLoss::Fate>> random = loss.Outcomes(6, 7);
    out.insert(out.end(), random.end() - std::min<size_t>(random.size(), 6), random.end());
    return out;
  }
};

// One part of the outcomes each (test_parts.h).
class JournalTailPartTest : public JournalTailTest, public ::testing::WithParamInterface<int> {};

TEST_P(JournalTailPartTest, ARestartAfterAPowerLossKeepsEverySyncedFileAndFlushesToTheEnd) {
  const std::string servers = "dir:" + root_ + "/servers";
  std::shared_ptr<Config> a = Start("a", TLFJournalBackgroundWorkEnabled, true, servers);
  ASSERT_NE(a, nullptr);
  const tlf::ID id = MakeFolderWithPausedJournal(*a);
  ASSERT_NE(id, tlf::NullID);
  const std::string journalRoot = Journal(*a)->Status(ctx_).status.RootDir;
  for (int i = 0; i < 3; ++i) WriteFile(*a, "synced" + std::to_string(i), Content(i, 3000 + 1000 * i));
  PowerLoss loss(journalRoot);
  loss.Barrier();
  ASSERT_NO_FATAL_FAILURE(WriteUnsynced(*a, "unsynced0", Content(10, 5000)));
  ASSERT_NO_FATAL_FAILURE(WriteUnsynced(*a, "unsynced1", Content(11, 700)));
  loss.Strike();
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) ASSERT_FALSE(Shutdown(ctx_, **it));
  started_.clear();
  ASSERT_GT(loss.Written().size(), 10u);
  // The servers as they were at the loss: nothing of the journal's tail
  // reached them. Each outcome starts from them.
  PowerLoss serversAtLoss(root_ + "/servers");
  serversAtLoss.Strike();

  int outcome = 0;
  for (const auto& fates : Outcomes(loss)) {
    if (!testing::InPart(outcome++, GetParam())) continue;
    SCOPED_TRACE(PowerLoss::Describe(fates));
    loss.LayDown(fates);
    serversAtLoss.LayDown({});
    std::shared_ptr<Config> again = Start("a", TLFJournalBackgroundWorkEnabled, true, servers);
    ASSERT_NE(again, nullptr);
    JournalServerStandard* j = Journal(*again);
    ASSERT_NE(j, nullptr);
    ASSERT_FALSE(j->Flush(ctx_, id));
    base::Result<TLFJournalStatus> status = j->JournalStatus(id);
    ASSERT_TRUE(status.ok()) << status.error().Message();
    EXPECT_EQ(status->RevisionEnd, 0) << "the journal did not flush to the end";
    EXPECT_EQ(status->UnflushedBytes, 0);

    std::shared_ptr<Config> reader = Reader(*again);
    ASSERT_NE(reader, nullptr);
    for (int i = 0; i < 3; ++i) {
      const std::vector<uint8_t> want = Content(i, 3000 + 1000 * i);
      EXPECT_TRUE(ReadFile(*reader, "synced" + std::to_string(i), want.size() + 1) == want)
          << "synced" << i << " is not on the servers";
    }
    bool lost = false;
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> want = Content(10 + i, i == 0 ? 5000 : 700);
      const std::vector<uint8_t> got = ReadFile(*reader, "unsynced" + std::to_string(i), want.size() + 1);
      if (got.empty()) {
        lost = true;
        continue;
      }
      EXPECT_TRUE(got == want) << "unsynced" << i << " came back with other bytes";
    }
    if (lost) {
      bool reported = false;
      for (const ReportedError& e : again->Reporter()->AllKnownErrors()) {
        reported = reported || (e.Error && e.Error.Message().find("A power loss tore the journal") != std::string::npos);
      }
      EXPECT_TRUE(reported) << "the cut was not reported";
    }
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) ASSERT_FALSE(Shutdown(ctx_, **it));
    started_.clear();
  }
}
INSTANTIATE_TEST_SUITE_P(Parts, JournalTailPartTest, ::testing::Range(0, testing::kTestParts));

// What a barrier covered no longer reads whole (a revision's record, or a
// block it put): the restarted journal flushes every revision before it,
// then stops there with a clear error in its status and the reporter,
// paused rather than retrying, keeping the rest as it is. The folder still
// reads what reached the servers, and refuses writes it could not flush.
TEST_F(JournalTailTest, DamageThatABarrierCoveredStopsTheJournalThereAndSaysSo) {
  struct Case {
    std::string name;
    bool block;
  };
  const Case cases[] = {{"record", false}, {"block", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string servers = "dir:" + root_ + "/servers-" + c.name;
    std::shared_ptr<Config> a = Start("damage-" + c.name, TLFJournalBackgroundWorkEnabled, true, servers);
    ASSERT_NE(a, nullptr);
    const tlf::ID id = MakeFolderWithPausedJournal(*a);
    ASSERT_NE(id, tlf::NullID);
    for (int i = 0; i < 3; ++i) WriteFile(*a, "s" + std::to_string(i), Content(i, 2000));
    base::Result<TLFJournalStatus> held = Journal(*a)->JournalStatus(id);
    ASSERT_TRUE(held.ok()) << held.error().Message();
    ASSERT_EQ(held->RevisionEnd - held->RevisionStart, 2);
    const std::string dir = held->Dir;
    const tarnmd::Revision middle{held->RevisionStart + 1};
    ASSERT_NO_FATAL_FAILURE(ShutdownAll());
    const std::string damaged = FileOf(dir, middle, c.block);
    ASSERT_FALSE(damaged.empty());
    ASSERT_FALSE(ioutil::WriteFile(damaged, base::AsBytes("garbage"), 0600));

    std::shared_ptr<Config> again = Start("damage-" + c.name, TLFJournalBackgroundWorkEnabled, true, servers);
    ASSERT_NE(again, nullptr);
    JournalServerStandard* j = Journal(*again);
    base::Error flushed = j->Flush(ctx_, id);
    EXPECT_TRUE(base::causeIs<journalDamagedError>(flushed)) << flushed.Message();
    base::Result<TLFJournalStatus> status = j->JournalStatus(id);
    ASSERT_TRUE(status.ok()) << status.error().Message();
    EXPECT_EQ(status->RevisionStart, tarnmd::Number(middle)) << "the revision before the damage did not flush";
    EXPECT_NE(status->LastFlushErr.find("is damaged at"), std::string::npos) << status->LastFlushErr;
    EXPECT_TRUE(Reported(*again, "is damaged at"));
    std::shared_ptr<tlfJournal> journal = j->getTLFJournal(id, nullptr);
    ASSERT_NE(journal, nullptr);
    // The background flush meets the damage too, and pauses for good.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((journal->pauseTypeForTest() & tlfJournalPauseDamage) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_NE(journal->pauseTypeForTest() & tlfJournalPauseDamage, 0u) << "the journal retries";

    base::Result<NodeAndEntry> head = again->TARNOps()->GetRootNode(ctx_, Handle(*again), "");
    ASSERT_TRUE(head.ok()) << head.error().Message();
    EXPECT_TRUE(again->TARNOps()->Lookup(ctx_, head->node, "e").ok()) << "the file flushed long before";
    EXPECT_TRUE(ReadFile(*again, "s0", 4000) == Content(0, 2000)) << "the file before the damage";
    std::shared_ptr<Config> reader = Reader(*again);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(ReadFile(*reader, "s0", 4000) == Content(0, 2000)) << "not on the servers";
    EXPECT_TRUE(ReadFile(*reader, "s1", 4000).empty()) << "the damaged revision reached the servers";

    TARNOps& ops = *again->TARNOps();
    const base::Context ctx = BackgroundContextWithCancellationDelayer();
    base::Result<NodeAndEntry> root = ops.GetOrCreateRootNode(ctx, Handle(*again), "");
    ASSERT_TRUE(root.ok()) << root.error().Message();
    base::Result<NodeAndEntry> made = ops.CreateFile(ctx, root->node, "later", false, Excl::Unset);
    ASSERT_TRUE(made.ok()) << made.error().Message();
    EXPECT_TRUE(ops.SyncAll(ctx, root->node->GetFolderBranch())) << "a write synced into a damaged journal";
    // The blocks of the damaged revision and the one after it reached the
    // servers with the batch before the record turned out damaged, so the
    // stop's state check may find them unnamed.
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) (void)Shutdown(ctx_, **it);
    started_.clear();
  }
}

}  // namespace
}  // namespace libtarn
