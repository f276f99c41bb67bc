// InitParams: the start-up parameters of the file system, their defaults, and
// the command-line flags that fill them. The entry point registers the flags
// with AddFlags before it parses its command line, then hands the record to
// the start-up sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/duration.h"
#include "flag/flag_set.h"
#include "libtarn/config/context.h"
#include "libtarn/data/data_types.h"
#include "libtarn/journal/background_work_status.h"
#include "logger/log_file.h"

namespace oxbeam1 {
class ZevedaDUInterface;
}

namespace libtarn {

class Config;

// The start-up modes as the "mode" flag names them.
inline constexpr std::string_view InitDefaultString = "default";
inline constexpr std::string_view InitMinimalString = "minimal";
inline constexpr std::string_view InitSingleOpString = "singleOp";

struct InitParams {
  bool Debug = false;
  // "host:port", "memory" or "dir:" and a path.
  std::string BServerAddr;
  std::string MDServerAddr;
  // Replaces the clean block cache's capacity in bytes when not 0.
  uint64_t CleanBlockCacheCapacity = 0;
  // When set, the in-process fake service with that user.
  std::string LocalUser;
  // Where the fake service keeps favorites: "memory" or "dir:" and a path.
  std::string LocalFavoriteStorage;
  base::Duration TLFValidDuration;
  MetadataVer MetadataVersion = MetadataVer::SegregatedKeyBundles;
  bool LogToFile = false;
  logger::LogFileConfig LogFileConfig;
  ::libtarn::TLFJournalBackgroundWorkStatus TLFJournalBackgroundWorkStatus = TLFJournalBackgroundWorkEnabled;
  // Makes the ZevedaDU server the service connection serves; none leaves it out.
  std::function<std::shared_ptr<oxbeam1::ZevedaDUInterface>(Config&)> CreateZevedaDUInstance;
  bool EnableJournal = false;
  bool EnableDiskCache = false;
  // The root of the journal, the disk caches and the disk limiter.
  std::string StorageRoot;
  base::Duration BGFlushPeriod;
  int BGFlushDirOpBatchSize = 0;
  // "default", "minimal" or "singleOp".
  std::string Mode;
};

// The run mode's default block and metadata server addresses: the
// production and staging servers on port 443, "memory" in devel, none for
// any other run mode.
std::string defaultBServer(const Context& ctx);
std::string defaultMDServer(const Context& ctx);

// The defaults of every parameter (TARN_DEBUG read through BoolForString).
InitParams DefaultInitParams(const Context& ctx);

// The log folder joined with "oxbeam.tarn.log".
std::string defaultLogPath(const Context& ctx);

// A new record, with every flag registered on `flags` to write into it, each
// defaulting to the field of `defaults` (the log file path excepted, which
// starts empty). The record must outlive the flags' parsing.
std::unique_ptr<InitParams> AddFlagsWithDefaults(flag::FlagSet& flags, const InitParams& defaults,
                                                 const std::string& defaultLogPath);
// AddFlagsWithDefaults with the context's defaults and default log path.
std::unique_ptr<InitParams> AddFlags(flag::FlagSet& flags, const Context& ctx);

// "  (OXBEAM_RUN_MODE=%s)\n  -bserver=%s\n  -mdserver=%s" for the usage text.
std::string GetDefaultsUsageString(const Context& ctx);

}  // namespace libtarn
