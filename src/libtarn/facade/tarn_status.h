// TARNStatus: the status of the whole file system, as the front end's status
// file shows it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "libtarn/blocks/disk_block_cache.h"
#include "libtarn/journal/journal_server.h"

namespace libtarn {

struct TARNStatus {
  // Empty without a session.
  std::string CurrentUser;
  bool IsConnected = false;
  // Both -1 when unknown.
  int64_t UsageBytes = -1;
  int64_t LimitBytes = -1;
  std::map<std::string, base::Error> FailingServices;
  // Left out of the JSON when absent.
  std::optional<JournalServerStatus> JournalServer;
  // Left out of the JSON when empty.
  std::map<std::string, DiskBlockCacheStatus> DiskCacheStatus;
};

// The JSON form, keyed by the field names; each failing service maps to its
// error's text.
std::string ToJSON(const TARNStatus& status);


}  // namespace libtarn
