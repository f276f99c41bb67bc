// Registries started as the built-in user u1 with the write journal on, and
// a reader without one on the same servers: what reaches the servers is
// what the reader sees.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/identify/identify.h"
#include "libtarn/init/init.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/tlfhandle/resolve.h"
#include "libtarn/tlfhandle/tlf_handle.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/single_context.h"

namespace libtarn::testing {

class JournalRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-journal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) (void)Shutdown(ctx_, **it);
    std::filesystem::remove_all(root_);
  }

  // `servers` "memory" or "dir:<path>".
  std::shared_ptr<Config> Start(const std::string& name, TLFJournalBackgroundWorkStatus bws,
                                bool journal = true, const std::string& servers = "memory") {
    InitParams params = DefaultInitParams(*env_);
    params.BServerAddr = servers;
    params.MDServerAddr = servers;
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root_ + "/" + name;
    params.EnableJournal = journal;
    params.TLFJournalBackgroundWorkStatus = bws;
    base::Result<std::shared_ptr<Config>> c = Init(ctx_, env_, params, nullptr, nullptr, logger::NewNull());
    EXPECT_TRUE(c.ok()) << c.error().Message();
    if (!c.ok()) return nullptr;
    started_.push_back(*c);
    return *c;
  }

  static JournalServerStandard* Journal(Config& config) {
    base::Result<std::shared_ptr<JournalServer>> j = GetJournalServer(config);
    return j.ok() ? dynamic_cast<JournalServerStandard*>(j->get()) : nullptr;
  }

  // A registry without a journal on `writer`'s servers. Shut it down before
  // the writer: the servers stay the writer's.
  std::shared_ptr<Config> Reader(Config& writer) {
    std::shared_ptr<Config> reader = Start(base::Format("reader%d", readers_++), TLFJournalBackgroundWorkEnabled,
                                           false);
    if (!reader) return nullptr;
    auto md = std::dynamic_pointer_cast<mdServerLocal>(writer.MDServer());
    EXPECT_NE(md, nullptr);
    if (!md) return nullptr;
    reader->SetMDServer(md->copy(std::make_shared<mdServerLocalConfigAdapter>(*reader)));
    reader->SetKeyServer(writer.KeyServer());
    JournalServerStandard* j = Journal(writer);
    reader->SetBlockServer(j ? j->delegateBlockServer() : writer.BlockServer());
    return reader;
  }

  TlfHandlePtr Handle(Config& config, tlf::Type type = tlf::Type::Private) {
    VEVUV& vevuv = *config.VEVUV();
    vevuvHandleIdentifier handles(vevuv);
    base::Result<TlfHandle> h = ParseTlfHandle(ctx_, {vevuv, vevuv, vevuv, handles}, "u1", type);
    EXPECT_TRUE(h.ok()) << h.error().Message();
    return h.ok() ? std::make_shared<const TlfHandle>(*h) : nullptr;
  }

  // Writes `data` into a new file `name` of the private folder and syncs;
  // the folder's ID.
  tlf::ID WriteFile(Config& config, const std::string& name, const std::vector<uint8_t>& data) {
    TARNOps& ops = *config.TARNOps();
    // As the drive's calls: a write may outlast its caller's cancellation.
    const base::Context ctx = BackgroundContextWithCancellationDelayer();
    base::Result<NodeAndEntry> root = ops.GetOrCreateRootNode(ctx, Handle(config), "");
    EXPECT_TRUE(root.ok()) << root.error().Message();
    if (!root.ok()) return tlf::NullID;
    base::Result<NodeAndEntry> file = ops.CreateFile(ctx, root->node, name, false, Excl::Unset);
    EXPECT_TRUE(file.ok()) << file.error().Message();
    if (!file.ok()) return tlf::NullID;
    EXPECT_FALSE(ops.Write(ctx, file->node, data, 0));
    const FolderBranch fb = root->node->GetFolderBranch();
    base::Error synced = ops.SyncAll(ctx, fb);
    EXPECT_FALSE(synced) << synced.Message();
    return fb.Tlf;
  }

  // `size` bytes in which no block-sized run repeats.
  static std::vector<uint8_t> Patterned(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 4099);
    return data;
  }

  // WriteFile, then waits until the journal flushed it; the folder's ID, or
  // the null ID after a failure.
  tlf::ID WriteFlushedFile(Config& config, const std::string& name, const std::vector<uint8_t>& data) {
    JournalServerStandard* j = Journal(config);
    EXPECT_NE(j, nullptr);
    if (!j) return tlf::NullID;
    const tlf::ID id = WriteFile(config, name, data);
    if (id == tlf::NullID) return id;
    base::Error flushed = j->Wait(ctx_, id);
    EXPECT_FALSE(flushed) << flushed.Message();
    return flushed ? tlf::NullID : id;
  }

  // The private folder made on the servers (with an empty file "e") and its
  // journal paused, so that later writes wait in the journal; the folder's
  // ID, or the null ID after a failure.
  tlf::ID MakeFolderWithPausedJournal(Config& config) {
    JournalServerStandard* j = Journal(config);
    EXPECT_NE(j, nullptr);
    if (!j) return tlf::NullID;
    const tlf::ID id = WriteFile(config, "e", {});
    EXPECT_FALSE(j->Wait(ctx_, id));
    EXPECT_FALSE(j->PauseBackgroundWork(ctx_, id, nullptr));
    return id;
  }

  // The file's contents as `config` reads them; empty when it has none.
  std::vector<uint8_t> ReadFile(Config& config, const std::string& name, size_t max = 4096) {
    TARNOps& ops = *config.TARNOps();
    base::Result<NodeAndEntry> root = ops.GetRootNode(ctx_, Handle(config), "");
    if (!root.ok() || !root->node) return {};
    base::Result<NodeAndEntry> file = ops.Lookup(ctx_, root->node, name);
    if (!file.ok()) return {};
    std::vector<uint8_t> buf(max);
    base::Result<int64_t> n = ops.Read(ctx_, file->node, buf, 0);
    if (!n.ok()) return {};
    buf.resize(static_cast<size_t>(*n));
    return buf;
  }

  const base::Context ctx_ = base::Context::Background();
  std::shared_ptr<NoServiceEnvironment> env_ = std::make_shared<NoServiceEnvironment>();
  std::string root_;
  std::vector<std::shared_ptr<Config>> started_;
  int readers_ = 0;
};

}  // namespace libtarn::testing
