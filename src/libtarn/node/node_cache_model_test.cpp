// The node cache against a plain model of its records, counts, names and
// parents, driven by a seeded random sequence of calls; and many threads on
// shared references at once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "libtarn/node/node_cache_standard.h"
#include "libtarn/node/testing/node_values.h"

namespace libtarn {
namespace {

using libtarn::testing::NodePtr;

// A handle object is shared by the test's holds and by the records that
// took it as their parent; each record (core) is held by its entry, its
// handle objects and pending undos. A dying handle counts down its entry.
class Model {
 public:
  struct Core {
    BlockPointer ptr;
    std::string name;
    int parent = -1;  // handle id
    bool unlinked = false;
    path cachedPath;
    bool inMap = false;
    int count = 0;
    int holds = 0;  // entry + live handle objects + undos
  };
  struct Handle {
    int core;
    int holders = 0;
  };

  std::map<int, Core> cores;
  std::map<int, Handle> handles;
  std::unordered_map<BlockRef, int> entries;  // reference -> core id

  int NewHandle(int core) {
    int id = next_handle_++;
    handles[id] = Handle{core, 1};
    ++cores[core].holds;
    if (cores[core].inMap) ++cores[core].count;
    return id;
  }
  int NewCore(const BlockPointer& ptr, const std::string& name, int parentHandle) {
    int id = next_core_++;
    Core c{ptr, name, parentHandle};
    c.inMap = true;
    c.holds = 1;
    if (parentHandle >= 0) ++handles[parentHandle].holders;
    cores[id] = c;
    entries[ptr.Ref()] = id;
    return id;
  }
  void DropHandle(int h) {
    if (--handles[h].holders > 0) return;
    int core = handles[h].core;
    handles.erase(h);
    Core& c = cores[core];
    if (c.inMap && --c.count <= 0) RemoveEntry(core);
    DropCore(core);
  }
  void RemoveEntry(int core) {
    Core& c = cores[core];
    entries.erase(c.ptr.Ref());
    c.inMap = false;
    DropCore(core);
  }
  void DropCore(int core) {
    if (--cores[core].holds > 0) return;
    int parent = cores[core].parent;
    cores.erase(core);
    if (parent >= 0) DropHandle(parent);
  }
  // The parent is a handle whose core is its reference's entry.
  bool Registered(int handle) const {
    int core = handles.at(handle).core;
    auto it = entries.find(cores.at(core).ptr.Ref());
    return it != entries.end() && it->second == core;
  }
  std::vector<std::string> PathNames(int core) const {
    std::vector<std::string> leafFirst;
    for (int c = core; c >= 0;) {
      const Core& k = cores.at(c);
      if (k.parent < 0 && !k.cachedPath.nodes.empty()) {
        if (leafFirst.empty()) leafFirst.clear();
        for (auto it = k.cachedPath.nodes.rbegin(); it != k.cachedPath.nodes.rend(); ++it) leafFirst.push_back(it->Name);
        break;
      }
      leafFirst.push_back(k.name);
      c = k.parent < 0 ? -1 : handles.at(k.parent).core;
    }
    return {leafFirst.rbegin(), leafFirst.rend()};
  }
  bool Below(int core, int ancestor) const {
    for (int c = core; c >= 0; c = cores.at(c).parent < 0 ? -1 : handles.at(cores.at(c).parent).core) {
      if (c == ancestor) return true;
    }
    return false;
  }

 private:
  int next_handle_ = 0;
  int next_core_ = 0;
};

std::vector<std::string> Names(const path& p) {
  std::vector<std::string> names;
  for (const pathNode& n : p.nodes) names.push_back(n.Name);
  return names;
}

TEST(NodeCacheModelTest, RandomCallsAgreeWithTheModel) {
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto cache = newNodeCacheStandard(FolderBranch{}, nullptr);
    Model model;
    // The test's holds: a handle and the model's id for it.
    std::vector<std::pair<std::shared_ptr<Node>, int>> held;
    std::vector<std::weak_ptr<const NodeID>> ids;
    std::vector<BlockPointer> pool;
    for (uint32_t i = 0; i < 8; ++i) pool.push_back(NodePtr(i));

    for (int step = 0; step < 400; ++step) {
      const BlockPointer& ptr = pool[pick(pool.size())];
      std::optional<size_t> target;
      if (!held.empty()) target = pick(held.size());
      switch (pick(7)) {
        case 0:
        case 1: {  // GetOrCreate, with a parent half of the time
          std::shared_ptr<Node> parent;
          int parentHandle = -1;
          if (target && rng() % 2) {
            parent = held[*target].first;
            parentHandle = held[*target].second;
          }
          const std::string name = "n" + std::to_string(step);
          auto got = cache->GetOrCreate(ptr, name, parent);
          auto it = model.entries.find(ptr.Ref());
          int core;
          if (it != model.entries.end() && (parentHandle < 0 || model.cores[it->second].parent >= 0)) {
            core = it->second;
          } else if (parentHandle >= 0 && !model.Registered(parentHandle)) {
            EXPECT_FALSE(got.ok()) << step;
            continue;
          } else {
            if (it != model.entries.end()) model.RemoveEntry(it->second);
            core = model.NewCore(ptr, name, parentHandle);
          }
          ASSERT_TRUE(got.ok()) << step << ": " << got.error().Message();
          held.emplace_back(*got, model.NewHandle(core));
          ids.push_back((*got)->GetID());
          break;
        }
        case 2:  // release
          if (!target) break;
          model.DropHandle(held[*target].second);
          held.erase(held.begin() + static_cast<long>(*target));
          break;
        case 3: {  // UpdatePointer
          const BlockRef oldRef = pool[pick(pool.size())].Ref();
          auto it = model.entries.find(oldRef);
          auto there = model.entries.find(ptr.Ref());
          const bool moves = it != model.entries.end() && !model.cores[it->second].unlinked &&
                             (there == model.entries.end() || there == it);
          EXPECT_EQ(cache->UpdatePointer(oldRef, ptr), moves) << step;
          if (!moves) break;
          int core = it->second;
          model.entries.erase(it);
          model.cores[core].ptr = ptr;
          model.entries[ptr.Ref()] = core;
          break;
        }
        case 4: {  // Move under a held node that is not below the moved one
          if (!target) break;
          auto it = model.entries.find(ptr.Ref());
          const int parentCore = model.handles[held[*target].second].core;
          if (it != model.entries.end() && model.Below(parentCore, it->second)) break;
          auto undo = cache->Move(ptr.Ref(), held[*target].first, "m" + std::to_string(step));
          if (it == model.entries.end()) {
            ASSERT_TRUE(undo.ok());
            EXPECT_FALSE(*undo);
            break;
          }
          if (!model.Registered(held[*target].second)) {
            EXPECT_FALSE(undo.ok()) << step;
            break;
          }
          ASSERT_TRUE(undo.ok() && *undo) << step;
          Model::Core& c = model.cores[it->second];
          const int oldParent = c.parent;
          c.parent = held[*target].second;
          ++model.handles[c.parent].holders;
          c.name = "m" + std::to_string(step);
          if (oldParent >= 0) model.DropHandle(oldParent);  // the undo is dropped
          break;
        }
        case 5: {  // Unlink, undone half of the time
          if (!target) break;
          const int core = model.handles[held[*target].second].core;
          const BlockRef ref = model.cores[core].ptr.Ref();
          auto it = model.entries.find(ref);
          const bool unlinks = it != model.entries.end() && !model.cores[it->second].unlinked;
          const int unlinked = unlinks ? it->second : -1;
          path old = unlinks ? cache->PathFromNode(*held[*target].first) : path{};
          NodeUndo undo = cache->Unlink(ref, old, DirEntry{});
          EXPECT_EQ(static_cast<bool>(undo), unlinks) << step;
          if (!unlinks) break;
          if (!old.isValid()) {
            // Not valid as a cached path: the node does not count as unlinked.
            undo();
            break;
          }
          Model::Core& c = model.cores[unlinked];
          if (rng() % 2) {
            undo();
            break;
          }
          const int oldParent = c.parent;
          c.parent = -1;
          c.unlinked = true;
          c.cachedPath = old;
          c.name.clear();
          undo = nullptr;
          if (oldParent >= 0) model.DropHandle(oldParent);
          break;
        }
        default: {  // AllNodes, dropped at once
          EXPECT_EQ(cache->AllNodes().size(), model.entries.size()) << step;
          break;
        }
      }

      // Every held handle shows its record's name, path and identity.
      for (size_t i = 0; i < held.size(); ++i) {
        const int core = model.handles[held[i].second].core;
        const Model::Core& c = model.cores.at(core);
        EXPECT_EQ(held[i].first->GetBasename(), c.cachedPath.nodes.empty() ? c.name : "") << step;
        const path built = cache->PathFromNode(*held[i].first);
        EXPECT_EQ(Names(built), model.PathNames(core)) << step;
        // A visit sees the same nodes, pointers included, from the node up.
        std::vector<pathNode> visited;
        cache->VisitPath(*held[i].first, [&](const pathNode& n) { visited.push_back(n); });
        EXPECT_EQ(std::vector<pathNode>(visited.rbegin(), visited.rend()), built.nodes) << step;
        EXPECT_EQ(cache->IsUnlinked(*held[i].first), c.unlinked) << step;
        if (i > 0) {
          const int before = model.handles[held[i - 1].second].core;
          EXPECT_EQ(held[i].first->GetID() == held[i - 1].first->GetID(), before == core) << step;
        }
      }
      for (const BlockPointer& p : pool) {
        EXPECT_EQ(cache->Get(p.Ref()) != nullptr, model.entries.count(p.Ref()) == 1) << step;
      }
    }
    for (auto& [handle, id] : held) model.DropHandle(id);
    held.clear();
    EXPECT_TRUE(model.cores.empty());
    EXPECT_TRUE(cache->AllNodes().empty());
    for (const auto& id : ids) EXPECT_TRUE(id.expired());
  }
}

// Threads share a root and a pool of references; every call of the cache
// runs against every other. Once every handle is gone so is every record.
TEST(NodeCacheStressTest, ManyThreadsOnSharedReferences) {
  constexpr int kThreads = 8;
  constexpr int kSteps = 3000;
  auto cache = newNodeCacheStandard(FolderBranch{}, nullptr);
  auto root = *cache->GetOrCreate(NodePtr(1000), "root", nullptr);
  std::vector<BlockPointer> pool;
  for (uint32_t i = 0; i < 16; ++i) pool.push_back(NodePtr(i));
  std::vector<std::vector<std::weak_ptr<const NodeID>>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(t + 1));
      std::vector<std::shared_ptr<Node>> held;
      for (int step = 0; step < kSteps; ++step) {
        const BlockPointer& ptr = pool[rng() % pool.size()];
        switch (rng() % 7) {
          case 0: {  // a child of the root or of a held node
            std::shared_ptr<Node> parent = held.empty() || rng() % 2 ? root : held[rng() % held.size()];
            auto got = cache->GetOrCreate(ptr, "c", parent);
            if (got.ok()) {
              ids[t].push_back((*got)->GetID());
              held.push_back(*got);
            }
            break;
          }
          case 1:
            if (!held.empty()) held.erase(held.begin() + static_cast<long>(rng() % held.size()));
            break;
          case 2:
            (void)cache->UpdatePointer(ptr.Ref(), pool[rng() % pool.size()]);
            break;
          case 3: {  // under the root only, which never moves: no cycles
            auto undo = cache->Move(ptr.Ref(), root, "m");
            if (undo.ok() && *undo && rng() % 2) (*undo)();
            break;
          }
          case 4: {
            NodeUndo undo = cache->Unlink(ptr.Ref(), path{}, DirEntry{});
            if (undo && rng() % 2) undo();
            break;
          }
          case 5:
            if (!held.empty()) {
              const std::shared_ptr<Node>& n = held[rng() % held.size()];
              (void)cache->PathFromNode(*n);
              size_t seen = 0;
              cache->VisitPath(*n, [&](const pathNode&) { ++seen; });
              EXPECT_GE(seen, size_t{1}) << "a held node is on its own path";
            }
            break;
          default:
            if (auto n = cache->Get(ptr.Ref())) (void)n->GetBasename();
            break;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  root.reset();
  EXPECT_TRUE(cache->AllNodes().empty());
  size_t made = 0;
  for (const auto& list : ids) {
    made += list.size();
    for (const auto& id : list) EXPECT_TRUE(id.expired());
  }
  EXPECT_GT(made, 0u);
}

// Two caches each handed the other's node as a parent at the same time:
// both calls fail, and neither waits on the other's lock while it holds its
// own.
TEST(NodeCacheStressTest, ParentsOfEachOthersCache) {
  constexpr int kSteps = 2000;
  auto a = newNodeCacheStandard(FolderBranch{}, nullptr);
  auto b = newNodeCacheStandard(FolderBranch{}, nullptr);
  auto rootA = *a->GetOrCreate(NodePtr(1), "a", nullptr);
  auto rootB = *b->GetOrCreate(NodePtr(2), "b", nullptr);
  auto run = [&](NodeCache& cache, const std::shared_ptr<Node>& foreign, int* failed) {
    for (int i = 0; i < kSteps; ++i) {
      if (!cache.GetOrCreate(NodePtr(3), "c", foreign).ok()) ++*failed;
      if (!cache.Move(NodePtr(1 + (i % 2)).Ref(), foreign, "m").ok()) ++*failed;
    }
  };
  int failedA = 0, failedB = 0;
  std::thread other([&] { run(*b, rootA, &failedB); });
  run(*a, rootB, &failedA);
  other.join();
  EXPECT_EQ(failedA, kSteps + kSteps / 2) << "moving a reference the cache lacks is no error";
  EXPECT_EQ(failedB, kSteps + kSteps / 2);
}

}  // namespace
}  // namespace libtarn
