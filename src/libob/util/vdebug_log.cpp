/*
 * Writes the verbose-debug lines that passed the level check in the header, and parses the
 * directives that set that level and the dump switches.
 */
#include "libob/util/vdebug_log.h"

#include "base/format.h"
#include "libob/util/text.h"

namespace libob {

void VDebugLog::Emit(const base::Context* ctx, VDebugLevel level, const logger::FormatAt& format,
                     std::span<const base::FormatArg> args) {
  // Only the prefix is formatted here; args fill the joined text later. Level 2 with "shown %d"
  // gives "{VDL:2} shown %d".
  const std::string text = base::Format("{VDL:%d} ", level) + std::string(format.text);
  log_->Logv(logger::Op::kDebug, ctx, logger::FormatAt(text, format.where), args);
}

void VDebugLog::Configure(std::string_view directives) {
  if (directives.empty()) return;
  log_->Debug("Setting Vdebug to %q", directives);
  // Text that names no vlog directive therefore puts the level back to VLog0, while a switch once
  // on stays on.
  VDebugLevel level = VLog0;
  for (std::string_view d : SplitString(directives, ',')) {
    if (d == "vlog0") {
      level = VLog0;
    } else if (d == "vlog1") {
      level = VLog1;
    } else if (d == "vlog2") {
      level = VLog2;
    } else if (d == "vlog3") {
      level = VLog3;
    } else if (d == "dump-payload") {
      dump_payload_ = true;
    } else if (d == "dump-site-load-user") {
      dump_site_load_user_ = true;
    } else {
      log_->Warning("Ignoring Vdebug log directive: %q", d);
    }
  }
  lev_ = level;
}

}  // namespace libob
