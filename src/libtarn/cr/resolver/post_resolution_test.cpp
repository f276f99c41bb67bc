// Where changed nodes live after a resolution moved their ancestors, and the
// local notifications of a resolution that changed nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/background.h"
#include "libtarn/cr/chains/testing/op_builders.h"
#include "libtarn/cr/resolve/testing/run_fixture.h"
#include "libtarn/cr/resolver/conflict_resolver_standard.h"
#include "libtarn/cr/resolver/testing/fake_cr_engine.h"
#include "libtarn/registry/config_local.h"
#include "logger/test_logger.h"

namespace libtarn {
namespace {

using namespace testing;  // NOLINT: the builders read as a small language.

using base::testing::kCtx;

// The using-declarations lift the resolver's own methods to public access and add no behaviour, so
// the tests run the real resolveOnePath and getOpsForLocalNotification.
class postResolution : public ConflictResolverStandard {
 public:
  using ConflictResolverStandard::ConflictResolverStandard;
  using ConflictResolverStandard::getOpsForLocalNotification;
  using ConflictResolverStandard::resolveOnePath;
};

// Declaration order is construction order here: the logger factory reads run_.sink and cr_ is
// built from config_ and engine_, so cr_ has to stay last and run_ first.
class PostResolutionTest : public ::testing::Test {
 protected:
  RunFixture run_;
  std::shared_ptr<ConfigLocal> config_ = NewConfigLocal(
      InitMode::Minimal, [this](const std::string&) { return std::make_shared<logger::TestLogger>(run_.sink); },
      "/root");
  FakeCREngine engine_;
  postResolution cr_{*config_, engine_};
};

// Writes each node's name together with its pointer, so two paths with equal names but different
// blocks compare as different. A path without nodes gives "", which is the value Case::want
// reserves for failure.
std::string Text(const path& p) {
  std::string out;
  for (const pathNode& n : p.nodes) out += base::Format("/%s@%v", n.Name, n);
  return out;
}

TEST_F(PostResolutionTest, AResolvedPathFollowsTheRenamesOfItsAncestors) {
  // f (30) lives in d (20) under the root (10); e (40) is another directory
  // of the root.
  struct Case {
    std::string name;
    std::vector<OpPtr> resolvedOps;
    mergedPathMap mergedPaths;
    // The unmerged tree's paths, for nodes without a merged path.
    std::unordered_map<BlockPointer, path> unmergedTree;
    std::string want;  // empty: fails
  };
  const path root = PathOf({{10, ""}}), d = PathOf({{10, ""}, {20, "d"}}), f = PathOf({{10, ""}, {20, "d"}, {30, "f"}});
  const path e = PathOf({{10, ""}, {40, "e"}});
  // In the second case 20 leaves 10 for 40, so the path of f becomes e's merged path plus d2 plus
  // f; that is why e needs an entry in mergedPaths. The expected text keeps 40, the pointer before
  // the update to 41. In the last two cases the walk upwards needs unmergedTree, and only the one
  // with an entry for the root can end.
  const Case cases[] = {
      {"no rename", {}, {{P(30), f}}, {}, Text(f)},
      {"the directory moved into another as d2",
       {Rename("d", 10, 11, "d2", 40, 41, 20, EntryType::Dir)},
       {{P(30), f}, {P(40), e}},
       {},
       Text(PathOf({{10, ""}, {40, "e"}, {20, "d2"}, {30, "f"}}))},
      {"the file renamed in place", {Rename("f", 20, 21, "g", 20, 21, 30)}, {{P(30), f}, {P(20), d}}, {},
       Text(PathOf({{10, ""}, {20, "d"}, {30, "g"}}))},
      {"two levels below the nearest merged path", {}, {{P(10), root}}, {{P(30), f}, {P(20), d}}, Text(f)},
      {"nothing above has a merged path", {}, {}, {{P(30), f}, {P(20), d}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is shared by all cases, so the scripted search paths are replaced each time,
    // also by an empty map.
    run_.blocks.search.paths = c.unmergedTree;
    std::unique_ptr<crChains> unmerged = ChainsOf({}), merged = ChainsOf({}), resolved = ChainsOf(c.resolvedOps);
    // A new map for each case, so the "remembered" check below can only find an entry that this
    // call stored.
    mergedPathMap resolvedPaths;
    base::Result<path> got =
        cr_.resolveOnePath(kCtx, run_.env, P(30), *unmerged, *merged, *resolved, c.mergedPaths, resolvedPaths);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_NE(got.error().Message().find("resolveOnePath: Couldn't find merged path for"), std::string::npos);
      // A failed result holds no path, so the dereferences below must not be reached.
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(Text(*got), c.want);
    ASSERT_TRUE(resolvedPaths.contains(P(30)));
    EXPECT_EQ(Text(resolvedPaths.at(P(30))), c.want) << "remembered";
  }
}

TEST_F(PostResolutionTest, NothingToTellGivesOnlyAnEmptyResolutionOp) {
  std::unique_ptr<crChains> unmerged = ChainsOf({}), merged = ChainsOf({});
  pointerUpdates updates;
  base::Result<std::vector<OpPtr>> ops =
      cr_.getOpsForLocalNotification(kCtx, run_.env, nullptr, *unmerged, *merged, updates);
  ASSERT_TRUE(ops.ok()) << ops.error().Message();
  // Stops the test on a wrong size, since the next lines index element 0.
  ASSERT_EQ(ops->size(), 1u);
  EXPECT_EQ((*ops)[0]->kind(), OpKind::Resolution);
  EXPECT_TRUE((*ops)[0]->allUpdates().empty());
  EXPECT_TRUE(run_.blocks.search.asked.empty()) << "searched for nothing";
}

}  // namespace
}  // namespace libtarn
