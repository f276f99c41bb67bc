// TXT lookups over DNS: the system's resolver first, then each backup
// resolver in turn. A backup answer's multi-string record counts only by its
// last string.
#pragma once

#include <string>
#include <vector>

#include "base/duration.h"
#include "logger/logger.h"
#include "pvl/check.h"

namespace pvl {

// Public resolvers on port 53; a setting, so tests and sites can change it.
std::vector<std::string> DefaultBackupResolvers();

class DNSTxtResolver : public TxtResolver {
 public:
  struct Options {
    // "host:port" of the system's resolver; empty: the system's settings.
    std::string system_server;
    // "host:port" of each backup resolver, asked in order.
    std::vector<std::string> backups = DefaultBackupResolvers();
    base::Duration timeout = 5 * base::kSecond;
    // Where the backup path says what it tried; none: it says nothing.
    std::shared_ptr<logger::Logger> log;
  };
  explicit DNSTxtResolver(Options options) : options_(std::move(options)) {}

  base::Result<std::vector<std::string>> LookupTXT(const base::Context& ctx, std::string_view domain) override;

 private:
  Options options_;
};

}  // namespace pvl
