/*
 * Pins the start-up defaults and the command-line flags that override them. A fake context
 * supplies fixed folders and a chosen run mode, and a scoped environment variable controls the
 * debug setting, so expected values can be written out in full. The tests go from the bare
 * defaults, through a record parsed with no arguments, to the complete list of flags with their
 * names, default texts and help. The last one then parses real arguments and reads the results
 * from the same record.
 */
#include "libtarn/config/init_params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace libtarn {
namespace {

// Stands in for the environment with fixed folders, so the paths expected below do not depend on
// the machine. The socket and log factory calls return empty results, which is enough because
// building parameters and flags uses neither.
class FakeContext : public Context {
 public:
  explicit FakeContext(std::string run_mode) : run_mode_(std::move(run_mode)) {}
  base::Error ConfigureSocketInfo() override { return {}; }
  std::string GetDataDir() const override { return "/home/u/.local/share/oxbeam"; }
  std::string GetLogDir() const override { return "/home/u/.cache/oxbeam"; }
  std::string GetRunMode() const override { return run_mode_; }
  ServiceSocket GetSocket(bool) override { return {}; }
  std::shared_ptr<rpc::LogFactory> NewRPCLogFactory() override { return nullptr; }

 private:
  std::string run_mode_;
};

// Sets an environment variable for the life of the object.
class ScopedVar {
 public:
  // A null value removes the variable for the object's life, which is a different case from
  // setting it to the empty string.
  ScopedVar(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, since the text getenv points to may change or vanish with
    // the setenv that follows.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVar() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }

 private:
  std::string name_;
  // Empty when the variable did not exist before, so that the destructor removes it instead of
  // leaving it set to "".
  std::optional<std::string> old_;
};

TEST(InitParamsTest, DefaultsByRunMode) {
  struct Case {
    std::string run_mode;
    std::string bserver;
    std::string mdserver;
  };
  // The last row is a run mode outside the table: its addresses are empty and the usage text still
  // prints both lines, with nothing after the equals signs.
  const Case cases[] = {
      {"prod", "bserver.oxbeam.io:443", "mdserver.oxbeam.io:443"},
      {"staging", "bserver-staging.oxbeam.io:443", "mdserver-staging.oxbeam.io:443"},
      {"devel", "memory", "memory"},
      {"elsewhere", "", ""},
  };
  for (const Case& c : cases) {
    FakeContext ctx(c.run_mode);
    InitParams p = DefaultInitParams(ctx);
    EXPECT_EQ(p.BServerAddr, c.bserver) << c.run_mode;
    EXPECT_EQ(p.MDServerAddr, c.mdserver) << c.run_mode;
    EXPECT_EQ(p.MetadataVersion, MetadataVer::SegregatedKeyBundles) << c.run_mode;
    EXPECT_EQ(GetDefaultsUsageString(ctx),
              "  (OXBEAM_RUN_MODE=" + c.run_mode + ")\n  -bserver=" + c.bserver + "\n  -mdserver=" + c.mdserver);
  }
}

TEST(InitParamsTest, DebugFromTheEnvironment) {
  struct Case {
    const char* value;
    bool want;
  };
  // Spaces around the word are ignored but its case counts: " no " is false, while "NO" is not
  // recognised as a refusal and so is true.
  const Case cases[] = {{nullptr, false}, {"", false}, {" no ", false}, {"0", false},
                        {"false", false}, {"yes", true}, {"1", true},    {"NO", true}};
  FakeContext ctx("devel");
  for (const Case& c : cases) {
    // Declared inside the loop, so each case puts the variable back before the next one sets it.
    ScopedVar var("TARN_DEBUG", c.value);
    EXPECT_EQ(DefaultInitParams(ctx).Debug, c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(InitParamsTest, NoFlagsLeaveTheDefaults) {
  // Removes a value set in the shell that runs the tests, which could otherwise turn Debug on.
  ScopedVar var("TARN_DEBUG", nullptr);
  FakeContext ctx("devel");
  flag::FlagSet flags("tarndokan");
  std::unique_ptr<InitParams> p = AddFlags(flags, ctx);
  // An empty command line must succeed and write nothing, so the checks below see what
  // registration alone put into the record.
  ASSERT_FALSE(flags.Parse({}));
  EXPECT_FALSE(p->Debug);
  EXPECT_EQ(p->BServerAddr, "memory");
  EXPECT_EQ(p->MDServerAddr, "memory");
  EXPECT_EQ(p->CleanBlockCacheCapacity, 0u);
  EXPECT_EQ(p->LocalUser, "");
  EXPECT_EQ(p->LocalFavoriteStorage, "");
  EXPECT_EQ(p->TLFValidDuration, base::kHour * 6);
  EXPECT_EQ(p->MetadataVersion, MetadataVer::SegregatedKeyBundles);
  EXPECT_FALSE(p->LogToFile);
  EXPECT_EQ(p->LogFileConfig.Path, "");
  EXPECT_EQ(p->LogFileConfig.MaxSize, 134217728);
  // 720 hours are the 30 days of the defaults.
  EXPECT_EQ(p->LogFileConfig.MaxAge, base::kHour * 720);
  EXPECT_EQ(p->LogFileConfig.MaxKeepFiles, 3);
  EXPECT_EQ(p->TLFJournalBackgroundWorkStatus, TLFJournalBackgroundWorkEnabled);
  // Pins the number behind the name too, so reordering the enum's values would show up here.
  EXPECT_EQ(static_cast<int>(p->TLFJournalBackgroundWorkStatus), 1);
  EXPECT_FALSE(p->CreateZevedaDUInstance);
  EXPECT_TRUE(p->EnableJournal);
  EXPECT_TRUE(p->EnableDiskCache);
  EXPECT_EQ(p->StorageRoot, "/home/u/.local/share/oxbeam");
  EXPECT_EQ(p->BGFlushPeriod, base::kSecond);
  EXPECT_EQ(p->BGFlushDirOpBatchSize, 100);
  EXPECT_EQ(p->Mode, "default");
}

TEST(InitParamsTest, FlagsInOrderWithTheirUsage) {
  FakeContext ctx("devel");
  flag::FlagSet flags("tarndokan");
  InitParams defaults = DefaultInitParams(ctx);
  // A path that must not come through: it would appear as the default of "log-file" or in the
  // record if the defaults' path were used.
  defaults.LogFileConfig.Path = "/ignored";
  std::unique_ptr<InitParams> p = AddFlagsWithDefaults(flags, defaults, defaultLogPath(ctx));
  struct Want {
    std::string name;
    std::string def;
    std::string usage;
  };
  // The rows follow the order of registration and are compared by position, so a flag added or
  // moved in AddFlagsWithDefaults needs the same change here. Default texts are as the flags print
  // them: six hours become "6h0m0s" and 134217728 bytes "128mi".
  const Want want[] = {
      {"debug", "false", "Print debug messages"},
      {"bserver", "memory", "host:port of the block server, 'memory', or 'dir:/path/to/dir'"},
      {"mdserver", "memory", "host:port of the metadata server, 'memory', or 'dir:/path/to/dir'"},
      {"localuser", "", "fake local user"},
      {"local-fav-storage", "",
       "where to put favorites; used only when -localuser is set, then must either be 'memory' or "
       "'dir:/path/to/dir'"},
      {"tlf-valid", "6h0m0s", "time tlfs are valid before redoing identification"},
      {"log-to-file", "false", "Log to default file: /home/u/.cache/oxbeam/oxbeam.tarn.log"},
      {"log-file", "", "Path to log file"},
      {"log-file-max-age", "720h0m0s", "Maximum age of a log file before rotation"},
      {"log-file-max-size", "128mi", "Maximum size of a log file before rotation"},
      {"log-file-max-keep-files", "3",
       "Maximum number of log files for this service, older ones are deleted. 0 for infinite."},
      {"clean-bcache-cap", "0",
       "If non-zero, specify the capacity of clean block cache. If zero, the capacity is set based on system RAM."},
      {"storage-root", "/home/u/.local/share/oxbeam",
       "Specifies where Oxbeam will store its local databases for the journal and disk cache."},
      {"enable-disk-cache", "true", "Enables the disk cache for the directory specified by -storage-root."},
      {"enable-journal", "true", "Enables write journaling for TLFs."},
      {"sync-batch-period", "1s",
       "The amount of time to wait before syncing data in a TLF, if the batch size doesn't fill up."},
      {"sync-batch-size", "100",
       "The number of unflushed directory operations in a TLF that will trigger an immediate data sync."},
      {"md-version", "3", "Metadata version to use when creating new metadata"},
      {"mode", "default",
       "Overall initialization mode for TARN, indicating how heavy-weight it can be (default, minimal or singleOp)"},
  };
  const std::vector<flag::Flag>& got = flags.Registered();
  // Has to stop the test on a mismatch, because the loop uses the indexes of one list to read the
  // other.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].def_value, want[i].def) << want[i].name;
    EXPECT_EQ(got[i].usage, want[i].usage) << want[i].name;
  }
  EXPECT_EQ(p->LogFileConfig.Path, "") << "the log file starts empty whatever the defaults say";

  // Mixes the accepted forms: a value after an equals sign, a value as the next argument, and a
  // boolean flag with no value. The results arrive in `p`, registered before, with no further
  // call.
  ASSERT_FALSE(flags.Parse({"-log-file-max-size=10Mi", "-md-version=2", "-mode", "minimal", "-debug",
                            "-clean-bcache-cap=1048576", "-sync-batch-period=250ms"}));
  EXPECT_EQ(p->LogFileConfig.MaxSize, 10 << 20);
  // The number 2 given above is cast straight to the enum, so this also fixes the value of
  // InitialExtra.
  EXPECT_EQ(p->MetadataVersion, MetadataVer::InitialExtra);
  EXPECT_EQ(p->Mode, "minimal");
  EXPECT_TRUE(p->Debug);
  EXPECT_EQ(p->CleanBlockCacheCapacity, 1048576u);
  EXPECT_EQ(p->BGFlushPeriod, base::kMillisecond * 250);
  // Set on the flag set returns the flag's own error as it is, without the "invalid value" wording
  // that Parse puts in front.
  EXPECT_EQ(flags.Set("md-version", "x").Message(), "invalid number: \"x\"");
}

}  // namespace
}  // namespace libtarn
