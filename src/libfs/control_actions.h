// What the drive's control files do, apart from the drive itself: the
// journal and sync actions and the testing unstage. Each runs on the caller's
// thread until its action ends, except an "async" unstage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "libtarn/data/folder_branch.h"
#include "logger/logger.h"

namespace libtarn {
class JournalServer;
class TARNOps;
class TlfHandle;
}  // namespace libtarn

namespace libfs {

enum class JournalAction : int32_t {
  Enable = 0,
  Flush = 1,
  PauseBackgroundWork = 2,
  ResumeBackgroundWork = 3,
  Disable = 4,
  EnableAuto = 5,
  DisableAuto = 6,
};
std::string String(JournalAction a);

// Actions other than the two auto ones need a non-zero folder ID.
base::Error Execute(JournalAction a, const base::Context& ctx, libtarn::JournalServer& server, const tlf::ID& id,
                    std::shared_ptr<const libtarn::TlfHandle> handle);

enum class SyncAction : int32_t {
  EnableSyncing = 0,
  DisableSyncing = 1,
};
std::string String(SyncAction a);

// Stores the folder's synced flag, then fetches its root node, whose error
// is the answer. A zero folder branch is not accepted.
using SyncStateSetter = std::function<base::Error(const tlf::ID& id, bool synced)>;
base::Error Execute(SyncAction a, const base::Context& ctx, const SyncStateSetter& setSyncState,
                    libtarn::TARNOps& ops, const libtarn::FolderBranch& fb,
                    const std::shared_ptr<const libtarn::TlfHandle>& handle);

class UnknownActionError : public base::ErrorBase {
 public:
  explicit UnknownActionError(std::string action) : action_(std::move(action)) {}
  std::string Message() const override { return "Unknown action " + action_; }

 private:
  std::string action_;
};

// How many of a control file's bytes its log line shows.
inline constexpr size_t kShownControlBytes = 64;

// Bytes that begin with "async" start the unstage in the background and are
// taken at once; a failure there is only logged. Runs the background unstage
// through `spawn`. The log line shows the first kShownControlBytes bytes.
std::pair<int, base::Error> UnstageForTesting(const base::Context& ctx, std::shared_ptr<logger::Logger> log,
                                              std::shared_ptr<libtarn::TARNOps> ops,
                                              const libtarn::FolderBranch& fb, std::span<const uint8_t> bytes,
                                              const std::function<void(std::function<void()>)>& spawn);

}  // namespace libfs
