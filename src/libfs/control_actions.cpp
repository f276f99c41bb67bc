/*
 * Carries out requests about one folder: journal actions go to the journal server, while sync and
 * unstage requests go to the folder operations object. The enum actions are run by the `Execute`
 * overloads, whose `String` partners supply the text for unknown values. Errors go back to the
 * caller, except those of an unstage handed to `spawn`, which can only be logged.
 */
#include "libfs/control_actions.h"

#include <string_view>

#include "base/fatal.h"
#include "base/format.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/journal/journal_server.h"

namespace libfs {

// A value outside the enum falls past the switch and shows its number, so 42 gives
// "JournalAction(42)".
std::string String(JournalAction a) {
  switch (a) {
    case JournalAction::Enable: return "Enable journal";
    case JournalAction::Flush: return "Flush journal";
    case JournalAction::PauseBackgroundWork: return "Pause journal background work";
    case JournalAction::ResumeBackgroundWork: return "Resume journal background work";
    case JournalAction::Disable: return "Disable journal";
    case JournalAction::EnableAuto: return "Enable auto-journals";
    case JournalAction::DisableAuto: return "Disable auto-journals";
  }
  return base::Format("JournalAction(%d)", static_cast<int32_t>(a));
}

base::Error Execute(JournalAction a, const base::Context& ctx, libtarn::JournalServer& server, const tlf::ID& id,
                    std::shared_ptr<const libtarn::TlfHandle> handle) {
  switch (a) {
    // The two auto actions take no folder, so they must return before the zero ID check below.
    case JournalAction::EnableAuto: return server.EnableAuto(ctx);
    case JournalAction::DisableAuto: return server.DisableAuto(ctx);
    default: break;
  }
  if (id == tlf::ID{}) base::Fatal("zero TlfID in JournalAction.Execute");
  switch (a) {
    case JournalAction::Enable:
      return server.Enable(ctx, id, std::move(handle), libtarn::TLFJournalBackgroundWorkEnabled);
    case JournalAction::Flush: return server.Flush(ctx, id);
    case JournalAction::PauseBackgroundWork: return server.PauseBackgroundWork(ctx, id, std::move(handle));
    // This call yields no error to pass on, so the action reports success once it returns.
    case JournalAction::ResumeBackgroundWork: server.ResumeBackgroundWork(ctx, id); return {};
    case JournalAction::Disable: return server.Disable(ctx, id).error();
    default: return UnknownActionError(String(a));
  }
}

std::string String(SyncAction a) {
  switch (a) {
    case SyncAction::EnableSyncing: return "Enable syncing";
    case SyncAction::DisableSyncing: return "Disable syncing";
  }
  return base::Format("SyncAction(%d)", static_cast<int32_t>(a));
}

// An unknown action returns before the setter runs and so changes nothing. The flag is stored
// before the root node is fetched, so an error from the fetch leaves the new flag in place.
base::Error Execute(SyncAction a, const base::Context& ctx, const SyncStateSetter& setSyncState,
                    libtarn::TARNOps& ops, const libtarn::FolderBranch& fb,
                    const std::shared_ptr<const libtarn::TlfHandle>& handle) {
  if (fb == libtarn::FolderBranch{}) base::Fatal("zero FolderBranch in SyncAction.Execute");
  bool synced = false;
  switch (a) {
    case SyncAction::EnableSyncing: synced = true; break;
    case SyncAction::DisableSyncing: synced = false; break;
    default: return UnknownActionError(String(a));
  }
  // A flag that cannot be stored would leave the folder in the old state.
  TARN_RETURN_IF_ERROR(setSyncState(fb.Tlf, synced));
  return ops.GetRootNode(ctx, handle, fb.Branch).error();
}

// Returns the count of bytes taken and an error. Text starting with "async" is accepted at once:
// "async1" gives 6 and no error, whatever the unstage later does. Other non-empty text waits for
// the unstage and gives 0 with its error on failure.
std::pair<int, base::Error> UnstageForTesting(const base::Context& ctx, std::shared_ptr<logger::Logger> log,
                                              std::shared_ptr<libtarn::TARNOps> ops,
                                              const libtarn::FolderBranch& fb, std::span<const uint8_t> bytes,
                                              const std::function<void(std::function<void()>)>& spawn) {
  // Only the first bytes mean anything, and a write may be megabytes long:
  // the log shows a bounded prefix and the count.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // `substr` stops at the end of the text, so equal sizes below mean that nothing was cut.
  const std::string_view shown = text.substr(0, kShownControlBytes);
  if (shown.size() == text.size()) {
    log->CDebugf(ctx, "UnstageForTesting(%v, %v)", fb.String(), shown);
  } else {
    log->CDebugf(ctx, "UnstageForTesting(%v, %v...) of %d bytes", fb.String(), shown, text.size());
  }
  // An empty write is logged but unstages nothing.
  if (bytes.empty()) return {0, {}};
  const int n = static_cast<int>(bytes.size());
  if (text.starts_with("async")) {
    // The task may outlive this call, so it holds copies of the shared pointers and of `fb`, and
    // uses a background context because the request's own may have ended.
    spawn([log, ops, fb] {
      const base::Context background = base::Context::Background();
      if (base::Error err = ops->UnstageForTesting(background, fb)) {
        log->CWarningf(background, "Async UnstageForTesting error: %v", err);
      }
    });
    return {n, {}};
  }
  if (base::Error err = ops->UnstageForTesting(ctx, fb)) return {0, err};
  return {n, {}};
}

}  // namespace libfs
