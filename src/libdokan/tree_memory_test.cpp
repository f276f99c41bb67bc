// The node tree's tables on the real facade over in-memory servers, as u1:
// the same cases the fake file system runs (tree_test), against the engines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "base/format.h"
#include "base/testing/background.h"
#include "dokan/nt_status.h"
#include "libdokan/fso.h"
#include "libdokan/start.h"
#include "libdokan/testing/test_drive.h"
#include "libdokan/testing/tree_tables.h"
#include "libtarn/config/config.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/init/init.h"
#include "libtarn/testing/local_config.h"
#include "logger/single_context.h"

namespace libdokan {
namespace {

using base::testing::kCtx;

class MemoryTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-tree-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    auto env = std::make_shared<libtarn::testing::NoServiceEnvironment>();
    libtarn::InitParams params = libtarn::DefaultInitParams(*env);
    params.BServerAddr = params.MDServerAddr = "memory";
    params.LocalUser = "u1";
    params.LocalFavoriteStorage = "memory";
    params.StorageRoot = root_ + "/storage";
    base::Result<std::shared_ptr<libtarn::Config>> c =
        libtarn::Init(kCtx, env, params, nullptr, nullptr, logger::NewNull());
    ASSERT_TRUE(c.ok()) << c.error().Message();
    config_ = *c;
    base::Error started = drive.Start(NewFSParts(*config_, logger::NewNull()));
    ASSERT_FALSE(started) << started.Message();
    std::tie(drive.ctx, endRequest_) = drive.fs->WithContext(kCtx);
    base::Error made = Write("a.txt", "hello", FILE_CREATE);
    ASSERT_FALSE(made) << made.Message();
    for (const char* dir : {"d", "e"}) {
      made = MakeDir(dir);
      ASSERT_FALSE(made) << dir << ": " << made.Message();
    }
  }
  void TearDown() override {
    if (endRequest_) endRequest_();  // as the binding ends each request
    drive.fs.reset();
    if (config_) {
      const base::Error err = libtarn::Shutdown(kCtx, *config_);
      // A sync refused part-way may leave references the journal had already
      // flushed, which the shutdown check reports; nothing else may fail.
      const bool leftByRefusedSync =
          refusedSyncs_ && err && err.Message().find("has inconsistent state") != std::string::npos;
      EXPECT_TRUE(!err || leftByRefusedSync) << err.Message();
    }
    std::filesystem::remove_all(root_);
  }

  // Writes `bytes` at the start of a file of u1's folder, then flushes a
  // folder file (control files take no flush).
  base::Error Write(const std::string& rel, const std::string& bytes, uint32_t disposition = FILE_OPEN) {
    const bool control = rel.rfind(".tarn_", 0) == 0;
    auto h = drive.Open(tree.Path16(rel), disposition);
    if (h->r.err) return h->r.err;
    auto [n, err] = h->r.file->WriteFile(drive.ctx, h->fi(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                                         0);
    if (!err && n != static_cast<int>(bytes.size())) err = base::NewError("short write");
    if (!err && !control) err = h->r.file->FlushFileBuffers(drive.ctx, h->fi());
    drive.Close(*h);
    return err;
  }
  // Ends the request the calls run in and starts the next, as the binding
  // does for each request: a long loop of calls would outlast one request's
  // deadline on a slow machine.
  void NextRequest() {
    endRequest_();
    std::tie(drive.ctx, endRequest_) = drive.fs->WithContext(kCtx);
  }
  base::Error MakeDir(const std::string& rel) {
    auto h = drive.Open(tree.Path16(rel), FILE_CREATE, FILE_DIRECTORY_FILE);
    drive.Close(*h);
    return h->r.err;
  }
  // Makes a link in a directory of u1's folder through the facade; the
  // folder's root ("") is found as d's parent.
  base::Error Link(const std::string& dir, const std::string& name, const std::string& target) {
    auto h = drive.Open(tree.Path16(dir.empty() ? "d" : dir));
    if (h->r.err) return h->r.err;
    auto* fso = dynamic_cast<FSO*>(h->r.file.get());
    const libtarn::NodePtr node = fso == nullptr ? nullptr : dir.empty() ? fso->parent() : fso->node();
    base::Error err = node ? config_->TARNOps()->CreateLink(drive.ctx, node, name, target).error()
                           : base::NewError("not a directory of the folder");
    drive.Close(*h);
    return err;
  }
  // The path as the drive finds it, with backslashes.
  static std::string Native(std::string rel) {
    for (char& c : rel) c = c == '/' ? '\\' : c;
    return rel;
  }
  std::string Content(const std::string& rel) {
    auto h = drive.Open(tree.Path16(Native(rel)));
    if (h->r.err) return "error: " + h->r.err.Message();
    std::string buf(1 << 12, '\0');
    auto [n, err] = h->r.file->ReadFile(drive.ctx, h->fi(), {reinterpret_cast<uint8_t*>(buf.data()), buf.size()}, 0);
    drive.Close(*h);
    if (err) return "error: " + err.Message();
    return buf.substr(0, static_cast<size_t>(n));
  }

  std::string root_;
  std::shared_ptr<libtarn::Config> config_;
  base::CancelFunc endRequest_;
  bool refusedSyncs_ = false;
  testing::TestDrive drive;
  testing::TreeUnderTest tree{drive, "u1", "u1,u2",
                              [this](const std::string& rel) {
                                auto h = drive.Open(tree.Path16(Native(rel)));
                                drive.Close(*h);
                                return h->r.err.ok();
                              },
                              [this](const std::string& rel) { return Content(rel); }};
};

TEST_F(MemoryTreeTest, Dispositions) { testing::RunDispositionTable(tree); }

TEST_F(MemoryTreeTest, SymbolicLinks) {
  ASSERT_FALSE(Write("d\\target.txt", "T", FILE_CREATE));
  ASSERT_FALSE(MakeDir("a"));
  ASSERT_FALSE(Link("a", "up", "../d"));
  ASSERT_FALSE(Link("a", "abs", "/x"));
  ASSERT_FALSE(Link("a", "above", "../../x"));
  ASSERT_FALSE(Link("a", "file", "..\\d\\.\\target.txt"));
  ASSERT_FALSE(Link("", "loop1", "loop2"));
  ASSERT_FALSE(Link("", "loop2", "loop1"));
  testing::RunSymlinkTable(tree);
  EXPECT_EQ(Content("a/file"), "T") << "a link to a file reads as its target";
}

TEST_F(MemoryTreeTest, Renames) {
  ASSERT_FALSE(Write("d\\b.txt", "B", FILE_CREATE));
  auto keep = drive.Open(u"\\private\\u1,u2\\keep", FILE_CREATE);
  ASSERT_FALSE(keep->r.err) << "u1 makes the shared folder: " << keep->r.err.Message();
  drive.Close(*keep);
  testing::RunRenameTable(tree);
}

// The control file reaches the folder's own block manager, which starts a
// reclamation pass.
TEST_F(MemoryTreeTest, TheReclaimQuotaFileReachesTheBlockManager) {
  EXPECT_FALSE(Write(".tarn_reclaim_quota", "1")) << "the pass is started, not refused";
}

// A directory at its size limit refuses the next name as a full disk would,
// so that programs say "No space left" and not "Permission denied", and the
// error file says which directory is full.
TEST_F(MemoryTreeTest, AFullDirectoryAnswersDiskFull) {
  refusedSyncs_ = true;
  // Links of the longest names fill the directory fastest: they have no
  // blocks to write. Its size is what its last sync wrote, so the links are
  // synced now and then.
  const auto name = [](int i) { return base::Format("%05d", i) + std::string(250, 'n'); };
  base::Error full;
  for (int made = 0; made < 5000 && !full; ++made) {
    NextRequest();
    full = Link("e", name(made), "a.txt");
    if (!full && made % 100 == 99) full = Write("a.txt", "x");
  }
  ASSERT_TRUE(base::isType<libtarn::DirTooBigError>(full)) << full.Message();

  auto file = drive.Open(tree.Path16("e\\new"), FILE_OPEN_IF);
  EXPECT_EQ(testing::StatusOf(file->r.err), dokan::STATUS_DISK_FULL) << file->r.err.Message();
  EXPECT_EQ(testing::StatusOf(MakeDir("e\\sub")), dokan::STATUS_DISK_FULL);
  const std::string errors = Content(".tarn_error");
  EXPECT_NE(errors.find("which is over the supported limit of 524288 bytes"), std::string::npos) << errors;
  EXPECT_FALSE(Write("d\\b.txt", "B", FILE_CREATE)) << "only the full directory refuses";
}

// A stat right after an open answers from the open's lookup, and later stats
// from the one before; a change made meanwhile through another handle, or
// past the drive, must show, and so must one after it.
TEST_F(MemoryTreeTest, AStatAfterAnOpenSeesWhatChangedSinceTheOpen) {
  const auto writeMore = [&](testing::TestDrive::Handle& other) {
    const std::string bytes = "hello again";
    return other.r.file
        ->WriteFile(drive.ctx, other.fi(), {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0)
        .second;
  };
  const auto cut = [&](testing::TestDrive::Handle& other) {
    return other.r.file->SetEndOfFile(drive.ctx, other.fi(), 2);
  };
  const auto touch = [&](testing::TestDrive::Handle& other) {
    return other.r.file->SetFileTime(drive.ctx, other.fi(), base::Time(), base::Time(),
                                     base::Time::FromUnixNano(int64_t{1234567890} * 1000000000));
  };
  const auto makeInside = [&](testing::TestDrive::Handle&) { return Write("d\\inside.txt", "x", FILE_CREATE); };
  // Past the drive, as a change from elsewhere reaches the engine.
  const auto engineCut = [&](testing::TestDrive::Handle& other) {
    auto* fso = dynamic_cast<FSO*>(other.r.file.get());
    return fso == nullptr ? base::NewError("not a node") : config_->TARNOps()->Truncate(drive.ctx, fso->node(), 3);
  };
  const auto nothing = [](testing::TestDrive::Handle&) { return base::Error(); };
  struct Case {
    const char* what;
    const char* path;
    std::function<base::Error(testing::TestDrive::Handle&)> change;
  };
  const Case cases[] = {
      {"nothing", "a.txt", nothing},
      {"a longer write", "a.txt", writeMore},
      {"a truncate", "a.txt", cut},
      {"a new modification time", "a.txt", touch},
      {"a truncate by the engine alone", "a.txt", engineCut},
      {"an entry made inside", "d", makeInside},
      {"nothing, a directory", "e", nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = drive.Open(tree.Path16(c.path));
    ASSERT_FALSE(opened->r.err) << opened->r.err.Message();
    auto other = drive.Open(tree.Path16(c.path));
    ASSERT_FALSE(other->r.err) << other->r.err.Message();
    ASSERT_FALSE(c.change(*other));
    const auto check = [&] {
      auto [st, err] = opened->r.file->GetFileInformation(drive.ctx, opened->fi());
      ASSERT_FALSE(err) << err.Message();
      ASSERT_TRUE(st.has_value());
      auto* fso = dynamic_cast<FSO*>(opened->r.file.get());
      ASSERT_NE(fso, nullptr);
      base::Result<libtarn::EntryInfo> now = config_->TARNOps()->Stat(drive.ctx, fso->node());
      ASSERT_TRUE(now.ok()) << now.error().Message();
      EXPECT_EQ(st->FileSize, static_cast<int64_t>(now->Size));
      EXPECT_EQ(st->LastWrite.UnixNano(), now->Mtime);
    };
    check();
    const bool file = std::string(c.path) == "a.txt";
    ASSERT_FALSE(file ? other->r.file->SetEndOfFile(drive.ctx, other->fi(), 1)
                      : Write(std::string(c.path) + "\\later.txt", "y", FILE_CREATE));
    check();
    drive.Close(*other);
    drive.Close(*opened);
    NextRequest();
  }
}

}  // namespace
}  // namespace libdokan
