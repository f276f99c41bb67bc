/*
 * Builds a small folder by hand, bends a detail of it per case, and tests that StateChecker passes
 * it or fails it with the right message and log line. CheckedFolder is the description; Revisions
 * turns its history into metadata, ServerRefs turns its references into a table, and CheckerEnv
 * feeds both, with the blocks, to an engine on fakes. Load scripts the fakes' replies, so it has
 * to run before the Check or Stop that reads them. The last test gets its check from the engine's
 * own shutdown instead of calling it.
 */
#include "libtarn/folder/state_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/testing/background.h"
#include "libtarn/blocks/block_types.h"
#include "libtarn/blocks/testing/fake_blocks.h"
#include "libtarn/blocks/testing/fake_journal_block_server.h"
#include "libtarn/bserver/bserver_measured.h"
#include "libtarn/bserver/testing/fake_block_server.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/engine_fixture.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/md/root_metadata.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/mdserver/mdserver_memory.h"
#include "libtarn/node/testing/node_values.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rekey_op.h"
#include "libtarn/storage/block_ref_map.h"
#include "metricsutil/metrics.h"

namespace libtarn {
namespace {

using testing::EngineEnv;
using testing::MakeRev;
using testing::NodePtr;
using testing::UnderHeadLocks;

using base::testing::kCtx;

// The pointer depends on n alone, so a number names the same block in the history, the tree and
// the server's references, whatever size is given.
BlockInfo Info(uint32_t n, uint32_t size) {
  BlockInfo info;
  static_cast<BlockPointer&>(info) = NodePtr(n);
  info.EncodedSize = size;
  return info;
}

BlockInfo MDInfo(uint32_t n, uint32_t size) {
  BlockInfo info = Info(n, size);
  // compareLiveBlocks splits sizes by this type; without it the block would be added to the plain
  // total.
  info.Context.BlockType = oxbeam1::BlockType::MD;
  return info;
}

DirEntry CheckerEntry(const BlockInfo& info, EntryType type) {
  DirEntry e;
  // Copies pointer and size into the entry's base part, which is what the tree walk records as a
  // live block.
  static_cast<BlockInfo&>(e) = info;
  e.Type = type;
  return e;
}

// One revision's block changes and byte counters.
struct CheckedRev {
  // The cases fill these fields by position, so their order matters: a field inserted in the
  // middle would shift the values of the initializers below.
  std::vector<BlockPointer> refs;
  std::vector<BlockPointer> unrefs;
  std::vector<blockUpdate> updates;
  // Given by hand and not summed from the blocks, so that a case can make the two disagree.
  uint64_t refBytes = 0;
  uint64_t unrefBytes = 0;
  std::optional<tarnmd::Revision> gcLatest;  // a GC operation alone
  uint64_t mdRefBytes = 0;
  // Where the revision's block changes were moved out to.
  std::optional<BlockInfo> changes;
};

// A folder as the servers and the engine see it: its merged history, its
// tree (root, a file with one indirect block, an empty directory and a
// link), and the block server's references.
struct CheckedFolder {
  // The root, the file, its indirect block and the directory weigh 10 + 20 + 30 + 15 = 75 bytes.
  // The old root has the same size as the new one, so the swap leaves the total alone.
  BlockInfo oldRoot = Info(1001, 10);
  BlockInfo root = Info(1000, 10);
  BlockInfo file = Info(1, 20);
  BlockInfo fileChild = Info(2, 30);
  BlockInfo dir = Info(3, 15);

  // The first revision writes the tree under an old root; the second swaps
  // the root block.
  std::vector<CheckedRev> history = {
      {{oldRoot, file, fileChild, dir}, {}, {}, 75, 0, {}},
      {{}, {}, {{oldRoot, root}}, 10, 10, {}},
  };
  // The link has an empty info, so a walk that counted it would bring a zero pointer into the live
  // set.
  std::map<std::string, DirEntry> rootChildren = {
      {"f", CheckerEntry(file, EntryType::File)}, {"d", CheckerEntry(dir, EntryType::Dir)}, {"l", CheckerEntry({}, EntryType::Sym)}};
  std::map<std::string, DirEntry> dirChildren;
  std::vector<BlockInfo> fileChildren = {fileChild};
  // What the head claims: 75 from the first revision, then 10 added and 10 removed by the root
  // swap.
  uint64_t diskUsage = 75;
  uint64_t mdDiskUsage = 0;
  // The indirect blocks of moved-out block changes.
  std::vector<BlockInfo> changeChildren;
  // What replaying the history gives: after the swap four blocks are live and the old root is
  // archived.
  std::vector<BlockPointer> serverLive = {root, file, fileChild, dir};
  std::vector<BlockPointer> serverArchived = {oldRoot};
  // The engine's root, when it differs from the history's last.
  std::optional<BlockInfo> engineRoot;
};

// A third revision whose block changes went into a block of their own
// with one indirect block, 16 bytes of metadata blocks in all.
void MoveChangesOut(CheckedFolder& f) {
  // The blocks of 12 and 4 bytes are charged as 16 metadata bytes while refBytes stays 0, so the
  // plain total remains 75.
  const BlockInfo changes = MDInfo(8, 12);
  const BlockInfo child = MDInfo(9, 4);
  f.history.push_back({{changes, child}, {}, {}, 0, 0, {}, 16, changes});
  f.changeChildren = {child};
  f.mdDiskUsage = 16;
  // Both blocks are live on the server too; left out, they would pass the tree comparison and fail
  // at the references.
  f.serverLive.push_back(changes);
  f.serverLive.push_back(child);
}

std::vector<ImmutableRootMetadataPtr> Revisions(const CheckedFolder& f) {
  std::vector<ImmutableRootMetadataPtr> mds;
  // Revisions count from 1, and id and prev follow the number: revision 3 has id 3 and prev 2.
  int64_t number = 1;
  for (const CheckedRev& r : f.history) {
    testing::RevSpec spec;
    spec.revision = number;
    spec.id = static_cast<uint8_t>(number);
    spec.prev = static_cast<uint8_t>(number - 1);
    std::shared_ptr<op> o;
    if (r.gcLatest) {
      auto gc = std::make_shared<GCOp>();
      gc->LatestRev = *r.gcLatest;
      o = gc;
    } else {
      // Any operation that is not a collection will do here, since the replay reads only its
      // references, unreferences and updates.
      o = std::make_shared<rekeyOp>();
    }
    for (const BlockPointer& p : r.refs) o->AddRefBlock(p);
    for (const BlockPointer& p : r.unrefs) o->AddUnrefBlock(p);
    for (const blockUpdate& u : r.updates) o->AddUpdate(u.Unref, u.Ref);
    // One operation per revision: a collection alone in its revision is what checkCoveredByGC
    // exempts.
    spec.ops = {o};
    spec.edit = [&f, &r](RootMetadata& md) {
      static_cast<BlockInfo&>(md.Data().Dir) = f.root;
      md.SetRefBytes(r.refBytes);
      md.SetUnrefBytes(r.unrefBytes);
      // Each revision carries the same totals, though the checker compares only those of the last
      // one.
      md.SetDiskUsage(f.diskUsage);
      md.SetMDRefBytes(r.mdRefBytes);
      md.SetMDDiskUsage(f.mdDiskUsage);
      if (r.changes) md.Data().cachedChanges.Info = *r.changes;
    };
    mds.push_back(MakeRev(spec));
    ++number;
  }
  return mds;
}

std::map<tarnblock::ID, blockRefMap> ServerRefs(const CheckedFolder& f) {
  std::map<tarnblock::ID, blockRefMap> refs;
  // A store that fails is reported as a test failure, but the table is still finished.
  for (const BlockPointer& p : f.serverLive) EXPECT_FALSE(refs[p.ID].storeRef(p.Context, blockRefStatus::liveBlockRef, ""));
  for (const BlockPointer& p : f.serverArchived) {
    EXPECT_FALSE(refs[p.ID].storeRef(p.Context, blockRefStatus::archivedBlockRef, ""));
  }
  return refs;
}

// An engine on the recording block state, its folder's history on the fake
// metadata operations and its references on a fake local block server.
struct CheckerEnv {
  explicit CheckerEnv(std::shared_ptr<testing::FakeFolderBlockManager> fbm = nullptr) {
    // The fakes are put in place before the engine is made from the environment.
    if (fbm) env.fbm = std::move(fbm);
    env.recordBlocks = true;
    env.config->SetBlockServer(server);
    fbo = env.MakeEngine();
    // Answers with this one engine for whatever config and branch is asked. The lambda captures
    // this, so a CheckerEnv must stay where it was made.
    checker = NewStateChecker(*env.config, [this](const base::Context&, Config&, const FolderBranch&) {
      return base::Result<std::shared_ptr<folderBranchOps>>(fbo);
    });
  }
  ~CheckerEnv() {
    if (!stopped) {
      EXPECT_FALSE(Stop());
    }
  }
  base::Error Stop() {
    // Set before the shutdown, so the destructor does not stop the engine a second time even when
    // this one returns an error.
    stopped = true;
    return fbo->Shutdown(kCtx);
  }

  // The standard folder, changed by `change`.
  void Load(const std::function<void(CheckedFolder&)>& change = {}) {
    CheckedFolder f;
    if (change) change(f);
    const std::vector<ImmutableRootMetadataPtr> mds = Revisions(f);
    env.mdops->calls.Reply("GetRange", mds);
    testing::RevSpec head;
    head.revision = static_cast<int64_t>(mds.size());
    head.id = static_cast<uint8_t>(mds.size());
    // Normally the history's last root. A different one makes the engine's root node disagree with
    // the revisions.
    const BlockInfo engineRoot = f.engineRoot.value_or(f.root);
    // Charged as the history's last, so that a later revision applies on it.
    head.edit = [engineRoot, &f](RootMetadata& md) {
      static_cast<BlockInfo&>(md.Data().Dir) = engineRoot;
      md.SetDiskUsage(f.diskUsage);
      md.SetMDDiskUsage(f.mdDiskUsage);
    };
    // A fatal failure here leaves only Load, not the calling test, and the fake blocks stay unset.
    ASSERT_FALSE(UnderHeadLocks(
        *fbo, [&](lockState* l) { return fboTestPeer::setInitialHeadTrustedLocked(*fbo, kCtx, l, MakeRev(head)); }));
    auto rootBlock = std::make_shared<DirBlock>();
    rootBlock->Children = f.rootChildren;
    // Keyed by the history's root even when the engine's differs: that case fails at the root
    // comparison, before a directory is read.
    env.blocks->dirs[f.root] = rootBlock;
    auto dirBlock = std::make_shared<DirBlock>();
    dirBlock->Children = f.dirChildren;
    env.blocks->dirs[f.dir] = dirBlock;
    env.blocks->fileBlocks[f.file] = f.fileChildren;
    for (const CheckedRev& r : f.history) {
      // A changes block is read like a file, so its indirect blocks are served from the same table
      // as the file's.
      if (r.changes) env.blocks->fileBlocks[*r.changes] = f.changeChildren;
    }
    server->calls.Reply("getAllRefsForTest", ServerRefs(f));
  }
  base::Error Check() { return checker->CheckMergedState(kCtx, fbo->folderBranch().Tlf); }
  std::string FolderID() const { return fbo->folderBranch().Tlf.String(); }
  // `text` with its "%s", if any, naming the folder.
  std::string Named(std::string text) const {
    // Only the first %s is replaced, and a text without one comes back as it was.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, FolderID());
    return text;
  }

  EngineEnv env;
  std::shared_ptr<testing::FakeBlockServer> server = std::make_shared<testing::FakeBlockServer>();
  std::shared_ptr<folderBranchOps> fbo;
  std::unique_ptr<StateChecker> checker;
  bool stopped = false;
};

// The check ends at the empty history, before it asks for an engine, blocks or references, so
// nothing has to be loaded.
TEST(StateCheckerTest, AFolderWithoutRevisionsPasses) {
  CheckerEnv t;
  t.env.mdops->calls.Reply("GetRange", std::vector<ImmutableRootMetadataPtr>{});
  EXPECT_FALSE(t.Check());
  EXPECT_EQ(t.env.logs.Count("No state to check for folder " + t.FolderID()), 1u);
}

// In each case four plain blocks and 75 bytes remain, as whatever is added cancels out; moved-out
// changes put two metadata blocks and 16 bytes beside them.
TEST(StateCheckerTest, ConsistentFoldersPass) {
  struct Case {
    const char* name;
    std::function<void(CheckedFolder&)> change;
    int live = 4;
    int mdBytes = 0;
    const char* logged = nullptr;
  } cases[] = {
      {"fresh folder", [](CheckedFolder&) {}},
      {"moved-out block changes are live metadata blocks", MoveChangesOut, 6, 16},
      {"a pointer updated to itself changes neither set",
       [](CheckedFolder& f) { f.history.push_back({{}, {}, {{f.file, f.file}, {f.root, f.root}}, 0, 0, {}}); }},
      {"a block referenced and unreferenced by one operation is not archived",
       [](CheckedFolder& f) {
         const BlockInfo temp = Info(7, 5);
         // Adds and drops the block in one operation, 5 bytes each way. Had the replay archived
         // it, the server's table, which lacks it, would differ.
         f.history.push_back({{temp}, {temp}, {}, 5, 5, {}});
       }},
      {"revisions the collection covers leave no archived references",
       [](CheckedFolder& f) {
         // A LatestRev of 2 covers the revision that dropped the old root, so the server is
         // expected to hold no reference to it.
         f.history.push_back({{}, {}, {}, 0, 0, tarnmd::Revision{2}});
         f.serverArchived.clear();
       }},
      {"an unreferenced block whose archive was cut short is still live",
       [](CheckedFolder& f) {
         f.serverArchived.clear();
         // The old root is live on the server but archived by the history, the one kind of
         // difference that is logged and not failed.
         f.serverLive.push_back(f.oldRoot);
       },
       4, 0, ": 1 unreferenced blocks are still live on the block server, their archive cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckerEnv t;
    t.Load(c.change);
    EXPECT_FALSE(t.Check());
    // These lines are written on the way through the comparisons, so finding them once shows that
    // the check did not end early as it does for an empty folder.
    EXPECT_EQ(t.env.logs.Count(base::Format("has %d expected live blocks, total 75 bytes (%d MD bytes)", c.live,
                                            c.mdBytes)),
              1u);
    EXPECT_EQ(t.env.logs.Count(base::Format("has %d actual live blocks", c.live)), 1u);
    EXPECT_EQ(t.env.logs.Count("archive cut short"), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(t.env.logs.Count(c.logged), 1u);
    }
  }
}

// Each case keeps the comparisons before its own intact, so that the targeted message comes out.
// The order is charged totals, engine root, extra blocks, missing blocks, sizes, and last the
// server's references.
TEST(StateCheckerTest, EachInconsistencyHasItsOwnMessage) {
  struct Case {
    const char* name;
    std::function<void(CheckedFolder&)> change;
    std::string error;  // "%s" is the folder
    std::string logged;
  } cases[] = {
      {"extra live block",
       [](CheckedFolder& f) { f.dirChildren["x"] = CheckerEntry(Info(4, 1), EntryType::File); },
       "Folder %s has inconsistent state", ": Extra live blocks found: [" + NodePtr(4).String() + "]"},
      {"missing live block",
       [](CheckedFolder& f) {
         // A block that the history references and the tree lacks. Charge and disk usage rise with
         // it to 76 on both sides; otherwise the totals would fail first.
         f.history[0].refs.push_back(Info(5, 1));
         f.history[0].refBytes += 1;
         f.diskUsage += 1;
       },
       "Folder %s has inconsistent state", ": Expected live blocks not found: [" + NodePtr(5).String() + "]"},
      {"disk usage differs", [](CheckedFolder& f) { f.diskUsage = 80; },
       "Expected ref bytes 75 doesn't match latest disk usage 80", ""},
      {"block sizes differ from the byte counters", [](CheckedFolder& f) { f.fileChildren[0].EncodedSize = 31; },
       "Actual size 76 doesn't match expected size 75", ""},
      {"metadata block sizes differ from the byte counters",
       [](CheckedFolder& f) {
         MoveChangesOut(f);
         // The walk now finds 12 + 5 = 17 metadata bytes, while history and head still agree on
         // 16.
         f.changeChildren[0].EncodedSize = 5;
       },
       "Actual MD size 17 doesn't match expected MD size 16", ""},
      {"metadata disk usage differs",
       [](CheckedFolder& f) {
         MoveChangesOut(f);
         // Only the head's claim changes; the history still adds up to 16, so the check fails
         // before the tree is walked.
         f.mdDiskUsage = 15;
       },
       "Expected MD ref bytes 16 doesn't match latest disk MD usage 15", ""},
      {"engine root differs", [](CheckedFolder& f) { f.engineRoot = Info(1002, 10); },
       "Current MD root pointer " + NodePtr(1000).String() + " doesn't match root node pointer " +
           NodePtr(1002).String(),
       ""},
      {"server misses an archived reference", [](CheckedFolder& f) { f.serverArchived.clear(); },
       "Folder %s has inconsistent state", "Refs for ID " + NodePtr(1001).ID.String() + " don't match.  Got map[]"},
      {"server archived a live block",
       [](CheckedFolder& f) {
         // The reverse of an archive cut short: the history expects the file live and the server
         // has it archived, which onlyArchivesCutShort refuses.
         std::erase(f.serverLive, f.file);
         f.serverArchived.push_back(f.file);
       },
       "Folder %s has inconsistent state", "Refs for ID " + NodePtr(1).ID.String() + " don't match."},
      {"server holds an unknown block", [](CheckedFolder& f) { f.serverLive.push_back(Info(6, 1)); },
       "Folder %s has inconsistent state",
       "Did not find matching expected ID for found block " + NodePtr(6).ID.String()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckerEnv t;
    t.Load(c.change);
    base::Error err = t.Check();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), t.Named(c.error));
    if (!c.logged.empty()) {
      EXPECT_EQ(t.env.logs.Count(c.logged), 1u);
    }
  }
}

// The references are read from a local block server, also from behind the
// journal's wrapper and the timing one; any other fails the check.
TEST(StateCheckerTest, OnlyALocalBlockServerCanBeChecked) {
  // Declared outside the loop, so it outlives the servers that are made with it.
  metricsutil::Registry registry;
  using Wrap = std::function<std::shared_ptr<BlockServer>(std::shared_ptr<BlockServer>)>;
  const Wrap journal = [](auto inner) { return std::make_shared<testing::FakeJournalBlockServer>(inner); };
  const Wrap measured = [&](auto inner) { return NewBlockServerMeasured(inner, registry); };
  const Wrap opaque = [](auto inner) { return std::make_shared<testing::OpaqueBlockServer>(inner); };
  struct Case {
    const char* name;
    std::vector<Wrap> wrappers;  // the innermost first
    bool checked;
  } cases[] = {
      {"local", {}, true},
      {"journal over a local one", {journal}, true},
      {"journal over a timed local one", {measured, journal}, true},
      {"another kind", {opaque}, false},
      {"journal over another kind", {opaque, journal}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckerEnv t;
    t.Load();
    std::shared_ptr<BlockServer> server = t.server;
    // Wraps from the inside out: measured then journal gives the journal over the timed server
    // over the local one, the order in which the checker unwraps them.
    for (const Wrap& wrap : c.wrappers) server = wrap(server);
    t.env.config->SetBlockServer(server);
    EXPECT_EQ(localBlockServer(server) == t.server, c.checked);
    EXPECT_EQ(t.Check().Message(), c.checked ? "" : "StateChecker only works against BlockServerLocal");
    // A local server hidden behind an opaque one is not asked for its references, even though it
    // is there.
    EXPECT_EQ(t.server->calls.Count("getAllRefsForTest"), c.checked ? 1u : 0u);
    EXPECT_EQ(t.env.logs.Count("Bad block server: "), c.checked ? 0u : 1u);
    if (!c.checked) {
      EXPECT_EQ(t.env.logs.Count("ForwardingBlockServer"), 1u) << "the server behind the journal is named";
      EXPECT_EQ(t.env.logs.Count("FakeJournalBlockServer"), 0u);
    }
  }
}

// Revisions 1 and 2 hold the folder, and 3 the collection if there is one. A reclamation up to 2
// without a collection fails at revision 1, the first in order; with a collection up to 1,
// revision 1 is covered and 2 fails.
TEST(StateCheckerTest, RevisionsAQuotaReclamationCoveredNeedAGCOperation) {
  struct Case {
    const char* name;
    // The last reclamation's head revision; 0 for none.
    int64_t qrRev;
    std::optional<int64_t> gcLatest;
    std::string error;
  } cases[] = {
      {"no reclamation", 0, std::nullopt, ""},
      {"reclaimed without a collection", 2, std::nullopt,
       "Revision 1 happened on or before the last gc time %s rev 2, but was not included in the latest gc op "
       "revision 0"},
      {"collection covers the reclaimed revisions", 2, 2, ""},
      {"collection covers only the first", 2, 1,
       "Revision 2 happened on or before the last gc time %s rev 2, but was not included in the latest gc op "
       "revision 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckerEnv t;
    t.Load([&c](CheckedFolder& f) {
      if (!c.gcLatest) return;
      // The collection's own revision is exempt, though reclaimed too.
      f.history.push_back({{}, {}, {}, 0, 0, tarnmd::Revision{*c.gcLatest}});
      // A collection up to 2 covers the root swap, so the old root's archived reference is gone;
      // one up to 1 does not, and the reference stays.
      if (*c.gcLatest >= 2) f.serverArchived.clear();
    });
    const base::Time reclaimed = t.env.clock->Now();
    if (c.qrRev > 0) {
      t.env.fbm->calls.Reply("getLastQRData", LastQRData{reclaimed, tarnmd::Revision{c.qrRev}});
      // The checker asks only the listed configs about reclamations, so the case without one
      // leaves the list empty.
      t.checker->allKnownConfigsForTesting = {t.env.config.get()};
    }
    base::Error err = t.Check();
    if (c.error.empty()) {
      EXPECT_FALSE(err);
      continue;
    }
    // Repeats the subtraction in getLastGCData, because the message prints the cut-off and not the
    // time of the reclamation itself.
    const base::Time cutoff = reclaimed - t.env.config->QuotaReclamationMinUnrefAge();
    std::string want = c.error;
    want.replace(want.find("%s"), 2, base::Format("%s", cutoff));
    EXPECT_EQ(err.Message(), want);
  }
}

// A reclamation still running when the engine stops: it has removed the
// references of the blocks the second revision archived, and records that in
// a revision of its own only when it ends.
class ReclaimingBlockManager : public testing::FakeFolderBlockManager {
 public:
  base::Error stopQuotaReclamations(const base::Context& ctx) override {
    // The fake's own version runs first, so the call is recorded, and an error from it skips
    // endRun. Otherwise endRun finishes before this returns, so the engine goes on with the new
    // revision already in place.
    if (base::Error err = FakeFolderBlockManager::stopQuotaReclamations(ctx)) return err;
    if (endRun) endRun();
    return {};
  }
  // May be empty, in which case stopping does nothing more than the fake does.
  std::function<void()> endRun;
};

// The history's revisions within the fetched range, as a server gives them:
// the sync at a stop fetches only those after the head.
class RangedMDOps : public testing::FakeMDOps {
 public:
  base::Result<Revisions> GetRange(const base::Context& ctx, const tlf::ID& id, tarnmd::Revision start,
                                   tarnmd::Revision stop) override {
    TARN_ASSIGN_OR_RETURN(Revisions all, FakeMDOps::GetRange(ctx, id, start, stop));
    // Both ends of the range are included: of revisions 1 to 3 with a start of 3, only 3 is left.
    std::erase_if(all, [&](const ImmutableRootMetadataPtr& md) {
      const int64_t rev = tarnmd::Number(md->md().Revision());
      return rev < tarnmd::Number(start) || rev > tarnmd::Number(stop);
    });
    return all;
  }
};

// The stop checks the folder only once the running reclamation has recorded
// its deletions; a block the reclamation did not delete is still missed.
TEST(StateCheckerTest, AStopChecksTheFolderOnceTheRunningReclamationRecordedWhatItDeleted) {
  struct Case {
    const char* name;
    std::function<void(CheckedFolder&)> alsoGone;
    std::string error;  // "%s" is the folder
    std::string logged;
  } cases[] = {
      {"only the archived blocks gone", [](CheckedFolder&) {}, "", ""},
      {"a live block gone too", [](CheckedFolder& f) { std::erase(f.serverLive, f.fileChild); },
       "Folder %s has inconsistent state", "Refs for ID " + NodePtr(2).ID.String() + " don't match.  Got map[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Held here by its own type, so the test can set endRun after Load and count the calls.
    auto fbm = std::make_shared<ReclaimingBlockManager>();
    CheckerEnv t(fbm);
    // Replaced before Load, which scripts GetRange on whatever env.mdops holds at that moment.
    t.env.mdops = std::make_shared<RangedMDOps>();
    t.env.config->SetMDOps(t.env.mdops);
    std::shared_ptr<MDServerMemory> mdserver =
        NewMDServerMemory(std::make_shared<mdServerLocalConfigAdapter>(*t.env.config)).value();
    t.env.config->SetMDServer(mdserver);
    // Applied to both descriptions below, so they differ only by the recorded collection.
    const auto reclaimed = [&c](CheckedFolder& f) {
      f.serverArchived.clear();
      c.alsoGone(f);
    };
    // At this point the history still expects the old root archived while the server holds no
    // reference to it, so a check made too early would fail.
    t.Load(reclaimed);
    fbm->endRun = [&t, reclaimed] {
      CheckedFolder f;
      reclaimed(f);
      // Revision 3 records a collection up to 2, which makes the absence of the old root's
      // reference the expected state.
      f.history.push_back({{}, {}, {}, 0, 0, tarnmd::Revision{2}});
      t.env.mdops->calls.Reply("GetRange", Revisions(f));
    };
    // Stopped explicitly and not by the destructor, which expects no error: the check's result
    // comes back as the error of the shutdown.
    base::Error err = t.Stop();
    EXPECT_EQ(err.Message(), t.Named(c.error));
    EXPECT_EQ(fbm->calls.Count("stopQuotaReclamations"), 1u);
    if (!c.logged.empty()) {
      EXPECT_EQ(t.env.logs.Count(c.logged), 1u);
    }
    // The consistent line must appear once on success and not at all when a live block is gone,
    // which also shows that the shutdown really ran the check.
    EXPECT_EQ(t.env.logs.Count("Merged state of folder " + t.FolderID() + " is consistent"), c.error.empty() ? 1u : 0u);
    mdserver->Shutdown();
  }
}

}  // namespace
}  // namespace libtarn
