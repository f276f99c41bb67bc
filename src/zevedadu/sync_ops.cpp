// The synchronous methods: each runs in a frame that tags the request, makes
// its context replayable with a cancellation delayer, and logs its outcome.

#include "base/format.h"
#include "libtarn/config/config.h"
#include "libtarn/context/delayed_cancellation.h"
#include "libtarn/context/replay.h"
#include "libtarn/context/request_id.h"
#include "logger/logger.h"
#include "logger/single_context.h"
#include "tarncrypto/rand_read.h"
#include "zevedadu/errors.h"
#include "zevedadu/zevedadu.h"

namespace zevedadu {
namespace {

// Beyond this a read is refused before its buffer is made.
constexpr int32_t kMaxReadSize = 64 << 20;

}  // namespace

// The outcome is stored under mu_ before ready_ is set, so a receiver woken by the event finds
// has_ already true. Setting the event after the lock is released lets that receiver take mu_ at
// once.
void doneSignal::Send(base::Error err) {
  {
    std::lock_guard lock(mu_);
    err_ = std::move(err);
    has_ = true;
  }
  ready_.Set();
}

// Index 0 from WaitAny means the outcome arrived; any other means the context ended first. Nothing
// here resets ready_, so once an outcome has been sent later calls pass the wait too, and has_
// alone decides who gets it.
base::Error doneSignal::Receive(const base::Context& ctx) {
  if (base::WaitAny({&ready_, &ctx.Done()}) != 0) return ctx.Err();
  std::lock_guard lock(mu_);
  if (!has_) return errNoResult();
  // Cleared under the same lock as the move, because err_ is moved from afterwards and must not be
  // handed out again.
  has_ = false;
  return std::move(err_);
}

// The methods dereference log_ unchecked, so it must never stay null.
ZevedaDU::ZevedaDU(libtarn::Config& config) : log_(config.MakeLogger("zevedadu")), config_(config) {
  if (!log_) log_ = logger::NewNull();  // a registry made without loggers
}

// The threads are joined here, before the members go: they use the tables, mutexes and logger, and
// destroying a std::thread that is still joinable ends the process.
ZevedaDU::~ZevedaDU() { ShutdownBackgroundWork(); }

std::shared_ptr<oxbeam1::ZevedaDUInterface> NewZevedaDU(libtarn::Config& config) {
  return std::make_shared<ZevedaDU>(config);
}

// The tag goes on before the first log line, so the start and done lines of one request can be
// matched.
base::Context ZevedaDU::makeContext(const base::Context& ctx) {
  return libtarn::CtxWithRandomIDReplayable(ctx, kCtxZevedaDUIDKey, "SFSID", log_);
}

// On success the caller owes one doneSyncOp or doneReadWriteOp with the returned context. On an
// error there is no frame to close, so callers return at once.
base::Result<base::Context> ZevedaDU::startSyncOp(const base::Context& ctx, const std::string& name,
                                                  const std::string& arg) {
  const base::Context tagged = makeContext(ctx);
  log_->CDebugf(tagged, "start sync %s %v", name, arg);
  // The replay function adds nothing to the context; it is there to make the context replayable
  // before the delayer is put on it.
  const base::Context replayable =
      libtarn::NewContextReplayable(tagged, [](const base::Context& c) { return c; });
  return libtarn::NewContextWithCancellationDelayer(replayable);
}

// Takes the context that startSyncOp returned, not the caller's, since only that one carries the
// tag and the delayer.
void ZevedaDU::doneSyncOp(const base::Context& ctx, const base::Error& err) {
  log_->CDebugf(ctx, "done sync op, status=%v", err);
  // The frame made the delayer, so the clean-up finds it.
  (void)libtarn::CleanupCancellationDelayer(ctx);
}

// Runs `fn` in the synchronous frame.
#define TARN_ZEVEDADU_SYNC(name, arg, ...)                                          \
  TARN_ASSIGN_OR_RETURN(base::Context opCtx, startSyncOp(ctx, name, base::Format("%v", arg))); \
  base::Error err = [&]() -> base::Error { __VA_ARGS__ }();                        \
  doneSyncOp(opCtx, err);                                                           \
  return err;

// Written out because the macro returns a plain base::Error. The frame is closed before the result
// is checked, so both outcomes are logged and cleaned up.
base::Result<oxbeam1::Dirent> ZevedaDU::ZevedaDUStat(const base::Context& ctx, const oxbeam1::Path& path) {
  TARN_ASSIGN_OR_RETURN(base::Context opCtx, startSyncOp(ctx, "Stat", base::Format("%v", path)));
  base::Result<libtarn::NodeAndEntry> ne = getRemoteNode(opCtx, path);
  doneSyncOp(opCtx, ne.error());
  if (!ne.ok()) return ne.error();
  return setStat(ne->entry);
}

// Both parents are resolved before the rename is issued, so a bad Dest fails with nothing renamed.
// Early returns leave only the macro's lambda, and the frame is still closed.
base::Error ZevedaDU::ZevedaDURename(const base::Context& ctx, const oxbeam1::ZevedaDURenameArg& arg) {
  TARN_ZEVEDADU_SYNC("Rename", arg, {
    TARN_ASSIGN_OR_RETURN(parentAndName src, getRemoteNodeParent(opCtx, arg.Src));
    TARN_ASSIGN_OR_RETURN(parentAndName dest, getRemoteNodeParent(opCtx, arg.Dest));
    return ops().Rename(opCtx, src.parent, src.name, dest.parent, dest.name);
  })
}

base::Error ZevedaDU::ZevedaDUSetStat(const base::Context& ctx, const oxbeam1::ZevedaDUSetStatArg& arg) {
  TARN_ZEVEDADU_SYNC("SetStat", arg, {
    TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry ne, getRemoteNode(opCtx, arg.Dest));
    switch (arg.Flag) {
      case oxbeam1::DirentType::FILE: return ops().SetEx(opCtx, ne.node, false);
      case oxbeam1::DirentType::EXEC: return ops().SetEx(opCtx, ne.node, true);
      // Other types succeed and change nothing, though the path must still resolve.
      default: return base::Error();
    }
  })
}

// The path is resolved before lock_ is taken, since that calls the file system. The handle keeps
// arg.Dest so that reads and writes can describe themselves by path; an ID already in the table
// gets the new handle.
base::Error ZevedaDU::ZevedaDUOpen(const base::Context& ctx, const oxbeam1::ZevedaDUOpenArg& arg) {
  TARN_ZEVEDADU_SYNC("Open", arg, {
    TARN_ASSIGN_OR_RETURN(libtarn::NodeAndEntry ne, open(opCtx, arg.Dest, arg.Flags));
    std::unique_lock lock(lock_);
    handles_[arg.OpID] = handle{ne.node, std::nullopt, arg.Dest};
    return base::Error();
  })
}

// The in-progress entry goes first, so even a close that returns errNoSuchHandle forgets it. The
// handle leaves the table before the sync, so a failed sync still leaves it closed.
base::Error ZevedaDU::ZevedaDUClose(const base::Context& ctx, const oxbeam1::OpID& opID) {
  TARN_ZEVEDADU_SYNC("Close", opID, {
    std::unique_lock lock(lock_);
    inProgress_.erase(opID);
    auto it = handles_.find(opID);
    if (it == handles_.end()) return errNoSuchHandle();
    libtarn::NodePtr node = std::move(it->second.node);
    handles_.erase(it);
    // Held across the sync: a close finishes before anything else touches
    // the tables.
    if (node) return ops().SyncAll(opCtx, node->GetFolderBranch());
    return base::Error();
  })
}

#undef TARN_ZEVEDADU_SYNC

// Nothing is registered for the new ID; it enters the tables only when an operation uses it.
base::Result<oxbeam1::OpID> ZevedaDU::ZevedaDUMakeOpid(const base::Context&) {
  oxbeam1::OpID id{};
  if (base::Error err = tarncrypto::RandRead(id)) return base::Result<oxbeam1::OpID>(id, err);
  return id;
}

// Lists the operation as in progress under its handle's ID. Each success must be paired with
// doneReadWriteOp, which removes the entry.
base::Result<base::Context> ZevedaDU::startReadWriteOp(const base::Context& ctx, const oxbeam1::OpID& opID,
                                                       const oxbeam1::OpDescription& desc, const std::string& name) {
  TARN_ASSIGN_OR_RETURN(base::Context opCtx, startSyncOp(ctx, name, base::Format("%v", desc)));
  std::unique_lock lock(lock_);
  // The cancel function does nothing: a synchronous read or write is not interrupted through this
  // entry.
  inProgress_[opID] = inprogress{desc, [] {}, std::make_shared<doneSignal>()};
  return opCtx;
}

// The signal is taken out under lock_ and sent after its release. If a close has already erased
// the entry, there is nothing to send, but the frame is still closed.
void ZevedaDU::doneReadWriteOp(const base::Context& ctx, const oxbeam1::OpID& opID, const base::Error& err) {
  std::shared_ptr<doneSignal> done;
  {
    std::unique_lock lock(lock_);
    if (auto it = inProgress_.find(opID); it != inProgress_.end()) {
      done = std::move(it->second.done);
      inProgress_.erase(it);
    }
  }
  if (done) done->Send(err);
  log_->CDebugf(ctx, "doneReadWriteOp, status=%v", err);
  (void)libtarn::CleanupCancellationDelayer(ctx);  // made by the frame
}

namespace {

// The open handle's node and path, or errNoSuchHandle.
base::Result<handle> openHandle(std::shared_mutex& lock, const std::map<oxbeam1::OpID, handle>& handles,
                                const oxbeam1::OpID& opID) {
  std::shared_lock guard(lock);
  auto it = handles.find(opID);
  // An entry without a node counts as not open.
  if (it == handles.end() || !it->second.node) return errNoSuchHandle();
  // A copy with its own node pointer, so the caller can go on after the lock is released even if a
  // close erases the entry.
  return it->second;
}

}  // namespace

base::Result<oxbeam1::FileContent> ZevedaDU::ZevedaDURead(const base::Context& ctx,
                                                          const oxbeam1::ZevedaDUReadArg& arg) {
  TARN_ASSIGN_OR_RETURN(handle h, openHandle(lock_, handles_, arg.OpID));
  // Checked while the size is still signed, as -1 cast to size_t would be enormous. A refusal
  // comes before startReadWriteOp and so leaves no entry behind.
  if (arg.Size < 0 || arg.Size > kMaxReadSize) {
    return base::NewError(base::Format("read size %d outside 0 to %d", arg.Size, kMaxReadSize));
  }
  oxbeam1::OpDescription desc;
  // AsyncOp__ names which of the optional argument fields is filled.
  desc.AsyncOp__ = oxbeam1::AsyncOps::READ;
  desc.Read__ = oxbeam1::ReadArgs{.OpID = arg.OpID, .Path = h.path, .Offset = arg.Offset, .Size = arg.Size};
  TARN_ASSIGN_OR_RETURN(base::Context opCtx, startReadWriteOp(ctx, arg.OpID, desc, "READ"));
  std::vector<uint8_t> buf(static_cast<size_t>(arg.Size));
  base::Result<int64_t> n = ops().Read(opCtx, h.node, buf, arg.Offset);
  // Keeps the length within the buffer: 5 bytes read for a Size of 10 give 5, and a failed read
  // gives 0.
  const int64_t got = n.has_value() ? std::clamp<int64_t>(*n, 0, arg.Size) : 0;
  oxbeam1::FileContent content{.Data = base::Bytes(buf.data(), static_cast<size_t>(got)), .Progress = 0};
  doneReadWriteOp(opCtx, arg.OpID, n.error());
  return base::Result<oxbeam1::FileContent>(std::move(content), n.error());
}

// Nothing is synced here; that is left to ZevedaDUClose. The description records path and offset
// but not the content.
base::Error ZevedaDU::ZevedaDUWrite(const base::Context& ctx, const oxbeam1::ZevedaDUWriteArg& arg) {
  TARN_ASSIGN_OR_RETURN(handle h, openHandle(lock_, handles_, arg.OpID));
  oxbeam1::OpDescription desc;
  desc.AsyncOp__ = oxbeam1::AsyncOps::WRITE;
  desc.Write__ = oxbeam1::WriteArgs{.OpID = arg.OpID, .Path = h.path, .Offset = arg.Offset};
  TARN_ASSIGN_OR_RETURN(base::Context opCtx, startReadWriteOp(ctx, arg.OpID, desc, "WRITE"));
  base::Error err = ops().Write(opCtx, h.node, std::span<const uint8_t>(arg.Content.data(), arg.Content.size()),
                                arg.Offset);
  doneReadWriteOp(opCtx, arg.OpID, err);
  return err;
}

}  // namespace zevedadu
