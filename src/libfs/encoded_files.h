// The producers of the drive's generated files: the file system's and a
// folder's status, the remembered errors, the metrics and a folder's edit and
// update histories. Each call asks its source afresh and keeps no state; the
// sources lock inside themselves.
#pragma once

#include <memory>

#include "base/context.h"
#include "libfs/special_content.h"
#include "libtarn/data/folder_branch.h"

namespace libtarn {
class TARNOps;
class Reporter;
}  // namespace libtarn

namespace metricsutil {
class Registry;
}  // namespace metricsutil

namespace libfs {

// A folder opened without being loaded, or forgotten since, has no folder
// branch to ask about.
class FolderNotLoadedError : public base::ErrorBase {
 public:
  std::string Message() const override { return "The folder is not loaded: open the folder itself first"; }
};

// A failed status call is reported to `reporter` (when there is one) and its
// record is still shown.
Content GetEncodedStatus(const base::Context& ctx, libtarn::TARNOps& ops, libtarn::Reporter* reporter);
Content GetEncodedFolderStatus(const base::Context& ctx, libtarn::TARNOps& ops, const libtarn::FolderBranch& fb);
Content GetEncodedTlfEditHistory(const base::Context& ctx, libtarn::TARNOps& ops, const libtarn::FolderBranch& fb);
// One compact line and a line feed.
Content GetEncodedUpdateHistory(const base::Context& ctx, libtarn::TARNOps& ops, const libtarn::FolderBranch& fb);
// Shown with the time of the last error.
ReadFunc GetEncodedErrors(std::shared_ptr<libtarn::Reporter> reporter);
// A fixed text when the registry has no metrics.
ReadFunc GetEncodedMetrics(std::shared_ptr<metricsutil::Registry> registry);

inline constexpr char kMetricsOffText[] = "Metrics have been turned off.\n";

}  // namespace libfs
