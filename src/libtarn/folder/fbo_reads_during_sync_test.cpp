// A stat or a listing that a sync overtakes: the reader finds its node's
// path, then waits (here, in its reader check) while a sync writes the
// file out and moves the node to the file's new pointer. What it answers
// must be the file as it is, not the entry of the revision before, which
// the replaced blocks still hold.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/bserver/bserver_memory.h"
#include "libtarn/folder/folder_branch_ops.h"
#include "libtarn/folder/testing/fbo_test_peer.h"
#include "libtarn/folder/testing/folder_device.h"

namespace libtarn {
namespace {

using testing::FolderDevice;

using base::testing::kCtx;
constexpr base::Duration kGenerous = base::kSecond * 30;

// The next session request, once armed, waits until `resume` is set.
class PausingVEVUV : public testing::IdentifyingVEVUV {
 public:
  base::Result<SessionInfo> GetCurrentSession(const base::Context& ctx) override {
    if (armed.exchange(false)) {
      paused.Set();
      (void)resume.Wait(ctx);
    }
    return IdentifyingVEVUV::GetCurrentSession(ctx);
  }

  std::atomic<bool> armed = false;
  base::Event paused;
  base::Event resume;
};

TEST(ReadsDuringSyncTest, AReaderOvertakenByASyncSeesTheFileAsItIs) {
  struct Case {
    const char* name;
    // The size of "f" as the reader answers it, given the nodes of the file
    // and of the folder's root.
    std::function<base::Result<uint64_t>(folderBranchOps&, const std::shared_ptr<Node>& file,
                                         const std::shared_ptr<Node>& root)>
        size;
  } cases[] = {
      {"stat",
       [](folderBranchOps& fbo, const std::shared_ptr<Node>& file,
          const std::shared_ptr<Node>&) -> base::Result<uint64_t> {
         TARN_ASSIGN_OR_RETURN(EntryInfo info, fbo.Stat(kCtx, file));
         return info.Size;
       }},
      {"listing",
       [](folderBranchOps& fbo, const std::shared_ptr<Node>&,
          const std::shared_ptr<Node>& root) -> base::Result<uint64_t> {
         TARN_ASSIGN_OR_RETURN(auto children, fbo.GetDirChildren(kCtx, root));
         auto f = children.find("f");
         if (f == children.end()) return base::NewError("no f in the listing");
         return f->second.Size;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderDevice a(std::make_shared<BlockServerMemory>(logger::NewNull()));
    auto vevuv = std::make_shared<PausingVEVUV>();
    vevuv->users = a.env.vevuv->users;
    vevuv->calls.Reply("GetCurrentSession", *a.env.vevuv->GetCurrentSession(kCtx));
    a.env.config->SetVEVUV(vevuv);
    ASSERT_FALSE(a.StartWithEmptyFiles({"f"}));
    ASSERT_FALSE(a.Write("f", std::vector<uint8_t>(10, 1), 0));
    ASSERT_FALSE(a.SyncAll());
    base::Result<std::shared_ptr<Node>> file = a.File("f");
    ASSERT_TRUE(file.ok()) << file.error().Message();
    base::Result<folderBranchOps::rootNode> root = a.fbo->getRootNode(kCtx);
    ASSERT_TRUE(root.ok()) << root.error().Message();
    ASSERT_FALSE(a.fbo->Truncate(kCtx, *file, 5));
    base::Result<uint64_t> before = c.size(*a.fbo, *file, root->node);
    ASSERT_TRUE(before.ok()) << before.error().Message();
    ASSERT_EQ(*before, 5u);

    a.fbo->SessionChanged();  // so that the reader asks for the session again
    vevuv->armed = true;
    base::Result<uint64_t> overtaken = base::NewError("no answer");
    std::thread reader([&] { overtaken = c.size(*a.fbo, *file, root->node); });
    const bool paused = vevuv->paused.WaitFor(kGenerous);
    base::Error synced = paused ? a.SyncAll() : base::NewError("the reader never asked for the session");
    vevuv->resume.Set();
    reader.join();
    ASSERT_FALSE(synced) << synced.Message();
    ASSERT_TRUE(overtaken.ok()) << overtaken.error().Message();
    EXPECT_EQ(*overtaken, 5u) << "the size of the revision before the sync";
  }
}

// The root's node asked for while a sync writes a revision: the head is
// read before the sync, the node made after it. The node must be the new
// revision's root; one made at the replaced root would be a second root,
// under which a lookup finds the replaced entries, so a write there lands on
// the file as it was before the sync and the next sync finds the file under
// a parent it does not know.
TEST(ReadsDuringSyncTest, ARootNodeOvertakenByASyncIsTheNewRevisionsRoot) {
  FolderDevice a(std::make_shared<BlockServerMemory>(logger::NewNull()));
  ASSERT_FALSE(a.StartWithEmptyFiles({"f", "g"}));
  const std::vector<uint8_t> first(10, 1);
  ASSERT_FALSE(a.Write("f", first, 0));

  bool armed = true;
  base::Error synced = base::NewError("no sync");
  fboTestPeer::afterRootHeadReadForTest(*a.fbo) = [&] {
    if (std::exchange(armed, false)) synced = a.SyncAll();
  };
  base::Result<folderBranchOps::rootNode> root = a.fbo->getRootNode(kCtx);
  fboTestPeer::afterRootHeadReadForTest(*a.fbo) = nullptr;
  ASSERT_FALSE(synced) << synced.Message();
  ASSERT_TRUE(root.ok()) << root.error().Message();
  const BlockPointer head = a.Head()->md().Data().Dir;
  EXPECT_EQ(a.fbo->nodeCache()->PathFromNode(*root->node).tailPointer(), head);

  base::Result<folderBranchOps::lookupResult> f = a.fbo->Lookup(kCtx, root->node, "f");
  ASSERT_TRUE(f.ok()) << f.error().Message();
  const std::vector<uint8_t> second(5, 2);
  ASSERT_FALSE(a.fbo->Write(kCtx, f->node, second, 10));
  ASSERT_FALSE(a.Write("g", second, 0));
  base::Error next = a.SyncAll();
  ASSERT_FALSE(next) << next.Message();

  FolderDevice b(a.env.blockServer);
  ASSERT_FALSE(b.SetHead(a.Head()));
  std::vector<uint8_t> wantF = first;
  wantF.insert(wantF.end(), second.begin(), second.end());
  base::Result<std::vector<uint8_t>> gotF = b.Read("f", 64);
  ASSERT_TRUE(gotF.ok()) << gotF.error().Message();
  EXPECT_EQ(*gotF, wantF);
  base::Result<std::vector<uint8_t>> gotG = b.Read("g", 64);
  ASSERT_TRUE(gotG.ok()) << gotG.error().Message();
  EXPECT_EQ(*gotG, second);
}

}  // namespace
}  // namespace libtarn
