// What the special files reach beyond the facade: the registry's metrics,
// journal, caches and testing hooks, the profiler, and how the process ends.
// Start-up wires these to the registry; tests put fakes in their place. A
// call left unset answers an error saying so.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/event.h"
#include "base/result.h"
#include "libfs/control_actions.h"
#include "libfs/profiles.h"
#include "libtarn/data/folder_branch.h"

namespace libtarn {
class JournalServer;
}  // namespace libtarn

namespace metricsutil {
class Registry;
}  // namespace metricsutil

namespace libdokan {

struct SpecialParts {
  // None when metrics are off.
  std::shared_ptr<metricsutil::Registry> metrics;
  libfs::Profiler* profiler = &libfs::ProcessProfiler();
  std::function<base::Result<std::shared_ptr<libtarn::JournalServer>>()> journalServer;
  libfs::SyncStateSetter setTlfSyncState;
  std::function<base::Error()> resetCaches;
  std::function<base::Error(const base::Context&, bool enable)> togglePrefetcher;
  // The signal the paused update loop waits on; set to resume.
  std::function<base::Result<base::Event>(const libtarn::FolderBranch&)> disableUpdates;
  std::function<base::Error(const libtarn::FolderBranch&)> disableCR;
  std::function<base::Error(const base::Context&, const libtarn::FolderBranch&)> restartCR;
  std::function<base::Error(const libtarn::FolderBranch&)> forceQuotaReclamation;
  // Asks for a rekey and waits for the next one to finish.
  std::function<base::Error(const base::Context&, const tlf::ID&)> rekeyAndWait;
  // Removes the mount; the process then ends with `code`.
  std::function<void(int code)> exit;
  // Runs a task in the background.
  std::function<void(std::function<void()>)> spawn;
};

}  // namespace libdokan
