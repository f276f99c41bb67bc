/*
 * Runs the standard history against a fake engine and checks both the stored edits and the
 * notifications. A Rig builds revisions out of ops, a GetComplete on a head stores a first
 * history, and further batches go through UpdateHistory and Wait before their results are read
 * back. Files are known by small pointer seeds, and a revision's time encodes its number, so that
 * an expected edit can be written as a short text such as f/a 0 3. Recorded reads show how far the
 * walk back went.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/testing/background.h"
#include "libtarn/cr/chains/testing/fake_chains_block_state.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/edithistory/tlf_edit_history_standard.h"
#include "libtarn/errors/errors.h"
#include "libtarn/md/immutable_root_metadata.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/md/testing/md_fixtures.h"
#include "libtarn/ops/register_ops.h"
#include "libtarn/registry/config_local.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "logger/single_context.h"
#include "protocol/oxbeam1/public_uid.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::Create;
using testing::P;
using testing::Rm;
using testing::Sync;

using base::testing::kCtx;
const oxbeam1::UID kAlice = testing::AliceLaptop().uid;
const oxbeam1::UID kBob = testing::BobPhone().uid;

// Waits that only end early on a failure.
base::Context Patient() { return kCtx.WithTimeout(base::kSecond * 60).first; }

// Texts takes the 1000 off again, so the time shown is the revision's number.
base::Time TimeOf(int64_t rev) { return base::Time::FromUnix(1000 + rev); }

// Forwards to `inner`; while `hold` is set, a path search first sets
// `entered` and then waits for `hold` to open or its context to end.
class holdingBlocks : public chainsBlockState {
 public:
  explicit holdingBlocks(chainsBlockState& inner) : inner_(inner) {}
  const FolderBranch& folderBranch() const override { return inner_.folderBranch(); }
  base::Result<std::vector<BlockInfo>> GetIndirectFileBlockInfos(const base::Context& ctx, lockState* lState,
                                                                 const std::shared_ptr<const KeyMetadata>& kmd,
                                                                 const path& file) override {
    return inner_.GetIndirectFileBlockInfos(ctx, lState, kmd, file);
  }
  base::Result<std::shared_ptr<DirBlock>> GetDirBlockForReading(const base::Context& ctx, lockState* lState,
                                                                const std::shared_ptr<const KeyMetadata>& kmd,
                                                                const BlockPointer& ptr, const BranchName& branch,
                                                                const path& p) override {
    return inner_.GetDirBlockForReading(ctx, lState, kmd, ptr, branch, p);
  }
  base::Result<std::unordered_map<BlockPointer, path>> SearchForPaths(
      const base::Context& ctx, std::shared_ptr<NodeCache> cache, const std::vector<BlockPointer>& ptrs,
      const std::unordered_set<BlockPointer>& newPtrs, const std::shared_ptr<const KeyMetadata>& kmd,
      const BlockPointer& rootPtr) override {
    if (hold) {
      // Set before the wait, so a test knows that the task has taken its batch off the queue.
      entered.Set();
      // Index 0 is `hold`; another result means the context ended, which is how a shutdown frees
      // the held task.
      if (base::WaitAny({&*hold, &ctx.Done()}) != 0) return ctx.Err();
    }
    return inner_.SearchForPaths(ctx, std::move(cache), ptrs, newPtrs, kmd, rootPtr);
  }

  // Empty by default, which lets path searches straight through.
  std::optional<base::Event> hold;
  base::Event entered;

 private:
  chainsBlockState& inner_;
};

// The folder's engine as the history sees it: the op chains' block state
// (paths by pointer), and the folder's revisions, merged and unmerged, read
// by range and recorded.
class fakeEngine : public editHistoryEngine {
 public:
  chainsBlockState& chainsBlocks() override { return holding; }
  std::shared_ptr<NodeCache> nodeCache() override { return nullptr; }
  base::Result<std::vector<ImmutableRootMetadataPtr>> getMergedRange(const base::Context&, tarnmd::Revision start,
                                                                     tarnmd::Revision end) override {
    std::lock_guard lock(mu_);
    // Recorded ahead of the failure check, so a failed read shows up too.
    reads.push_back(base::Format("%d-%d", start, end));
    if (failReads) return failReads;
    std::vector<ImmutableRootMetadataPtr> out;
    // Both ends are included, and revisions that do not exist are passed over, so the answer may
    // be shorter than the range.
    for (auto it = merged.lower_bound(tarnmd::Number(start)); it != merged.end() && it->first <= tarnmd::Number(end);
         ++it) {
      out.push_back(it->second);
    }
    return out;
  }
  base::Result<std::vector<ImmutableRootMetadataPtr>> getUnmergedRange(const base::Context&, const BranchID&,
                                                                       tarnmd::Revision end) override {
    std::lock_guard lock(mu_);
    reads.push_back(base::Format("unmerged-%d", end));
    std::vector<ImmutableRootMetadataPtr> out;
    // The branch ID is not looked at: no test stores more than one branch.
    for (const auto& [rev, rmd] : unmerged) {
      if (rev <= tarnmd::Number(end)) out.push_back(rmd);
    }
    return out;
  }
  const base::ContextKey<std::string>& operationTagKey() const override { return kTagKey; }

  std::vector<std::string> Reads() {
    std::lock_guard lock(mu_);
    // Handing over the list also clears it, so the next check sees only later reads.
    return std::exchange(reads, {});
  }

  static constexpr base::ContextKey<std::string> kTagKey{"FBO"};
  testing::FakeChainsBlockState blocks;
  // Declared after `blocks`, to which it keeps a reference.
  holdingBlocks holding{blocks};
  std::map<int64_t, ImmutableRootMetadataPtr> merged;
  std::map<int64_t, ImmutableRootMetadataPtr> unmerged;
  base::Error failReads;
  std::vector<std::string> reads;

 private:
  std::mutex mu_;
};

std::shared_ptr<tarncodec::Codec> OpsCodec() {
  static std::shared_ptr<tarncodec::Codec> codec = [] {
    std::shared_ptr<tarncodec::Codec> c = tarncodec::NewCodecMsgpack();
    RegisterOps(*c);
    return c;
  }();
  return codec;
}

// A path of the folder from (seed, name) nodes.
path FolderPath(std::vector<std::pair<uint8_t, std::string>> nodes) {
  path p = testing::PathOf(std::move(nodes));
  p.Tlf = testing::TestTlfID(tlf::Type::Public);
  return p;
}

// A history over the fake engine of a public folder named "f" whose root
// directory is pointer 1 and whose files hang right under it. Each file
// seed's path is "f/<name>" once named through File().
struct Rig {
  explicit Rig(InitMode mode = InitMode::Default, std::vector<oxbeam1::UID> folderWriters = {kAlice, kBob})
      : writers(std::move(folderWriters)) {
    config = NewConfigLocal(mode, [](const std::string&) { return logger::NewNull(); }, "");
    config->SetCodec(OpsCodec());
    config->SetReporter(reporter);
    // Pointers 1 to 99 all stand for the folder's root at first; File then gives the ones a test
    // uses for files a path of their own.
    for (uint8_t root = 1; root < 100; ++root) engine->blocks.paths[P(root)] = FolderPath({{root, "f"}});
    // Made last, since this starts the task, which uses the config and the engine.
    history = NewTlfEditHistory(*config, engine, logger::NewNull());
  }
  // Joins the task while the config and the engine still exist.
  ~Rig() { history->Shutdown(); }

  // Names file `seed` "name", and its later pointer `seed + 100`.
  void File(uint8_t seed, const std::string& name) {
    // A write moves a file to a new pointer: File(10, "a") names both 10 and 110, so after
    // Sync(10, 110, ...) the path is still f/a. Seeds above 155 would wrap round in a uint8_t.
    for (uint8_t s : {seed, static_cast<uint8_t>(seed + 100)}) {
      engine->blocks.paths[P(s)] = FolderPath({{1, "f"}, {s, name}});
    }
  }

  ImmutableRootMetadataPtr Rev(int64_t rev, const oxbeam1::UID& writer, std::vector<OpPtr> ops,
                               BranchID bid = NullBranchID) {
    std::vector<oxbeam1::UserOrTeamID> ids;
    ResolvedUsers named;
    std::string name;
    for (const oxbeam1::UID& w : writers) {
      const std::string n = w == kAlice ? "alice" : "bob";
      named[w.AsUserOrTeam()] = libob::NewNormalizedUsername(n);
      name += (name.empty() ? "" : ",") + n;
    }
    TlfHandle handle(tlf::Type::Public, named,
                     {{oxbeam1::PublicUID().AsUserOrTeam(), libob::NewNormalizedUsername("public")}}, {}, {},
                     std::nullopt, std::nullopt, name);
    std::shared_ptr<MutableBareRootMetadata> bare = MakeInitialBareRootMetadata(
        MetadataVer::SegregatedKeyBundles, testing::TestTlfID(tlf::Type::Public), handle.ToBareHandleOrBust())
                                                        .value();
    auto md = std::make_shared<RootMetadata>(makeRootMetadata(bare, nullptr, std::make_shared<TlfHandle>(handle)));
    md->SetRevision(tarnmd::Revision(rev));
    md->SetLastModifyingWriter(writer);
    if (bid != NullBranchID) {
      md->SetUnmerged();
      md->SetBranchID(bid);
    }
    // Only the pointer part of the entry is set here. It is 1 because the tests' ops name pointer
    // 1 as the directory they change.
    static_cast<BlockPointer&>(md->Data().Dir) = P(1);
    md->Data().Dir.Type = EntryType::Dir;
    for (const OpPtr& o : ops) md->AddOp(o);
    // The local time given here is what the edits show as theirs.
    return std::make_shared<const ImmutableRootMetadata>(md, tarncrypto::VerifyingKey(), testing::MDIDOf(1),
                                                         TimeOf(rev), true);
  }
  // Revision `rev`, stored as merged.
  ImmutableRootMetadataPtr Merged(int64_t rev, const oxbeam1::UID& writer, std::vector<OpPtr> ops) {
    ImmutableRootMetadataPtr rmd = Rev(rev, writer, std::move(ops));
    engine->merged[rev] = rmd;
    return rmd;
  }
  // Revisions 1..n by `writer`, each creating and writing one file of its
  // own ("r1", "r2", ...); the newest.
  ImmutableRootMetadataPtr Written(int64_t n, const oxbeam1::UID& writer, uint8_t firstSeed = 100) {
    ImmutableRootMetadataPtr last;
    for (int64_t rev = 1; rev <= n; ++rev) {
      // With the default first seed, revision 40 has seed 140 and r40 also gets pointer 240.
      // Revision 57 would reach seed 157, whose later pointer wraps to 1, the root, so n has to
      // stay below that.
      const auto seed = static_cast<uint8_t>(firstSeed + rev);
      File(seed, "r" + std::to_string(rev));
      last = Merged(rev, writer, {Create("r" + std::to_string(rev), 1, 1, {seed})});
    }
    return last;
  }

  TlfWriterEdits Complete(const ImmutableRootMetadataPtr& head) {
    base::Result<TlfWriterEdits> edits = history->GetComplete(kCtx, head);
    EXPECT_TRUE(edits.ok()) << edits.error().Message();
    // A failure is reported but the test goes on, with an empty history.
    return edits.ok() ? *edits : TlfWriterEdits{};
  }
  void Process(std::vector<ImmutableRootMetadataPtr> batch) {
    // An ASSERT here leaves only this helper, not the test. The wait makes the batch's results
    // visible to whatever the test reads next.
    ASSERT_FALSE(history->UpdateHistory(kCtx, std::move(batch)));
    ASSERT_FALSE(history->Wait(Patient()));
  }
  // "type path", or "type path from old path", each path from the folder's name on.
  std::vector<std::string> Notes() {
    // Cuts what precedes the folder's name: /x/f/a gives f/a. With no /f/ in it, find gives npos,
    // which plus 1 is 0, and the path stays whole.
    auto inFolder = [](const std::string& p) { return p.substr(p.find("/f/") + 1); };
    std::vector<std::string> out;
    for (const oxbeam1::FSNotification& n : reporter->Notifications()) {
      auto old = n.Params.find("oldFilename");
      out.push_back(oxbeam1::String(n.NotificationType) + " " + inFolder(n.Filename) +
                    (old != n.Params.end() ? " from " + inFolder(old->second) : ""));
    }
    return out;
  }

  std::vector<oxbeam1::UID> writers;
  std::shared_ptr<ConfigLocal> config;
  std::shared_ptr<testing::FakeReporter> reporter = std::make_shared<testing::FakeReporter>();
  std::shared_ptr<fakeEngine> engine = std::make_shared<fakeEngine>();
  std::shared_ptr<TlfEditHistory> history;
};

// "path type time" for each edit.
std::vector<std::string> Texts(const TlfEditList& edits) {
  std::vector<std::string> out;
  for (const TlfEdit& e : edits) {
    // f/a 0 3 is a created edit (0) of f/a from revision 3; a modified one has 1.
    out.push_back(base::Format("%s %d %d", e.Filepath, static_cast<int>(e.Type), e.LocalTime.Unix() - 1000));
  }
  return out;
}

TEST(EditHistoryCountsTest, EachFileGivesOneEditFromItsLastWriteOrItsCreate) {
  struct Case {
    const char* name;
    // Revisions 1.. by Alice.
    std::vector<std::vector<OpPtr>> revs;
    std::vector<std::string> alice;
  };
  // In the first case both syncs fall in one chain, 10 and then 110, so its last sync, in revision
  // 3, dates the edit; the type stays created because revision 1 made the file.
  const std::vector<Case> cases = {
      {"a file created and written: one created edit from its last sync",
       {{Create("a", 1, 1, {10})}, {Sync(10, 110, 0, 5)}, {Sync(110, 110, 5, 5)}},
       {"f/a 0 3"}},
      {"a file created empty: a created edit from its create", {{Create("a", 1, 1, {10})}}, {"f/a 0 1"}},
      {"an older file written: a modified edit", {{Sync(10, 110, 0, 5)}}, {"f/a 1 1"}},
      {"directories and links give none",
       {{Create("d", 1, 1, {10}, EntryType::Dir), Create("l", 1, 1, {}, EntryType::Sym)}},
       {}},
      {"a renamed file gives none", {{testing::Rename("a", 1, 1, "b", 1, 1, 10)}}, {}},
      {"a file written and then removed gives none",
       {{Sync(10, 110, 0, 5)}, {Rm("a", 1, 1, {110})}},
       {}},
      {"a file created and then removed gives none",
       {{Create("a", 1, 1, {10})}, {Rm("a", 1, 1, {10})}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.File(10, "a");
    ImmutableRootMetadataPtr head;
    // Index 0 is revision 1; the last one built becomes the head.
    for (size_t i = 0; i < c.revs.size(); ++i) head = rig.Merged(static_cast<int64_t>(i + 1), kAlice, c.revs[i]);
    TlfWriterEdits edits = rig.Complete(head);
    ASSERT_EQ(edits.size(), 2u) << "every writer of the folder has a list";
    EXPECT_EQ(Texts(edits[kAlice]), c.alice);
    EXPECT_TRUE(edits[kBob].empty());
  }
}

TEST(EditHistoryCompleteTest, WalksBackInTensUntilEveryWriterMayBeComplete) {
  struct Case {
    const char* name;
    int64_t aliceRevs;
    std::vector<oxbeam1::UID> writers;
    std::vector<std::string> reads;
    size_t aliceEdits;
  };
  // The head itself counts as read, so with 25 revisions the first range ends at 24, and Bob's
  // empty list keeps the walk going to revision 1 although Alice has enough by then. In the second
  // case the head and two reads give 21 edits, one more than needed, and revisions 1 to 24 are not
  // asked for.
  const std::vector<Case> cases = {
      {"too few edits: back to revision 1", 25, {kAlice, kBob}, {"15-24", "5-14", "1-4"}, 20},
      {"a lone writer's 20 edits end the walk", 45, {kAlice}, {"35-44", "25-34"}, 20},
      {"lists shorter than 20 are a result", 12, {kAlice}, {"2-11", "1-1"}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(InitMode::Default, c.writers);
    TlfWriterEdits edits = rig.Complete(rig.Written(c.aliceRevs, kAlice));
    EXPECT_EQ(rig.engine->Reads(), c.reads);
    ASSERT_EQ(edits[kAlice].size(), c.aliceEdits);
    // The most recent, earliest first.
    EXPECT_EQ(edits[kAlice].back().Filepath, "f/r" + std::to_string(c.aliceRevs));
    // With 45 revisions and 20 edits kept, the earliest is r26.
    EXPECT_EQ(edits[kAlice].front().Filepath,
              "f/r" + std::to_string(c.aliceRevs - static_cast<int64_t>(c.aliceEdits) + 1));
    for (const TlfEdit& e : edits[kAlice]) EXPECT_FALSE(e.cachedOp) << "a stored edit keeps no op";

    // The stored history answers from then on.
    EXPECT_EQ(rig.Complete(rig.engine->merged.rbegin()->second).size(), edits.size());
    EXPECT_TRUE(rig.engine->Reads().empty());
  }
}

TEST(EditHistoryCompleteTest, InspectsAtMostAThousandRevisions) {
  Rig rig;
  // No revision has an op, so no writer ever has enough edits and only the limit ends the walk.
  for (int64_t rev = 1; rev <= 1005; ++rev) rig.Merged(rev, kAlice, {});
  TlfWriterEdits edits = rig.Complete(rig.engine->merged[1005]);
  std::vector<std::string> reads = rig.engine->Reads();
  // The head and 99 full reads make 991; the hundredth has room for 9.
  ASSERT_EQ(reads.size(), 100u);
  EXPECT_EQ(reads.front(), "995-1004");
  EXPECT_EQ(reads.back(), "6-14") << "the last range fills the thousand exactly";
  EXPECT_TRUE(edits[kAlice].empty());
}

TEST(EditHistoryCompleteTest, AnUnmergedHeadReadsItsBranchFirst) {
  Rig rig(InitMode::Default, {kAlice});
  rig.File(10, "a");
  rig.File(11, "b");
  rig.Merged(1, kAlice, {Create("a", 1, 1, {10})});
  // Revision 2 is on the branch only, so the merged store cannot supply it.
  rig.engine->unmerged[2] = rig.Rev(2, kAlice, {Create("b", 1, 1, {11})}, testing::BranchOf(7));
  ImmutableRootMetadataPtr head = rig.Rev(3, kAlice, {Sync(11, 111, 0, 1)}, testing::BranchOf(7));
  TlfWriterEdits edits = rig.Complete(head);
  // The branch is read up to the revision before the head, and the merged walk goes on below its
  // oldest, 2.
  EXPECT_EQ(rig.engine->Reads(), (std::vector<std::string>{"unmerged-2", "1-1"}));
  // The file b is created in revision 2 and synced in 3: one created edit with the time of 3.
  EXPECT_EQ(Texts(edits[kAlice]), (std::vector<std::string>{"f/a 0 1", "f/b 0 3"}));
}

TEST(EditHistoryCompleteTest, AFailedReadOrSearchIsReturnedAndStoresNothing) {
  const std::vector<std::pair<const char*, std::function<void(fakeEngine&)>>> faults = {
      {"reading revisions", [](fakeEngine& e) { e.failReads = base::NewError("no server"); }},
      {"finding paths", [](fakeEngine& e) { e.blocks.failWith = base::NewError("no server"); }},
  };
  for (const auto& [name, fault] : faults) {
    SCOPED_TRACE(name);
    Rig rig(InitMode::Default, {kAlice});
    // Three edits are too few, so older revisions have to be read and the first fault is sure to
    // be met.
    ImmutableRootMetadataPtr head = rig.Written(3, kAlice);
    fault(*rig.engine);
    base::Result<TlfWriterEdits> failed = rig.history->GetComplete(kCtx, head);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().Message(), "no server");
    // Both are cleared, whichever was set. Had the failed call stored something, the next would
    // return it without computing.
    rig.engine->failReads = {};
    rig.engine->blocks.failWith = {};
    EXPECT_EQ(rig.Complete(head)[kAlice].size(), 3u) << "the next call computes it";
  }
}

TEST(EditHistoryUpdateTest, ABatchBeforeTheFirstComputationChangesNothing) {
  Rig rig(InitMode::Default, {kAlice});
  rig.File(10, "a");
  rig.Process({rig.Merged(1, kAlice, {Create("a", 1, 1, {10})})});
  EXPECT_TRUE(rig.Notes().empty());
  // With nothing stored, the batch is dropped before its chains are built, so no path is searched
  // for.
  EXPECT_TRUE(rig.engine->blocks.searches.empty()) << "nothing was computed";
}

TEST(EditHistoryUpdateTest, BatchesFoldRemovalsRenamesAndNewEditsIn) {
  struct Case {
    const char* name;
    // Revision 4's ops, by `writer`, over files a (10), b (11) and c (12)
    // made by Alice in revisions 1 to 3.
    std::vector<OpPtr> ops;
    oxbeam1::UID writer;
    std::vector<std::string> alice;
    std::vector<std::string> bob;
    std::vector<std::string> notes;
  };
  // The rename leaves f/c with time 1, that of the carried edit, since a rename is no edit of its
  // own. For Bob's write of b, Alice's entry goes and Bob's list gets a modified edit with time 4.
  const std::vector<Case> cases = {
      {"a new file",
       {Create("d", 1, 1, {13})},
       kBob,
       {"f/a 0 1", "f/b 0 2", "f/c 0 3"},
       {"f/d 0 4"},
       {"FILE_CREATED f/d"}},
      {"a new file written at once is told by its write",
       {Create("d", 1, 1, {13}), Sync(13, 113, 0, 1)},
       kBob,
       {"f/a 0 1", "f/b 0 2", "f/c 0 3"},
       {"f/d 0 4"},
       {"FILE_CREATED f/d"}},
      {"a file written anew replaces its older edit, whoever made it",
       {Sync(11, 111, 0, 1)},
       kBob,
       {"f/a 0 1", "f/c 0 3"},
       {"f/b 1 4"},
       {"FILE_MODIFIED f/b"}},
      {"a removed file loses its edits",
       {Rm("b", 1, 1, {11})},
       kAlice,
       {"f/a 0 1", "f/c 0 3"},
       {},
       {"FILE_DELETED f/b"}},
      {"a rename carries the edits over and drops those of the file it replaced",
       {testing::Rename("a", 1, 1, "c", 1, 1, 10)},
       kAlice,
       {"f/c 0 1", "f/b 0 2"},
       {},
       {"FILE_RENAMED f/c from f/a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.File(10, "a");
    rig.File(11, "b");
    rig.File(12, "c");
    rig.File(13, "d");
    rig.Merged(1, kAlice, {Create("a", 1, 1, {10})});
    rig.Merged(2, kAlice, {Create("b", 1, 1, {11})});
    // The history has to be stored before revision 4, or the batch would be ignored.
    rig.Complete(rig.Merged(3, kAlice, {Create("c", 1, 1, {12})}));
    rig.Process({rig.Merged(4, c.writer, c.ops)});
    // Bob's list is short of 20 from the start, so the history was never complete and no batch
    // sets off a re-calculation: what is read here comes from the fold alone.
    TlfWriterEdits edits = rig.Complete(rig.engine->merged[4]);
    EXPECT_EQ(Texts(edits[kAlice]), c.alice);
    EXPECT_EQ(Texts(edits[kBob]), c.bob);
    EXPECT_EQ(rig.Notes(), c.notes);
  }
}

TEST(EditHistoryUpdateTest, ACompleteHistoryLeftShortIsComputedAgain) {
  Rig rig(InitMode::Default, {kAlice});
  ImmutableRootMetadataPtr head = rig.Written(40, kAlice);
  ASSERT_EQ(rig.Complete(head)[kAlice].size(), 20u);
  (void)rig.engine->Reads();

  // Removing the newest file leaves 19 stored edits; the older files still
  // on the server fill the list again.
  rig.Process({rig.Merged(41, kAlice, {Rm("r40", 1, 1, {140})})});
  EXPECT_EQ(rig.Notes(), std::vector<std::string>{"FILE_DELETED f/r40"});
  // Revisions 21 to 40 hold 20 creates, but the one of r40 is undone by its removal, leaving 19;
  // it takes the third range to fill the list.
  EXPECT_EQ(rig.engine->Reads(), (std::vector<std::string>{"31-40", "21-30", "11-20"}));
  // The task stored the new result before Wait returned, so this call reads no revisions.
  TlfEditList edits = rig.Complete(rig.engine->merged[41])[kAlice];
  ASSERT_EQ(edits.size(), 20u);
  EXPECT_EQ(edits.front().Filepath, "f/r20");
  EXPECT_EQ(edits.back().Filepath, "f/r39") << "a file removed since gives no edit";
}

TEST(EditHistoryModesTest, OnlyTheDefaultModeProcessesBatches) {
  for (InitMode mode : {InitMode::Minimal, InitMode::SingleOp}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Rig rig(mode, {kAlice});
    rig.File(10, "a");
    ImmutableRootMetadataPtr head = rig.Written(1, kAlice);
    ASSERT_EQ(rig.Complete(head)[kAlice].size(), 1u) << "computed on demand in every mode";
    // UpdateHistory returns before it counts the batch, so the Wait inside ends at once.
    rig.Process({rig.Merged(2, kAlice, {Create("a", 1, 1, {10})})});
    EXPECT_EQ(rig.Complete(head)[kAlice].size(), 1u);
    EXPECT_TRUE(rig.Notes().empty());
  }
}

TEST(EditHistoryShutdownTest, BatchesAfterShutdownAreRefused) {
  Rig rig;
  rig.history->Shutdown();
  base::Error err = rig.history->UpdateHistory(kCtx, {rig.Merged(1, kAlice, {})});
  EXPECT_TRUE(base::isType<ShutdownHappenedError>(err)) << err.Message();
  // The refused batch was never counted, so there is nothing to wait for.
  EXPECT_FALSE(rig.history->Wait(Patient()));
}

TEST(EditHistoryShutdownTest, AFullQueueHoldsSendersUntilTheirContextEndsOrTheHistoryShutsDown) {
  Rig rig(InitMode::Default, {kAlice});
  ImmutableRootMetadataPtr head = rig.Written(1, kAlice);
  // Without a stored history the task would drop the batch before any path search, and nothing
  // would hold it.
  rig.Complete(head);
  // Set only after the first computation, whose own path search would otherwise wait as well.
  rig.engine->holding.hold.emplace();
  ASSERT_FALSE(rig.history->UpdateHistory(kCtx, {head}));
  ASSERT_FALSE(rig.engine->holding.entered.Wait(Patient())) << "the task holds the first batch";
  // Once the task has taken the first batch the queue is empty, so exactly 100 more fit.
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(rig.history->UpdateHistory(kCtx, {head}));

  auto [ended, end] = kCtx.WithCancel();
  end();
  EXPECT_EQ(rig.history->UpdateHistory(ended, {head}).Message(), "context canceled");
  base::Error held;
  // Whether the shutdown catches this sender at the start or while it waits for room, the result
  // is the same error, so the test needs no timing.
  std::thread sender([&] { held = rig.history->UpdateHistory(kCtx, {head}); });
  // Nobody opens `hold`; cancelling the history's context is what ends the held search and lets
  // the task be joined.
  rig.history->Shutdown();
  sender.join();
  // `held` is read only after the join, when the sender no longer writes it.
  EXPECT_TRUE(base::isType<ShutdownHappenedError>(held)) << held.Message();
  EXPECT_FALSE(rig.history->Wait(Patient())) << "batches dropped at shutdown count as done";
}

}  // namespace
}  // namespace libtarn
