/*
 * Builds the start-up parameters in two stages: defaults worked out from the context and one
 * environment variable, then a record whose fields command-line flags overwrite during parsing.
 * The server addresses come from a fixed table keyed by run mode, which the usage text reads as
 * well, so both agree. AddFlags joins the stages. The record it returns holds the defaults at once
 * and the user's choices after the flag set has parsed, so it has to be read after parsing and
 * kept alive until then.
 */
#include "libtarn/config/init_params.h"

#include <cstdlib>
#include <map>

#include "base/format.h"
#include "libtarn/config/flag_size.h"
#include "libtarn/util/bool_for_string.h"

namespace libtarn {
namespace {

struct Servers {
  std::string_view bserver;
  std::string_view mdserver;
};

// The servers of each run mode; any other run mode has none.
const std::map<std::string, Servers, std::less<>>& ServersByRunMode() {
  // Built on the first call and never freed, so the pointers ServersOf hands out stay valid until
  // the process ends, even while other statics are being destroyed.
  static const auto* table = new std::map<std::string, Servers, std::less<>>{
      {"prod", {"bserver.oxbeam.io:443", "mdserver.oxbeam.io:443"}},
      {"staging", {"bserver-staging.oxbeam.io:443", "mdserver-staging.oxbeam.io:443"}},
      {"devel", {"memory", "memory"}},
  };
  return *table;
}

// Null for a run mode outside the table; the two callers turn that into an empty address rather
// than an error.
const Servers* ServersOf(const Context& ctx) {
  auto it = ServersByRunMode().find(ctx.GetRunMode());
  return it == ServersByRunMode().end() ? nullptr : &it->second;
}

constexpr std::string_view kLogFileName = "oxbeam.tarn.log";

// The metadata version as an int flag.
class MetadataVersionFlag : public flag::Value {
 public:
  // The pointer is borrowed and must not be null: String reads through it without a check, and the
  // flag set asks for the text at registration.
  explicit MetadataVersionFlag(MetadataVer* v) : v_(v) {}
  std::string String() const override { return std::to_string(static_cast<int32_t>(*v_)); }
  base::Error Set(std::string_view text) override {
    TARN_ASSIGN_OR_RETURN(int64_t n, flag::ParseInt64(text));
    // The range is checked before narrowing, since 4294967299 (2^32 + 3) would otherwise be cut
    // down to 3 and pass for a real version. A refused text leaves the old version in place.
    if (n < INT32_MIN || n > INT32_MAX) return base::Errorf("value out of range: %q", text);
    *v_ = static_cast<MetadataVer>(n);
    return {};
  }

 private:
  MetadataVer* v_;
};

}  // namespace

std::string defaultBServer(const Context& ctx) {
  const Servers* s = ServersOf(ctx);
  return s ? std::string(s->bserver) : std::string();
}

std::string defaultMDServer(const Context& ctx) {
  const Servers* s = ServersOf(ctx);
  return s ? std::string(s->mdserver) : std::string();
}

std::string defaultLogPath(const Context& ctx) {
  std::string dir = ctx.GetLogDir();
  // "/logs" and "/logs/" both lead to "/logs/oxbeam.tarn.log". An empty folder gets no slash,
  // which would turn the relative file name into one at the file system's root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + std::string(kLogFileName);
}

// Fields not assigned here keep the initial values of the struct: no local user, no logging to a
// file, and a clean block cache capacity of 0.
InitParams DefaultInitParams(const Context& ctx) {
  InitParams p;
  // getenv gives null for an unset variable, and a string must not be built from null; unset
  // therefore counts as empty.
  const char* debug = std::getenv("TARN_DEBUG");
  p.Debug = BoolForString(debug ? debug : "");
  p.BServerAddr = defaultBServer(ctx);
  p.MDServerAddr = defaultMDServer(ctx);
  p.TLFValidDuration = base::kHour * 6;
  p.MetadataVersion = MetadataVer::SegregatedKeyBundles;
  // 134217728 bytes, which the flag's help shows as "128mi".
  p.LogFileConfig.MaxSize = int64_t{128} << 20;
  p.LogFileConfig.MaxAge = base::kHour * 24 * 30;
  p.LogFileConfig.MaxKeepFiles = 3;
  p.TLFJournalBackgroundWorkStatus = TLFJournalBackgroundWorkEnabled;
  p.EnableJournal = true;
  p.EnableDiskCache = true;
  p.StorageRoot = ctx.GetDataDir();
  p.BGFlushPeriod = base::kSecond;
  p.BGFlushDirOpBatchSize = 100;
  p.Mode = std::string(InitDefaultString);
  return p;
}

// Inside this function `defaultLogPath` is the parameter, which hides the function of that name.
// It goes into the help text of "log-to-file" and nowhere else; it does not become the value of
// "log-file".
std::unique_ptr<InitParams> AddFlagsWithDefaults(flag::FlagSet& flags, const InitParams& defaults,
                                                 const std::string& defaultLogPath) {
  // The flags keep pointers to the fields, so the record lives on the heap, where its address
  // stays the same when the returned pointer is moved.
  auto p = std::make_unique<InitParams>();
  flags.BoolVar(&p->Debug, "debug", defaults.Debug, "Print debug messages");
  flags.StringVar(&p->BServerAddr, "bserver", defaults.BServerAddr,
                  "host:port of the block server, 'memory', or 'dir:/path/to/dir'");
  flags.StringVar(&p->MDServerAddr, "mdserver", defaults.MDServerAddr,
                  "host:port of the metadata server, 'memory', or 'dir:/path/to/dir'");
  flags.StringVar(&p->LocalUser, "localuser", defaults.LocalUser, "fake local user");
  flags.StringVar(&p->LocalFavoriteStorage, "local-fav-storage", defaults.LocalFavoriteStorage,
                  "where to put favorites; used only when -localuser is set, then must either be 'memory' or "
                  "'dir:/path/to/dir'");
  flags.DurationVar(&p->TLFValidDuration, "tlf-valid", defaults.TLFValidDuration,
                    "time tlfs are valid before redoing identification");
  flags.BoolVar(&p->LogToFile, "log-to-file", defaults.LogToFile,
                base::Format("Log to default file: %s", defaultLogPath));
  flags.StringVar(&p->LogFileConfig.Path, "log-file", "", "Path to log file");
  flags.DurationVar(&p->LogFileConfig.MaxAge, "log-file-max-age", defaults.LogFileConfig.MaxAge,
                    "Maximum age of a log file before rotation");
  // Var takes no default argument, unlike the typed calls around it: the flag's current value is
  // its default. The field must be filled first, or the help would show the default of an empty
  // record.
  p->LogFileConfig.MaxSize = defaults.LogFileConfig.MaxSize;
  flags.Var(std::make_shared<SizeFlag>(&p->LogFileConfig.MaxSize), "log-file-max-size",
            "Maximum size of a log file before rotation");
  flags.IntVar(&p->LogFileConfig.MaxKeepFiles, "log-file-max-keep-files", defaults.LogFileConfig.MaxKeepFiles,
               "Maximum number of log files for this service, older ones are deleted. 0 for infinite.");
  flags.Uint64Var(&p->CleanBlockCacheCapacity, "clean-bcache-cap", defaults.CleanBlockCacheCapacity,
                  "If non-zero, specify the capacity of clean block cache. If zero, the capacity is set based on "
                  "system RAM.");
  flags.StringVar(&p->StorageRoot, "storage-root", defaults.StorageRoot,
                  "Specifies where Oxbeam will store its local databases for the journal and disk cache.");
  flags.BoolVar(&p->EnableDiskCache, "enable-disk-cache", defaults.EnableDiskCache,
                "Enables the disk cache for the directory specified by -storage-root.");
  flags.BoolVar(&p->EnableJournal, "enable-journal", defaults.EnableJournal, "Enables write journaling for TLFs.");
  // No flag sets this field, so it is copied by hand, and a new field without a flag needs the
  // same. CreateZevedaDUInstance is not copied and stays empty in the record.
  p->TLFJournalBackgroundWorkStatus = defaults.TLFJournalBackgroundWorkStatus;
  flags.DurationVar(&p->BGFlushPeriod, "sync-batch-period", defaults.BGFlushPeriod,
                    "The amount of time to wait before syncing data in a TLF, if the batch size doesn't fill up.");
  flags.IntVar(&p->BGFlushDirOpBatchSize, "sync-batch-size", defaults.BGFlushDirOpBatchSize,
               "The number of unflushed directory operations in a TLF that will trigger an immediate data sync.");
  // Filled before Var for the same reason as the log file size above.
  p->MetadataVersion = defaults.MetadataVersion;
  flags.Var(std::make_shared<MetadataVersionFlag>(&p->MetadataVersion), "md-version",
            "Metadata version to use when creating new metadata");
  flags.StringVar(&p->Mode, "mode", defaults.Mode,
                  base::Format("Overall initialization mode for TARN, indicating how heavy-weight it can be (%s, %s "
                               "or %s)",
                               InitDefaultString, InitMinimalString, InitSingleOpString));
  return p;
}

std::unique_ptr<InitParams> AddFlags(flag::FlagSet& flags, const Context& ctx) {
  return AddFlagsWithDefaults(flags, DefaultInitParams(ctx), defaultLogPath(ctx));
}

// Shows the context's defaults, not the values parsed from a command line, so it can be called
// before any flags exist.
std::string GetDefaultsUsageString(const Context& ctx) {
  return base::Format("  (OXBEAM_RUN_MODE=%s)\n  -bserver=%s\n  -mdserver=%s", ctx.GetRunMode(), defaultBServer(ctx),
                      defaultMDServer(ctx));
}

}  // namespace libtarn
