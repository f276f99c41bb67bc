/*
 * Runs start-up from parameters to a finished registry and checks it through the log, the disk and
 * the registry's own parts. The fixture gives each test a new temporary folder, in-memory servers
 * and a built-in user, and a test changes the parameters before it starts. A shutdown releases the
 * storage root, which a later start on the same root depends on. Tests that steer the service pass
 * a factory with hooks, and those that need another run mode or log call doInit directly instead
 * of going through Init. The tests at the end need no registry and cover the log's set-up.
 */
#include "libtarn/init/init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/event.h"
#include "base/testing/background.h"
#include "libtarn/blocks/dirty_block_cache.h"
#include "libtarn/bserver/block_server.h"
#include "libtarn/bserver/testing/test_blocks.h"
#include "libtarn/config/config.h"
#include "libtarn/daemonrpc/service_logins.h"
#include "libtarn/diskcache/disk_block_cache_wrapped.h"
#include "libtarn/errors/errors.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/facade/tarn_ops_standard.h"
#include "libtarn/init/storage_root_lock.h"
#include "libtarn/journal/journal_server.h"
#include "libtarn/journal/server/journal_server_standard.h"
#include "libtarn/journal/tlf/tlf_journal.h"
#include "libtarn/localservice/local_users.h"
#include "libtarn/mdserver/md_server.h"
#include "libtarn/mdserver/mdserver_disk.h"
#include "libtarn/remote/mdserver_remote.h"
#include "libtarn/service/oxbeam_service.h"
#include "libtarn/service/testing/fake_oxbeam_service.h"
#include "libtarn/servicecn/oxbeam_service_cn.h"
#include "libtarn/storage/testing/fixtures.h"
#include "libtarn/testing/local_config.h"
#include "libtarn/util/version.h"
#include "logger/single_context.h"
#include "logger/test_logger.h"
#include "logger/testing/recording_sink.h"
#include "logger/testing/temp_dir.h"
#include "logging/log_backend.h"
#include "logging/registry.h"
#include "logging/testing/recording_writer.h"
#include "platform/kernel32/console_ctrl.h"
#include "tlf/id.h"

namespace libtarn {
namespace {

using base::testing::kCtx;

// An environment whose run mode the test picks. The mode matters because start-up accepts a
// built-in user with remote servers only in "devel".
class RunMode : public testing::NoServiceEnvironment {
 public:
  explicit RunMode(std::string mode) : mode_(std::move(mode)) {}
  std::string GetRunMode() const override { return mode_; }

 private:
  std::string mode_;
};

using Lines = logger::testing::RecordingSink;

// The standard factory, with a hook run before the service is made.
class HookedFactory : public oxbeamDaemon {
 public:
  // Called on the constructing thread, once the storage root is locked and the settings are in but
  // before any server is made. A hook that blocks therefore holds the whole construction there.
  std::function<base::Error()> beforeService;  // its error fails the service
  std::shared_ptr<OxbeamService> service;      // replaces the standard one when set

  base::Result<std::shared_ptr<OxbeamService>> NewOxbeamService(Config& config, const InitParams& params,
                                                                Context& ctx,
                                                                std::shared_ptr<logger::Logger> log) override {
    // The hook goes first, so its error wins even when a replacement service is set.
    if (beforeService) TARN_RETURN_IF_ERROR(beforeService());
    if (service) return service;
    return oxbeamDaemon::NewOxbeamService(config, params, ctx, std::move(log));
  }
};

// Keeps every notification the reporter sends.
class NotificationRecorder : public testing::FakeOxbeamService {
 public:
  base::Error Notify(const base::Context& ctx, const oxbeam1::FSNotification& n) override {
    {
      // The lock ends before the base class is called, so nothing run from there can block on mu,
      // and by then the notification is already in the list.
      std::lock_guard lock(mu);
      sent.push_back(n);
    }
    return FakeOxbeamService::Notify(ctx, n);
  }
  std::vector<oxbeam1::FSNotification> Sent() {
    // Returns a copy made under the lock, so a notification that arrives later cannot change what
    // the caller is reading.
    std::lock_guard lock(mu);
    return sent;
  }

 private:
  std::mutex mu;
  std::vector<oxbeam1::FSNotification> sent;
};

// The run mode is "prod", where the built-in user is accepted only because both server addresses
// are local. A test that makes either one remote must switch to "devel" or expect a refusal.
class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarn-init-XXXXXX";
    // mkdtemp writes the final name into its argument, so the template is a writable array and
    // root_ is read from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    params_ = DefaultInitParams(*env_);
    params_.BServerAddr = "memory";
    params_.MDServerAddr = "memory";
    params_.LocalUser = "u1";
    params_.LocalFavoriteStorage = "memory";
    // This folder does not exist yet, so a test can tell that start-up made it. Other files of a
    // test go beside it, directly under root_.
    params_.StorageRoot = root_ + "/storage";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  // A file where the disk block cache keeps its folder: the cache cannot open.
  void BlockTheDiskCache() {
    // To be called before Start, when the storage root is still missing. A plain file in the
    // folder's place fails even for a superuser, whom permission bits would not stop.
    std::filesystem::create_directories(params_.StorageRoot);
    logger::WriteFile(params_.StorageRoot + "/" + kWorkingSetCacheFolder, "not a folder");
  }

  base::Result<std::shared_ptr<Config>> Start(std::shared_ptr<OxbeamServiceCn> factory = nullptr,
                                              InterruptCallback onInterrupt = nullptr) {
    // Init takes the parameters by value, so a test may change params_ for its next start without
    // touching the registry already running.
    return Init(kCtx, env_, params_, std::move(factory), std::move(onInterrupt), log_);
  }

  std::shared_ptr<RunMode> env_ = std::make_shared<RunMode>("prod");
  // Collects the log's lines in order. Find gives the index of a matching line, or -1 when there
  // is none, which the order checks rely on.
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::shared_ptr<logger::Logger> log_ = std::make_shared<logger::TestLogger>(lines_);
  InitParams params_;
  std::string root_;
};

TEST_F(InitTest, MemoryServersAndAFakeUserGiveAWorkingRegistry) {
  base::Result<std::shared_ptr<Config>> config = Start();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  Config& c = **config;
  EXPECT_NE(c.TARNOps(), nullptr);
  // Casting to void* gives the address of the whole object. The two interfaces may be different
  // bases of it, so their own pointers could differ although the object is the same.
  EXPECT_EQ(dynamic_cast<void*>(c.Notifier().get()), dynamic_cast<void*>(c.TARNOps().get()))
      << "the facade is the notifier";
  for (bool present : {c.BlockOps() != nullptr, c.BlockSplitter() != nullptr, c.KeyManager() != nullptr,
                       c.MDOps() != nullptr, c.OxbeamService() != nullptr, c.VEVUV() != nullptr,
                       c.Reporter() != nullptr, c.Crypto() != nullptr, c.MDServer() != nullptr,
                       c.KeyServer() != nullptr, c.BlockServer() != nullptr, c.DiskLimiter() != nullptr}) {
    EXPECT_TRUE(present);
  }
  // The fixture sets no batch size, so 100 is what DefaultInitParams gives; the last step checked
  // below logs the same number.
  EXPECT_EQ(c.BGFlushDirOpBatchSize(), 100);
  EXPECT_EQ(c.Mode(), InitMode::Default);
  struct stat st {};
  ASSERT_EQ(stat(params_.StorageRoot.c_str(), &st), 0) << "the disk limiter makes the storage root";
  // The mask drops the file type bits, which leaves the permissions: full access for the owner and
  // none for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  base::Result<TARNStatusAndSignal> status = c.TARNOps()->Status(kCtx);
  ASSERT_TRUE(status.ok()) << status.error().Message();
  EXPECT_EQ(status->status.CurrentUser, "u1");

  // The construction's steps, in their order.
  int last = -1;
  // One comparison checks both presence and order. Starting from -1, a first step found at index 0
  // passes, while a missing step gives -1 and is never greater than `last`. Steps found at 0, 3
  // and 5 pass; 0, 5 and 3 fail at the third.
  for (const char* step : {"Initializing in default mode", "Using in-memory mdserver", "Using in-memory keyserver",
                           "Using in-memory bserver", "Enabling a dir op batch size of 100"}) {
    int at = lines_->Find(step);
    EXPECT_GT(at, last) << step;
    last = at;
  }
  // An Error is true when it holds a failure, so EXPECT_FALSE here means that the shutdown
  // succeeded.
  EXPECT_FALSE(Shutdown(kCtx, c));
}

TEST_F(InitTest, OtherAddressesNameRemoteServers) {
  params_.MDServerAddr = "localhost:1";  // nothing listens: the client keeps trying until shutdown
  params_.BServerAddr = "dir:";          // "dir:" alone is a remote address; it connects on first use
  // Start would use "prod", which refuses the built-in user with these addresses. That doInit
  // succeeds with nobody listening shows that construction does not wait for a connection.
  base::Result<std::shared_ptr<Config>> config =
      doInit(kCtx, *std::make_shared<RunMode>("devel"), params_, nullptr, log_, "tarn");
  ASSERT_TRUE(config.ok()) << config.error().Message();
  Config& c = **config;
  auto md = std::dynamic_pointer_cast<MDServerRemote>(c.MDServer());
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->RemoteAddress(), "localhost:1");
  EXPECT_GE(lines_->Find("Using remote mdserver localhost:1"), 0);
  EXPECT_GE(lines_->Find("Using remote bserver dir:"), 0);
  (void)Shutdown(kCtx, c);  // the remote server was never reached
}

TEST_F(InitTest, OnDiskServersLiveUnderTheirFolders) {
  const std::string servers = root_ + "/servers";
  // One folder serves all three servers, since each keeps to its own subfolder: tarn_md, tarn_key
  // and tarn_block.
  params_.MDServerAddr = params_.BServerAddr = "dir:" + servers;  // the key server follows the MD server
  base::Result<std::shared_ptr<Config>> config = Start();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  Config& c = **config;
  EXPECT_NE(dynamic_cast<MDServerDisk*>(c.MDServer().get()), nullptr);
  for (const std::string& step : {"Using on-disk mdserver at " + servers, "Using on-disk keyserver at " + servers,
                                 "Using on-disk bserver at " + servers}) {
    EXPECT_GE(lines_->Find(step), 0) << step;
  }
  EXPECT_TRUE(std::filesystem::is_directory(servers + "/tarn_md/handles"));
  EXPECT_TRUE(std::filesystem::is_directory(servers + "/tarn_md/branches"));
  EXPECT_TRUE(std::filesystem::is_directory(servers + "/tarn_key"));
  EXPECT_FALSE(std::filesystem::exists(servers + "/tarn_block")) << "made by the first block put";
  const testing::TestBlock b = testing::MakeTestBlock(1);
  const tlf::ID folder = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  ASSERT_FALSE(c.BlockServer()->Put(kCtx, folder, b.id, testing::Ref(1, 0), b.buf, testing::Half(1)));
  // The put lands in the folder's write journal first, where it waits for
  // a revision that names it.
  base::Result<std::shared_ptr<JournalServer>> journals = GetJournalServer(c);
  // This test does not set EnableJournal, so finding a journal server here depends on the default
  // parameters turning it on.
  ASSERT_TRUE(journals.ok()) << journals.error().Message();
  auto* standard = dynamic_cast<JournalServerStandard*>(journals->get());
  ASSERT_NE(standard, nullptr);
  std::shared_ptr<tlfJournal> journal = standard->getTLFJournal(folder, nullptr);
  ASSERT_NE(journal, nullptr);
  // The mark must come before the wait: it stands for the revision the block is waiting for and
  // lets the flush take the block to the on-disk server.
  ASSERT_FALSE(journal->markRevisionForTest(kCtx, tarnmd::Revision{1}));
  ASSERT_FALSE(WaitForTLFJournal(kCtx, c, folder, *logger::NewNull()));
  // Blocks are grouped by the first four characters of their ID, so a block whose ID starts with
  // 01ab lies under tarn_block, then the folder's ID, then 01ab.
  EXPECT_TRUE(std::filesystem::is_directory(servers + "/tarn_block/" + folder.String() + "/" +
                                            b.id.String().substr(0, 4)));
  EXPECT_FALSE(Shutdown(kCtx, c));
}

TEST_F(InitTest, TheLibraryShutdownSyncsEveryFolderAndTellsOfUnsyncedWrites) {
  base::Result<std::shared_ptr<Config>> config = Start();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  Config& c = **config;
  auto* tarnOps = dynamic_cast<TARNOpsStandard*>(c.TARNOps().get());
  ASSERT_NE(tarnOps, nullptr);
  base::Result<tlf::ID> id = tlf::MakeRandomID(tlf::Type::Private);
  ASSERT_TRUE(id.ok());
  (void)tarnOps->getOpsNoAdd(kCtx, {id.value(), ""});
  // These 100 bytes are counted as unsynced with no file behind them, so no sync can clear them.
  // They come back as waitBuf=100 in the error below.
  c.DirtyBlockCache()->UpdateUnsyncedBytes(id.value(), 100, false);

  base::Error err = Shutdown(kCtx, c);
  // The whole text is compared. As it lacks the prefix "syncing before shutdown", the error came
  // from the registry's own shutdown and syncing the engines added none.
  EXPECT_EQ(err.Message(), "Unexpected dirty bytes leftover on shutdown: syncBuf=0, waitBuf=100, ignore=0")
      << "bytes the folders could not write are a failure, not success";
  auto mdserv = std::dynamic_pointer_cast<mdServerLocal>(c.MDServer());
  ASSERT_NE(mdserv, nullptr);
  EXPECT_TRUE(mdserv->isShutdown()) << "the registry still shuts down";
}

TEST_F(InitTest, StartUpFailuresNameTheirStep) {
  // `change` edits a copy of the fixture's parameters. `want` is only the start of the message, so
  // a case can stop before text that comes from the system. Run mode "devel" skips the local-user
  // check, which lets the empty addresses get as far as the code that makes the servers.
  struct Case {
    const char* name;
    std::function<void(InitParams&)> change;
    std::string runMode;
    std::string want;
  } cases[] = {
      {"mode names are case-sensitive", [](InitParams& p) { p.Mode = "Minimal"; }, "prod",
       "Unexpected mode: Minimal"},
      {"no metadata server", [](InitParams& p) { p.MDServerAddr = ""; }, "devel",
       "problem creating MD server: Empty MD server address"},
      {"no block server", [](InitParams& p) { p.BServerAddr = ""; }, "devel",
       "cannot open block database: Empty block server address"},
      {"an on-disk metadata server whose folder cannot be made",
       [this](InitParams& p) { p.MDServerAddr = "dir:" + root_ + "/a-file/"; }, "prod",
       "problem creating MD server: "},
      {"a built-in user with remote servers", [](InitParams& p) { p.BServerAddr = "b.example:443"; }, "prod",
       "-localuser u1 needs local servers (memory or dir:) or the devel run mode, not -bserver=b.example:443 "
       "-mdserver=memory"},
      {"an unknown built-in user", [](InitParams& p) { p.LocalUser = "nobody"; }, "prod",
       "problem creating service: user nobody not in list"},
      {"no local user and no service", [](InitParams& p) { p.LocalUser = ""; }, "prod",
       "problem creating service: no local service in tests"},
      {"batch size", [](InitParams& p) { p.BGFlushDirOpBatchSize = 0; }, "prod", "Illegal sync batch size: 0"},
  };
  // The on-disk case names a folder below this plain file, where nothing can be created.
  logger::WriteFile(root_ + "/a-file", "not a folder");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitParams params = params_;
    c.change(params);
    // The cases share one storage root, which is locked before anything else is built. A failed
    // start must let go of it, or the next case would end with StorageRootInUseError instead of
    // its own message.
    base::Result<std::shared_ptr<Config>> config =
        doInit(kCtx, *std::make_shared<RunMode>(c.runMode), params, nullptr, log_, "tarn");
    ASSERT_FALSE(config.ok());
    // Checked apart from ok(), because a Result can carry a value and an error together, as
    // InitLogWithPrefix's does when the log file fails.
    EXPECT_FALSE(config.has_value()) << "no registry on failure";
    EXPECT_EQ(config.error().Message().substr(0, c.want.size()), c.want);
  }
}

TEST_F(InitTest, OptionalPartsThatFailAreTriedBeforeTheBatchSizeCheck) {
  params_.EnableJournal = true;
  params_.EnableDiskCache = true;
  // Zero is below the minimum of 1, but the size is checked only after the journal and the disk
  // cache have been tried. Their log lines are thus there to compare although the start fails.
  params_.BGFlushDirOpBatchSize = 0;
  BlockTheDiskCache();
  base::Result<std::shared_ptr<Config>> config = Start();
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().Message(), "Illegal sync batch size: 0");
  int bserver = lines_->Find("Using in-memory bserver");
  int journal = lines_->Find("Journaling enabled");
  int cache = lines_->Find("Could not initialize disk cache: ");
  // With this index known to be 0 or more, the two strict comparisons also prove that the later
  // lines exist, since a missing one would be -1.
  EXPECT_GE(bserver, 0);
  EXPECT_GT(journal, bserver);
  EXPECT_GT(cache, journal);

  // Minimal mode never tries the journal.
  auto quiet = std::make_shared<Lines>();
  // The second start writes to a log of its own, so that lines left by the first cannot match.
  params_.Mode = "minimal";
  config = doInit(kCtx, *env_, params_, nullptr, std::make_shared<logger::TestLogger>(quiet), "tarn");
  // The batch size is still 0, so this start fails as well, but only after the point where the
  // journal would have been tried.
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(quiet->Find("journal"), -1);
  EXPECT_GE(quiet->Find("Initializing in minimal mode"), 0);
}

TEST_F(InitTest, AFailedDiskCacheSendsOneNotificationAndStartUpGoesOn) {
  params_.EnableDiskCache = true;
  BlockTheDiskCache();
  auto factory = std::make_shared<HookedFactory>();
  auto service = std::make_shared<NotificationRecorder>();
  base::Event notified;
  // The hook holds a copy of the event. Copies share one state, so setting this one wakes the wait
  // below.
  service->onNotify = [notified](const base::Context&) { notified.Set(); };
  factory->service = service;
  base::Result<std::shared_ptr<Config>> config = Start(factory);
  ASSERT_TRUE(config.ok()) << config.error().Message();
  // Start can return before the reporter has delivered its notification. The 60 seconds are only
  // an upper limit for a slow machine.
  ASSERT_TRUE(notified.WaitFor(base::kSecond * 60));
  EXPECT_FALSE(Shutdown(kCtx, **config));  // the reporter has sent all it had
  // Counting after the shutdown also catches a second notification that was still queued when the
  // first one arrived.
  EXPECT_EQ(service->calls.Count("Notify"), 1u);
  const std::vector<oxbeam1::FSNotification> sent = service->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].NotificationType, oxbeam1::FSNotificationType::INITIALIZED);
  EXPECT_EQ(sent[0].StatusCode, oxbeam1::FSStatusCode::ERROR);
  EXPECT_EQ(sent[0].ErrorType, oxbeam1::FSErrorType::DISK_CACHE_ERROR_LOG_SEND);
}

TEST_F(InitTest, TheDiskCacheOpensUnderTheStorageRoot) {
  params_.EnableDiskCache = true;
  base::Result<std::shared_ptr<Config>> config = Start();
  ASSERT_TRUE(config.ok()) << config.error().Message();
  EXPECT_GE(lines_->Find("Disk cache enabled"), 0);
  EXPECT_TRUE((*config)->DiskBlockCache());
  EXPECT_TRUE(std::filesystem::exists(params_.StorageRoot + "/tarn_block_cache/version"));
  EXPECT_FALSE(Shutdown(kCtx, **config));
}

// Their journals and caches are one program's: a second registry on the
// same storage root, whatever its servers, is refused while the first runs.
TEST_F(InitTest, OneStorageRootServesOneRegistryAtATime) {
  params_.EnableJournal = true;
  params_.EnableDiskCache = true;
  base::Result<std::shared_ptr<Config>> first = Start();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  InitParams other = params_;
  // Only the servers change. The storage root stays the same, and it is the root that the first
  // registry has locked.
  other.MDServerAddr = other.BServerAddr = "dir:" + root_ + "/servers";
  base::Result<std::shared_ptr<Config>> second = Init(kCtx, env_, other, nullptr, nullptr, log_);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(base::isType<StorageRootInUseError>(second.error())) << second.error().Message();
  // rfind with position 0 can match only at the start, so this is a prefix test. The holder named
  // is the first registry: its addresses are "memory", not the on-disk ones of the refused start,
  // and the process is this one because both run in it.
  EXPECT_EQ(second.error().Message().rfind("The storage root " + params_.StorageRoot + " is in use by another "
                                           "running program (" + program_invocation_short_name + ", process " +
                                           std::to_string(getpid()) + ", on -mdserver=memory -bserver=memory)",
                                           0),
            0u)
      << second.error().Message();
  EXPECT_FALSE(std::filesystem::exists(root_ + "/servers")) << "refused before it made anything";

  EXPECT_FALSE(Shutdown(kCtx, **first));
  // These are the parameters refused above. `first` still owns its registry object, so it is the
  // shutdown that frees the root, not the object's destruction.
  base::Result<std::shared_ptr<Config>> again = Init(kCtx, env_, other, nullptr, nullptr, log_);
  ASSERT_TRUE(again.ok()) << "free once the first has shut down: " << again.error().Message();
  EXPECT_FALSE(Shutdown(kCtx, **again));
}

// The service had no session at start-up: the journal's wrappers are in,
// but no folder is journaled until the user logs in, and none after logout.
TEST_F(InitTest, TheJournalTurnsOnForAUserWhoLogsInAfterStartUp) {
  params_.EnableJournal = true;
  auto factory = std::make_shared<HookedFactory>();
  auto service = std::make_shared<testing::FakeOxbeamService>();
  // With the session lookup failing, the existing journals cannot be enabled. Start-up only logs a
  // warning for that, which is why Start still succeeds below.
  service->calls.FailWith("CurrentSession", NoCurrentSessionError());
  factory->service = service;
  base::Result<std::shared_ptr<Config>> config = Start(factory);
  ASSERT_TRUE(config.ok()) << config.error().Message();
  Config& c = **config;
  EXPECT_GE(lines_->Find("Could not initialize journal server: "), 0);
  ASSERT_TRUE(GetJournalServer(c).ok()) << "the wrappers stay installed";
  const tlf::ID folder = *tlf::ParseID("0123456789abcdef0123456789abcd16");
  // The block, its reference and its key half all come from n, so the two puts below store
  // different blocks in the same folder.
  const auto put = [&](int n) {
    const testing::TestBlock b = testing::MakeTestBlock(n);
    return c.BlockServer()->Put(kCtx, folder, b.id, testing::Ref(n, 0), b.buf, testing::Half(n));
  };
  // The put succeeds without a journal, so writing does not have to wait for a login.
  ASSERT_FALSE(put(1));
  EXPECT_FALSE(TLFJournalEnabled(c, folder)) << "no user, no journal";

  const LocalUser u1 = MakeLocalUsers(localUsers()).front();
  const SessionInfo session{u1.Name, u1.UID, u1.GetCurrentCryptPublicKey(), u1.GetCurrentVerifyingKey()};
  // An empty error lifts the failure set before the start. The reply is set before the login is
  // announced, so a lookup made during it finds the same session that serviceLoggedIn is given.
  service->calls.FailWith("CurrentSession", base::Error());
  service->calls.Reply("CurrentSession", session);
  serviceLoggedIn(kCtx, c, session, TLFJournalBackgroundWorkEnabled);
  ASSERT_FALSE(put(2));
  EXPECT_TRUE(TLFJournalEnabled(c, folder)) << "the user's folders are journaled from now on";
  ASSERT_FALSE(WaitForTLFJournal(kCtx, c, folder, *logger::NewNull()));
  EXPECT_TRUE(c.DiskBlockCache()) << "a login makes the disk cache";

  serviceLoggedOut(kCtx, c);
  EXPECT_FALSE(TLFJournalEnabled(c, folder)) << "logout shuts the user's journals down";
  EXPECT_FALSE(Shutdown(kCtx, c));
}

TEST_F(InitTest, AnInterruptEndsAWaitingStartUpAndEveryOneReachesTheCallback) {
  base::Event release;
  auto factory = std::make_shared<HookedFactory>();
  base::Event constructing;
  // Keeps the construction from finishing, so that the interrupt is what ends the wait in Init.
  // The events are captured as copies because the abandoned thread can still be in this hook after
  // the test's locals are gone.
  factory->beforeService = [release, constructing] {
    constructing.Set();
    (void)release.Wait(base::Context::Background());
    return base::NewError("released");  // nothing more is built after the test
  };
  struct Seen {
    std::atomic<int> calls{0};
    base::Event first, second;
  };
  // The callback stays registered until the process ends, so it shares ownership of what it
  // touches instead of pointing into this test's stack.
  auto seen = std::make_shared<Seen>();
  InterruptCallback onInterrupt = [seen] {
    // The count is atomic because the callback runs on the thread that delivers console events.
    // The first call gets n = 1 and sets `first`; the second and any later one set `second`.
    int n = ++seen->calls;
    (n == 1 ? seen->first : seen->second).Set();
  };

  base::HandOff<std::shared_ptr<Config>> result;
  // Start blocks until the interrupt, so it runs on another thread while this one raises the
  // event.
  std::thread starter([&] { (void)result.Put(Start(factory, onInterrupt)); });
  // Init registers its interrupt handler before it starts the building thread. Once the hook has
  // run, the event raised next cannot come too early to be seen.
  ASSERT_TRUE(constructing.WaitFor(base::kSecond * 60));
  ASSERT_TRUE(kernel32::GenerateConsoleCtrlEvent(kernel32::CTRL_C_EVENT, 0));
  // `release` is not set yet, so a result can arrive only if Init gives up without waiting for the
  // construction.
  base::Result<std::shared_ptr<Config>> config = result.Take(kCtx);
  starter.join();
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().Message(), "interrupt");
  // The handler wakes Init before it calls the callback, so the result may be here first. That is
  // why this waits instead of reading the count.
  ASSERT_TRUE(seen->first.WaitFor(base::kSecond * 60));

  ASSERT_TRUE(kernel32::GenerateConsoleCtrlEvent(kernel32::CTRL_C_EVENT, 0));
  ASSERT_TRUE(seen->second.WaitFor(base::kSecond * 60)) << "later interrupts reach the callback too";
  // The process joins the abandoned thread as it exits. The hook waits on a background context,
  // which Init's cancellation does not reach, so without this the exit would hang.
  release.Set();  // the dropped construction finishes on its own
}

// A log file that cannot be opened leaves the log where it was, which then
// tells the version and why the file failed.
TEST(InitLogTest, TheVersionAndAFailedLogFileAreLogged) {
  char tmpl[] = "/tmp/tarn-init-log-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  logger::WriteFile(root + "/file", "not a folder");
  testing::NoServiceEnvironment env;
  InitParams params;
  // The path leads through a plain file, so opening the log below it must fail.
  params.LogFileConfig.Path = root + "/file/tarn.log";
  auto writer = std::make_shared<logging::RecordingWriter>();
  // The backend is shared by the whole process and must be replaced before InitLogWithPrefix runs,
  // or the version line would go elsewhere.
  logging::SetBackend(std::make_shared<logging::LogBackend>(writer, "", 0));
  base::Result<std::shared_ptr<logger::Logger>> log = InitLogWithPrefix(params, env, "tarn", "");
  // The text is saved, then the backend and the folder are put away before the first check, so a
  // failed ASSERT leaves nothing redirected for later tests.
  const std::string printed = writer->Text();
  logging::Reset();
  std::filesystem::remove_all(root);
  EXPECT_FALSE(log.ok());
  ASSERT_TRUE(log.has_value()) << "the log still works";
  EXPECT_NE(printed.find("TARN version " + std::string(VersionString())), std::string::npos) << printed;
  EXPECT_NE(printed.find("Failed to setup log file \"" + params.LogFileConfig.Path + "\": "), std::string::npos)
      << printed;
}

TEST(InitLogTest, LogFlagsAndFiles) {
  testing::NoServiceEnvironment env;
  InitParams params;
  params.LogToFile = true;
  params.LogFileConfig.Path = "/tmp/x.log";
  base::Result<std::shared_ptr<logger::Logger>> log = InitLogWithPrefix(params, env, "tarn", "/tmp/default.log");
  ASSERT_FALSE(log.ok());
  EXPECT_EQ(log.error().Message(), "log-to-file and log-file flags can't be specified together");
  // The clash of flags is found before a logger is made. Here only an error comes back, unlike for
  // a file that cannot be opened.
  EXPECT_FALSE(log.has_value());

  // With neither flag set the path stays empty and no file is set up. The default path, empty here
  // too, is used only with LogToFile.
  params = InitParams{};
  log = InitLogWithPrefix(params, env, "tarn", "");
  ASSERT_TRUE(log.ok()) << log.error().Message();
  EXPECT_NE(*log, nullptr);
}

}  // namespace
}  // namespace libtarn
