/*
 * Runs the remote checks of one identify and records what each found in that proof's
 * LinkCheckResult. Identify starts a task for each proof; the task goes through the proof cache or
 * the service's checker, compares the result with the track, stores it if it came from a real
 * check, then tells the listener and the UI. A failed proof is data kept in its result, while a
 * display failure is an error that ends the whole run. Tasks share the table, the UI and the
 * listener, but each writes to its own result.
 */
#include "libob/identify/identify_run.h"

#include <string>

#include "base/format.h"
#include "base/task_group.h"
#include "libob/env/env.h"
#include "libob/errors/proof_errors.h"
#include "libob/globals/global_context.h"
#include "libob/identify/exports.h"
#include "libob/identify/outcome_exports.h"
#include "libob/pgp/sig_opener.h"
#include "libob/proofs/proof_cache.h"
#include "libob/services/service_type.h"
#include "logger/logger.h"
#include "pvl/check.h"
#include "pvl/dns_resolver.h"
#include "pvl/program.h"

namespace libob {
namespace {

using oxbeam1::ProofState;
using oxbeam1::ProofStatus;

// A proof link as its checker reads it.
class CheckedLink : public ProofLink {
 public:
  // Adapts a chain link to the interface the checkers take. It shares ownership, so the link lives
  // as long as a checker that holds this adapter.
  explicit CheckedLink(std::shared_ptr<const RemoteProofChainLink> link) : link_(std::move(link)) {}
  std::string TableKey() const override { return link_->TableKey(); }
  std::string ToDisplayString() const override { return link_->ToDisplayString(); }
  std::string GetArmoredSig() const override { return link_->GetArmoredSig(); }
  std::string GetUsername() const override { return link_->GetUsername(); }
  std::string GetRemoteUsername() const override { return link_->GetRemoteUsername(); }
  std::string GetHostname() const override { return link_->GetHostname(); }
  std::string GetProtocol() const override { return link_->GetProtocol(); }

 private:
  std::shared_ptr<const RemoteProofChainLink> link_;
};

std::string CachedText(const std::optional<CheckResult>& cached) {
  if (!cached) return "<nil>";
  return base::Format("{Status:%v Time:%v PvlHash:%s}", cached->Status, cached->Time, cached->PvlHash);
}

// Gives null when the context has no proof cache or one of another type.
ProofCacheImpl* ProofCacheOf(const GlobalContext& g) { return dynamic_cast<ProofCacheImpl*>(g.GetProofCache().get()); }

// Steps up to the check itself; whether the outcome is to be cached and the
// program's hash are left for the finishing step.
void checkProof(const IdentityTable& table, const base::Context& ctx, bool has_previous_track,
                bool force_remote_check, LinkCheckResult& lcr, IdentifyTableMode mode, bool& cache_outcome,
                std::string& pvl_hash) {
  GlobalContext& g = table.G();
  auto log = g.GetLog();
  // The steps below run in a fixed order and the first failure ends the check, so a missing hint
  // is reported before an unknown service. All these early exits leave cache_outcome false, which
  // keeps setup failures out of the proof cache.
  const oxbeam1::SigID sig_id = lcr.link->GetSigID();

  std::shared_ptr<PvlSource> source = g.GetPvlSource();
  if (source == nullptr) {
    lcr.err = NewProofError(ProofStatus::MISSING_PVL, "no pvl source for proof verification");
    return;
  }
  base::Result<pvl::PvlUnparsed> pvl = source->GetPVL(ctx);
  if (!pvl.ok()) {
    lcr.err = NewProofError(ProofStatus::MISSING_PVL, "error getting pvl: %s", pvl.error());
    return;
  }
  // Needed before the cache lookup, and handed back so that the result is stored under the same
  // hash it was looked up with.
  pvl_hash = pvl->Hash;

  std::optional<SigHint> hint = table.sigHints ? table.sigHints->Lookup(sig_id) : std::nullopt;
  if (!hint) {
    lcr.err = NewProofError(ProofStatus::NO_HINT, "No server-given hint for sig=%s", sig_id);
    return;
  }
  lcr.hint = std::make_shared<const SigHint>(*hint);

  base::Result<std::shared_ptr<ProofChecker>> checker =
      MakeProofChecker(g.GetServices().get(), std::make_shared<CheckedLink>(lcr.link));
  if (!checker.ok()) {
    lcr.err = checker.error();
    return;
  }
  // Only a warning: the check goes on. It is set before the cache lookup, so a result answered
  // from the cache carries it too.
  if (g.GetEnv().GetTorMode() != TorMode::kNone && (*checker)->GetTorError()) lcr.torWarning = true;

  // A forced check skips the lookup and so leaves lcr.cached unset. That also rules out the
  // snoozing below, which needs a cached success.
  if (!force_remote_check) {
    lcr.cached = ProofCacheGet(ProofCacheOf(g), sig_id, pvl_hash);
    log->CDebugf(ctx, "| Proof cache lookup for %s: %s", sig_id, CachedText(lcr.cached));
    if (lcr.cached && lcr.cached->Freshness() == oxbeam1::CheckResultFreshness::FRESH) {
      // A fresh failure answers just as a fresh success does. An entry that is no longer fresh
      // stays in lcr.cached for the soft error case further down.
      lcr.err = lcr.cached->Status;
      log->CDebugf(ctx, "| Early exit after proofCache hit for %s", sig_id);
      return;
    }
  }

  // From here on a real check takes place, so both success and failure are to be stored, unless
  // the failure is snoozed.
  cache_outcome = true;
  // A proof whose tracked state is OK is checked actively even in the passive table mode; one
  // tracked as UNCHECKED is checked passively unless the table mode is active.
  const bool tracked_checked = has_previous_track && lcr.trackedProofState != ProofState::NONE &&
                               lcr.trackedProofState != ProofState::UNCHECKED;
  const ProofCheckerMode checker_mode = tracked_checked || mode == IdentifyTableMode::kActive
                                            ? ProofCheckerMode::kActive
                                            : ProofCheckerMode::kPassive;
  GlobalContext net_g = g.CloneWithNetContext(ctx);
  pvl::DNSTxtResolver::Options dns;
  dns.log = g.GetLog();
  pvl::DNSTxtResolver resolver(std::move(dns));
  PGPOpenSigOpener pgp;
  pvl::CheckEnv env;
  // The environment holds plain pointers to the resolver and the opener on this stack frame, so
  // both must outlive the CheckStatus call.
  env.scraper = g.GetExternalAPI().get();
  env.resolver = &resolver;
  env.pgp = &pgp;
  lcr.err = (*checker)->CheckStatus(net_g, env, hint->GetAPIURL(), checker_mode, *pvl);
  if (!lcr.err) return;

  const auto* proof_err = base::errorAs<ProofError>(lcr.err);
  // Snoozing needs three things together: a soft error, a cached success, and an entry not yet
  // RANCID. An unreachable host after a recent success is snoozed; a proof reported as not found
  // is not.
  if (proof_err != nullptr && ProofErrorIsSoft(*proof_err) && lcr.cached && !lcr.cached->Status &&
      lcr.cached->Freshness() != oxbeam1::CheckResultFreshness::RANCID) {
    log->CDebugf(ctx, "| Got soft error (%s) but returning success (last seen at %v)", lcr.err.Message(),
                 lcr.cached->Time);
    lcr.snoozedErr = std::move(lcr.err);
    // The error moves to snoozedErr and the check counts as passed. Caching must be off, since the
    // empty error would otherwise be stored as a new success although the service was not seen to
    // confirm the proof.
    lcr.err = base::Error();
    cache_outcome = false;
    return;
  }
  log->CDebugf(ctx, "| Check status (%s) failed with error: %s", lcr.link->ToDebugString(), lcr.err.Message());
}

}  // namespace

// The first match wins, so the order matters. With OK tracked and TEMP_FAILURE observed, a
// temporary track of TEMP_FAILURE gives "none via temporary"; without it the result is a remote
// failure. Equality with the permanent track comes first, so an unchanged proof never depends on
// the temporary one.
std::shared_ptr<TrackDiff> ComputeRemoteDiff(ProofState tracked, ProofState tmp_tracked, ProofState observed) {
  auto log = G().GetLog();
  log->Debug("+ ComputeRemoteDiff(%v,%v,%v)", tracked, tmp_tracked, observed);
  std::shared_ptr<TrackDiff> out;
  if (tracked == observed) {
    out = std::make_shared<TrackDiffNone>();
  } else if (tmp_tracked == observed) {
    out = std::make_shared<TrackDiffNoneViaTemporary>();
  } else if (observed == ProofState::OK) {
    out = std::make_shared<TrackDiffRemoteWorking>(tracked);
  } else if (tracked == ProofState::OK) {
    out = std::make_shared<TrackDiffRemoteFail>(observed);
  } else {
    out = std::make_shared<TrackDiffRemoteChanged>(tracked, observed);
  }
  log->Debug("- ComputeRemoteDiff(%v,%v,%v) -> (%s,(%s))", tracked, tmp_tracked, observed, out->ToDisplayString(),
             oxbeam1::String(out->GetTrackDiffType()));
  return out;
}

base::Error DisplayCheck(const RemoteProofChainLink& link, IdentifyUI& ui, const LinkCheckResult& lcr) {
  if (dynamic_cast<const WebProofChainLink*>(&link) != nullptr) {
    return ui.FinishWebProofCheck(ExportRemoteProof(link), Export(lcr));
  }
  if (dynamic_cast<const SocialProofChainLink*>(&link) != nullptr) {
    return ui.FinishSocialProofCheck(ExportRemoteProof(link), Export(lcr));
  }
  return {};
}

base::Error DisplayCryptocurrency(const CryptocurrencyChainLink& link, IdentifyUI& ui) {
  return ui.DisplayCryptocurrency(Export(link));
}

// Comparing and storing happen here, after checkProof, so that each of its early returns still
// gets a remote difference when there is a previous track.
void proofRemoteCheck(const IdentityTable& table, const base::Context& ctx, bool has_previous_track,
                      bool force_remote_check, LinkCheckResult& lcr, IdentifyTableMode mode) {
  GlobalContext& g = table.G();
  auto log = g.GetLog();
  const std::string debug = lcr.link->ToDebugString();
  log->CDebugf(ctx, "+ RemoteCheckProof %s", debug);
  bool cache_outcome = false;
  std::string pvl_hash;
  checkProof(table, ctx, has_previous_track, force_remote_check, lcr, mode, cache_outcome, pvl_hash);

  if (has_previous_track) {
    // Uses the error that is left after snoozing, so a snoozed failure is compared as a success
    // would be.
    lcr.remoteDiff = ComputeRemoteDiff(lcr.trackedProofState, lcr.tmpTrackedProofState,
                                       ProofErrorToState(base::errorAs<ProofError>(lcr.err)));
    // When the temporary track accounts for the observed state, this difference also replaces the
    // one in lcr.diff. Other remote differences leave lcr.diff alone.
    if (lcr.remoteDiff->GetTrackDiffType() == oxbeam1::TrackDiffType::NONE_VIA_TEMPORARY) lcr.diff = lcr.remoteDiff;
  }
  if (cache_outcome) {
    const oxbeam1::SigID sig_id = lcr.link->GetSigID();
    log->CDebugf(ctx, "| Caching results under key=%s pvlHash=%s", sig_id, pvl_hash);
    // A failed store is only logged: the check's result stands without it.
    if (base::Error err = ProofCachePut(ProofCacheOf(g), sig_id, lcr.err, pvl_hash)) {
      log->CWarningf(ctx, "proof cache put error: %s", err);
    }
  }
  log->CDebugf(ctx, "- RemoteCheckProof %s", debug);
}

// The listener hears of the check before the UI does, so it is told even when the display then
// fails. The returned error is the display's alone; the proof's own error stays in lcr.
base::Error identifyActiveProof(const IdentityTable& table, const base::Context& ctx, bool has_previous_track,
                                bool force_remote_check, LinkCheckResult& lcr, IdentifyUI& ui,
                                CheckCompletedListener* ccl, IdentifyTableMode mode) {
  proofRemoteCheck(table, ctx, has_previous_track, force_remote_check, lcr, mode);
  if (ccl != nullptr) ccl->CCLCheckCompleted(lcr);
  return DisplayCheck(*lcr.link, ui, lcr);
}

base::Error Identify(const std::shared_ptr<const IdentityTable>& table, const base::Context& ctx,
                     const IdentifyState& is, bool force_remote_check, std::shared_ptr<IdentifyUI> ui,
                     std::shared_ptr<CheckCompletedListener> ccl, IdentifyTableMode mode) {
  // The first error cancels the checks still running; they are waited for,
  // so that none outlives what it reads.
  base::TaskGroup checks(ctx);
  const bool has_previous_track = is.HasPreviousTrack();
  for (const std::shared_ptr<LinkCheckResult>& lcr : is.Result()->ProofChecks) {
    // The lambda copies the shared pointers, so each task keeps the table, its result, the UI and
    // the listener alive. The listener may be null.
    checks.Go([=](const base::Context& task_ctx) {
      return identifyActiveProof(*table, task_ctx, has_previous_track, force_remote_check, *lcr, *ui, ccl.get(), mode);
    });
  }
  // Addresses are shown from the calling thread while the checks run, so the UI must accept calls
  // from several threads at once.
  for (const std::shared_ptr<CryptocurrencyChainLink>& link : table->AllActiveCryptocurrency()) {
    if (base::Error err = DisplayCryptocurrency(*link, *ui)) {
      // The display error enters the group as a task of its own, so it cancels the running checks
      // just as an error from one of them would. The remaining addresses are then left out.
      checks.Go([err](const base::Context&) { return err; });
      break;
    }
  }
  return checks.Wait();
}

}  // namespace libob
