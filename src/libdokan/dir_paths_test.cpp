/*
 * Checks dirPaths against a small tree of stub nodes that differ only in identity. The fixture
 * fills the cache before each test and remembers in `nodes` which node went in under which path,
 * so a lookup is checked for both its depth and its node. Tests then report a change or add a late
 * result and look at which prefixes are still found. Parents have to be added before their
 * children, both for the fixture's own map and for the cache.
 */
#include "libdokan/dir_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace libdokan {
namespace {

// Every id prints the same and has no parent, so two ids can be told apart only by address.
struct TestID : libtarn::NodeID {
  libtarn::NodeIDPtr ParentID() const override { return nullptr; }
  std::string String() const override { return "test"; }
};

class TestNode : public libtarn::Node {
 public:
  std::string GetBasename() const override { return ""; }
  libtarn::FolderBranch GetFolderBranch() const override { return {}; }
  libtarn::NodeIDPtr GetID() const override { return id_; }

 private:
  // Made once per node, so GetID gives the same pointer each time and the raw pointers from Id
  // stay valid while the node lives.
  std::shared_ptr<TestID> id_ = std::make_shared<TestID>();
};

// Cuts at each slash: "a/b" pushes "a", moves start to 2, pushes "b" and stops at start 4. An
// empty path gives one empty component, not none.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A cache holding the directories a, a/b, a/b/c, a-b, a0 and x.
class DirPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths.setRoot(root);
    // As plain strings these sort a, a-b, a/b, a/b/c, a0, x: a-b falls between a and its children,
    // and a0 right after them, so a drop by string range that is off by one neighbour shows up.
    for (const char* p : {"a", "a/b", "a/b/c", "a-b", "a0", "x"}) Add(p);
  }
  void Add(const std::string& p) {
    const std::vector<std::string> parts = Split(p);
    const std::string parent = p.find('/') == std::string::npos ? "" : p.substr(0, p.rfind('/'));
    auto node = std::make_shared<TestNode>();
    // For "a/b/c" the parent is the node stored under "a/b"; a path without a slash hangs from the
    // root.
    paths.add(paths.generation(), parts, parts.size(), node, parent.empty() ? root : nodes[parent]);
    nodes[p] = node;
  }
  // How many components of `p` the cache covers, and whether with the
  // node added for them.
  size_t Depth(const std::string& p) {
    const std::vector<std::string> parts = Split(p);
    dirPaths::Found found = paths.deepest(parts, parts.size());
    if (found.depth == 0) return 0;
    std::string key = parts[0];
    for (size_t i = 1; i < found.depth; ++i) key += "/" + parts[i];
    EXPECT_EQ(found.node, nodes[key]) << key;
    return found.depth;
  }
  const libtarn::NodeID* Id(const std::string& p) { return p.empty() ? root->GetID().get() : nodes[p]->GetID().get(); }

  std::shared_ptr<TestNode> root = std::make_shared<TestNode>();
  std::map<std::string, std::shared_ptr<libtarn::Node>> nodes;
  dirPaths paths;
};

TEST_F(DirPathsTest, FindsTheDeepestKnownPrefix) {
  EXPECT_EQ(Depth("a/b/c"), 3u);
  EXPECT_EQ(Depth("a/b/c/d/e"), 3u);
  // The answer must be a prefix of the path: c is known below a/b, but z comes first, so only two
  // components count.
  EXPECT_EQ(Depth("a/b/z/c"), 2u);
  EXPECT_EQ(Depth("a-b/q"), 1u);
  EXPECT_EQ(Depth("b"), 0u);
  // The limit keeps the leaf out of the answer.
  EXPECT_EQ(paths.deepest(Split("a/b/c"), 2).depth, 2u);
}

TEST_F(DirPathsTest, ChangesDropThePathsThroughTheChangedEntry) {
  struct Case {
    const char* name;
    std::string dir;           // the changed directory ("" the root)
    const char* entry;         // the changed entry; null: the whole subtree
    std::vector<std::string> kept, dropped;
  };
  const Case cases[] = {
      {"an entry of the root", "", "a", {"a-b", "a0", "x"}, {"a", "a/b", "a/b/c"}},
      {"an entry below", "a", "b", {"a", "a-b", "a0"}, {"a/b", "a/b/c"}},
      {"a short name after a longer key", "", "x", {"a", "a/b/c", "a-b", "a0"}, {"x"}},
      {"a name no directory has", "a", "q", {"a", "a/b/c", "a0"}, {}},
      {"a subtree", "a", nullptr, {"a", "a-b", "a0", "x"}, {"a/b", "a/b/c"}},
      {"the whole folder", "", nullptr, {}, {"a", "a/b", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each rebuilds the full tree; clear also forgets the root,
    // which SetUp sets again.
    paths.clear();
    nodes.clear();
    SetUp();
    if (c.entry != nullptr) {
      paths.entryChanged(Id(c.dir), c.entry);
    } else {
      paths.subtreeChanged(Id(c.dir));
    }
    for (const std::string& p : c.kept) EXPECT_EQ(Depth(p), Split(p).size()) << p;
    // Less than full depth, not zero, because a surviving ancestor still answers: with a/b
    // dropped, a/b/c gives 1 of 3.
    for (const std::string& p : c.dropped) EXPECT_LT(Depth(p), Split(p).size()) << p;
  }
}

// A directory not known to the cache has nothing known below it.
TEST_F(DirPathsTest, ChangesOfUnknownDirectoriesDropNothing) {
  TestNode other;
  const size_t before = paths.size();
  paths.entryChanged(other.GetID().get(), "a");
  paths.subtreeChanged(other.GetID().get());
  EXPECT_EQ(paths.size(), before);
}

// A walk's lookups that raced with a change add nothing; nor does a walk
// whose parent directory was dropped meanwhile.
TEST_F(DirPathsTest, WalksThatRacedWithAChangeAddNothing) {
  const uint64_t before = paths.generation();
  // No known path goes through q, yet the change makes the generation read above too old, so x/y
  // is refused.
  paths.entryChanged(Id(""), "q");
  paths.add(before, Split("x/y"), 2, std::make_shared<TestNode>(), nodes["x"]);
  EXPECT_EQ(Depth("x/y"), 1u);

  paths.entryChanged(Id(""), "x");
  // The generation is current this time, so only the missing parent x can refuse the add;
  // accepting it would leave a key without its prefix.
  paths.add(paths.generation(), Split("x/y"), 2, std::make_shared<TestNode>(), nodes["x"]);
  EXPECT_EQ(Depth("x/y"), 0u);
}

TEST_F(DirPathsTest, ANewRootOrTooManyEntriesStartOver) {
  paths.setRoot(std::make_shared<TestNode>());
  EXPECT_EQ(paths.size(), 0u);

  dirPaths small(2);
  auto r = std::make_shared<TestNode>();
  small.setRoot(r);
  for (const char* name : {"a", "b", "c"}) {
    small.add(small.generation(), std::vector<std::string>{name}, 1, std::make_shared<TestNode>(), r);
  }
  // The third add meets the limit of two. Only the upper bound is checked, not which names remain.
  EXPECT_LE(small.size(), 2u);
}

}  // namespace
}  // namespace libdokan
