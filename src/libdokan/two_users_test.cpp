// Two users' drives over registries started on one set of in-memory servers:
// the folder control files pause and resume one drive's updates from the
// server while the other user writes into their shared folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/testing/background.h"
#include "libdokan/fs.h"
#include "libdokan/start.h"
#include "libdokan/testing/test_drive.h"
#include "libtarn/config/config.h"
#include "libtarn/init/init.h"
#include "libtarn/keys/key_server_local.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_local_config.h"
#include "libtarn/testing/local_config.h"
#include "logger/single_context.h"
#include "platform/dokan1/dokan.h"

namespace libdokan {
namespace {

using base::testing::kCtx;

// One user's registry and drive, called as the binding calls.
struct UserDrive {
  std::shared_ptr<libtarn::Config> config;
  std::shared_ptr<FS> fs;
  // The drive's own context, as the binding gets it for each request.
  base::Context ctx = kCtx;
  base::CancelFunc endCtx;  // ends it, as the binding ends each request

  struct Handle {
    DOKAN_FILE_INFO raw{};
    std::u16string path;
    dokan::CreateResult r;
    dokan::FileInfo fi() { return dokan::FileInfo(&raw, path.c_str()); }
  };
  std::unique_ptr<Handle> Open(const std::string& path, uint32_t disposition = FILE_OPEN,
                               uint32_t access = FILE_GENERIC_WRITE, uint32_t options = 0) {
    auto h = std::make_unique<Handle>();
    h->path = std::u16string(path.begin(), path.end());
    dokan::CreateData cd;
    cd.CreateDisposition = disposition;
    cd.DesiredAccess = access;
    cd.CreateOptions = options;
    h->r = fs->CreateFile(ctx, h->fi(), cd);
    return h;
  }
  void Close(Handle& h) {
    if (!h.r.file) return;
    h.r.file->Cleanup(ctx, h.fi());
    h.r.file->CloseFile(ctx, h.fi());
  }
  // Writes `bytes` at the start of the file at `path`, then syncs a folder
  // file (control files take no flush); the error.
  base::Error Write(const std::string& path, const std::string& bytes, uint32_t disposition = FILE_OPEN) {
    const bool control = path.find("\\.tarn_") != std::string::npos;
    std::unique_ptr<Handle> h = Open(path, disposition);
    if (h->r.err) return h->r.err;
    auto [n, err] = h->r.file->WriteFile(ctx, h->fi(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                         0);
    if (!err && n != static_cast<int>(bytes.size())) err = base::NewError("short write");
    if (!err && !control) err = h->r.file->FlushFileBuffers(ctx, h->fi());
    Close(*h);
    return err;
  }
  // The file's content, or the open's error text.
  std::string Read(const std::string& path) {
    std::unique_ptr<Handle> h = Open(path, FILE_OPEN, FILE_GENERIC_READ);
    if (h->r.err) return "error: " + h->r.err.Message();
    std::string buf(1 << 12, '\0');
    auto [n, err] = h->r.file->ReadFile(ctx, h->fi(), {reinterpret_cast<uint8_t*>(buf.data()), buf.size()}, 0);
    Close(*h);
    if (err) return "error: " + err.Message();
    return buf.substr(0, static_cast<size_t>(n));
  }
  // Makes a directory; the error.
  base::Error MakeDirectory(const std::string& path) {
    std::unique_ptr<Handle> h = Open(path, FILE_CREATE, FILE_GENERIC_WRITE, FILE_DIRECTORY_FILE);
    Close(*h);
    return h->r.err;
  }
  // Renames `from` to `to`; the error.
  base::Error Move(const std::string& from, const std::string& to) {
    std::unique_ptr<Handle> h = Open(from, FILE_OPEN, DELETE);
    if (h->r.err) return h->r.err;
    base::Error err = fs->MoveFile(ctx, h->r.file, h->fi(), to, false);
    Close(*h);
    return err;
  }
  std::vector<std::string> List(const std::string& path) {
    std::unique_ptr<Handle> h = Open(path, FILE_OPEN, FILE_GENERIC_READ);
    if (!h->r.file) return {"error: " + h->r.err.Message()};
    std::vector<std::string> names;
    base::Error err = h->r.file->FindFiles(ctx, h->fi(), "*", [&](const dokan::NamedStat& e) {
      names.push_back(e.Name);
      return base::Error();
    });
    Close(*h);
    if (err) return {"error: " + err.Message()};
    return names;
  }
};

class TwoUsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dokan::SetEntryPointsForTesting({nullptr, testing::ProcessUserToken, nullptr});
    char tmpl[] = "/tmp/tarn-two-users-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    u1_.config = Start("u1");
    u2_.config = Start("u2");
    ASSERT_TRUE(u1_.config && u2_.config);
    // u2 reaches u1's servers, the metadata and key servers through
    // clients of its own that answer as u2.
    auto md = std::dynamic_pointer_cast<libtarn::mdServerLocal>(u1_.config->MDServer());
    ASSERT_NE(md, nullptr);
    u2_.config->SetMDServer(md->copy(std::make_shared<libtarn::mdServerLocalConfigAdapter>(*u2_.config)));
    base::Result<std::shared_ptr<libtarn::KeyServerLocal>> keys = libtarn::NewKeyServerMemory(*u1_.config);
    ASSERT_TRUE(keys.ok()) << keys.error().Message();
    u1_.config->SetKeyServer(*keys);
    u2_.config->SetKeyServer(keys.value()->copy(*u2_.config));
    u2_.config->SetBlockServer(u1_.config->BlockServer());
    for (UserDrive* u : {&u1_, &u2_}) {
      base::Result<std::shared_ptr<FS>> fs = FS::NewFS(kCtx, NewFSParts(*u->config, logger::NewNull()));
      ASSERT_TRUE(fs.ok()) << fs.error().Message();
      u->fs = *fs;
      std::tie(u->ctx, u->endCtx) = u->fs->WithContext(kCtx);
    }
  }
  void TearDown() override {
    for (UserDrive* u : {&u1_, &u2_}) {
      if (u->endCtx) u->endCtx();
    }
    u1_.fs.reset();
    u2_.fs.reset();
    // The servers are u1's: u2 goes first.
    if (u2_.config) {
      EXPECT_FALSE(libtarn::Shutdown(kCtx, *u2_.config));
    }
    if (u1_.config) (void)libtarn::Shutdown(kCtx, *u1_.config);
    dokan::SetEntryPointsForTesting({});
    std::filesystem::remove_all(root_);
  }
  std::shared_ptr<libtarn::Config> Start(const std::string& user) {
    libtarn::InitParams params = libtarn::DefaultInitParams(*env_);
    params.BServerAddr = "memory";
    params.MDServerAddr = "memory";
    params.LocalUser = user;
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root_ + "/" + user;
    // u2 is given u1's servers, which the write journal's wrappers would
    // stand between; and each write should reach the servers at its sync.
    params.EnableJournal = false;
    base::Result<std::shared_ptr<libtarn::Config>> c =
        libtarn::Init(kCtx, env_, params, nullptr, nullptr, logger::NewNull());
    EXPECT_TRUE(c.ok()) << c.error().Message();
    return c.ok() ? *c : nullptr;
  }

  std::shared_ptr<libtarn::testing::NoServiceEnvironment> env_ =
      std::make_shared<libtarn::testing::NoServiceEnvironment>();
  UserDrive u1_, u2_;
  std::string root_;
};

TEST_F(TwoUsersTest, PausedUpdatesKeepTheOtherUsersFileAwayUntilResumedAndSynced) {
  const std::string folder = "\\private\\u1,u2";
  base::Error made = u1_.Write(folder + "\\from-u1", "one", FILE_CREATE);
  ASSERT_FALSE(made) << "u1 makes the shared folder: " << made.Message();
  EXPECT_EQ(u2_.Read(folder + "\\from-u1"), "one");

  // Each control file takes its one byte.
  const auto control = [&](UserDrive& u, const std::string& name) { return u.Write(folder + "\\" + name, "1").Message(); };
  ASSERT_EQ(control(u1_, ".tarn_disable_updates"), "");
  EXPECT_EQ(control(u1_, ".tarn_disable_updates"), "Updates are already disabled");
  ASSERT_EQ(u2_.Write(folder + "\\from-u2", "two", FILE_CREATE).Message(), "");
  EXPECT_EQ(u2_.List(folder), (std::vector<std::string>{"from-u1", "from-u2"}));
  EXPECT_EQ(u1_.List(folder), (std::vector<std::string>{"from-u1"})) << "u1's updates are paused";

  ASSERT_EQ(control(u1_, ".tarn_enable_updates"), "");
  ASSERT_EQ(control(u1_, ".tarn_sync_from_server"), "");
  EXPECT_EQ(u1_.List(folder), (std::vector<std::string>{"from-u1", "from-u2"}));
  EXPECT_EQ(u1_.Read(folder + "\\from-u2"), "two");
  EXPECT_EQ(control(u1_, ".tarn_enable_updates"), "Updates are already enabled");
}

// The other user renames a directory that this drive's opens walked through:
// once the change arrives, opens through the old name find nothing, and
// through the new one the same file.
TEST_F(TwoUsersTest, ARenameFromTheOtherDeviceReachesOpensThatWalkedThroughTheOldName) {
  const std::string folder = "\\private\\u1,u2";
  ASSERT_FALSE(u1_.MakeDirectory(folder + "\\a"));
  ASSERT_FALSE(u1_.MakeDirectory(folder + "\\a\\b"));
  ASSERT_EQ(u1_.Write(folder + "\\a\\b\\f", "deep", FILE_CREATE).Message(), "");
  EXPECT_EQ(u2_.Read(folder + "\\a\\b\\f"), "deep");
  EXPECT_EQ(u2_.Read(folder + "\\a\\b\\f"), "deep");

  ASSERT_EQ(u1_.Move(folder + "\\a", folder + "\\c").Message(), "");
  const auto control = [&](UserDrive& u, const std::string& name) { return u.Write(folder + "\\" + name, "1").Message(); };
  ASSERT_EQ(control(u1_, ".tarn_sync_from_server"), "");
  ASSERT_EQ(control(u2_, ".tarn_sync_from_server"), "");
  EXPECT_NE(u2_.Read(folder + "\\a\\b\\f"), "deep");
  EXPECT_EQ(u2_.Read(folder + "\\c\\b\\f"), "deep");
  EXPECT_EQ(u2_.List(folder + "\\c\\b"), (std::vector<std::string>{"f"}));
}

}  // namespace
}  // namespace libdokan
