// A drive for tests: the file-system object over the fake file system, a
// name service that knows alice and bob (alice logged in), a recording
// reporter, a fake clock, and helpers that call in as the binding does.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "dokan/library.h"
#include "dokan/nt_status.h"
#include "libdokan/fs.h"
#include "libdokan/special_files.h"
#include "libdokan/testing/status_of.h"
#include "libtarn/facade/testing/fake_tarn_ops.h"
#include "libtarn/journal/testing/fake_journal_server.h"
#include "libtarn/reporter/testing/fake_reporter.h"
#include "libtarn/testing/call_recorder.h"
#include "libtarn/tlfhandle/testing/fake_name_service.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"
#include "metricsutil/metrics.h"
#include "platform/dokan1/dokan.h"
#include "platform/winapi/token.h"

namespace libdokan::testing {

inline const oxbeam1::UID kAlice = oxbeam1::MakeTestUID(1);
inline const oxbeam1::UID kBob = oxbeam1::MakeTestUID(2);

using logger::testing::QuietSink;

inline void* ProcessUserToken(DOKAN_FILE_INFO*) { return winapi::NewUnixToken(geteuid(), getegid()); }

class TestDrive {
 public:
  TestDrive() {
    names->AddUser("alice", kAlice.AsUserOrTeam());
    names->AddUser("bob", kBob.AsUserOrTeam());
    LogIn("alice", kAlice);
    dokan::SetEntryPointsForTesting({nullptr, ProcessUserToken, nullptr});
  }
  ~TestDrive() {
    fs.reset();
    dokan::SetEntryPointsForTesting({});
  }

  void LogIn(const std::string& name, const oxbeam1::UID& uid) {
    libtarn::SessionInfo s;
    s.Name = libob::NewNormalizedUsername(name);
    s.UID = uid;
    names->session = s;
  }
  void LogOut() { names->session.reset(); }

  FSParts Parts() {
    FSParts parts;
    parts.log = std::make_shared<logger::TestLogger>(std::make_shared<QuietSink>());
    parts.status = [](const base::Context&) { return libfs::StatusAnswer{{"alice", {}}, {}, {}}; };
    parts.quota = [](const base::Context&, base::Duration, base::Duration) {
      return QuotaAnswer{1 << 20, 1 << 30, {}};
    };
    parts.reporter = reporter;
    parts.ops = ops;
    parts.notifier = ops;
    parts.codec = tarncodec::NewCodecMsgpack();
    parts.names = NameService{names, names, names, names};
    parts.clock = &clock;
    InstallSpecialFiles(parts);
    SpecialParts& sp = parts.special;
    sp.metrics = metrics;
    sp.profiler = &profiler;
    sp.journalServer = [this]() -> base::Result<std::shared_ptr<libtarn::JournalServer>> {
      if (!journal) return base::NewError("Write journal not enabled");
      return std::shared_ptr<libtarn::JournalServer>(journal);
    };
    sp.setTlfSyncState = [this](const tlf::ID& id, bool synced) {
      return special.Record("SetTlfSyncState", id.String() + " " + (synced ? "true" : "false"));
    };
    sp.resetCaches = [this] { return special.Record("ResetCaches"); };
    sp.togglePrefetcher = [this](const base::Context&, bool enable) {
      return special.Record("TogglePrefetcher", enable ? "true" : "false");
    };
    sp.disableUpdates = [this](const libtarn::FolderBranch& fb) -> base::Result<base::Event> {
      if (base::Error err = special.Record("DisableUpdates", fb.String())) return err;
      return pausedUpdates;
    };
    sp.disableCR = [this](const libtarn::FolderBranch& fb) { return special.Record("DisableCR", fb.String()); };
    sp.restartCR = [this](const base::Context&, const libtarn::FolderBranch& fb) {
      return special.Record("RestartCR", fb.String());
    };
    sp.forceQuotaReclamation = [this](const libtarn::FolderBranch& fb) {
      return special.Record("ForceQuotaReclamation", fb.String());
    };
    sp.rekeyAndWait = [this](const base::Context&, const tlf::ID& id) { return special.Record("Rekey", id.String()); };
    sp.exit = [this](int code) { (void)special.Record("Exit", std::to_string(code)); };
    sp.spawn = [this](std::function<void()> task) {
      (void)special.Record("Spawn");
      spawned.push_back(std::move(task));
    };
    return parts;
  }
  base::Error Start(FSParts parts) {
    // The status loop's first query runs on a thread of its own under a
    // time-out on the drive's clock. The drive is started once that query
    // has ended and its timer is gone, so that a test counting the armed
    // timers sees only those its own calls arm.
    base::Event firstQueryEnded;
    if (parts.status) {
      auto asked = std::make_shared<std::atomic<bool>>(false);
      parts.status = [status = std::move(parts.status), asked, firstQueryEnded](const base::Context& query) {
        if (!asked->exchange(true)) (void)query.Done().OnSet([firstQueryEnded] { firstQueryEnded.Set(); });
        return status(query);
      };
    } else {
      firstQueryEnded.Set();
    }
    base::Result<std::shared_ptr<FS>> made = FS::NewFS(base::Context::Background(), std::move(parts));
    if (!made.ok()) return made.error();
    fs = *made;
    if (!firstQueryEnded.WaitFor(base::kMinute)) return base::NewError("the status loop's first query never ended");
    return fs->NotificationGroupWait(base::Context::Background());
  }

  // One request as the binding makes it: the create call, then the
  // operations on the handle, then the cleanup.
  struct Handle {
    DOKAN_FILE_INFO raw{};
    std::u16string path;
    OpenResult r;
    dokan::FileInfo fi() { return dokan::FileInfo(&raw, path.c_str()); }
  };
  std::unique_ptr<Handle> Open(const std::u16string& path, uint32_t disposition = FILE_OPEN, uint32_t options = 0) {
    auto h = std::make_unique<Handle>();
    h->path = path;
    dokan::CreateData cd;
    cd.CreateDisposition = disposition;
    cd.CreateOptions = options;
    h->r = fs->CreateFile(ctx, h->fi(), cd);
    return h;
  }
  void Close(Handle& h, bool deleteOnClose = false) {
    if (!h.r.file) return;
    h.raw.DeleteOnClose = deleteOnClose ? 1 : 0;
    h.r.file->Cleanup(ctx, h.fi());
    h.r.file->CloseFile(ctx, h.fi());
  }

  // What each request runs under; a drive over real engines takes the
  // file system's own (FS::WithContext), as the binding does.
  base::Context ctx = base::Context::Background();
  std::shared_ptr<libtarn::testing::FakeTARNOps> ops = std::make_shared<libtarn::testing::FakeTARNOps>();
  std::shared_ptr<libtarn::testing::FakeNameService> names = std::make_shared<libtarn::testing::FakeNameService>();
  std::shared_ptr<libtarn::testing::FakeReporter> reporter = std::make_shared<libtarn::testing::FakeReporter>();
  base::FakeClock clock{base::Time::FromUnix(1'700'000'000)};
  // What the special files reach beyond the facade.
  libtarn::testing::CallRecorder special;
  std::shared_ptr<metricsutil::Registry> metrics = std::make_shared<metricsutil::Registry>(clock);
  libfs::Profiler profiler;
  // Null: journaling is off.
  std::shared_ptr<libtarn::testing::FakeJournalServer> journal;
  // What a paused update loop would wait on.
  base::Event pausedUpdates;
  // Background tasks, run when a test says so.
  std::vector<std::function<void()>> spawned;
  std::shared_ptr<FS> fs;
};

}  // namespace libdokan::testing
