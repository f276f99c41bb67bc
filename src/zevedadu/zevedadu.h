// ZevedaDU: the server of the protocol through which the local service works
// on files: it lists folders, reads and writes through handles, stats,
// renames, copies, moves and removes entries, and follows long operations by
// an operation ID that the caller chooses. Remote paths name entries of the
// file system ("/private/<folder>/..."), local paths files of this machine;
// all file-system work goes through TARNOps.
//
// Calls may arrive concurrently. `lock_` guards the handle and operation
// tables and is released before any call into the file system, except that a
// close holds it across its sync. Each asynchronous operation runs on a
// thread of its own that the server joins: the registry's shutdown, or the
// server's end, cancels those under way and waits for them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/event.h"
#include "libtarn/facade/background_work.h"
#include "libtarn/facade/tarn_ops.h"
#include "protocol/oxbeam1/zevedadu.h"
#include "tlf/type.h"

namespace logger {
class Logger;
}
namespace libtarn {
class Config;
}

namespace zevedadu {

// The key of each request's "SFSID" log tag.
inline constexpr base::ContextKey<std::string> kCtxZevedaDUIDKey{"SFSID"};

// A finished operation's outcome, handed to one waiter.
class doneSignal {
 public:
  void Send(base::Error err);
  // The outcome, once; errNoResult when another waiter took it. The
  // caller's context ends the wait early with its error.
  base::Error Receive(const base::Context& ctx);

 private:
  base::Event ready_;
  std::mutex mu_;
  bool has_ = false;
  base::Error err_;
};

struct handle {
  libtarn::NodePtr node;
  std::optional<oxbeam1::ZevedaDUListResult> async;
  oxbeam1::Path path;
};

struct inprogress {
  oxbeam1::OpDescription desc;
  base::CancelFunc cancel;
  std::shared_ptr<doneSignal> done;
};

// A remote path split after its folder-list name.
struct remotePathParts {
  std::vector<std::string> components;  // the folder name first
  tlf::Type type;
};

// The parts of a remote path; errOnlyRemotePathSupported for a local one.
base::Result<remotePathParts> remotePath(const oxbeam1::Path& path);
// An entry's information as the protocol shows it, without a name.
oxbeam1::Dirent setStat(const libtarn::EntryInfo& ei);
oxbeam1::DirentType deTy2Ty(libtarn::EntryType t);

class ioer;

class ZevedaDU : public oxbeam1::ZevedaDUInterface, public libtarn::BackgroundWork {
 public:
  // Use NewZevedaDU. `config` must outlive the server's background
  // operations: shut them down before it goes.
  explicit ZevedaDU(libtarn::Config& config);
  // Shuts the background operations down.
  ~ZevedaDU() override;
  ZevedaDU(const ZevedaDU&) = delete;
  ZevedaDU& operator=(const ZevedaDU&) = delete;

  // Later asynchronous operations fail with "Shutdown happened"; those
  // under way are cancelled, and the call returns once each has ended.
  void ShutdownBackgroundWork() override;

  base::Error ZevedaDUCancel(const base::Context& ctx, const oxbeam1::OpID& opID) override;
  base::Result<oxbeam1::Progress> ZevedaDUCheck(const base::Context& ctx, const oxbeam1::OpID& opID) override;
  base::Error ZevedaDUClose(const base::Context& ctx, const oxbeam1::OpID& opID) override;
  base::Error ZevedaDUCopy(const base::Context& ctx, const oxbeam1::ZevedaDUCopyArg& arg) override;
  base::Error ZevedaDUCopyRecursive(const base::Context& ctx, const oxbeam1::ZevedaDUCopyRecursiveArg& arg) override;
  base::Result<base::List<oxbeam1::OpDescription>> ZevedaDUGetOps(const base::Context& ctx) override;
  base::Error ZevedaDUList(const base::Context& ctx, const oxbeam1::ZevedaDUListArg& arg) override;
  base::Error ZevedaDUListRecursive(const base::Context& ctx, const oxbeam1::ZevedaDUListRecursiveArg& arg) override;
  base::Result<oxbeam1::OpID> ZevedaDUMakeOpid(const base::Context& ctx) override;
  base::Error ZevedaDUMove(const base::Context& ctx, const oxbeam1::ZevedaDUMoveArg& arg) override;
  base::Error ZevedaDUOpen(const base::Context& ctx, const oxbeam1::ZevedaDUOpenArg& arg) override;
  // A negative size, or one above 64 MiB, is refused before any buffer is made.
  base::Result<oxbeam1::FileContent> ZevedaDURead(const base::Context& ctx, const oxbeam1::ZevedaDUReadArg& arg) override;
  base::Result<oxbeam1::ZevedaDUListResult> ZevedaDUReadList(const base::Context& ctx,
                                                             const oxbeam1::OpID& opID) override;
  base::Error ZevedaDURemove(const base::Context& ctx, const oxbeam1::ZevedaDURemoveArg& arg) override;
  base::Error ZevedaDURename(const base::Context& ctx, const oxbeam1::ZevedaDURenameArg& arg) override;
  base::Error ZevedaDUSetStat(const base::Context& ctx, const oxbeam1::ZevedaDUSetStatArg& arg) override;
  base::Result<oxbeam1::Dirent> ZevedaDUStat(const base::Context& ctx, const oxbeam1::Path& path) override;
  base::Error ZevedaDUWait(const base::Context& ctx, const oxbeam1::OpID& opID) override;
  base::Error ZevedaDUWrite(const base::Context& ctx, const oxbeam1::ZevedaDUWriteArg& arg) override;

  // Node resolution, shared with the I/O objects.
  struct rootAndRest {
    libtarn::NodeAndEntry root;
    std::vector<std::string> rest;
  };
  base::Result<rootAndRest> getRemoteRootNode(const base::Context& ctx, const oxbeam1::Path& path);
  base::Result<libtarn::NodeAndEntry> getRemoteNode(const base::Context& ctx, const oxbeam1::Path& path);
  struct parentAndName {
    libtarn::NodePtr parent;
    std::string name;
  };
  base::Result<parentAndName> getRemoteNodeParent(const base::Context& ctx, const oxbeam1::Path& path);
  base::Result<libtarn::NodeAndEntry> open(const base::Context& ctx, const oxbeam1::Path& path,
                                           oxbeam1::OpenFlags flags);
  libtarn::TARNOps& ops();

 private:
  base::Context makeContext(const base::Context& ctx);
  base::Result<base::Context> startSyncOp(const base::Context& ctx, const std::string& name, const std::string& arg);
  void doneSyncOp(const base::Context& ctx, const base::Error& err);
  base::Result<base::Context> startReadWriteOp(const base::Context& ctx, const oxbeam1::OpID& opID,
                                               const oxbeam1::OpDescription& desc, const std::string& name);
  void doneReadWriteOp(const base::Context& ctx, const oxbeam1::OpID& opID, const base::Error& err);

  using body = std::function<base::Error(const base::Context& ctx)>;
  base::Error startAsync(const base::Context& ctx, const oxbeam1::OpID& opID, const oxbeam1::OpDescription& desc,
                         body fn);
  base::Result<base::Context> startOp(const base::Context& ctx, const oxbeam1::OpID& opID,
                                      const oxbeam1::OpDescription& desc, std::shared_ptr<doneSignal>* done);
  void doneOp(const base::Context& ctx, const oxbeam1::OpID& opID, const std::shared_ptr<doneSignal>& done,
              const base::Error& err);
  void setResult(const oxbeam1::OpID& opID, oxbeam1::ZevedaDUListResult result);
  // Last on an operation's thread: hands the thread over for joining.
  void endTask(uint64_t task);

  base::Error doList(const base::Context& ctx, const oxbeam1::OpID& opID, const oxbeam1::Path& path);
  base::Error doListRecursive(const base::Context& ctx, const oxbeam1::OpID& opID, const oxbeam1::Path& path);
  base::Result<std::vector<oxbeam1::Dirent>> favoriteList(const base::Context& ctx, tlf::Type type);
  base::Error doCopy(const base::Context& ctx, const oxbeam1::Path& src, const oxbeam1::Path& dest);
  base::Error doCopyRecursive(const base::Context& ctx, const oxbeam1::Path& src, const oxbeam1::Path& dest);
  base::Error doMove(const base::Context& ctx, const oxbeam1::Path& src, const oxbeam1::Path& dest);
  base::Error doRemove(const base::Context& ctx, const oxbeam1::Path& path);
  base::Result<std::unique_ptr<ioer>> pathIO(const base::Context& ctx, const oxbeam1::Path& path,
                                             oxbeam1::OpenFlags flags, const ioer* other);

  std::shared_ptr<logger::Logger> log_;
  libtarn::Config& config_;
  std::shared_mutex lock_;
  std::map<oxbeam1::OpID, handle> handles_;
  std::map<oxbeam1::OpID, inprogress> inProgress_;

  // The asynchronous operations' threads still running, by number, those
  // that ended (joined by the next start or the shutdown), and whether more
  // may start. Taken before `lock_` when both are held.
  std::mutex tasksMu_;
  std::condition_variable tasksIdle_;
  std::map<uint64_t, std::thread> running_;
  std::vector<std::thread> ended_;
  uint64_t nextTask_ = 0;
  bool tasksClosed_ = false;
};

std::shared_ptr<oxbeam1::ZevedaDUInterface> NewZevedaDU(libtarn::Config& config);

}  // namespace zevedadu
