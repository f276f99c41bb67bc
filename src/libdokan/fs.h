// FS: the mounted drive as the binding sees it. It builds the root with its
// three folder lists, starts the front end's background tasks, gives every
// request a context of its own, lets only the Windows user who runs the
// process see the drive, routes each open from the root, and answers the
// volume and free-space queries. Called from the library's threads at once;
// FS keeps no mutable state besides its components, which guard their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/event.h"
#include "base/result.h"
#include "dokan/file_system.h"
#include "libdokan/folder_list.h"
#include "libdokan/open_context.h"
#include "libdokan/special_parts.h"
#include "libfs/fs_notifications.h"
#include "libfs/remote_status.h"
#include "libtarn/facade/tarn_ops.h"
#include "libtarn/reporter/reporter.h"
#include "libtarn/tlfhandle/resolve.h"
#include "logger/logger.h"
#include "tarncodec/codec.h"
#include "tlf/type.h"

namespace libdokan {

class FS;
class Folder;

// The user's quota: bytes used and the limit, or the query's error.
struct QuotaAnswer {
  int64_t usageBytes = 0;
  int64_t limitBytes = 0;
  base::Error err;
};

// An open of a special name; none when the name is not served.
using SpecialOpen = std::function<std::optional<OpenResult>(
    const base::Context& ctx, FS& fs, openContext& oc, PathView rest)>;
// A folder-level special file; null when not served.
using FolderSpecialOpen = std::function<std::shared_ptr<dokan::File>(const base::Context& ctx, Folder& folder)>;

// Who users and teams are: the lookups of folder names, and the session.
struct NameService {
  std::shared_ptr<libtarn::resolver> res;
  std::shared_ptr<libtarn::identifier> ident;
  std::shared_ptr<libtarn::CurrentSessionGetter> sessions;
  std::shared_ptr<libtarn::handleIdentifier> handles;

  libtarn::nameLookups lookups() const { return {*res, *ident, *sessions, *handles}; }
};

// What FS is built from. The start-up wires these to the component registry.
struct FSParts {
  std::shared_ptr<logger::Logger> log;
  libfs::StatusFunc status;
  // Asked with a background-refresh and a blocking tolerance.
  std::function<QuotaAnswer(const base::Context&, base::Duration, base::Duration)> quota;
  std::shared_ptr<libtarn::Reporter> reporter;
  std::shared_ptr<libtarn::TARNOps> ops;
  std::shared_ptr<libtarn::Notifier> notifier;
  std::shared_ptr<tarncodec::Codec> codec;
  NameService names;
  // Tests may put lists of their own in place; by default the real ones.
  std::function<std::shared_ptr<FolderList>(FS& fs, tlf::Type type)> makeFolderList;
  // Special names at the root by first component, and at any depth by last
  // component; the special files fill them.
  std::map<std::string, SpecialOpen> rootSpecials;
  std::map<std::string, SpecialOpen> anyDepthSpecials;
  std::map<std::string, FolderSpecialOpen> folderSpecials;
  SpecialParts special;
  base::Clock* clock = &base::SystemClock();
};

class FS : public dokan::FileSystem, public libfs::RemoteStatusUpdater {
 public:
  // Fails when the process user could not be read at load time.
  static base::Result<std::shared_ptr<FS>> NewFS(const base::Context& ctx, FSParts parts);
  ~FS() override;

  dokan::CreateResult CreateFile(const base::Context& ctx, const dokan::FileInfo& fi,
                                 const dokan::CreateData& cd) override;
  void ErrorPrint(const base::Error& err) override;
  base::Result<dokan::FreeSpace> GetDiskFreeSpace(const base::Context& ctx,
                                                  const dokan::FileInfo& fi) override;
  base::Result<dokan::VolumeInformation> GetVolumeInformation(const base::Context& ctx) override;
  base::Error MoveFile(const base::Context& ctx, const std::shared_ptr<dokan::File>& source,
                       const dokan::FileInfo& source_fi, const std::string& new_path,
                       bool replace_existing) override;
  std::pair<base::Context, base::CancelFunc> WithContext(const base::Context& ctx) override;

  void UserChanged(const base::Context& ctx, const std::string& oldUser,
                   const std::string& newUser) override;

  // Routes a split path from the root.
  OpenResult open(const base::Context& ctx, openContext& oc, PathView path);

  void reportErr(const base::Context& ctx, libtarn::ErrorModeType mode, const base::Error& err);
  void logEnter(const base::Context& ctx, const std::string& op);
  void queueNotification(libfs::FSNotifications::Item fn);
  // A change the notification queue has nothing to run for.
  void noteChange();
  base::Error NotificationGroupWait(const base::Context& ctx);

  std::mutex& renameAndDeletionLock() { return renameAndDeletionLock_; }
  libfs::RemoteStatus& remoteStatus() { return remoteStatus_; }
  logger::Logger& log() { return *parts_.log; }
  libtarn::TARNOps& ops() { return *parts_.ops; }
  const std::shared_ptr<libtarn::TARNOps>& opsPtr() { return parts_.ops; }
  const std::shared_ptr<logger::Logger>& logPtr() { return parts_.log; }
  const std::shared_ptr<libtarn::Reporter>& reporterPtr() { return parts_.reporter; }
  const SpecialParts& special() { return parts_.special; }
  // Syncs every loaded folder-branch for a bounded time, then removes the
  // mount and ends the process with 0.
  void unmount(const base::Context& ctx);
  libtarn::Notifier& notifier() { return *parts_.notifier; }
  const tarncodec::Codec& codec() { return *parts_.codec; }
  const NameService& names() { return parts_.names; }
  libtarn::Reporter* reporter() { return parts_.reporter.get(); }
  const std::map<std::string, FolderSpecialOpen>& folderSpecials() { return parts_.folderSpecials; }
  base::Clock& clock() { return *parts_.clock; }
  // The alias-clearing loop stops with it.
  base::Event& stopping() { return stopping_; }

 private:
  class Root;
  explicit FS(FSParts parts);

  OpenResult openFakeRoot(const base::Context& ctx, const dokan::FileInfo& fi);
  OpenResult openFolderList(const base::Context& ctx, openContext& oc, std::string_view name,
                            PathView rest);
  base::Error moveFile(const base::Context& ctx, const std::shared_ptr<dokan::File>& source,
                       const dokan::FileInfo& source_fi, const std::string& new_path, bool replace_existing);
  base::Error folderListRename(const base::Context& ctx, FolderList& list, openContext& oc,
                               const std::shared_ptr<dokan::File>& source, const std::string& srcName,
                               const std::vector<std::string>& dst, bool replace_existing);
  void clearFolderListCacheLoop();

  FSParts parts_;
  std::mutex renameAndDeletionLock_;
  std::shared_ptr<Root> root_;
  // Its queued work reaches into the lists: it stops before they go.
  libfs::FSNotifications notifications_;
  base::Event stopping_;
  std::thread aliasClearing_;
  libfs::RemoteStatus remoteStatus_;  // after what its loop uses
};

// Splits a drive path at its backslashes, after the leading one; a path
// without one, or ending in "*", is not found.
base::Result<std::vector<std::string>> SplitPath(const std::string& path);

}  // namespace libdokan
