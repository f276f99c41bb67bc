// The operations that run in the background under the caller's op ID, and
// the calls that follow them: wait, check, list, cancel and collect.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "base/format.h"
#include "codec/encoder.h"
#include "codec/handle.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/replay.h"
#include "libtarn/errors/errors.h"
#include "libtarn/tlfhandle/tlf_name.h"
#include "libtarn/vevuv/vevuv.h"
#include "logger/logger.h"
#include "zevedadu/errors.h"
#include "zevedadu/flags.h"
#include "zevedadu/io.h"
#include "zevedadu/zevedadu.h"

namespace zevedadu {
namespace {

// Writes two digits per byte, keeping leading zeros: the bytes 0x0A 0xF3 become "0AF3".
std::string hexUpper(const oxbeam1::OpID& id) {
  std::string out;
  for (uint8_t b : id) out += base::Format("%02X", b);
  return out;
}

// Used for the log line in startOp, so a failed encoding gives its error text in place of the JSON
// and stops nothing.
std::string compactJSON(const oxbeam1::OpDescription& desc) {
  codec::JsonHandle h;
  base::Bytes out;
  codec::Encoder e(h, &out);
  if (base::Error err = e.Encode(desc)) return err.Message();
  return out.str();
}

// Sets only the discriminator. The caller must then fill the member that matches it, such as
// List__ for LIST.
oxbeam1::OpDescription describe(oxbeam1::AsyncOps op) {
  oxbeam1::OpDescription d;
  d.AsyncOp__ = op;
  return d;
}

// The last element of a path's text, trailing slashes ignored.
std::string lastElement(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // For "/team/crew/docs/" the loop above leaves "/team/crew/docs"; the last slash is at 10, so
  // the result starts at 11 and is "docs". A lone "/" survives the loop and gives an empty string.
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Extends whichever side of the path is set and leaves the type alone, so one helper serves local
// and remote walks: "/team/crew" and "docs" give "/team/crew/docs".
oxbeam1::Path joinPath(const oxbeam1::Path& p, const std::string& name) {
  oxbeam1::Path out = p;
  if (out.Local__) *out.Local__ += "/" + name;
  if (out.Tarn__) *out.Tarn__ += "/" + name;
  return out;
}

// The match is exact, and Unknown means an ordinary path. doList depends on this to tell the three
// folder lists from paths that lead into a folder.
tlf::Type favoritesListType(const oxbeam1::Path& path) {
  if (path.PathType__ != oxbeam1::PathType::TARN || !path.Tarn__) return tlf::Type::Unknown;
  if (*path.Tarn__ == "/private") return tlf::Type::Private;
  if (*path.Tarn__ == "/public") return tlf::Type::Public;
  if (*path.Tarn__ == "/team") return tlf::Type::SingleTeam;
  return tlf::Type::Unknown;
}

}  // namespace

// Enters the operation in inProgress_ and returns the context its body must run on. startAsync
// calls this with tasksMu_ held, so the lock order is tasksMu_ before lock_; taking them the other
// way round could deadlock.
base::Result<base::Context> ZevedaDU::startOp(const base::Context& ctx, const oxbeam1::OpID& opID,
                                              const oxbeam1::OpDescription& desc, std::shared_ptr<doneSignal>* done) {
  auto [opCtx, cancel] = makeContext(ctx).WithCancel();
  *done = std::make_shared<doneSignal>();
  {
    std::unique_lock lock(lock_);
    // The operation runs on a replay that ends with this context: the entry
    // keeps it, else nothing would and the cancel would reach nobody.
    inProgress_[opID] = inprogress{desc, [opCtx = opCtx, cancel = cancel] { cancel(); }, *done};
  }
  log_->CDebugf(opCtx, "start %X %s", hexUpper(opID), compactJSON(desc));
  const base::Context replayable = libtarn::NewContextReplayable(opCtx, [](const base::Context& c) { return c; });
  base::Result<base::Context> delayed = libtarn::NewContextWithCancellationDelayer(replayable);
  if (!delayed.ok()) {
    // No thread will be started for this ID, so nothing would ever send on its signal. The entry
    // has to go, or a ZevedaDUWait on it would find a signal that stays silent.
    std::unique_lock lock(lock_);
    inProgress_.erase(opID);
  }
  return delayed;
}

// The signal comes in as an argument because ZevedaDUCancel may already have erased the entry. An
// entry that is still there stays after the end, so that a later ZevedaDUWait can collect the
// status.
void ZevedaDU::doneOp(const base::Context& ctx, const oxbeam1::OpID& opID, const std::shared_ptr<doneSignal>& done,
                      const base::Error& err) {
  done->Send(err);
  log_->CDebugf(ctx, "done op %X, status=%v", hexUpper(opID), err);
  (void)libtarn::CleanupCancellationDelayer(ctx);  // made by startOp
}

// Registers the operation, reserves a task number and starts the thread that runs fn. An error
// returned here means that the operation never started; the outcome of fn itself is delivered
// through the done signal and ZevedaDUWait.
base::Error ZevedaDU::startAsync(const base::Context& ctx, const oxbeam1::OpID& opID,
                                 const oxbeam1::OpDescription& desc, body fn) {
  std::shared_ptr<doneSignal> done;
  std::optional<base::Context> started;
  uint64_t task = 0;
  std::vector<std::thread> ended;
  {
    // Held while the operation is entered, so that a shutdown either
    // refuses it or finds it among those to cancel.
    std::lock_guard tasks(tasksMu_);
    if (tasksClosed_) return libtarn::ShutdownHappenedError();
    // The operation starts from the background context, not from ctx, because it must go on after
    // the request that launched it has returned. In this method ctx serves only the log.
    TARN_ASSIGN_OR_RETURN(started, startOp(base::Context::Background(), opID, desc, &done));
    task = nextTask_++;
    // The empty thread object is a placeholder. tasksMu_ is released before the real thread
    // exists, and without this entry a shutdown in that gap would see running_ empty and return
    // too early.
    running_[task];  // counted from here; its thread comes below
    ended.swap(ended_);
  }
  // These threads have already passed through endTask, so the joins are short. They happen outside
  // tasksMu_ so that other starts and endings are not held up.
  for (std::thread& t : ended) t.join();
  const base::Context opCtx = *started;
  log_->CDebugf(ctx, "Launching new async operation with SFSID=%s", [&] {
    const std::string* id = opCtx.Value(kCtxZevedaDUIDKey);
    return id ? *id : std::string();
  }());
  std::lock_guard tasks(tasksMu_);  // the thread's end waits for it
  // Without the lock, a short operation could reach endTask before this assignment, which would
  // then move the empty placeholder into ended_ and leave the real thread in no list. The task
  // number, signal and context are captured by value because this call returns while the thread
  // runs.
  running_[task] = std::thread([this, opCtx, opID, done, task, fn = std::move(fn)] {
    base::Error err = fn(opCtx);
    doneOp(opCtx, opID, done, err);
    endTask(task);
  });
  return {};
}

// A thread cannot join itself, so it moves its own handle to ended_, where the next startAsync or
// the shutdown joins it. The task must still be in running_, since the iterator is used unchecked.
void ZevedaDU::endTask(uint64_t task) {
  std::lock_guard tasks(tasksMu_);
  auto it = running_.find(task);
  ended_.push_back(std::move(it->second));
  running_.erase(it);
  if (running_.empty()) tasksIdle_.notify_all();
}

// The order matters: close the door to new operations, cancel those entered, wait until running_
// is empty, then join. Cancelling before closing could miss an operation that enters in between.
// Must not be called from an operation's own thread, which would wait for itself.
void ZevedaDU::ShutdownBackgroundWork() {
  {
    std::lock_guard tasks(tasksMu_);
    tasksClosed_ = true;
  }
  {
    std::shared_lock lock(lock_);
    // Finished operations that nobody has waited for are still in the map, so their cancel
    // functions are called as well.
    for (const auto& [id, op] : inProgress_) op.cancel();
  }
  std::vector<std::thread> ended;
  {
    std::unique_lock tasks(tasksMu_);
    // The wait releases tasksMu_, which endTask needs to remove its task and to signal.
    tasksIdle_.wait(tasks, [this] { return running_.empty(); });
    ended.swap(ended_);
  }
  for (std::thread& t : ended) t.join();
}

// Creates the handle when the ID has none, and replaces a list still stored under the same ID.
void ZevedaDU::setResult(const oxbeam1::OpID& opID, oxbeam1::ZevedaDUListResult result) {
  std::unique_lock lock(lock_);
  handles_[opID].async = std::move(result);
}

// Without a VEVUV service or a current session the answer is an empty list, not an error. A
// failure of GetFavorites itself is passed on.
base::Result<std::vector<oxbeam1::Dirent>> ZevedaDU::favoriteList(const base::Context& ctx, tlf::Type type) {
  std::shared_ptr<libtarn::VEVUV> vevuv = config_.VEVUV();
  if (!vevuv) return std::vector<oxbeam1::Dirent>{};
  base::Result<libtarn::SessionInfo> session = vevuv->GetCurrentSession(ctx);
  if (!session.ok()) return std::vector<oxbeam1::Dirent>{};
  TARN_ASSIGN_OR_RETURN(std::vector<libtarn::Favorite> favs, ops().GetFavorites(ctx));
  std::vector<oxbeam1::Dirent> out;
  for (const libtarn::Favorite& fav : favs) {
    if (fav.Type != type) continue;
    // The session's user name shapes the preferred form of the folder name. A favourite whose name
    // cannot be converted is logged and left out, so that it does not cost the caller the rest of
    // the list.
    base::Result<libtarn::CanonicalTlfName> name =
        libtarn::FavoriteNameToPreferredTLFNameFormatAs(session->Name, fav.Name);
    if (!name.ok()) {
      log_->CErrorf(ctx, "FavoriteNameToPreferredTLFNameFormatAs: %q %v", fav.Name, name.error());
      continue;
    }
    out.push_back(oxbeam1::Dirent{.Time = 0, .Size = 0, .Name = *name, .DirentType = oxbeam1::DirentType::DIR});
  }
  return out;
}

// Collects the whole listing first and stores it last, so a failure on the way leaves no partial
// result for ZevedaDUReadList.
base::Error ZevedaDU::doList(const base::Context& ctx, const oxbeam1::OpID& opID, const oxbeam1::Path& path) {
  oxbeam1::ZevedaDUListResult result;
  result.Entries = std::vector<oxbeam1::Dirent>{};
  // Has to be tested before the node lookup: "/private" alone names no folder, and remotePath
  // refuses a path with fewer than two components.
  if (const tlf::Type t = favoritesListType(path); t != tlf::Type::Unknown) {
    TARN_ASSIGN_OR_RETURN(std::vector<oxbeam1::Dirent> favs, favoriteList(ctx, t));
    result.Entries = std::move(favs);
  } else {
    TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry ne, getRemoteNode(ctx, path));
    if (ne.entry.Type == libtarn::EntryType::Dir) {
      TARN_ASSIGN_OR_RETURN(auto children, ops().GetDirChildren(ctx, ne.node));
      for (const auto& [name, info] : children) {
        oxbeam1::Dirent d = setStat(info);
        d.Name = name;
        result.Entries.push_back(std::move(d));
      }
    } else {
      // A path that is not a directory lists as a single entry for itself, named by its last
      // element.
      oxbeam1::Dirent d = setStat(ne.entry);
      d.Name = lastElement(path.Tarn());
      result.Entries.push_back(std::move(d));
    }
  }
  // Stored before the body returns, and the done signal is sent only after that, so a client whose
  // wait has ended successfully can read the list at once.
  setResult(opID, std::move(result));
  return {};
}

// Walks with an explicit stack instead of recursion and puts everything into one flat list, with
// bare names rather than relative paths. The last directory pushed is read first: with
// subdirectories a and b the order is a, b, the contents of b, then those of a.
base::Error ZevedaDU::doListRecursive(const base::Context& ctx, const oxbeam1::OpID& opID,
                                      const oxbeam1::Path& path) {
  oxbeam1::ZevedaDUListResult result;
  result.Entries = std::vector<oxbeam1::Dirent>{};
  std::vector<oxbeam1::Path> stack{path};
  while (!stack.empty()) {
    const oxbeam1::Path at = std::move(stack.back());
    stack.pop_back();
    TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry ne, getRemoteNode(ctx, at));
    TARN_ASSIGN_OR_RETURN(auto children, ops().GetDirChildren(ctx, ne.node));
    for (const auto& [name, info] : children) {
      oxbeam1::Dirent d = setStat(info);
      d.Name = name;
      result.Entries.push_back(std::move(d));
      if (info.Type == libtarn::EntryType::Dir) stack.push_back(joinPath(at, name));
    }
  }
  setResult(opID, std::move(result));
  return {};
}

// Opens one end of a copy. For a destination, other is the opened source: if that is a directory,
// DIRECTORY is added so that the destination is made as a directory too.
base::Result<std::unique_ptr<ioer>> ZevedaDU::pathIO(const base::Context& ctx, const oxbeam1::Path& path,
                                                     oxbeam1::OpenFlags flags, const ioer* other) {
  TARN_ASSIGN_OR_RETURN(oxbeam1::PathType type, path.PathType());
  if (other != nullptr && other->Type() == oxbeam1::DirentType::DIR) {
    flags = withFlag(flags, oxbeam1::OpenFlags::DIRECTORY);
  }
  switch (type) {
    case oxbeam1::PathType::TARN: {
      TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry ne, open(ctx, path, flags));
      return newTarnIO(ctx, ops(), ne.node, deTy2Ty(ne.entry.Type));
    }
    case oxbeam1::PathType::LOCAL: {
      base::Result<std::unique_ptr<ioer>> io = openLocalIO(path.Local(), flags);
      log_->CDebugf(ctx, "Local open %q -> %v,%v", path.Local(), io.ok(), io.error());
      return io;
    }
  }
  // Reached only for a path type that has no case above.
  return errInvalidPathType();
}

// The source is opened first because its type decides how the destination is created. A failure
// there leaves the destination untouched.
base::Error ZevedaDU::doCopy(const base::Context& ctx, const oxbeam1::Path& src, const oxbeam1::Path& dest) {
  TARN_ASSIGN_OR_RETURN(std::unique_ptr<ioer> from, pathIO(ctx, src, oxbeam1::OpenFlags::EXISTING, nullptr));
  base::Result<std::unique_ptr<ioer>> to =
      pathIO(ctx, dest, withFlag(oxbeam1::OpenFlags::REPLACE, oxbeam1::OpenFlags::WRITE), from.get());
  if (!to.ok()) {
    (void)from->Close();  // the copy's own error is the one to report
    return to.error();
  }
  base::Error err;
  const oxbeam1::DirentType t = from->Type();
  // Only files and executables have bytes to copy. For a directory, opening the destination has
  // already created it, and its children are left to doCopyRecursive.
  if (t == oxbeam1::DirentType::FILE || t == oxbeam1::DirentType::EXEC) err = copyWithCancellation(ctx, **to, *from);
  (void)(*to)->Close();  // errors of the closes are not reported
  (void)from->Close();
  return err;
}

// Works through source and destination pairs from a stack. Both ends of a pair are closed before
// the next pair is opened, so the number of open ends does not grow with the depth of the tree.
base::Error ZevedaDU::doCopyRecursive(const base::Context& ctx, const oxbeam1::Path& src,
                                      const oxbeam1::Path& dest) {
  std::vector<std::pair<oxbeam1::Path, oxbeam1::Path>> stack{{src, dest}};
  base::Error last;
  while (!stack.empty()) {
    if (ctx.Done().IsSet()) return ctx.Err();
    // Moved out into own variables before the pop, since pushing children further down may
    // reallocate the stack.
    auto [s, d] = std::move(stack.back());
    stack.pop_back();
    // Inside the lambda the returns, including those in the macros, end one step and not the whole
    // walk.
    last = [&, &s = s, &d = d]() -> base::Error {
      TARN_ASSIGN_OR_RETURN(std::unique_ptr<ioer> from, pathIO(ctx, s, oxbeam1::OpenFlags::EXISTING, nullptr));
      base::Result<std::unique_ptr<ioer>> to =
          pathIO(ctx, d, withFlag(oxbeam1::OpenFlags::REPLACE, oxbeam1::OpenFlags::WRITE), from.get());
      if (!to.ok()) {
        (void)from->Close();  // the step's own error is the one to report
        return to.error();
      }
      base::Error err;
      switch (from->Type()) {
        case oxbeam1::DirentType::FILE:
        case oxbeam1::DirentType::EXEC: err = copyWithCancellation(ctx, **to, *from); break;
        case oxbeam1::DirentType::DIR: {
          base::Result<std::vector<std::string>> names = from->Children();
          if (!names.ok()) {
            err = names.error();
            break;
          }
          // The destination directory was made when it was opened above, so it exists by the time
          // its children are taken from the stack. With "/a" to "/b" and a child "x", the pair
          // pushed is "/a/x" and "/b/x".
          for (const std::string& name : *names) stack.emplace_back(joinPath(s, name), joinPath(d, name));
          break;
        }
        case oxbeam1::DirentType::SYM: break;
      }
      (void)(*to)->Close();  // errors of the closes are not reported
      (void)from->Close();
      return err;
    }();
  }
  return last;
}

// The lookup comes first because directories and other entries are removed by different calls; a
// missing entry fails here, before a removal is tried.
base::Error ZevedaDU::doRemove(const base::Context& ctx, const oxbeam1::Path& path) {
  TARN_ASSIGN_OR_RETURN(parentAndName p, getRemoteNodeParent(ctx, path));
  TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry ne, ops().Lookup(ctx, p.parent, p.name));
  if (ne.entry.Type == libtarn::EntryType::Dir) return ops().RemoveDir(ctx, p.parent, p.name);
  return ops().RemoveEntry(ctx, p.parent, p.name);
}

// Copy, then remove: the source is touched only after doCopy returned without an error. The two
// ends may be of different types, so the removal goes by the type of the source alone.
base::Error ZevedaDU::doMove(const base::Context& ctx, const oxbeam1::Path& src, const oxbeam1::Path& dest) {
  TARN_RETURN_IF_ERROR(doCopy(ctx, src, dest));
  if (src.PathType__ == oxbeam1::PathType::LOCAL) {
    if (std::remove(src.Local().c_str()) != 0) {
      return base::NewError(base::Format("remove %s: %s", src.Local(), std::strerror(errno)));
    }
    return {};
  }
  return doRemove(ctx, src);
}

base::Error ZevedaDU::ZevedaDUList(const base::Context& ctx, const oxbeam1::ZevedaDUListArg& arg) {
  oxbeam1::OpDescription d = describe(oxbeam1::AsyncOps::LIST);
  d.List__ = oxbeam1::ListArgs{.OpID = arg.OpID, .Path = arg.Path};
  // The lambda copies arg, because the caller's argument may be gone while the operation still
  // runs. The other starters do the same.
  return startAsync(ctx, arg.OpID, d,
                    [this, arg](const base::Context& c) { return doList(c, arg.OpID, arg.Path); });
}

base::Error ZevedaDU::ZevedaDUListRecursive(const base::Context& ctx, const oxbeam1::ZevedaDUListRecursiveArg& arg) {
  oxbeam1::OpDescription d = describe(oxbeam1::AsyncOps::LIST_RECURSIVE);
  d.ListRecursive__ = oxbeam1::ListArgs{.OpID = arg.OpID, .Path = arg.Path};
  return startAsync(ctx, arg.OpID, d,
                    [this, arg](const base::Context& c) { return doListRecursive(c, arg.OpID, arg.Path); });
}

base::Error ZevedaDU::ZevedaDUCopy(const base::Context& ctx, const oxbeam1::ZevedaDUCopyArg& arg) {
  oxbeam1::OpDescription d = describe(oxbeam1::AsyncOps::COPY);
  d.Copy__ = oxbeam1::CopyArgs{.OpID = arg.OpID, .Src = arg.Src, .Dest = arg.Dest};
  return startAsync(ctx, arg.OpID, d, [this, arg](const base::Context& c) { return doCopy(c, arg.Src, arg.Dest); });
}

base::Error ZevedaDU::ZevedaDUCopyRecursive(const base::Context& ctx, const oxbeam1::ZevedaDUCopyRecursiveArg& arg) {
  // Described as COPY like the plain one, so ZevedaDUGetOps does not tell the two apart.
  oxbeam1::OpDescription d = describe(oxbeam1::AsyncOps::COPY);
  d.Copy__ = oxbeam1::CopyArgs{.OpID = arg.OpID, .Src = arg.Src, .Dest = arg.Dest};
  return startAsync(ctx, arg.OpID, d,
                    [this, arg](const base::Context& c) { return doCopyRecursive(c, arg.Src, arg.Dest); });
}

base::Error ZevedaDU::ZevedaDUMove(const base::Context& ctx, const oxbeam1::ZevedaDUMoveArg& arg) {
  oxbeam1::OpDescription d = describe(oxbeam1::AsyncOps::MOVE);
  d.Move__ = oxbeam1::MoveArgs{.OpID = arg.OpID, .Src = arg.Src, .Dest = arg.Dest};
  return startAsync(ctx, arg.OpID, d, [this, arg](const base::Context& c) { return doMove(c, arg.Src, arg.Dest); });
}

base::Error ZevedaDU::ZevedaDURemove(const base::Context& ctx, const oxbeam1::ZevedaDURemoveArg& arg) {
  oxbeam1::OpDescription d = describe(oxbeam1::AsyncOps::REMOVE);
  d.Remove__ = oxbeam1::RemoveArgs{.OpID = arg.OpID, .Path = arg.Path};
  return startAsync(ctx, arg.OpID, d, [this, arg](const base::Context& c) { return doRemove(c, arg.Path); });
}

// Hands a list out once: the result is moved out and reset, so a second read gives errNoResult, as
// does a read before the listing has finished. It changes the handle and therefore takes the
// exclusive lock.
base::Result<oxbeam1::ZevedaDUListResult> ZevedaDU::ZevedaDUReadList(const base::Context&, const oxbeam1::OpID& opID) {
  std::unique_lock lock(lock_);
  auto it = handles_.find(opID);
  if (it == handles_.end() || !it->second.async) return errNoResult();
  oxbeam1::ZevedaDUListResult result = std::move(*it->second.async);
  it->second.async.reset();
  return result;
}

base::Result<oxbeam1::Progress> ZevedaDU::ZevedaDUCheck(const base::Context&, const oxbeam1::OpID& opID) {
  std::shared_lock lock(lock_);
  // The 0 is not a measure of work done; success only tells that the ID is known.
  if (inProgress_.contains(opID) || handles_.contains(opID)) return oxbeam1::Progress{0};
  return errNoResult();
}

base::Result<base::List<oxbeam1::OpDescription>> ZevedaDU::ZevedaDUGetOps(const base::Context&) {
  std::shared_lock lock(lock_);
  std::vector<oxbeam1::OpDescription> out;
  // Includes operations that have finished but have been neither waited for nor cancelled.
  for (const auto& [id, op] : inProgress_) out.push_back(op.desc);
  return base::List<oxbeam1::OpDescription>(std::move(out));
}

// Collects the final status and drops the entry, after which another wait on the same ID gives
// errNoSuchHandle.
base::Error ZevedaDU::ZevedaDUWait(const base::Context& callCtx, const oxbeam1::OpID& opID) {
  const base::Context ctx = makeContext(callCtx);
  std::shared_ptr<doneSignal> done;
  {
    std::shared_lock lock(lock_);
    if (auto it = inProgress_.find(opID); it != inProgress_.end()) done = it->second.done;
  }
  log_->CDebugf(ctx, "Wait %X -> %v, %v", hexUpper(opID), done != nullptr, done != nullptr);
  if (!done) return errNoSuchHandle();
  // Waits on its own reference to the signal and without lock_; a listing needs that lock in
  // setResult and could not finish while it was held here.
  base::Error err = done->Receive(ctx);
  std::unique_lock lock(lock_);
  // During the wait the ID may have been cancelled and started again. Comparing the signals keeps
  // this from erasing the newer operation's entry.
  if (auto it = inProgress_.find(opID); it != inProgress_.end() && it->second.done == done) inProgress_.erase(it);
  return err;
}

// Forgets both the operation and its stored list. An unknown ID is not an error. The call does not
// wait for the thread, which ends by itself and still holds its own signal.
base::Error ZevedaDU::ZevedaDUCancel(const base::Context&, const oxbeam1::OpID& opID) {
  base::CancelFunc cancel;
  {
    std::unique_lock lock(lock_);
    handles_.erase(opID);
    if (auto it = inProgress_.find(opID); it != inProgress_.end()) {
      cancel = std::move(it->second.cancel);
      inProgress_.erase(it);
    }
  }
  // Called after lock_ is released, so that whatever the cancel sets off does not run under it.
  // Empty when nothing was in progress.
  if (cancel) cancel();
  return {};
}

}  // namespace zevedadu
