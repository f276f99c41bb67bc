/*
 * Builds small revision histories from numbered pointers, turns them into chains and checks the
 * ops, marks and pointers that come out. Helpers such as Create and Rev make one op or one
 * revision, and an op's update from a before to an after seed links it to the revision before: 10
 * -> 11 followed by 11 -> 12 is one chain with original 10 and most recent 12. Build runs such
 * revisions through newCRChains against a block state held in maps. The later tests fill crChain
 * and crChains by hand to reach identifyType and getPaths alone.
 */
#include "libtarn/cr/chains/cr_chains.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/cr/chains/testing/fake_chains_block_state.h"
#include "libtarn/data/testing/values.h"
#include "libtarn/errors/errors.h"
#include "libtarn/ops/create_op.h"
#include "libtarn/ops/gc_op.h"
#include "libtarn/ops/rename_op.h"
#include "libtarn/ops/resolution_op.h"
#include "libtarn/ops/rm_op.h"
#include "libtarn/ops/set_attr_op.h"
#include "libtarn/ops/sync_op.h"
#include "libtarn/ops/testing/ops_codec.h"
#include "logger/single_context.h"
#include "tarncodec/codec.h"

namespace libtarn {
namespace {

using testing::PointerTo;

using base::testing::kCtx;

const tarncodec::Codec& Codec() { return testing::OpsCodec(); }

// A revision whose fields a test sets directly before the chains are built. Its key metadata is
// null, which works here because the fake block state ignores that argument.
class fakeChainMD final : public chainMetadata {
 public:
  PrivateMetadata pmd;
  bool copied = false;
  int64_t n = 0;

  std::shared_ptr<const KeyMetadata> keyMetadata() const override { return nullptr; }
  const PrivateMetadata& Data() const override { return pmd; }
  bool IsWriterMetadataCopiedSet() const override { return copied; }
  oxbeam1::UID LastModifyingWriter() const override { return {}; }
  const tarncrypto::VerifyingKey& LastModifyingWriterVerifyingKey() const override { return key_; }
  // Derived from the revision number so that a test can tell which revision stamped an op:
  // revision 3 gives 103.
  base::Time LocalTimestamp() const override { return base::Time::FromUnix(100 + n); }
  tarnmd::Revision Revision() const override { return tarnmd::Revision(n); }

 private:
  tarncrypto::VerifyingKey key_;
};

// A root of 0 means no root pointer is set, so 0 cannot be used as a root seed.
std::shared_ptr<fakeChainMD> Rev(int64_t n, opsList ops, uint8_t root = 0) {
  auto md = std::make_shared<fakeChainMD>();
  md->n = n;
  md->pmd.Changes.Ops = std::move(ops);
  // The cast assigns only the pointer part of the directory entry and leaves its other fields as
  // they were.
  if (root != 0) static_cast<BlockPointer&>(md->pmd.Dir) = PointerTo(root);
  return md;
}

// The before seed is used twice, as the op's directory and as the start of its update; both must
// name the same pointer for the op to describe one step of that directory. The refs stand for the
// new file's blocks, and whether a later Rm unreferences the same seeds decides if the pair
// cancels out.
OpPtr Create(const std::string& name, uint8_t dirBefore, uint8_t dirAfter, std::vector<uint8_t> refs = {},
             EntryType type = EntryType::File) {
  auto o = *newCreateOp(name, PointerTo(dirBefore), type);
  o->AddUpdate(PointerTo(dirBefore), PointerTo(dirAfter));
  for (uint8_t r : refs) o->AddRefBlock(PointerTo(r));
  return o;
}

OpPtr Rm(const std::string& name, uint8_t dirBefore, uint8_t dirAfter, std::vector<uint8_t> unrefs = {}) {
  auto o = *newRmOp(name, PointerTo(dirBefore));
  o->AddUpdate(PointerTo(dirBefore), PointerTo(dirAfter));
  for (uint8_t u : unrefs) o->AddUnrefBlock(PointerTo(u));
  return o;
}

// Writes one range and moves the file itself from before to after. No parent directory is updated,
// so a sync alone yields a chain for the file only.
OpPtr Sync(uint8_t before, uint8_t after, uint64_t off, uint64_t len, std::vector<uint8_t> refs,
           std::vector<uint8_t> unrefs) {
  auto o = *newSyncOp(PointerTo(before));
  o->AddUpdate(PointerTo(before), PointerTo(after));
  o->addWrite(off, len);
  for (uint8_t r : refs) o->AddRefBlock(PointerTo(r));
  for (uint8_t u : unrefs) o->AddUnrefBlock(PointerTo(u));
  return o;
}

OpPtr Rename(const std::string& oldName, uint8_t oldBefore, uint8_t oldAfter, const std::string& newName,
             uint8_t newBefore, uint8_t newAfter, uint8_t renamed, std::vector<uint8_t> unrefs = {}) {
  auto o = *newRenameOp(oldName, PointerTo(oldBefore), newName, PointerTo(newBefore), PointerTo(renamed),
                        EntryType::File);
  o->AddUpdate(PointerTo(oldBefore), PointerTo(oldAfter));
  // A rename inside one directory changes a single block, so it carries one update; newAfter is
  // then unused and the cases pass the same value as oldAfter.
  if (newBefore != oldBefore) o->AddUpdate(PointerTo(newBefore), PointerTo(newAfter));
  for (uint8_t u : unrefs) o->AddUnrefBlock(PointerTo(u));
  return o;
}

// Only the directory gets an update. The file's pointer stays the same, so its chain starts and
// ends at the one seed, which IdentifiesTypes relies on when it looks the chain up.
OpPtr SetAttr(uint8_t dirBefore, uint8_t dirAfter, attrChange attr, uint8_t file) {
  auto o = *newSetAttrOp("f", PointerTo(dirBefore), attr, PointerTo(file));
  o->AddUpdate(PointerTo(dirBefore), PointerTo(dirAfter));
  return o;
}

std::vector<std::string> OpTexts(const crChains& chains, uint8_t original) {
  std::vector<std::string> texts;
  auto it = chains.byOriginal.find(PointerTo(original));
  // Keeps a missing chain apart from one whose ops have all cancelled out: the latter gives an
  // empty list, which is what an expectation such as {20, {}} asks for.
  if (it == chains.byOriginal.end()) return {"<no chain>"};
  for (const OpPtr& o : it->second->ops) texts.push_back(o->String());
  return texts;
}

std::unique_ptr<crChains> Build(const std::vector<std::shared_ptr<fakeChainMD>>& revs,
                                testing::FakeChainsBlockState& blocks, bool identify = false) {
  std::vector<chainMetadataPtr> mds(revs.begin(), revs.end());
  base::Result<std::unique_ptr<crChains>> chains = newCRChains(kCtx, Codec(), mds, blocks, identify);
  EXPECT_TRUE(chains.ok()) << chains.error().Message();
  // After a failed build the caller gets empty chains instead of a null pointer, since EXPECT_TRUE
  // records the failure but lets the test run on.
  return chains.ok() ? std::move(*chains) : std::make_unique<crChains>();
}

BlockPointerSet Ptrs(std::vector<uint8_t> seeds) {
  BlockPointerSet set;
  for (uint8_t s : seeds) set.insert(PointerTo(s));
  return set;
}

// Each case: revisions of ops over directory d (10 -> 11 -> ...), and what
// the chains must hold afterwards.
TEST(CrChainsTest, DirectoryOpsCollapseAndRenamesSplit) {
  struct Case {
    const char* name;
    std::vector<opsList> revs;
    // Pairs of a chain's original seed and its op texts in order; chains not listed here are not
    // checked.
    std::vector<std::pair<uint8_t, std::vector<std::string>>> chainOps;
    std::vector<uint8_t> toUnref;
    // Checks beyond the op texts and the unreferenced pointers; null when a case has none.
    std::function<void(const crChains&)> more;
  };
  const std::vector<Case> cases = {
      {"create then rm of a new file vanish, its blocks are unreferenced",
       {{Create("a", 10, 11, {50})}, {Rm("a", 11, 12, {50})}},
       {{10, {}}},
       {50},
       nullptr},
      {"create then rm of an older block keeps the rm",
       {{Create("a", 10, 11)}, {Rm("a", 11, 12, {60})}},
       {{10, {"rm a"}}},
       {},
       [](const crChains& c) { EXPECT_TRUE(c.deletedOriginals.contains(PointerTo(60))); }},
      {"rename across directories",
       {{Rename("x", 10, 11, "y", 20, 21, 70)}},
       {{10, {"rm x"}}, {20, {"create y (FILE) (renamed)"}}},
       {},
       [](const crChains& c) {
         // Keyed by the renamed node, 70, with both parents given as originals: 10 and 20, not the
         // 11 and 21 they became.
         const renameInfo want{PointerTo(10), "x", PointerTo(20), "y"};
         ASSERT_TRUE(c.renamedOriginals.contains(PointerTo(70)));
         EXPECT_EQ(c.renamedOriginals.at(PointerTo(70)), want) << c.renamedOriginals.at(PointerTo(70)).String();
         const auto& create = c.byOriginal.at(PointerTo(20))->ops.front();
         // The create half of the split rename refers to the moved node, which is how it differs
         // from the creation of a new file.
         EXPECT_EQ(create->Refs(), std::vector<BlockPointer>{PointerTo(70)});
       }},
      {"second rename keeps the first old parent and name",
       {{Rename("x", 10, 11, "y", 20, 21, 70)}, {Rename("y", 21, 22, "z", 30, 31, 70)}},
       {{10, {"rm x"}}, {20, {}}, {30, {"create z (FILE) (renamed)"}}},
       {},
       [](const crChains& c) {
         // The middle name y is gone: in directory 20 its create and its rm cancel, leaving an
         // empty chain. Unlike in the first case nothing is to be unreferenced, because node 70
         // lives on as z.
         const renameInfo want{PointerTo(10), "x", PointerTo(30), "z"};
         EXPECT_EQ(c.renamedOriginals.at(PointerTo(70)), want) << c.renamedOriginals.at(PointerTo(70)).String();
       }},
      {"rename within one directory",
       {{Rename("x", 10, 11, "y", 10, 11, 70)}},
       {{10, {"rm x", "create y (FILE) (renamed)"}}},
       {},
       nullptr},
      {"rename over an existing entry removes it with the rename's unrefs",
       {{Rename("x", 10, 11, "y", 20, 21, 70, {80})}},
       {{10, {"rm x"}}, {20, {"rm y", "create y (FILE) (renamed)"}}},
       {},
       [](const crChains& c) {
         // The rm of the overwritten y comes before the create and takes over the rename's unref
         // of 80. It carries the zero time, although its revision's timestamp is 101.
         const auto& rm = c.byOriginal.at(PointerTo(20))->ops.front();
         EXPECT_EQ(rm->Unrefs(), std::vector<BlockPointer>{PointerTo(80)});
         EXPECT_EQ(rm->getLocalTimestamp(), base::Time{});
       }},
      {"gc ops are ignored, resolutions are kept aside, the root's original is found",
       {{std::make_shared<GCOp>(), std::make_shared<resolutionOp>(), Create("a", 10, 11)}},
       {{10, {"create a (FILE)"}}},
       {},
       [](const crChains& c) {
         EXPECT_EQ(c.resOps.size(), 1u);
         // The revision names 11 as its root, and the create's update 10 -> 11 leads back to 10.
         EXPECT_EQ(c.originalRoot, PointerTo(10));
         EXPECT_EQ(c.originals.at(PointerTo(11)), PointerTo(10));
         EXPECT_EQ(c.byMostRecent.at(PointerTo(11))->original, PointerTo(10));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<fakeChainMD>> revs;
    // Revisions count from 1 and all name 11 as their root, whichever directories the case
    // changes.
    for (size_t i = 0; i < c.revs.size(); ++i) revs.push_back(Rev(int64_t(i + 1), c.revs[i], 11));
    testing::FakeChainsBlockState blocks;
    auto chains = Build(revs, blocks);
    for (const auto& [original, ops] : c.chainOps) EXPECT_EQ(OpTexts(*chains, original), ops);
    EXPECT_EQ(chains->toUnrefPointers, Ptrs(c.toUnref));
    if (c.more) c.more(*chains);
  }
}

// Three syncs of one file, 40 -> 41 -> 42 -> 43, must end as one op. The directory create in the
// third revision has its own chain and must not disturb the merge.
TEST(CrChainsTest, SyncsCollapseIntoTheLast) {
  testing::FakeChainsBlockState blocks;
  auto chains = Build({Rev(1, {Sync(40, 41, 0, 10, {91}, {81})}), Rev(2, {Sync(41, 42, 5, 10, {92}, {82})}),
                       Rev(3, {Create("b", 10, 11), Sync(42, 43, 100, 1, {93}, {83})})},
                      blocks);
  const crChain& file = *chains->byOriginal.at(PointerTo(40));
  ASSERT_EQ(file.ops.size(), 1u);
  EXPECT_EQ(file.mostRecent, PointerTo(43));
  const auto& so = static_cast<const syncOp&>(*file.ops[0]);
  // Ranges 0-10 and 5-15 overlap and join to one of length 15; the single byte at 100 stays apart.
  EXPECT_EQ(so.String(), "sync [{off=0, len=15}, {off=100, len=1}]");
  // Order and repeats both count: the last sync's own pointer leads, then come those of all three
  // syncs in order, so 93 appears twice. The unrefs follow the same pattern with 83.
  EXPECT_EQ(so.Refs(), (std::vector<BlockPointer>{PointerTo(93), PointerTo(91), PointerTo(92), PointerTo(93)}));
  EXPECT_EQ(so.Unrefs(), (std::vector<BlockPointer>{PointerTo(83), PointerTo(81), PointerTo(82), PointerTo(83)}));
  // The merged op keeps the identity of the last sync, revision 3 and its timestamp 103, not that
  // of the first.
  EXPECT_EQ(so.getWriterInfo().revision, tarnmd::Revision(3));
  EXPECT_EQ(so.getLocalTimestamp(), base::Time::FromUnix(103));
}

TEST(CrChainsTest, ChainsHoldCopiesOfTheRevisionsOps) {
  testing::FakeChainsBlockState blocks;
  auto rev = Rev(1, {Create("a", 10, 11, {50})});
  // Set on the revision's op before building, to show that the copy carries the final path too.
  rev->pmd.Changes.Ops[0]->setFinalPath(path{FolderBranch{}, {pathNode{PointerTo(10), "root"}}});
  auto chains = Build({rev}, blocks);
  const OpPtr& copy = chains->byOriginal.at(PointerTo(10))->ops.at(0);
  EXPECT_NE(copy.get(), rev->pmd.Changes.Ops[0].get());
  EXPECT_EQ(copy->getFinalPath(), rev->pmd.Changes.Ops[0]->getFinalPath());
  // Changing the copy must leave the revision's op with its single ref, 50; a shared op would show
  // two.
  copy->AddRefBlock(PointerTo(51));
  EXPECT_EQ(rev->pmd.Changes.Ops[0]->Refs().size(), 1u);
}

TEST(CrChainsTest, StoredChangesAndCopiedRevisions) {
  testing::FakeChainsBlockState blocks;
  BlockInfo changes;
  static_cast<BlockPointer&>(changes) = PointerTo(200);
  // The changes block at 200 has two indirect blocks. All three pointers belong in
  // blockChangePointers, not just the top one.
  blocks.indirect[PointerTo(200)] = {BlockInfo{PointerTo(201), 10}, BlockInfo{PointerTo(202), 10}};

  auto stored = Rev(7, {Create("a", 10, 11)});
  stored->pmd.cachedChanges.Info = changes;
  auto copied = Rev(8, {Create("b", 11, 12)});
  copied->pmd.cachedChanges.Info = BlockInfo{PointerTo(210), 1};
  // Marks the second revision as a copy, which the chains skip whole: its block 210 is not
  // recorded and its create of b adds no op, so the chain ends at 11 and not at 12.
  copied->copied = true;

  auto chains = Build({stored, copied}, blocks);
  EXPECT_EQ(chains->blockChangePointers, Ptrs({200, 201, 202}));
  ASSERT_EQ(blocks.indirectPaths.size(), 1u);
  // The indirect blocks are asked for through a made-up path whose last node is named after the
  // revision number.
  EXPECT_EQ(blocks.indirectPaths[0].tailName(), "<MD rev 7>");
  EXPECT_EQ(OpTexts(*chains, 10), std::vector<std::string>{"create a (FILE)"});
  EXPECT_EQ(chains->byOriginal.at(PointerTo(10))->mostRecent, PointerTo(11));

  // From here on each read of the block state fails, and that error must reach the caller of
  // newCRChains unchanged.
  blocks.failWith = base::Errorf("read failed");
  auto failed = newCRChains(kCtx, Codec(), {stored}, blocks, false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "read failed");
}

std::shared_ptr<DirBlock> DirWith(uint8_t entry, EntryType type) {
  auto dir = NewDirBlock();
  DirEntry de;
  static_cast<BlockPointer&>(de) = PointerTo(entry);
  de.Type = type;
  dir->Children["f"] = de;
  return dir;
}

// Each case expects a number of directory reads as well as a type, since the parent may be read
// only when the ops leave the question open. A sync, an exec change or a create settles it with
// none; an mtime change costs one.
TEST(CrChainsTest, IdentifiesTypes) {
  struct Case {
    const char* name;
    opsList ops;
    // The parent directory 11 (of original 10) lists pointer 30 with this type.
    std::optional<EntryType> parentEntry;
    bool file;
    std::string err;
    int reads;
  };
  const std::vector<Case> cases = {
      {"a sync is a file", {Sync(30, 31, 0, 1, {}, {})}, std::nullopt, true, "", 0},
      {"an exec change is a file", {SetAttr(10, 11, attrChange::Ex, 30)}, std::nullopt, true, "", 0},
      {"a create is a directory", {Create("a", 30, 31)}, std::nullopt, false, "", 0},
      {"mtime of a directory entry", {SetAttr(10, 11, attrChange::Mtime, 30)}, EntryType::Dir, false, "", 1},
      {"mtime of an executable", {SetAttr(10, 11, attrChange::Mtime, 30)}, EntryType::Exec, true, "", 1},
      {"mtime of a symlink",
       {SetAttr(10, 11, attrChange::Mtime, 30)},
       EntryType::Sym,
       false,
       "Unexpected chain type: SYM",
       1},
      {"mtime of an entry the parent lacks",
       {SetAttr(10, 11, attrChange::Mtime, 30)},
       std::nullopt,
       false,
       "Couldn't find directory entry for " + PointerTo(30).String(),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeChainsBlockState blocks;
    // Without a parentEntry the directory still exists but is empty, so the last case fails on the
    // missing entry and not on the read. The cases expecting no reads never look at it.
    blocks.dirs[PointerTo(11)] = c.parentEntry ? DirWith(30, *c.parentEntry) : NewDirBlock();
    std::vector<chainMetadataPtr> mds{Rev(1, c.ops)};
    auto chains = newCRChains(kCtx, Codec(), mds, blocks, true);
    // Checked ahead of the error, so the failing cases must also have read the parent exactly
    // once.
    EXPECT_EQ(blocks.reads, c.reads);
    if (!c.err.empty()) {
      ASSERT_FALSE(chains.ok());
      EXPECT_EQ(chains.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(chains.ok()) << chains.error().Message();
    // Create and Sync move their node from 30 to 31, while a SetAttr updates only the parent, so
    // that file's chain is still found at 30.
    auto it = (*chains)->byMostRecent.find(c.ops[0]->kind() == OpKind::Create ? PointerTo(31)
                                           : c.ops[0]->kind() == OpKind::Sync ? PointerTo(31)
                                                                              : PointerTo(30));
    ASSERT_NE(it, (*chains)->byMostRecent.end());
    EXPECT_EQ(it->second->file, c.file);
  }
}

TEST(CrChainsTest, MtimeChainWithUnknownParent) {
  // The parent pointer 99 is no chain's and was not created here: an error,
  // unless the parent was deleted here.
  testing::FakeChainsBlockState blocks;
  auto sao = *newSetAttrOp("f", PointerTo(98), attrChange::Mtime, PointerTo(30));
  // Points the op at a parent that `bare`, which has no chains at all, cannot know.
  sao->Dir.Ref = PointerTo(99);
  crChains bare;
  crChain mtimeOnly;
  mtimeOnly.original = mtimeOnly.mostRecent = PointerTo(30);
  mtimeOnly.ops.push_back(sao);
  base::Error err = mtimeOnly.identifyType(kCtx, blocks, nullptr, bare);
  EXPECT_TRUE(base::isType<NoChainFoundError>(err)) << err.Message();
  bare.deletedOriginals.insert(PointerTo(99));
  // An error converts to true when set, so this expects success: with its parent deleted the chain
  // stays a directory, the default, and no block is read.
  EXPECT_FALSE(mtimeOnly.identifyType(kCtx, blocks, nullptr, bare));
  EXPECT_FALSE(mtimeOnly.file);
}

// A path from the folder root through nodes with the given seeds.
path PathThrough(std::vector<uint8_t> seeds) {
  path p;
  for (uint8_t s : seeds) {
    pathNode n;
    static_cast<BlockPointer&>(n) = PointerTo(s);
    n.Name = base::Format("n%d", s);
    p.nodes.push_back(n);
  }
  return p;
}

TEST(CrChainsTest, GetPathsFindsTheChainsNodes) {
  // Chains by original -> most recent: a file 20 -> 21 found three deep, a
  // directory 10 -> 11 found two deep, 30 -> 31 unreachable, 40 -> 41
  // deleted, 50 -> 51 created, 60 -> 61 without ops.
  for (bool includeCreated : {false, true}) {
    SCOPED_TRACE(includeCreated);
    crChains chains;
    // Puts the same chain object in both maps, so an op changed through one is seen through the
    // other.
    auto add = [&](uint8_t original, uint8_t mostRecent, bool withOp) {
      auto chain = std::make_shared<crChain>();
      chain->original = PointerTo(original);
      chain->mostRecent = PointerTo(mostRecent);
      if (withOp) chain->ops.push_back(Sync(original, mostRecent, 0, 1, {}, {}));
      chains.byOriginal[chain->original] = chain;
      chains.byMostRecent[chain->mostRecent] = chain;
    };
    for (uint8_t o : {20, 10, 30, 40, 50}) add(o, o + 1, true);
    add(60, 61, false);
    chains.deletedOriginals.insert(PointerTo(40));
    chains.createdOriginals.insert(PointerTo(50));
    static_cast<BlockPointer&>(chains.mostRecentChainMDInfo.rootInfo) = PointerTo(1);
    testing::FakeChainsBlockState blocks;
    blocks.paths[PointerTo(21)] = PathThrough({1, 11, 21});
    blocks.paths[PointerTo(11)] = PathThrough({1, 11});
    // Present in both rounds, so only includeCreated decides whether 51 is found.
    blocks.paths[PointerTo(51)] = PathThrough({1, 51});
    logger::Null log;

    base::Result<std::vector<path>> paths = chains.getPaths(kCtx, blocks, log, nullptr, includeCreated);
    ASSERT_TRUE(paths.ok()) << paths.error().Message();
    ASSERT_EQ(blocks.searches.size(), 1u);
    const auto& search = blocks.searches[0];
    BlockPointerSet asked(search.ptrs.begin(), search.ptrs.end());
    // Compared as sets because the request follows the order of an unordered map. 41 is left out
    // as deleted and 61 for having no ops.
    EXPECT_EQ(asked, includeCreated ? Ptrs({21, 11, 31, 51}) : Ptrs({21, 11, 31}));
    // Unlike the request, this holds the most recent pointer of every chain, in both rounds.
    EXPECT_EQ(search.newPtrs, Ptrs({21, 11, 31, 41, 51, 61}));
    EXPECT_EQ(search.rootPtr, PointerTo(1));
    // Deepest first.
    std::vector<path> want = {PathThrough({1, 11, 21}), PathThrough({1, 11})};
    if (includeCreated) want.push_back(PathThrough({1, 51}));
    EXPECT_EQ(*paths, want);
    // Looked up by original, yet the path set on the op ends at the most recent pointer, 21.
    EXPECT_EQ(chains.byOriginal.at(PointerTo(20))->ops[0]->getFinalPath(), PathThrough({1, 11, 21}));
    EXPECT_EQ(chains.byOriginal.at(PointerTo(10))->ops[0]->getFinalPath(), PathThrough({1, 11}));
    // The unreachable chain is gone; the deleted one was never looked up and stays.
    EXPECT_FALSE(chains.byOriginal.contains(PointerTo(30)));
    EXPECT_FALSE(chains.byMostRecent.contains(PointerTo(31)));
    EXPECT_TRUE(chains.byOriginal.contains(PointerTo(40)));
    EXPECT_TRUE(chains.byMostRecent.contains(PointerTo(41)));
    EXPECT_TRUE(chains.byOriginal.at(PointerTo(40))->ops[0]->getFinalPath().nodes.empty());
  }
}

// A failed search must hand back its own error and leave the maps alone, in contrast to a search
// that succeeds with an empty path, which drops the chain.
TEST(CrChainsTest, GetPathsFailsOnlyWithTheSearch) {
  crChains chains;
  auto chain = std::make_shared<crChain>();
  chain->original = PointerTo(20);
  chain->mostRecent = PointerTo(21);
  chain->ops.push_back(Sync(20, 21, 0, 1, {}, {}));
  chains.byOriginal[chain->original] = chains.byMostRecent[chain->mostRecent] = chain;
  testing::FakeChainsBlockState blocks;
  blocks.failWith = base::NewError("search failed");
  logger::Null log;
  base::Result<std::vector<path>> paths = chains.getPaths(kCtx, blocks, log, nullptr, true);
  ASSERT_FALSE(paths.ok());
  EXPECT_EQ(paths.error().Message(), "search failed");
  // Nothing was dropped.
  EXPECT_TRUE(chains.byOriginal.contains(PointerTo(20)));
}

}  // namespace
}  // namespace libtarn
