/*
 * Hands the service's log lines to a logger and answers its identify callbacks at once, without
 * asking a user. No call leaves anything behind for a later one, so the callbacks need no order
 * among themselves.
 */
#include "libtarn/daemonrpc/daemon_ui.h"

#include "libob/errors/prompt_errors.h"
#include "logger/logger.h"
#include "protocol/oxbeam1/log_ui.h"

namespace libtarn {

base::Error daemonLogUI::Log(const base::Context&, const oxbeam1::LogArg& arg) {
  // The text goes in as an argument of "%s", so a percent sign in the service's own text is not
  // read as a format.
  log_->Logv(oxbeam1::LogUiOp(arg.Level), nullptr, logger::FormatAt("%s"),
             logging::ArgList(logging::RedactedArg(arg.Text.Data)));
  return {};
}

base::Result<int32_t> daemonIdentifyUI::DelegateIdentifyUI(const base::Context& ctx) {
  log_->CDebugf(ctx, "DelegateIdentifyUI() (returning 0, UIDelegationUnavailableError{}");
  // Carries a value and an error together, so a caller must look at the error before using the 0.
  return base::Result<int32_t>(0, libob::UIDelegationUnavailableError());
}

base::Result<oxbeam1::ConfirmResult> daemonIdentifyUI::Confirm(const base::Context& ctx,
                                                               const oxbeam1::ConfirmArg& arg) {
  log_->CDebugf(ctx, "Confirm(%+v) (returning false)", arg);
  return oxbeam1::ConfirmResult{};
}

base::Error daemonIdentifyUI::Cancel(const base::Context& ctx, int32_t sessionID) {
  log_->CDebugf(ctx, "Cancel(%d)", sessionID);
  return {};
}

base::Error daemonIdentifyUI::Finish(const base::Context& ctx, int32_t sessionID) {
  log_->CDebugf(ctx, "Finish(%d)", sessionID);
  return {};
}

// Builds both the argument type and the log text from the method's name: Start becomes a method
// that takes StartArg and logs "Start(...)". It fits only callbacks whose argument type follows
// that pattern, so Cancel and Finish, which take a bare session ID, are written out.
#define TARN_DAEMON_IDENTIFY_LOG(Method)                                                        \
  base::Error daemonIdentifyUI::Method(const base::Context& ctx, const oxbeam1::Method##Arg& arg) { \
    log_->CDebugf(ctx, #Method "(%+v)", arg);                                                   \
    return {};                                                                                  \
  }
TARN_DAEMON_IDENTIFY_LOG(Start)
TARN_DAEMON_IDENTIFY_LOG(DisplayKey)
TARN_DAEMON_IDENTIFY_LOG(ReportLastTrack)
TARN_DAEMON_IDENTIFY_LOG(LaunchNetworkChecks)
TARN_DAEMON_IDENTIFY_LOG(DisplayTrackStatement)
TARN_DAEMON_IDENTIFY_LOG(FinishWebProofCheck)
TARN_DAEMON_IDENTIFY_LOG(FinishSocialProofCheck)
TARN_DAEMON_IDENTIFY_LOG(DisplayCryptocurrency)
TARN_DAEMON_IDENTIFY_LOG(ReportTrackToken)
TARN_DAEMON_IDENTIFY_LOG(DisplayUserCard)
#undef TARN_DAEMON_IDENTIFY_LOG

}  // namespace libtarn
