// The service's log and identify UIs as this program serves them: log lines
// go to the "daemon" logger, and no identify prompt is ever shown.
#pragma once

#include <memory>

#include "protocol/oxbeam1/identify.h"
#include "protocol/oxbeam1/ui.h"

namespace logger {
class Logger;
}

namespace libtarn {

class daemonLogUI : public oxbeam1::LogUiInterface {
 public:
  explicit daemonLogUI(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}
  // Writes the text at the line's level; FATAL and unknown levels as warnings.
  base::Error Log(const base::Context& ctx, const oxbeam1::LogArg& arg) override;

 private:
  std::shared_ptr<logger::Logger> log_;
};

// Every callback logs at debug level and succeeds.
class daemonIdentifyUI : public oxbeam1::IdentifyUiInterface {
 public:
  explicit daemonIdentifyUI(std::shared_ptr<logger::Logger> log) : log_(std::move(log)) {}
  base::Error Cancel(const base::Context& ctx, int32_t sessionID) override;
  // Confirms nothing: all four flags false.
  base::Result<oxbeam1::ConfirmResult> Confirm(const base::Context& ctx, const oxbeam1::ConfirmArg& arg) override;
  // Session 0 with the client library's UI-delegation-unavailable error.
  base::Result<int32_t> DelegateIdentifyUI(const base::Context& ctx) override;
  base::Error Dismiss(const base::Context&, const oxbeam1::DismissArg&) override { return {}; }
  base::Error DisplayCryptocurrency(const base::Context& ctx, const oxbeam1::DisplayCryptocurrencyArg& arg) override;
  base::Error DisplayKey(const base::Context& ctx, const oxbeam1::DisplayKeyArg& arg) override;
  base::Error DisplayTLFCreateWithInvite(const base::Context&, const oxbeam1::DisplayTLFCreateWithInviteArg&) override {
    return {};
  }
  base::Error DisplayTrackStatement(const base::Context& ctx, const oxbeam1::DisplayTrackStatementArg& arg) override;
  base::Error DisplayUserCard(const base::Context& ctx, const oxbeam1::DisplayUserCardArg& arg) override;
  base::Error Finish(const base::Context& ctx, int32_t sessionID) override;
  base::Error FinishSocialProofCheck(const base::Context& ctx, const oxbeam1::FinishSocialProofCheckArg& arg) override;
  base::Error FinishWebProofCheck(const base::Context& ctx, const oxbeam1::FinishWebProofCheckArg& arg) override;
  base::Error LaunchNetworkChecks(const base::Context& ctx, const oxbeam1::LaunchNetworkChecksArg& arg) override;
  base::Error ReportLastTrack(const base::Context& ctx, const oxbeam1::ReportLastTrackArg& arg) override;
  base::Error ReportTrackToken(const base::Context& ctx, const oxbeam1::ReportTrackTokenArg& arg) override;
  base::Error Start(const base::Context& ctx, const oxbeam1::StartArg& arg) override;

 private:
  std::shared_ptr<logger::Logger> log_;
};

}  // namespace libtarn
